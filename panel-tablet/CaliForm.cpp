// The tablet edition's calibration window: construction, placement over the virtual screen, the
// device's monitor or the touched one, and the order in which the measured points are written.
#include "CaliForm.h"

#include <algorithm>
#include <array>

#include "CaliMathTablet.h"
#include "CaliPaint.h"
#include "Companions.h"
#include "FormDesign.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "PanelRegistry.h"
#include "CommandLine.h"
#include "windows.h"

bool RawTipDown = false;

namespace {

constexpr std::int32_t kDefaultTimeoutSeconds = 10;
constexpr std::int32_t kDefaultMargin = 2;
// A target on the window's right or bottom edge is drawn this far inside.
constexpr int kEdgePullIn = 3;
// The red square reaches this many drawing-scale units right of and below the target.
constexpr int kSquareFar = 3;

// A monitor is split in two halves side by side above this width-to-height ratio, one above the
// other below the second.
constexpr double kSideBySideRatio = 2.66;
constexpr double kStackedRatio = 0.68;

// The driver keeps a monitor's offsets and sizes in 1024ths of the virtual screen.
constexpr int kMappingShift = 10;

// The driver's port setup and device query after the calibration's write.
constexpr DWORD kSettleAfterWriteMs = 1500;

// The tablet's saving run leaves RefScreenOrientation alone.
constexpr TRunEdition kEdition{ComputeTabletCalibResult, kSettleAfterWriteMs, false};

using caliwindow::IsCalibMode;
using caliwindow::MonitorRect;

// The window's components: its timers. The targets and messages are drawn on the canvas.
constexpr TComponentDesign kCalibrateFormDesign[] = {
    {Field<&TCaliFormBase::Animator>, "Animator", "TTimer", nullptr, 0, 0, 0, 0},
    {Field<&TCaliFormBase::TransientTimer>, "TransientTimer", "TTimer", nullptr, 0, 0, 0, 0},
    {Field<&TCaliFormBase::IdleTimer>, "IdleTimer", "TTimer", nullptr, 0, 0, 0, 0},
};

}  // namespace

int PointOrderOffset(std::int32_t mode) {
  switch (mode) {
    case 4:
      return 0;
    case 9:
      return 4;
    case 16:
      return 13;
    case 25:
      return 29;
    default:
      return -1;
  }
}

namespace {

// An integer value of the key, or fallback when it is absent or of another type: unlike the main
// edition's, this window opens whatever the user's values hold.
std::int32_t ReadIntegerOr(TPanelKey& key, const char* name, std::int32_t fallback) {
  if (!key->ValueExists(name)) return fallback;
  try {
    return key->ReadInteger(name);
  } catch (const ERegistryException&) {
    return fallback;
  }
}

// The display's orientation as the system reports it for the current settings; 0 when it reports none
// or a value outside 0 to 3.
std::int32_t ReadDisplayOrientation() {
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  if ((mode.dmFields & DM_DISPLAYORIENTATION) == 0) return 0;
  return mode.dmDisplayOrientation <= DMDO_270 ? static_cast<std::int32_t>(mode.dmDisplayOrientation) : 0;
}

}  // namespace

TCalibrateForm::TCalibrateForm(TComponent* Owner, KorvantaDevice* device)
    : TCaliFormBase(Owner, device, kEdition, kEdgePullIn, kSquareFar) {
  CreateDesigned(this, kCalibrateFormDesign);
  SetUpTimers();
  FormStyle = fsStayOnTop;
  // FormShow covers the virtual screen, the maximised window's place: a maximised state beside it
  // would have the window's own placement and the toolkit's undo each other on every resize.

  IdleTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::IdleTimerTimer);

  OnShow = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnPaint = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnResize = TNotifyEvent(this, &TCalibrateForm::FormShow);
  OnKeyDown = TKeyEvent(this, &TCalibrateForm::FormKeyDown);
  // Position p of the point set holds the target the display's orientation puts there.
  Run.TargetOfPoint = [this](int p) { return PointOrderTable[DisplayOrientation][PointOrderOffset(CalibMode) + p] - 1; };

  // The user's key, also for the time-out, which the main edition reads from the machine's.
  TPanelKey user(PanelScope::kUser);

  QuitRightButtonTool();

  // One monitor (no mapping): the targets are laid out at once over the maximised window.
  MonitorCount = ReadIntegerOr(user, "MultiMonitorMode", 0);
  AreaFixed = MonitorCount == 0;

  // The margin of the target lattice is the given device's; without one the default.
  TargetMargin = kDefaultMargin;
  if (Device) {
    DWORD margin = kDefaultMargin;  // the driver answers with one byte; the upper bytes stay zero
    if (!Device->getParameter("CalibOffset", &margin)) margin = kDefaultMargin;
    TargetMargin = std::clamp(static_cast<std::int32_t>(margin), 1, 15);
  }
  static_cast<TargetPercents&>(*this) = TargetPercents(TargetMargin);

  if (Device) ReadCustomRegion();

  SetIdleTimeout(ReadIntegerOr(user, "CalibrationTimeOut", kDefaultTimeoutSeconds), CmdLineOptions.timeout);

  DisplayOrientation = ReadDisplayOrientation();
}

// ---- Placement -----------------------------------------------------------------------------------

void TCalibrateForm::FormShow(TObject*) {
  // The placement below shows and resizes the window, which runs this handler again: the outer run
  // does the work.
  if (Run.Ended || InFormShow) return;
  InFormShow = true;
  ShowAndPlace();
  InFormShow = false;
}

void TCalibrateForm::ShowAndPlace() {
  if (!Started) {
    Started = true;
    // A mode the window cannot run: it ends before it sends or writes anything.
    if (!IsCalibMode(CalibMode)) {
      Run.Ended = true;
      Close();
      return;
    }
  }
  // Over the virtual screen until the window was placed on a monitor: the placement's own resize and
  // every later paint come here, and must not take the window off the monitor again.
  if (!Placed) {
    SetWindowPos(Handle, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), SWP_SHOWWINDOW);
  }
  if (!CmdLineOptions.showCursor) Screen->Cursor = crNone;
  if (DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 1);

  const RAWINPUTDEVICE touchScreen{0x0D, 0x04, 0, Handle};
  if (!RegisterRawInputDevices(&touchScreen, 1, sizeof touchScreen) && !RegistrationFailShown) {
    // Once per window: the box would come back with every paint.
    RegistrationFailShown = true;
    MessageBoxA(nullptr, "Failed to find any device", "Error", MB_ICONERROR);
  }
  FormResize(this);
}

void TCalibrateForm::FormResize(TObject*) {
  if (QuestionShown || Run.Ended) return;
  if (AreaFixed) {
    // Past the verification (a plot that drew nothing) no target comes back.
    if (Run.Stage > TargetCount()) return;
    DrawTarget(Run.Stage);
  } else if (Device) {
    PlaceFromMapping();
  } else {
    EnumDisplayMonitors(nullptr, nullptr, CalibMonitorEnumProc, reinterpret_cast<LPARAM>(this));
  }
  RestartIdleTimer();
}

void TCalibrateForm::PlaceFromMapping() {
  DWORD offsetX = 0, offsetY = 0, scaleX = 0, scaleY = 0;
  Device->getParameter("X_Offset", &offsetX);
  Device->getParameter("Y_Offset", &offsetY);
  Device->getParameter("X_ScaleFactor", &scaleX);
  Device->getParameter("Y_ScaleFactor", &scaleY);
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  int x = vx + static_cast<int>(std::int64_t{vw} * static_cast<std::int32_t>(offsetX) / 1024);
  int y = vy + static_cast<int>(std::int64_t{vh} * static_cast<std::int32_t>(offsetY) / 1024);
  int w = static_cast<int>((static_cast<std::uint32_t>(vw) * scaleX) >> kMappingShift);
  int h = static_cast<int>((static_cast<std::uint32_t>(vh) * scaleY) >> kMappingShift);
  if (w <= 0 || h <= 0 || !caliwindow::MapsIntoArea(Device)) {
    // No usable mapping, or one the driver does not apply (multi-monitor support switched off, or
    // mapping found a single monitor since): the whole virtual screen.
    x = vx;
    y = vy;
    w = vw;
    h = vh;
  }
  AreaFixed = true;
  Placed = true;
  SetWindowPos(Handle, HWND_TOPMOST, x, y, w, h, SWP_SHOWWINDOW);
}

BOOL CalibMonitorEnumProc(HMONITOR hMonitor, HDC, LPRECT, LPARAM dwData) {
  auto* form = reinterpret_cast<TCalibrateForm*>(dwData);
  RECT r;
  if (!MonitorRect(hMonitor, &r)) return TRUE;
  const double w = r.right - r.left;
  const double h = r.bottom - r.top;
  const double ratio = w / h;
  if (ratio > kSideBySideRatio) {
    form->DrawStartPrompt(RECT{r.left, r.top, static_cast<LONG>(r.left + w / 2), r.bottom});
    form->DrawStartPrompt(RECT{static_cast<LONG>(r.left + w / 2 + 1), r.top, r.right, r.bottom});
  } else if (ratio >= kStackedRatio) {
    form->DrawStartPrompt(r);
  } else {
    form->DrawStartPrompt(RECT{r.left, r.top, r.right, static_cast<LONG>(r.top + h / 2)});
    form->DrawStartPrompt(RECT{r.left, static_cast<LONG>(r.top + h / 2 + 1), r.right, r.bottom});
  }
  return TRUE;
}

void TCalibrateForm::TouchToStartLift(int x, int y) {
  const POINT point{x + GetSystemMetrics(SM_XVIRTUALSCREEN), y + GetSystemMetrics(SM_YVIRTUALSCREEN)};
  RECT r;
  if (!MonitorRect(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &r)) return;
  // The whole touched monitor, even when its prompt was split.
  AreaFixed = true;
  Placed = true;
  SetWindowPos(Handle, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
  FormResize(this);
}
