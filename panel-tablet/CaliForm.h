// CaliForm: the tablet edition's calibration window, for touch screens that the system also uses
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

#include "CaliFormBase.h"
#include "DeviceAccess.h"
#include "vcl.h"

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

class TCalibrateForm : public TCaliFormBase {
  VCL_DECLARE_CLASS(TCalibrateForm, TCaliFormBase)
 public:
  // device: the controller to calibrate, or none (the one touched first in the window is used).
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  // On show, paint and resize: over the virtual screen, the cursor hidden, the devices in their
  // calibration mode, the raw input registered, then FormResize.
  void FormShow(TObject* Sender);
  // Draws the target of the stage, places the window over the device's monitor, or shows the
  // touch-to-start prompts.
  void FormResize(TObject* Sender) override;
  // Nobody touched for the time-out: restore and end.
  void IdleTimerTimer(TObject* Sender);

  // The digitizer's reports: each change of the tip state is a touch-down or a lift.
  void WndProc(TMessage& Message) override;
  // The touch-down step: the idle timer stops, a waiting target starts counting the hold.
  void FormMouseDown();
  // The lift at (x, y), in pixels of the primary screen.
  void TouchUp(int x, int y);

  // Clears the target area and draws the target of stage k.
  void DrawTarget(int k);
  // The measured grid against a regular one over the whole window, each point placed by its distance
  // from the grid's minima.
  void ShowPlotResults() override;

  std::int32_t DisplayOrientation = 0;  // 0 default, 1 90, 2 180, 3 270 degrees
  std::int32_t CheckX = 0;              // where the verification touch is checked
  std::int32_t CheckY = 0;

 private:
  // The touch-to-start lift: the window covers the monitor nearest to the point.
  void TouchToStartLift(int x, int y);
  // The verification touch at (x, y).
  void Verify(int x, int y) override;
  // Nobody to ask for the raw point: the run ends.
  void NoDeviceLift() override { EndRun(); }
  // Places the window over the device's monitor as the mapping in the driver gives it.
  void PlaceFromMapping();
  // FormShow's work, once per outermost call.
  void ShowAndPlace();
  // One WM_INPUT record: its reports in order.
  void ReadRawInput(LPARAM handle);

  bool Started = false;             // the first FormShow ran
  bool Placed = false;              // over the device's monitor or the touched one
  bool InFormShow = false;
  bool RegistrationFailShown = false;
};
