// The calibration window: its construction, the layout of its targets and its placement, over the
// monitor the driver's mapping names or the one a touch-to-start touch picked.
#include "CaliForm.h"

#include <cmath>

#include "Companions.h"
#include "FormDesign.h"
#include "Lang.h"
#include "CommandLine.h"
#include "PanelRegistry.h"
#include "windows.h"

namespace {

// A target on the window's right or bottom edge is drawn this far inside.
constexpr int kEdgePullIn = 1;
// The red square reaches this many drawing-scale units right of and below the target.
constexpr int kSquareFar = 2;

constexpr std::int32_t kDefaultTimeoutSeconds = 10;
// The driver's port setup and device query after the calibration's write.
constexpr DWORD kSettleAfterWriteMs = 1000;

constexpr TRunEdition kEdition{ComputeCalibResult, kSettleAfterWriteMs, true};

// A monitor split in two halves side by side from this width-to-height ratio on ...
constexpr double kSideBySideRatio = 2.5;
// ... and one above the other inside these ratios.
constexpr double kStackedRatioLow = 0.63;
constexpr double kStackedRatioHigh = 0.68;

// The driver keeps the monitor offsets and sizes in 4096ths of the virtual screen after 2.4.0, in
// 1024ths before.
constexpr DWORD kFineMappingAfterVersion = 20400;

using caliwindow::MonitorRect;

// The window's components: its timers. The targets and messages are drawn on the canvas.
constexpr TComponentDesign kCalibrateFormDesign[] = {
    {Field<&TCaliFormBase::Animator>, "Animator", "TTimer", nullptr, 0, 0, 0, 0},
    {Field<&TCaliFormBase::TransientTimer>, "TransientTimer", "TTimer", nullptr, 0, 0, 0, 0},
    {Field<&TCaliFormBase::IdleTimer>, "IdleTimer", "TTimer", nullptr, 0, 0, 0, 0},
    {Field<&TCalibrateForm::MessageTimer>, "MessageTimer", "TTimer", nullptr, 0, 0, 0, 0},
};

}  // namespace

TCalibrateForm::TCalibrateForm(TComponent* Owner, KorvantaDevice* device)
    : TCaliFormBase(Owner, device, kEdition, kEdgePullIn, kSquareFar) {
  CreateDesigned(this, kCalibrateFormDesign);
  SetUpTimers();
  MessageTimer->Enabled = false;
  MessageTimer->Interval = 2000;

  OnShow = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnPaint = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnResize = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnKeyDown = TKeyEvent(this, &TCalibrateForm::FormKeyDown);
  OnMouseDown = TMouseEvent(this, &TCalibrateForm::FormMouseDown);
  OnMouseUp = TMouseEvent(this, &TCalibrateForm::FormMouseUp);
  IdleTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::IdleTimerTimer);
  MessageTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::MessageTimerTimer);
  Run.CustomerRule = [this] { CustomId4Rule(); };

  {
    // A value of another type than asked raises the registry exception: the window cannot open.
    TPanelKey user(PanelScope::kUser);

    QuitRightButtonTool();

    int multiMonitor = 0;
    if (user->ValueExists("MultiMonitorEnable")) {
      multiMonitor = user->ReadInteger("MultiMonitorEnable");
      if (multiMonitor && user->ValueExists("MultiMonitorMode")) MonitorCount = user->ReadInteger("MultiMonitorMode");
    } else if (CustomID == 2) {
      multiMonitor = 1;
      if (user->ValueExists("MultiMonitorMode")) MonitorCount = user->ReadInteger("MultiMonitorMode");
    }
    if (!multiMonitor || MonitorCount == 0) {
      MonitorCount = 0;
      LayoutTargets();
    }

    if (Device) ReadCustomRegion();
  }

  {
    TPanelKey machine(PanelScope::kMachine);
    SetIdleTimeout(machine->ValueExists("CalibrationTimeOut") ? machine->ReadInteger("CalibrationTimeOut")
                                                              : kDefaultTimeoutSeconds,
                   CmdLineOptions.timeout);
    if (machine->ValueExists("MultiMonCalibMode")) Run.MultiMonCalib = machine->ReadInteger("MultiMonCalibMode");
  }

  if (CustomID == 4 && Device) Device->setParameter("EnableDevice", DWORD(1));
}

void TCalibrateForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  Params.Style = WS_POPUP | WS_CLIPCHILDREN;
}

void TCalibrateForm::LayoutTargets() {
  if (KorvantaDevice* device = CurrentDevice()) {
    DWORD margin = 2;  // the driver answers with one byte; the upper bytes stay zero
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

  AreaFixed = true;
  static_cast<TargetPercents&>(*this) = TargetPercents(TargetMargin);
}

// ---- Placement -----------------------------------------------------------------------------------

void TCalibrateForm::FormShow(TObject*) {
  if (Run.Ended) return;
  if (!caliwindow::IsCalibMode(CalibMode)) {
    EndRun();  // no target layout exists for the mode: nothing is written
    return;
  }
  if (!AreaFixed) {
    SetWindowPos(Handle, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), SWP_SHOWWINDOW);
  } else if (MonitorCount == 0) {
    WindowState = wsMaximized;
  }
  if (!CmdLineOptions.showCursor) Screen->Cursor = crNone;
  FormResize(this);
}

void TCalibrateForm::FormResize(TObject*) {
  if (QuestionShown || Run.Ended) return;
  // Past the verification only the plot screen or the failure message is shown, and nothing may end
  // the run by time-out.
  if (Run.Stage > TargetCount()) {
    if (Run.PlotShown) {
      ShowPlotResults();
    } else if (MessageTimer->Enabled) {
      ShowFailureMessage();
    }
    return;
  }
  if (AreaFixed) {
    DrawTarget(Run.Stage);
  } else if (KorvantaDevice* device = CurrentDevice()) {
    PlaceFromMapping(device);
  } else {
    EnumDisplayMonitors(nullptr, nullptr, CalibMonitorEnumProc, reinterpret_cast<LPARAM>(this));
  }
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
  const DWORD version = major * 10000 + minor * 100 + build;
  const int shift = version > kFineMappingAfterVersion ? 12 : 10;
  // 32-bit products, shifted as unsigned values.
  auto scaled = [shift](DWORD value, int size) {
    return static_cast<int>((value * static_cast<DWORD>(size)) >> shift);
  };
  int x = vx + scaled(offsetX, vw);
  int y = vy + scaled(offsetY, vh);
  int w = scaled(scaleX, vw);
  int h = scaled(scaleY, vh);
  // No usable mapping, or one the driver does not apply (multi-monitor support switched off, or
  // mapping found a single monitor since): the whole virtual screen, where the touches land.
  if (w <= 0 || h <= 0 || !caliwindow::MapsIntoArea(device)) {
    x = vx, y = vy, w = vw, h = vh;
  }
  LayoutTargets();
  SetWindowPos(Handle, HWND_TOPMOST, x, y, w, h, SWP_SHOWWINDOW);
}

BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC, LPRECT, LPARAM dwData) {
  auto* form = reinterpret_cast<TCalibrateForm*>(dwData);
  RECT r{};
  if (!MonitorRect(hMonitor, &r)) return TRUE;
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
  const POINT point{x + GetSystemMetrics(SM_XVIRTUALSCREEN), y + GetSystemMetrics(SM_YVIRTUALSCREEN)};
  RECT r{};
  if (!MonitorRect(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &r)) return;
  double w = r.right - r.left;
  double h = r.bottom - r.top;
  int left = r.left;
  int top = r.top;
  if (w / h >= kSideBySideRatio) {
    w = w / 2;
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
  FormResize(this);
}
