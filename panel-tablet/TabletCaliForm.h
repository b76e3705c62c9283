// TabletCaliForm: the tablet edition's calibration window, for touch screens that the system also uses
// as Tablet PC digitizers. It shows the targets, prompts, move animation, save question and plot screen
// of the main edition's window and reads the raw point of every accepted touch from the controller, but
// its touches come from the digitizer's raw input (WM_INPUT of the touch-screen collection), never from
// the mouse; the measured points are written in the order the display's orientation asks for, and a
// verified calibration that ends the window clears the system's Tablet PC pen data for the device.
//
// The creator sets CalibMode (0, 4, 9, 16 or 25) and PlotRequested, runs ShowModal and deletes the
// window; CalibExitCode then holds the outcome: unchanged when the calibration was accepted or kept,
// 3 after the third failed verification, 10 after the idle time-out, 27 after Esc.
#pragma once

#include <array>
#include <cstdint>

#include "CaliLayout.h"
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

// What the most recent saving run read before its first write; it outlives the window.
extern CalibPointSet SavedPointSet;

// The tip state of the last digitizer report seen, for the whole process (a window that closes while
// the finger is down leaves it set).
extern bool RawTipDown;

// PointOrderTable[o][offset + p]: the one-based target whose point is written at position p of the
// point set, for display orientation o; the blocks of the 4-, 9-, 16- and 25-point modes start at 0,
// 4, 13 and 29.
inline constexpr int kPointOrderEntries = 54;
using PointOrderRow = std::array<std::int32_t, kPointOrderEntries>;

// One orientation's row: the 4-point block turns the corners by o, a lattice block turns the lattice
// by o quarters (o 1: columns from right to left, each from the top; o 2: reversed; o 3: columns from
// left to right, each from the bottom).
constexpr PointOrderRow MakePointOrderRow(int o) {
  PointOrderRow row{};
  for (int p = 0; p < 4; ++p) row[p] = (p + o) % 4 + 1;
  int offset = 4;
  for (int n = 3; n <= 5; ++n) {
    for (int p = 0; p < n * n; ++p) {
      const int r = p / n, c = p % n;
      int target = p + 1;
      if (o == 1) target = c * n + (n - 1 - r) + 1;
      if (o == 2) target = n * n - p;
      if (o == 3) target = (n - 1 - c) * n + r + 1;
      row[offset + p] = target;
    }
    offset += n * n;
  }
  return row;
}
inline constexpr std::array<PointOrderRow, 4> PointOrderTable = {
    MakePointOrderRow(0), MakePointOrderRow(1), MakePointOrderRow(2), MakePointOrderRow(3)};
// The block offset of a point-grid mode in PointOrderTable; -1 for another mode.
int PointOrderOffset(std::int32_t mode);

// The client point, in percent of the target area, that the verification touch of a point-grid mode is
// checked against, by display orientation.
struct VerifyPoint {
  std::int32_t x, y;
};
inline constexpr VerifyPoint VerifyPointTable[4] = {{30, 70}, {70, 70}, {70, 30}, {30, 30}};

// Draws the start prompt on every part of a monitor: halves side by side on a monitor more than 2.66
// times as wide as high, halves one above the other on one less than 0.68 times, else the whole
// monitor. dwData is the calibration window. Always TRUE.
BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC hdc, LPRECT lprcMonitor, LPARAM dwData);

struct CaliShared;

class TCalibrateForm : public TForm {
  friend struct CaliShared;

  VCL_DECLARE_CLASS(TCalibrateForm, TForm)
 public:
  static constexpr int kSampleCount = 50;

  // device: the controller to calibrate, or none (the one touched first in the window is used).
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  // On show, paint and resize: over the virtual screen, the cursor hidden, the devices in their
  // calibration mode, the raw input registered, then FormResize.
  void FormShow(TObject* Sender);
  // Draws the target of the stage, places the window over the device's monitor, or shows the
  // touch-to-start prompts.
  void FormResize(TObject* Sender);
  // Esc restores and ends, F10 at the verification target accepts without verifying.
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void AnimatorTimer(TObject* Sender);
  void TransientTimerTimer(TObject* Sender);
  // Nobody touched for the time-out: restore and end.
  void IdleTimerTimer(TObject* Sender);

  // The digitizer's reports: each change of the tip state is a touch-down or a lift.
  void WndProc(TMessage& Message) override;
  // The touch-down step: the idle timer stops, a waiting target starts counting the hold.
  void FormMouseDown();
  // The lift at (x, y), in pixels of the primary screen.
  void TouchUp(int x, int y);

  // The common end of a run: stage and ticks back to 0, the right-click tool started again when it
  // ran before, the devices' multi-monitor calibration mode off.
  void LeaveCalibration();
  // After the last target: computes, saves the device's calibration (first run only), writes the new
  // one in the orientation's point order and stores it in the controller.
  void ApplyCalibration();
  // Writes back what the saving run read.
  void RestoreCalibration();

  // Clears the target area and draws the target of stage k.
  void DrawTarget(int k);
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

  // ---- The window's state ----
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
  TargetPercents Percents;  // computed once by the constructor
  std::int32_t Stage = 0;
  std::int32_t FirstDeviceId = 0;
  std::int32_t TouchState = 0;  // 1 waiting for a touch, 2 touching, 3 held long enough
  std::int32_t Misses = 0;
  std::int32_t CalibMode = 0;
  std::int32_t AnimFrame = 0;
  std::int32_t TransientStep = 0;
  std::int32_t PrevTargetX = 0;
  std::int32_t PrevTargetY = 0;
  std::int32_t CurTargetX = 0;
  std::int32_t CurTargetY = 0;
  std::int32_t TextX = 0;
  std::int32_t TextY = 0;
  std::int32_t TargetMargin = 2;
  std::int32_t MonitorCount = 0;  // the current user's MultiMonitorMode
  std::int32_t SavedPointCount = -1;
  std::int32_t SavedRotate = 0;
  std::int32_t CustomRegion = 0;
  std::int32_t AreaHeight = 0;
  std::int32_t AreaWidth = 0;
  std::int32_t TimeoutSeconds = 0;
  std::int32_t DisplayOrientation = 0;  // 0 default, 1 90, 2 180, 3 270 degrees
  std::int32_t CheckX = 0;              // where the verification touch is checked
  std::int32_t CheckY = 0;
  bool RightToolWasRunning = false;
  bool Transient = false;
  bool AreaFixed = false;
  bool SaveBeforeWrite = true;
  bool Busy = false;
  bool PlotShown = false;
  bool QuestionShown = false;
  bool PlotRequested = false;

 private:
  struct Area {
    int left, top, width, height;
  };
  // The target area, taking the window's size as the area's when no custom region is on.
  Area TargetArea();
  void DrawEdgeTarget(int k, int x, int y, double length);
  // The touch-to-start lift: the window covers the monitor nearest to the point.
  void TouchToStartLift(int x, int y);
  // The verification touch at (x, y).
  void Verify(int x, int y);
  // Places the window over the device's monitor as the mapping in the driver gives it.
  void PlaceFromMapping();
  // LeaveCalibration, then CloseRun.
  void EndRun();
  // Closes the window; nothing of it acts after that.
  void CloseRun();
  void RestartIdleTimer();
  // Fills the window with the tooltip colour and writes a message there.
  void ShowStateMessage(const String& text, TColor color, bool centred);
  // FormShow's work, once per outermost call.
  void ShowAndPlace();
  // One WM_INPUT record: its reports in order.
  void ReadRawInput(LPARAM handle);

  KorvantaDevice* BoundDevice = nullptr;  // bound by the first accepted touch of a window without one
  bool Ended = false;
  bool Started = false;             // the first FormShow ran
  bool Placed = false;              // over the device's monitor or the touched one
  bool InFormShow = false;
  bool RegistrationFailShown = false;
};
