// CaliForm: the calibration window of one touch controller, a popup over its monitor that shows the
// targets one after the other, with the animation that asks the user to hold and lift, the move of
// the target to its next place, the touch-to-start prompt and the plot screen.
//
// The window's behaviour (CaliForm.cpp): placement over its monitor or the touched one, the touch
// state machine with its lift handling, the writing of the calibration and its verification, the
// restore of the previous calibration on Esc, on the idle time-out and after the third miss. Its
// drawing (CaliDraw.cpp) goes straight onto the form's canvas from the handlers and timers on the main
// thread, nothing is buffered.
//
// The creator sets CalibMode (0, 4, 9, 16 or 25) and PlotRequested, runs ShowModal and deletes the
// window; CalibExitCode then holds the outcome: unchanged when the calibration was accepted or kept,
// 3 after the third failed verification, 10 after the idle time-out, 27 after Esc.
#pragma once

#include <cstdint>

#include "CaliMath.h"
#include "DeviceAccess.h"
#include "vcl.h"

// A calibration point set as the driver's ReloadCalibPoints reads and writes it: a count and up to 25
// raw points.
struct CalibPointSet {
  std::int32_t Count = 0;
  std::int32_t Points[25][2] = {};
};
static_assert(sizeof(CalibPointSet) == 204);

// What the most recent saving run of a calibration window read before its first write; they outlive
// the window until the next saving run.
extern CalibPointSet SavedPointSet;
extern std::int32_t SavedRefScreenOrientation;

// Draws the start prompt on every part of a monitor: halves side by side on a monitor at least 2.5
// times as wide as high, halves one above the other on one of ratio between 0.63 and 0.68, else the
// whole monitor; a monitor without area is skipped. dwData is the calibration window. Always TRUE.
BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC hdc, LPRECT lprcMonitor, LPARAM dwData);

struct CaliShared;

class TCalibrateForm : public TForm {
  friend struct CaliShared;

  VCL_DECLARE_CLASS(TCalibrateForm, TForm)
 public:
  static constexpr int kSampleCount = 50;

  // device: the controller to calibrate, or none (the one touched first in the window is used).
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  // On show, paint and resize: the place of the window, the hidden cursor, then FormResize.
  void FormShow(TObject* Sender);
  // Draws what the state shows: the target of the stage, the placement over the mapped monitor, or
  // the touch-to-start prompts; the plot again once past the verification.
  void FormResize(TObject* Sender);
  // Esc restores and ends, F10 at the verification target accepts without verifying.
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The lift: the touch-to-start placement, or the acceptance of the target.
  void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // Nobody touched for the time-out: restore and end.
  void IdleTimerTimer(TObject* Sender);
  // The failure message was shown long enough: end.
  void MessageTimerTimer(TObject* Sender);

  // The common end of a run: stage and ticks back to 0, the right-click tool started again when it
  // ran before, the devices' multi-monitor calibration mode off.
  void LeaveCalibration();
  // After the last target: computes the calibration, saves the device's one (first run only), writes
  // the new one and stores it in the controller.
  void ApplyCalibration();
  // Writes back what the saving run read.
  void RestoreCalibration();

  // The window is a popup without frame that clips its children.
  void CreateParams(TCreateParams& Params) override;

  // Target margin and percent tables of the layout; with neither device nor monitor mapping, the
  // start prompt over the whole window instead.
  void LayoutTargets();

  // Clears the target area and draws the target of stage k.
  void DrawTarget(int k);
  // The animation tick: the hold step of the touch, the arrows closing in, the prompt, the red square.
  void AnimatorTimer(TObject* Sender);
  // One step of the move from the previous target to the current one.
  void TransientTimerTimer(TObject* Sender);
  // Four teal arrowheads whose tips lie at distance d from (x, y).
  void DrawArrows(int x, int y, int d);
  // The start prompt in a monitor rectangle given in screen coordinates.
  void DrawStartPrompt(const RECT& monitor);
  // The measured grid against a regular one, over the whole window.
  void ShowPlotResults();

  // The drawing scale: width / 640 on a window wider than 800 and taller than 600 pixels, else 1.
  double DrawScale() const;
  // The device of a step: the given one; without one, the device whose touch was accepted first in
  // this window, and until then the one touched last.
  KorvantaDevice* CurrentDevice() const;
  // Targets of a run: CalibMode, or 4 for mode 0.
  int TargetCount() const { return CalibMode == 0 ? 4 : CalibMode; }

  TTimer* Animator;
  TTimer* TransientTimer;
  TTimer* IdleTimer;
  TTimer* MessageTimer;

  // ---- The window's state (zero until a step sets it) ----
  KorvantaDevice* Device = nullptr;
  CalibResult Result{};
  DWORD TickNow = 0;
  DWORD TickLastAccepted = 0;
  DWORD TickTouchDown = 0;
  std::int32_t RawX[kSampleCount] = {};
  std::int32_t RawY[kSampleCount] = {};
  std::int32_t TargetX[kSampleCount] = {};
  std::int32_t TargetY[kSampleCount] = {};
  std::int32_t SavedCalLeftX = 0;
  std::int32_t SavedCalRightX = 0;
  std::int32_t SavedCalLeftY = 0;
  std::int32_t SavedCalRightY = 0;
  std::int32_t RegionLeft = 0;
  std::int32_t RegionRight = 0;
  std::int32_t RegionTop = 0;
  std::int32_t RegionBottom = 0;
  std::int32_t TargetPct4[2] = {};
  std::int32_t TextPct4[2] = {};
  std::int32_t TargetPct9[3] = {};
  std::int32_t TextPct9[3] = {};
  std::int32_t TargetPct16[4] = {};
  std::int32_t TextPct16[4] = {};
  std::int32_t TargetPct25[5] = {};
  std::int32_t TextPct25[5] = {};
  std::int32_t Stage = 0;
  std::int32_t FirstDeviceId = 0;
  std::int32_t TouchState = 0;  // 1 waiting for a touch, 2 touching, 3 held long enough
  std::int32_t Misses = 0;
  std::int32_t CalibMode = 0;
  // Drawing: the frame of the target animation, the step of the move, where the move starts, the
  // target shown, and the top-left corner of the prompt.
  std::int32_t AnimFrame = 0;
  std::int32_t TransientStep = 0;
  std::int32_t PrevTargetX = 0;
  std::int32_t PrevTargetY = 0;
  std::int32_t CurTargetX = 0;
  std::int32_t CurTargetY = 0;
  std::int32_t TextX = 0;
  std::int32_t TextY = 0;
  std::int32_t TargetMargin = 0;
  std::int32_t MultiMonCalib = 0;
  std::int32_t MonitorCount = 0;
  std::int32_t SavedPointCount = -1;
  std::int32_t SavedRotate = 0;
  std::int32_t CustomRegion = 0;
  std::int32_t AreaHeight = 0;
  std::int32_t AreaWidth = 0;
  std::int32_t TimeoutSeconds = 0;
  bool RightToolWasRunning = false;
  bool Transient = false;
  bool AreaFixed = false;
  bool SaveBeforeWrite = false;
  bool Busy = false;
  bool PlotShown = false;
  bool QuestionShown = false;
  bool PlotRequested = false;

 private:
  // The lift of a touch-to-start touch: the window moves to the touched monitor or half of it.
  void TouchToStartLift(int x, int y);
  // The verification touch at (x, y): a hit ends (or shows the plot), a miss asks or fails.
  void Verify(int x, int y);
  // Places the window over the device's monitor as the mapping stored it in the driver.
  void PlaceFromMapping(KorvantaDevice* device);
  // With customer variant 4, a device mapped to a monitor other than the first has its touch input off.
  void CustomId4Rule();
  // LeaveCalibration and close; nothing of the window acts after it.
  void EndRun();
  void RestartIdleTimer();
  // Fills the window with the tooltip colour and writes a message there: centred in the prompts' size,
  // or from the window's centre in its own font.
  void ShowStateMessage(const String& text, TColor color, bool centred);
  // The message of the third failed verification, in red.
  void ShowFailureMessage();

  // The device bound by the first accepted touch of a window created without one.
  KorvantaDevice* BoundDevice = nullptr;
  bool Ended = false;

  struct Area {
    int left, top, width, height;
  };
  // The target area, taking the window's size as the area's when no custom region is on.
  Area TargetArea();
  // Target and prompt positions of stage k in percent of the area, by the mode's tables.
  void StagePercents(int k, int* targetX, int* targetY, int* textX, int* textY) const;
  void DrawEdgeTarget(int k, int x, int y, double length);
  void DrawPrompt();
  void FillDisc(int x, int y, int radius, TColor color);
};
