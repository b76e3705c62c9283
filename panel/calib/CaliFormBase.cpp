// What the calibration windows of both editions do alike (see the header).
#include "CaliFormBase.h"

#include <algorithm>
#include <limits>

#include "CaliPaint.h"
#include "CaliShared.h"
#include "Companions.h"
#include "PanelCommon.h"

CalibPointSet SavedPointSet;

namespace {

// A touch held longer than this is a touch.
constexpr DWORD kHoldMs = 800;

// Position of a target percentage in an area: the product first, the division truncating.
int AreaPosition(int pct, int size, int origin) { return pct * size / 100 + origin; }

// The idle interval in milliseconds, held to what a timer's interval can take.
unsigned IdleInterval(std::int32_t seconds) {
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  return static_cast<unsigned>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace caliwindow {

bool IsCalibMode(std::int32_t mode) { return mode == 0 || mode == 4 || mode == 9 || mode == 16 || mode == 25; }

bool MonitorRect(HMONITOR monitor, RECT* rect) {
  MONITORINFO info;
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return false;
  *rect = info.rcMonitor;
  return rect->right - rect->left > 0 && rect->bottom - rect->top > 0;
}

bool MapsIntoArea(KorvantaDevice* device) {
  DWORD areas = 0;
  if (!device->getParameter("MultiMonitor", &areas)) return true;
  return areas != 0;
}

}  // namespace caliwindow

TCaliFormBase::TCaliFormBase(TComponent* Owner, KorvantaDevice* device, int edgePullIn, int squareFar)
    : TForm(Owner),
      Animator(new TTimer(this)),
      TransientTimer(new TTimer(this)),
      IdleTimer(new TTimer(this)),
      Device(device),
      edgePullIn_(edgePullIn),
      squareFar_(squareFar) {
  Name = "CalibrateForm";
  BorderStyle = bsNone;
  CaliShared::CreateTimers(*this);
}

KorvantaDevice* TCaliFormBase::CurrentDevice() const {
  if (Device) return Device;
  if (BoundDevice) return BoundDevice;
  return DeviceManager ? DeviceManager->lastDevice.load() : nullptr;
}

double TCaliFormBase::DrawScale() const {
  const int width = GetWidth();
  if (width > 800 && GetHeight() > 600) return width * 0.00125 * 1.25;
  return 1.0;
}

// ---- Construction ----------------------------------------------------------------------------------

void TCaliFormBase::QuitRightButtonTool() {
  if (HWND tool = FindRightButtonTool()) {
    RightToolWasRunning = true;
    PostToCompanion(tool, WM_RIGHTBUTTON_QUIT, 0, 0);
  }
}

void TCaliFormBase::ReadCustomRegion() {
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
  if (!valid) CustomRegion = 0;
}

void TCaliFormBase::SetIdleTimeout(std::int32_t seconds, std::int32_t commandLineSeconds) {
  TimeoutSeconds = seconds;
  if (commandLineSeconds > 0) TimeoutSeconds = commandLineSeconds;
  if (TimeoutSeconds <= 0) {
    IdleTimer->Enabled = false;
  } else {
    IdleTimer->Interval = IdleInterval(TimeoutSeconds);
  }
}

// ---- Drawing ---------------------------------------------------------------------------------------

TCaliFormBase::Area TCaliFormBase::TargetArea() {
  if (CustomRegion) return Area{RegionLeft, RegionTop, RegionRight - RegionLeft, RegionBottom - RegionTop};
  AreaWidth = GetWidth();
  AreaHeight = GetHeight();
  return Area{0, 0, AreaWidth, AreaHeight};
}

TPoint TCaliFormBase::PlaceTarget(int k, const Area& area) {
  const int n = TargetCount();
  const StagePercent pct = StagePercents(*this, CalibMode, k);
  const int x = AreaPosition(pct.targetX, area.width, area.left);
  const int y = AreaPosition(pct.targetY, area.height, area.top);
  const double length = area.height / 10;

  calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);

  CurTargetX = x;
  CurTargetY = y;
  TransientStep = 0;
  AnimFrame = 0;
  TouchState = 1;
  if (CalibMode == 0) {
    DrawEdgeTarget(k, x, y, length);
    Animator->Enabled = true;
  } else {
    TextX = AreaPosition(pct.textX, area.width, area.left);
    TextY = AreaPosition(pct.textY, area.height, area.top);
    if (k > 0 && k < n) {
      Transient = true;
      TransientTimer->Enabled = true;
    } else {
      Animator->Enabled = true;
    }
  }
  return TPoint(x, y);
}

void TCaliFormBase::KeepOnTop() {
  SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TCaliFormBase::DrawEdgeTarget(int k, int x, int y, double length) {
  const TPoint text = calipaint::EdgeTarget(Canvas, Font, k, x, y, length);
  TextX = text.x;
  TextY = text.y;
}

void TCaliFormBase::AnimatorTimer(TObject* /*Sender*/) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;

  calipaint::TargetFrame target;
  target.x = CurTargetX;
  target.y = CurTargetY;
  if (target.x == 0) target.x = 1;
  if (target.x == GetWidth()) target.x = GetWidth() - edgePullIn_;
  if (target.y == 0) target.y = 1;
  if (target.y == GetHeight()) target.y = GetHeight() - edgePullIn_;
  target.scale = DrawScale();
  target.grid = CalibMode != 0;
  target.width = GetWidth();
  target.height = GetHeight();
  target.squareFar = squareFar_;
  calipaint::AnimationTick(Canvas, Font, target, TouchState, &AnimFrame, &TextX, &TextY);
}

void TCaliFormBase::TransientTimerTimer(TObject* /*Sender*/) { CaliShared::TransientTick(*this); }

void TCaliFormBase::DrawArrows(int x, int y, int d) { calipaint::Arrows(Canvas, x, y, d); }

void TCaliFormBase::DrawStartPrompt(const RECT& monitor) { calipaint::StartPrompt(Canvas, Font, monitor); }

void TCaliFormBase::PlotGrid(bool fromRotateCorner) {
  if (!CurrentDevice() || CalibMode <= 0) return;
  CalibGrid grid;
  BuildCalibGrid(RawX, RawY, CalibMode, grid);
  calipaint::GridRange range;
  if (!calipaint::RangeOf(grid, &range)) return;

  const int rotate = Result.Rotate;
  std::int32_t originX = range.minX;
  std::int32_t originY = range.minY;
  if (fromRotateCorner) {
    originX = (rotate == 1 || rotate == 2 || rotate == 5 || rotate == 7) ? range.minX : range.maxX;
    originY = (rotate == 1 || rotate == 3 || rotate == 5 || rotate == 6) ? range.minY : range.maxY;
  }
  // Exchanged axes swap the measured values' places.
  const bool exchanged = rotate >= 5 && rotate <= 8;
  const int width = GetWidth();
  const int height = GetHeight();
  calipaint::Plot(Canvas, Font, grid, width, height, [&](const CalibGridEntry& e) {
    if (exchanged) {
      return TPoint(calipaint::PlotPosition(e.Y, originY, width, range.RangeY()),
                    calipaint::PlotPosition(e.X, originX, height, range.RangeX()));
    }
    return TPoint(calipaint::PlotPosition(e.X, originX, width, range.RangeX()),
                  calipaint::PlotPosition(e.Y, originY, height, range.RangeY()));
  });
  PlotShown = true;
}

void TCaliFormBase::ShowStateMessage(const String& text, TColor color, bool centred) {
  CaliShared::ShowStateMessage(*this, text, color, centred);
}

// ---- Writing ---------------------------------------------------------------------------------------

void TCaliFormBase::ReadSavedPointSet(KorvantaDevice* device) {
  SavedPointSet = CalibPointSet{};
  DWORD returned = 0;
  device->getParameter("ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet, &returned);
  SavedPointCount = SavedPointSet.Count;
}

void TCaliFormBase::ResetMultiMonCalib() {
  if (MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
}

// ---- Keys and the end --------------------------------------------------------------------------------

void TCaliFormBase::FormKeyDown(TObject* /*Sender*/, WORD& Key, TShiftState /*Shift*/) {
  CaliShared::KeyDown(
      *this, Key, CalibExitCode, [this] { CustomerRule(); }, [this] { ResetMultiMonCalib(); });
}

// ---- The end ---------------------------------------------------------------------------------------

void TCaliFormBase::RestartIdleTimer() { CaliShared::RestartIdleTimer(*this); }

void TCaliFormBase::LeaveCalibration() {
  Stage = 0;
  TickNow = TickLastAccepted = TickTouchDown = 0;
  if (RightToolWasRunning) StartRightButtonTool();
  ResetMultiMonCalib();
}

void TCaliFormBase::EndRun() {
  LeaveCalibration();
  CloseRun();
}

void TCaliFormBase::CloseRun() {
  Ended = true;
  Animator->Enabled = false;
  TransientTimer->Enabled = false;
  IdleTimer->Enabled = false;
  Close();
}
