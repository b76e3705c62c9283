// The calibration window: its construction, the layout of its targets and its placement, over the
// monitor the driver's mapping names or the one a touch-to-start touch picked.
#include "CaliForm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "CaliShared.h"
#include "Companions.h"
#include "Lang.h"
#include "PanelGlobals.h"
#include "windows.h"

namespace {

constexpr char kPanelKey[] = "SOFTWARE\\Korvanta";
// Used when the local machine key has no CalibrationTimeOut value. A positive command-line
// time-out overrides either source.
constexpr std::int32_t kDefaultTimeoutSeconds = 10;

// A monitor split in two halves side by side from this width-to-height ratio on ...
constexpr double kSideBySideRatio = 2.5;
// ... and one above the other inside these ratios.
constexpr double kStackedRatioLow = 0.63;
// The ratio is width over height. For example, a 2048x3200 monitor gives 0.64, so it is treated as
// two halves, one above the other.
constexpr double kStackedRatioHigh = 0.68;

// The driver keeps the monitor offsets and sizes in 4096ths of the virtual screen after 2.4.0, in
// 1024ths before.
constexpr DWORD kFineMappingAfterVersion = 20400;

// The monitor rectangle; false for a monitor without area.
bool MonitorRect(HMONITOR monitor, RECT* rect) {
  MONITORINFO info;
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return false;
  *rect = info.rcMonitor;
  // When GetMonitorInfoA fails, rect is left untouched. A monitor of zero width or height has its
  // rectangle copied but still returns false.
  return rect->right - rect->left > 0 && rect->bottom - rect->top > 0;
}

// The idle interval in milliseconds, held to what a timer's interval can take.
unsigned IdleInterval(std::int32_t seconds) {
  // Widening to 64 bits before multiplying keeps large second counts from overflowing. For
  // example, 3,000,000 s gives 3,000,000,000 ms, which is clamped to 2,147,483,647.
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  return static_cast<unsigned>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// Target k of mode 4 runs clockwise from the top left corner.
constexpr int kFourColumn[4] = {0, 1, 1, 0};
// For k = 0..3 the pairs are (0,0), (1,0), (1,1), (0,1): top left, top right, bottom right, bottom
// left. Each is an index into TargetPct4 and TextPct4.
constexpr int kFourRow[4] = {0, 0, 1, 1};

// Mode 0's targets on the four edges and its verification target, in percent of the area.
constexpr int kEdgeTargetPct[5][2] = {{25, 0}, {100, 25}, {75, 100}, {0, 75}, {30, 70}};

// The verification target of the point-grid modes and its prompt, in percent of the area.
constexpr int kVerifyTargetPct[2] = {30, 70};
// Used for any stage at or beyond the mode's target count, that is, the verification stage after
// the last grid point.
constexpr int kVerifyTextPct[2] = {12, 80};

}  // namespace

// Reads settings in this order: the current user's multi-monitor settings, the device's custom
// region, then the machine's time-out and multi-monitor calibration mode. One TRegistry is
// reopened under each hive in turn.
TCalibrateForm::TCalibrateForm(TComponent* Owner, KorvantaDevice* device)
    : TForm(Owner),
      Animator(new TTimer(this)),
      TransientTimer(new TTimer(this)),
      IdleTimer(new TTimer(this)),
      MessageTimer(new TTimer(this)),
      Device(device) {
  Name = "CalibrateForm";
  BorderStyle = bsNone;

  CaliShared::CreateTimers(*this);

  MessageTimer->Name = "MessageTimer";
  MessageTimer->Enabled = false;
  // The failure message stays up for 2 seconds before MessageTimerTimer fires.
  MessageTimer->Interval = 2000;

  // Show, paint and resize all route to FormShow, so every repaint recomputes the placement and
  // redraws the current stage.
  OnShow = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnPaint = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnResize = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnKeyDown = TKeyEvent(this, &TCalibrateForm::FormKeyDown);
  OnMouseDown = TMouseEvent(this, &TCalibrateForm::FormMouseDown);
  OnMouseUp = TMouseEvent(this, &TCalibrateForm::FormMouseUp);
  IdleTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::IdleTimerTimer);
  MessageTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::MessageTimerTimer);

  CalibMode = 0;
  PlotRequested = false;
  SavedPointCount = -1;
  Stage = 0;
  TickNow = TickLastAccepted = TickTouchDown = 0;
  SaveBeforeWrite = true;
  QuestionShown = false;

  auto registry = std::make_unique<TRegistry>();
  registry->RootKey = HKEY_CURRENT_USER;
  // Opened with creation, so the user key exists afterwards even when none of its values do.
  registry->OpenKey(kPanelKey, true);

  // A right-button tool found running is asked to quit. RightToolWasRunning lets the end of the
  // run start it again.
  if (HWND tool = FindRightButtonTool()) {
    RightToolWasRunning = true;
    PostToCompanion(tool, WM_RIGHTBUTTON_QUIT, 0, 0);
  }

  AreaFixed = false;

  int multiMonitor = 0;
  // When MultiMonitorEnable is present, it alone decides. Without it, customer variant 2 counts as
  // enabled. MonitorCount is read from MultiMonitorMode only when multi-monitor is enabled.
  if (registry->ValueExists("MultiMonitorEnable")) {
    multiMonitor = registry->ReadInteger("MultiMonitorEnable");
    if (multiMonitor && registry->ValueExists("MultiMonitorMode")) MonitorCount = registry->ReadInteger("MultiMonitorMode");
  } else if (CustomID == 2) {
    multiMonitor = 1;
    if (registry->ValueExists("MultiMonitorMode")) MonitorCount = registry->ReadInteger("MultiMonitorMode");
  }
  // Without multi-monitor, targets are laid out now. LayoutTargets either fixes the area from the
  // device or, with no device, draws the start prompt.
  if (!multiMonitor || MonitorCount == 0) {
    MonitorCount = 0;
    LayoutTargets();
  }

  if (Device) {
    // Parameters the driver does not report stay 0. That fails the check below and turns the
    // custom region off.
    DWORD region = 0, left = 0, right = 0, top = 0, bottom = 0, width = 0, height = 0;
    Device->getParameter("CustomActiveRegion", &region);
    Device->getParameter("CustomActiveRegionLeft", &left);
    Device->getParameter("CustomActiveRegionRight", &right);
    Device->getParameter("CustomActiveRegionTop", &top);
    Device->getParameter("CustomActiveRegionButtom", &bottom);
    Device->getParameter("ActualScreenWidth", &width);
    Device->getParameter("ActualScreenHeight", &height);
    CustomRegion = static_cast<std::int32_t>(region);
    RegionLeft = static_cast<std::int32_t>(left);
    RegionRight = static_cast<std::int32_t>(right);
    RegionTop = static_cast<std::int32_t>(top);
    RegionBottom = static_cast<std::int32_t>(bottom);
    AreaWidth = static_cast<std::int32_t>(width);
    AreaHeight = static_cast<std::int32_t>(height);
    // The driver validates the same rectangle by the same rule.
    const bool valid = AreaWidth > 0 && AreaHeight > 0 && RegionLeft < RegionRight && RegionRight <= AreaWidth &&
                       RegionTop < RegionBottom && RegionBottom <= AreaHeight;
    // Example: with a width of 1920, left 100 and right 1900 pass. Right 2000 exceeds 1920 and
    // fails, so the whole window becomes the target area.
    if (!valid) CustomRegion = 0;
  }

  registry->CloseKey();
  registry->RootKey = HKEY_LOCAL_MACHINE;
  // If this read-only open fails, ValueExists reports false and the 10-second default applies.
  registry->OpenKeyReadOnly(kPanelKey);
  TimeoutSeconds = registry->ValueExists("CalibrationTimeOut") ? registry->ReadInteger("CalibrationTimeOut")
                                                                : kDefaultTimeoutSeconds;
  if (CmdLineOptions.timeout > 0) TimeoutSeconds = CmdLineOptions.timeout;
  // A zero or negative result disables the idle timer. Otherwise the clamped milliseconds become
  // its interval.
  if (TimeoutSeconds <= 0) {
    IdleTimer->Enabled = false;
  } else {
    IdleTimer->Interval = IdleInterval(TimeoutSeconds);
  }

  registry->CloseKey();
  registry->OpenKeyReadOnly(kPanelKey);
  MultiMonCalib = 1;
  // Defaults to 1 when the value is absent. DrawTarget writes this mode to all devices at stage 0
  // when it is set.
  if (registry->ValueExists("MultiMonCalibMode")) MultiMonCalib = registry->ReadInteger("MultiMonCalibMode");
  registry->CloseKey();
  registry.reset();

  Busy = false;
  PlotShown = false;

  // Customer variant 4 turns the given device's touch input on for the run.
  if (CustomID == 4 && Device) Device->setParameter("EnableDevice", DWORD(1));
}

void TCalibrateForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  // Replaces the style entirely rather than adding to it, so no caption or frame styles from TForm
  // remain.
  Params.Style = WS_POPUP | WS_CLIPCHILDREN;
}

// Tried in order: the given device, then the one bound by the first accepted touch, then the
// manager's last touched device. Returns null when there is none.
KorvantaDevice* TCalibrateForm::CurrentDevice() const {
  if (Device) return Device;
  if (BoundDevice) return BoundDevice;
  return DeviceManager ? DeviceManager->lastDevice.load() : nullptr;
}

double TCalibrateForm::DrawScale() const {
  const int width = GetWidth();
  // 0.00125 * 1.25 equals 1/640. A 1280x1024 window gives 2.0, while exactly 800x600 gives 1.0.
  if (width > 800 && GetHeight() > 600) return width * 0.00125 * 1.25;
  return 1.0;
}

void TCalibrateForm::LayoutTargets() {
  if (KorvantaDevice* device = CurrentDevice()) {
    DWORD margin = 2;  // the driver answers with one byte; the upper bytes stay zero
    // A failed read also falls back to 2. The result is then clamped to 1..15 percent of the area.
    if (!device->getParameter("CalibOffset", &margin)) margin = 2;
    TargetMargin = static_cast<std::int32_t>(margin);
    if (TargetMargin < 1) TargetMargin = 1;
    if (TargetMargin > 15) TargetMargin = 15;
  } else if (MonitorCount == 0) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    DrawStartPrompt(RECT{x, y, x + GetClientWidth(), y + GetClientHeight()});
    return;
  }

  // Setting AreaFixed makes FormShow and FormResize draw targets instead of placing the window.
  AreaFixed = true;
  const int a = TargetMargin;
  // With margin 2: c = 32 and f = 24. The 16-point columns fall at 2, 34, 66, 98 and the 25-point
  // ones at 2, 26, 50, 74, 98.
  const int c = (100 - 2 * a) / 3;
  const int f = (50 - a) / 2;
  const std::int32_t target4[] = {a, 100 - a};
  // Each prompt percent is 10 past its target. The exceptions are the last row or column, and the
  // fourth of five, whose prompts are 15 before.
  const std::int32_t text4[] = {a + 10, 85 - a};
  const std::int32_t target9[] = {a, 50, 100 - a};
  const std::int32_t text9[] = {a + 10, 60, 85 - a};
  const std::int32_t target16[] = {a, a + c, 100 - a - c, 100 - a};
  const std::int32_t text16[] = {a + 10, a + c + 10, 110 - a - c, 85 - a};
  const std::int32_t target25[] = {a, a + f, 50, 100 - a - f, 100 - a};
  const std::int32_t text25[] = {a + 10, a + f + 10, 60, 85 - a - f, 85 - a};
  std::copy(std::begin(target4), std::end(target4), TargetPct4);
  std::copy(std::begin(text4), std::end(text4), TextPct4);
  std::copy(std::begin(target9), std::end(target9), TargetPct9);
  std::copy(std::begin(text9), std::end(text9), TextPct9);
  std::copy(std::begin(target16), std::end(target16), TargetPct16);
  std::copy(std::begin(text16), std::end(text16), TextPct16);
  std::copy(std::begin(target25), std::end(target25), TargetPct25);
  std::copy(std::begin(text25), std::end(text25), TextPct25);
}

TCalibrateForm::Area TCalibrateForm::TargetArea() {
  // With a valid custom region, the area is that rectangle whatever the window's size. Otherwise
  // the window's size is stored in AreaWidth and AreaHeight, which later clears use.
  if (CustomRegion) return Area{RegionLeft, RegionTop, RegionRight - RegionLeft, RegionBottom - RegionTop};
  AreaWidth = GetWidth();
  AreaHeight = GetHeight();
  return Area{0, 0, AreaWidth, AreaHeight};
}

void TCalibrateForm::StagePercents(int k, int* targetX, int* targetY, int* textX, int* textY) const {
  const int n = CalibMode == 0 ? 4 : CalibMode;
  // Mode 0 uses k 0..4, with index 4 as its verification target. Prompts share the target's place.
  if (CalibMode == 0) {
    *targetX = kEdgeTargetPct[k][0];
    *targetY = kEdgeTargetPct[k][1];
    *textX = *targetX;
    *textY = *targetY;
    return;
  }
  // Stage n, one past the last grid point, is the verification target.
  if (k >= n) {
    *targetX = kVerifyTargetPct[0];
    *targetY = kVerifyTargetPct[1];
    *textX = kVerifyTextPct[0];
    *textY = kVerifyTextPct[1];
    return;
  }
  const std::int32_t* target = TargetPct4;
  const std::int32_t* text = TextPct4;
  int column = 0;
  int row = 0;
  switch (CalibMode) {
    case 4:
      column = kFourColumn[k];
      row = kFourRow[k];
      break;
    case 9:
      // Targets run row by row. For example, mode 9 with k = 5 gives column 2 and row 1, so the
      // target percent is (100 - margin, 50).
      target = TargetPct9, text = TextPct9, column = k % 3, row = k / 3;
      break;
    case 16:
      target = TargetPct16, text = TextPct16, column = k % 4, row = k / 4;
      break;
    // Reached by mode 25. It is also the fallback for any other count, using the 25-point tables.
    default:
      target = TargetPct25, text = TextPct25, column = k % 5, row = k / 5;
      break;
  }
  *targetX = target[column];
  *targetY = target[row];
  *textX = text[column];
  *textY = text[row];
}

// ---- Placement -----------------------------------------------------------------------------------

void TCalibrateForm::FormShow(TObject*) {
  // Set once the run has ended, so later paint events do nothing.
  if (Ended) return;
  if (CalibMode != 0 && CalibMode != 4 && CalibMode != 9 && CalibMode != 16 && CalibMode != 25) {
    // Only modes with a target layout reach the placement below.
    EndRun();  // no target layout exists for the mode: nothing is written
    return;
  }
  if (!AreaFixed) {
    // Until the area is fixed, the window covers the whole virtual screen, spanning all monitors,
    // topmost.
    SetWindowPos(Handle, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), SWP_SHOWWINDOW);
  } else if (MonitorCount == 0) {
    WindowState = wsMaximized;
  }
  // The cursor stays hidden unless the command line asks to show it.
  if (!CmdLineOptions.showCursor) Screen->Cursor = crNone;
  FormResize(this);
}

void TCalibrateForm::FormResize(TObject*) {
  // Nothing is redrawn while the miss question is open or after the end.
  if (QuestionShown || Ended) return;
  // Past the verification only the plot screen or the failure message is shown, and nothing may end
  // the run by time-out.
  if (Stage > TargetCount()) {
    if (PlotShown) {
      ShowPlotResults();
    } else if (MessageTimer->Enabled) {
      ShowFailureMessage();
    }
    return;
  }
  if (AreaFixed) {
    DrawTarget(Stage);
  } else if (KorvantaDevice* device = CurrentDevice()) {
    PlaceFromMapping(device);
  } else {
    // Each monitor, or each half of one, gets a start prompt. The touch's lift then decides where
    // the window goes.
    EnumDisplayMonitors(nullptr, nullptr, CalibMonitorEnumProc, reinterpret_cast<LPARAM>(this));
  }
  // Restarted after every redraw, so the time-out counts from the last drawing.
  RestartIdleTimer();
}

void TCalibrateForm::PlaceFromMapping(KorvantaDevice* device) {
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  DWORD offsetX = 0, offsetY = 0, scaleX = 0, scaleY = 0, major = 0, minor = 0, build = 0;
  device->getParameter("X_Offset", &offsetX);
  device->getParameter("Y_Offset", &offsetY);
  device->getParameter("X_ScaleFactor", &scaleX);
  device->getParameter("Y_ScaleFactor", &scaleY);
  device->getParameter("MajorVersion", &major);
  device->getParameter("MinorVersion", &minor);
  device->getParameter("BuildNumber", &build);
  // Example: 2.4.0 gives 20400, which is not above the limit, so shift is 10. 2.4.1 gives 20401
  // and a shift of 12.
  const DWORD version = major * 10000 + minor * 100 + build;
  const int shift = version > kFineMappingAfterVersion ? 12 : 10;
  // 32-bit products, shifted as unsigned values.
  auto scaled = [shift](DWORD value, int size) {
    // Example with shift 12: offset 2048 on a 1920-wide screen gives 2048*1920 = 3,932,160,
    // shifted to 960.
    return static_cast<int>((value * static_cast<DWORD>(size)) >> shift);
  };
  int x = vx + scaled(offsetX, vw);
  int y = vy + scaled(offsetY, vh);
  int w = scaled(scaleX, vw);
  int h = scaled(scaleY, vh);
  // A zero scale, including one the driver did not report, falls back to the virtual screen.
  if (w <= 0 || h <= 0) {  // no usable mapping: the whole virtual screen
    x = vx, y = vy, w = vw, h = vh;
  }
  // Laid out before the move. Because LayoutTargets with a device fixes the area, any later
  // FormResize draws the target.
  LayoutTargets();
  SetWindowPos(Handle, HWND_TOPMOST, x, y, w, h, SWP_SHOWWINDOW);
}

BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC, LPRECT, LPARAM dwData) {
  auto* form = reinterpret_cast<TCalibrateForm*>(dwData);
  RECT r{};
  if (!MonitorRect(hMonitor, &r)) return TRUE;
  // Doubles let the halves be computed and then truncated. For example, a 5120x1440 monitor at x 0
  // has ratio 3.56, giving halves 0..2560 and 2561..5120.
  const double w = r.right - r.left;
  const double h = r.bottom - r.top;
  const double ratio = w / h;
  if (ratio >= kSideBySideRatio) {
    form->DrawStartPrompt(RECT{r.left, r.top, static_cast<LONG>(std::trunc(r.left + w / 2)), r.bottom});
    form->DrawStartPrompt(RECT{static_cast<LONG>(std::trunc(r.left + w / 2 + 1)), r.top, r.right, r.bottom});
  } else if (ratio > kStackedRatioLow && ratio < kStackedRatioHigh) {
    form->DrawStartPrompt(RECT{r.left, r.top, r.right, static_cast<LONG>(std::trunc(r.top + h / 2))});
    form->DrawStartPrompt(RECT{r.left, static_cast<LONG>(std::trunc(r.top + h / 2 + 1)), r.right, r.bottom});
  } else {
    form->DrawStartPrompt(r);
  }
  return TRUE;
}

void TCalibrateForm::TouchToStartLift(int x, int y) {
  // Adding the virtual screen's origin turns client coordinates into screen ones. This assumes the
  // window covers the virtual screen, as FormShow placed it.
  const POINT point{x + GetSystemMetrics(SM_XVIRTUALSCREEN), y + GetSystemMetrics(SM_YVIRTUALSCREEN)};
  RECT r{};
  if (!MonitorRect(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &r)) return;
  double w = r.right - r.left;
  double h = r.bottom - r.top;
  int left = r.left;
  int top = r.top;
  // After the width is halved the ratio is at least 1.25, so the stacked test below cannot also
  // apply.
  if (w / h >= kSideBySideRatio) {
    w = w / 2;
    // A touch at or right of the centre picks the right half. For example, on a 5120-wide monitor
    // at 0, x 2560 gives left 2560 and width 2560.
    if (point.x >= (r.left + r.right) / 2) left = static_cast<int>(std::trunc(r.left + w));
  }
  if (w / h > kStackedRatioLow && w / h < kStackedRatioHigh) {
    h = h / 2;
    if (point.y >= (r.top + r.bottom) / 2) top = static_cast<int>(std::trunc(r.top + h));
  }
  // The touch normally made its device the one touched last by now.
  LayoutTargets();
  SetWindowPos(Handle, HWND_TOPMOST, left, top, static_cast<int>(std::trunc(w)), static_cast<int>(std::trunc(h)),
               SWP_SHOWWINDOW);
  // Redraws right away at the new place rather than waiting for a resize event.
  FormResize(this);
}
