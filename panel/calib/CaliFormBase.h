// CaliFormBase: what the calibration windows of both editions are made of alike. Each edition's
// TCalibrateForm derives from TCaliFormBase, which holds the run (TCalibrationRun, CalibrationRun.h) and
// the three timers every run uses (the target animation, the move to the next target, the idle
// time-out), and does what both windows do alike around the run: the custom active region, the
// target's placement, its animation and move, the plot screen, the acting on a lift's and a key's
// outcome, the question after a miss and the end of the run.
//
// The two TCalibrateForm classes share a name and never meet in one program; this base has a name of
// its own and is linked by both.
#pragma once

#include <cstdint>
#include <span>

#include "CaliLayout.h"
#include "CaliMath.h"
#include "CalibrationRun.h"
#include "Companions.h"
#include "DeviceAccess.h"
#include "vcl.h"
#include "windows.h"

// The window's target percent lists (TargetPct4 ... TextPct25) are its TargetPercents base: zero until
// the window lays its targets out.
class TCaliFormBase : public TForm, public TargetPercents {
  VCL_DECLARE_CLASS(TCaliFormBase, TForm)
 public:
  static constexpr int kSampleCount = TCalibrationRun::kSampleCount;

  // The drawing scale: width / 640 on a window wider than 800 and taller than 600 pixels, else 1.
  double DrawScale() const;
  // The device of a step: the given one; without one, the device whose touch was accepted first in
  // this window, and until then the one touched last.
  KorvantaDevice* CurrentDevice() { return Run.CurrentDevice(); }
  int TargetCount() const { return Run.TargetCount(); }

  // The common end of a run: stage and ticks back to 0, the right-click tool started again when it
  // ran before, the devices' multi-monitor calibration mode off.
  void LeaveCalibration();
  // Redraws what the stage shows; each edition's.
  virtual void FormResize(TObject* Sender) = 0;

  // The animation tick: the hold step of the touch (a touch held over 800 ms is a touch), then the
  // target's animation.
  void AnimatorTimer(TObject* Sender);
  // One step of the move from the previous target to the current one.
  void TransientTimerTimer(TObject* Sender);
  // Esc restores and ends, F10 at the verification target accepts without verifying.
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  // The user's session ends (a log-off, or the program asked to end by a signal): the run ends as by
  // Esc, the devices given back what it changed.
  void WMEndSession(TMessage& Message);

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_ENDSESSION, TMessage, WMEndSession)
  END_MESSAGE_MAP(TForm)

  // After the last target: the message, then the run computes, saves the device's calibration (first
  // run only), writes the new one and has the controller store it.
  void ApplyCalibration();
  // The measured grid against a regular one, over the whole window.
  virtual void ShowPlotResults() = 0;

  // The start prompt in a monitor rectangle given in screen coordinates.
  void DrawStartPrompt(const RECT& monitor);

  // Created by each edition's design table (CreateDesigned), in this order, before SetUpTimers.
  TTimer* Animator = nullptr;
  TTimer* TransientTimer = nullptr;
  TTimer* IdleTimer = nullptr;

  // The run, and the settings its creator gives through the window.
  TCalibrationRun Run;
  KorvantaDevice*& Device = Run.Device;
  std::int32_t& CalibMode = Run.CalibMode;
  bool& PlotRequested = Run.PlotRequested;

  // ---- The window's state (zero until a step sets it) ----
  std::int32_t RegionLeft = 0;
  std::int32_t RegionRight = 0;
  std::int32_t RegionTop = 0;
  std::int32_t RegionBottom = 0;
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
  std::int32_t MonitorCount = 0;  // the current user's MultiMonitorMode
  std::int32_t CustomRegion = 0;
  std::int32_t AreaHeight = 0;
  std::int32_t AreaWidth = 0;
  // The right-click tool, quit for the run and started again at its end or when the window goes.
  RightButtonToolPause RightTool;
  bool Transient = false;  // the target moves to its next place
  bool AreaFixed = false;
  bool QuestionShown = false;

 protected:
  // The window named "CalibrateForm" without border; device: the controller to calibrate, or none;
  // edition: what the edition's run does its own way. The animation draws a target on the window's
  // right or bottom edge edgePullIn pixels inside, its red square reaching squareFar units.
  TCaliFormBase(TComponent* Owner, KorvantaDevice* device, const TRunEdition& edition, int edgePullIn,
                int squareFar);

  // The animation's timer (50 ms) and the move's (20 ms), both off, and the idle timer (10 s), whose
  // handler is each edition's.
  void SetUpTimers();

  // The touch-down of either edition's input.
  void TouchDown();
  // The lift at (x, y) once the target area is fixed, acted on as the run's outcome asks.
  void Lift(int x, int y);
  // The verification touch at (x, y).
  virtual void Verify(int x, int y) = 0;
  // A lift with no device to ask for the raw point.
  virtual void NoDeviceLift() = 0;
  // After a missed verification that is not the last allowed one (the stage already stepped back): the
  // area cleared, then the question whether to keep the written calibration, else again from the first
  // target.
  void AskAfterMiss();

  // The right-click tool, when it runs, is told to quit and started again when the run ends, or when the
  // window goes without its run's end (a constructor that fails after this call, say).
  void QuitRightButtonTool() { RightTool.Pause(); }
  // The device's custom active region and screen size; a rectangle the driver would refuse is off.
  void ReadCustomRegion();
  // The idle time-out: seconds, unless the command line gave some; none at 0 or less.
  void SetIdleTimeout(std::int32_t seconds, std::int32_t commandLineSeconds);

  struct Area {
    int left, top, width, height;
  };
  // The target area, taking the window's size as the area's when no custom region is on.
  Area TargetArea();
  // Clears the target area and draws the target of stage k at its place in the area, with its prompt
  // or its move from the previous target; returns where the target stands.
  TPoint PlaceTarget(int k, const Area& area);
  // The window on top of every other, in its place.
  void KeepOnTop();
  void DrawEdgeTarget(int k, int x, int y, double length);
  // The measured grid against a regular one over the whole window, each point placed by its distance
  // from the grid's minima, or (fromRotateCorner) from the corner the calibration's Rotate names.
  void PlotGrid(bool fromRotateCorner);

  void ResetMultiMonCalib() { Run.ResetMultiMonCalib(); }

  // LeaveCalibration, then CloseRun.
  void EndRun();
  // Closes the window; nothing of it acts after that.
  void CloseRun();
  void RestartIdleTimer();
  // Fills the window with the tooltip colour and writes a message there: centred in the prompts' size,
  // or from the window's centre in its own font.
  void ShowStateMessage(const String& text, TColor color, bool centred);

 private:
  const int edgePullIn_;
  const int squareFar_;
};

namespace caliwindow {

// The calibration modes a window can run: 0, 4, 9, 16 and 25.
bool IsCalibMode(std::int32_t mode);
// The monitor rectangle; false for a monitor without area.
bool MonitorRect(HMONITOR monitor, RECT* rect);
// False when the driver spreads the device's touches over the whole virtual screen (its MultiMonitor
// reads 0), whatever area count the user's registry keeps from an earlier mapping: the device's
// offsets then place nothing. A failed read leaves the offsets in force.
bool MapsIntoArea(KorvantaDevice* device);

}  // namespace caliwindow
