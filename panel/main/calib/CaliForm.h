// CaliForm: the calibration window of one touch controller, a popup over its monitor that shows the
// targets one after the other, with the animation that asks the user to hold and lift, the move of
// the target to its next place, the touch-to-start prompt and the plot screen.
//
// The window places itself over its monitor or the touched one (CaliForm.cpp) and passes its touches
// to the run (TCalibrationRun, CalibrationRun.h), acting on what each step returns (CaliTouch.cpp): the
// next target, the verification and its question, the restore on Esc, on the idle time-out and after
// the third miss. Its drawing (CaliDraw.cpp, and what both editions draw alike in TCaliFormBase, CaliFormBase.h) goes
// straight onto the form's canvas from the handlers and timers on the main thread, nothing is buffered.
//
// The creator sets CalibMode (0, 4, 9, 16 or 25) and PlotRequested, runs ShowModal and deletes the
// window; CalibExitCode then holds the outcome: unchanged when the calibration was accepted or kept,
// 3 after the third failed verification, 10 after the idle time-out, 27 after Esc.
#pragma once

#include <cstdint>

#include "CaliFormBase.h"
#include "DeviceAccess.h"
#include "vcl.h"

// Draws the start prompt on every part of a monitor: halves side by side on a monitor at least 2.5
// times as wide as high, halves one above the other on one of ratio between 0.63 and 0.68, else the
// whole monitor; a monitor without area is skipped. dwData is the calibration window. Always TRUE.
BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC hdc, LPRECT lprcMonitor, LPARAM dwData);

class TCalibrateForm : public TCaliFormBase {
  VCL_DECLARE_CLASS(TCalibrateForm, TCaliFormBase)
 public:
  // device: the controller to calibrate, or none (the one touched first in the window is used).
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  // On show, paint and resize: the place of the window, the hidden cursor, then FormResize.
  void FormShow(TObject* Sender);
  // Draws what the state shows: the target of the stage, the placement over the mapped monitor, or
  // the touch-to-start prompts; the plot again once past the verification.
  void FormResize(TObject* Sender) override;
  void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The lift: the touch-to-start placement, or the acceptance of the target.
  void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // Nobody touched for the time-out: restore and end.
  void IdleTimerTimer(TObject* Sender);
  // The failure message was shown long enough: end.
  void MessageTimerTimer(TObject* Sender);

  // The window is a popup without frame that clips its children.
  void CreateParams(TCreateParams& Params) override;

  // Target margin and percent tables of the layout; with neither device nor monitor mapping, the
  // start prompt over the whole window instead.
  void LayoutTargets();

  // Clears the target area and draws the target of stage k.
  void DrawTarget(int k);
  // The measured grid against a regular one over the whole window, each point placed from the corner
  // the calibration's Rotate names.
  void ShowPlotResults() override;

  TTimer* MessageTimer = nullptr;

  // Where each target of the run was drawn; the verification touch is checked against the last.
  std::int32_t TargetX[kSampleCount] = {};
  std::int32_t TargetY[kSampleCount] = {};

 private:
  // The lift of a touch-to-start touch: the window moves to the touched monitor or half of it.
  void TouchToStartLift(int x, int y);
  // The verification touch at (x, y): a hit ends (or shows the plot), a miss asks or fails.
  void Verify(int x, int y) override;
  // Nobody to ask for the raw point: the window draws its state again.
  void NoDeviceLift() override { FormResize(this); }
  // Places the window over the device's monitor as the mapping stored it in the driver.
  void PlaceFromMapping(KorvantaDevice* device);
  // With customer variant 4, a device mapped to a monitor other than the first has its touch input off.
  void CustomId4Rule();
  // The message of the third failed verification, in red.
  void ShowFailureMessage();
};
