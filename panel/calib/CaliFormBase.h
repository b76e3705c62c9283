// CaliFormBase: what the calibration windows of both editions are made of alike. Each edition's
// TCalibrateForm derives from TCaliFormBase, which owns the three timers every run uses (the target
// animation, the move to the next target, the idle time-out), the state of a run (stage, touch state,
// raw readings, the saved two-point values, the target area and its percent lists) and the steps that
// read, draw and end a run the same way in both: the custom active region, the target's placement, its
// animation and move, the plot screen, the saved point set, the points' write, the keys and the end of
// the run. The touch handling shared as templates is in CaliShared.h.
//
// The two TCalibrateForm classes share a name and never meet in one program; this base has a name of
// its own and is linked by both.
#pragma once

#include <cstdint>
#include <span>

#include "CaliLayout.h"
#include "CaliMath.h"
#include "DeviceAccess.h"
#include "vcl.h"
#include "windows.h"

// A calibration point set as the driver's ReloadCalibPoints reads and writes it: a count and up to 25
// raw points.
struct CalibPointSet {
  std::int32_t Count = 0;
  std::int32_t Points[25][2] = {};
};
static_assert(sizeof(CalibPointSet) == 204);

// What the most recent saving run of a calibration window read before its first write; it outlives
// the window until the next saving run.
extern CalibPointSet SavedPointSet;

struct CaliShared;

// The window's target percent lists (TargetPct4 ... TextPct25) are its TargetPercents base: zero until
// the window lays its targets out.
class TCaliFormBase : public TForm, public TargetPercents {
  friend struct CaliShared;

  VCL_DECLARE_CLASS(TCaliFormBase, TForm)
 public:
  static constexpr int kSampleCount = 50;

  // The drawing scale: width / 640 on a window wider than 800 and taller than 600 pixels, else 1.
  double DrawScale() const;
  // The device of a step: the given one; without one, the device whose touch was accepted first in
  // this window, and until then the one touched last.
  KorvantaDevice* CurrentDevice() const;
  // Targets of a run: CalibMode, or 4 for mode 0.
  int TargetCount() const { return CalibMode == 0 ? 4 : CalibMode; }

  // The common end of a run: stage and ticks back to 0, the right-click tool started again when it
  // ran before, the devices' multi-monitor calibration mode off.
  void LeaveCalibration();

  // The animation tick: the hold step of the touch (a touch held over 800 ms is a touch), then the
  // target's animation.
  void AnimatorTimer(TObject* Sender);
  // One step of the move from the previous target to the current one.
  void TransientTimerTimer(TObject* Sender);
  // Esc restores and ends, F10 at the verification target accepts without verifying.
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);

  // Writes back what the saving run read.
  virtual void RestoreCalibration() = 0;
  // The measured grid against a regular one, over the whole window.
  virtual void ShowPlotResults() = 0;

  // Four teal arrowheads whose tips lie at distance d from (x, y).
  void DrawArrows(int x, int y, int d);
  // The start prompt in a monitor rectangle given in screen coordinates.
  void DrawStartPrompt(const RECT& monitor);

  TTimer* Animator;
  TTimer* TransientTimer;
  TTimer* IdleTimer;

  // ---- The window's state (zero until a step sets it) ----
  KorvantaDevice* Device = nullptr;
  CalibResult Result{};
  DWORD TickNow = 0;
  DWORD TickLastAccepted = 0;
  DWORD TickTouchDown = 0;
  std::int32_t RawX[kSampleCount] = {};
  std::int32_t RawY[kSampleCount] = {};
  std::int32_t SavedCalLeftX = 0;
  std::int32_t SavedCalRightX = 0;
  std::int32_t SavedCalLeftY = 0;
  std::int32_t SavedCalRightY = 0;
  std::int32_t RegionLeft = 0;
  std::int32_t RegionRight = 0;
  std::int32_t RegionTop = 0;
  std::int32_t RegionBottom = 0;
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
  // Nonzero (the main edition's MultiMonCalibMode setting; the tablet edition's is always 1): the run
  // switches the driver's multi-monitor calibration mode off when it writes or ends.
  std::int32_t MultiMonCalib = 1;
  std::int32_t MonitorCount = 0;  // the current user's MultiMonitorMode
  std::int32_t SavedPointCount = -1;
  std::int32_t SavedRotate = 0;
  std::int32_t CustomRegion = 0;
  std::int32_t AreaHeight = 0;
  std::int32_t AreaWidth = 0;
  std::int32_t TimeoutSeconds = 0;
  bool RightToolWasRunning = false;
  bool Transient = false;
  bool AreaFixed = false;
  bool SaveBeforeWrite = true;
  bool Busy = false;
  bool PlotShown = false;
  bool QuestionShown = false;
  bool PlotRequested = false;

 protected:
  // The window named "CalibrateForm" without border, its three timers created in the order Animator,
  // TransientTimer, IdleTimer and set up (the idle timer's handler is each edition's); device: the
  // controller to calibrate, or none. The animation draws a target on the window's right or bottom
  // edge edgePullIn pixels inside, its red square reaching squareFar units.
  TCaliFormBase(TComponent* Owner, KorvantaDevice* device, int edgePullIn, int squareFar);

  // The customer variant's rule for the device after a restore on Esc and before an acceptance; none
  // unless an edition has one.
  virtual void CustomerRule() {}

  // The right-click tool, when it runs, is told to quit and started again when the run ends.
  void QuitRightButtonTool();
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

  // The first step of ApplyCalibration: the message shown, the result computed by compute (of the raw
  // readings, the mode and the result), the window busy; the device to write, or none (busy again off).
  template <class Compute>
  KorvantaDevice* StartApply(const String& message, Compute compute) {
    ShowStateMessage(message, clBlack, true);
    compute(std::span<const std::int32_t>(RawX), std::span<const std::int32_t>(RawY), CalibMode, &Result);
    Busy = true;
    KorvantaDevice* device = CurrentDevice();
    if (!device) Busy = false;
    return device;
  }
  // A saving run's read of the device's point set into SavedPointSet (empty when the read fails, so
  // nothing of another run's points is written back); SavedPointCount follows it.
  void ReadSavedPointSet(KorvantaDevice* device);
  // The measured points of a point-grid run to the driver: position p of the set holds the raw point
  // of target targetAt(p).
  template <class TargetAt>
  void WritePointSet(KorvantaDevice* device, TargetAt targetAt) {
    CalibPointSet points;
    points.Count = CalibMode;
    for (int p = 0; p < CalibMode; ++p) {
      const int target = targetAt(p);
      points.Points[p][0] = RawX[target];
      points.Points[p][1] = RawY[target];
    }
    device->setParameter("ReloadCalibPoints", &points, static_cast<DWORD>(8 * CalibMode + 4));
  }
  // The devices' multi-monitor calibration mode off, unless the window leaves it alone.
  void ResetMultiMonCalib();

  // LeaveCalibration, then CloseRun.
  void EndRun();
  // Closes the window; nothing of it acts after that.
  void CloseRun();
  void RestartIdleTimer();
  // Fills the window with the tooltip colour and writes a message there: centred in the prompts' size,
  // or from the window's centre in its own font.
  void ShowStateMessage(const String& text, TColor color, bool centred);

  KorvantaDevice* BoundDevice = nullptr;  // bound by the first accepted touch of a window without one
  bool Ended = false;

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
