// What the calibration windows of both editions do alike (see the header).
#include "CaliFormBase.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "CaliMsgBox.h"
#include "CaliPaint.h"
#include "Lang.h"
#include "PanelCommon.h"

namespace {

// Point size of the centred state messages; uncentred ones keep the form's own font size.
constexpr int kMessagePointSize = 18;
// Frames of the move from one target to the next.
constexpr int kMoveSteps = 25;

// Position of a target percentage in an area: the product first, the division truncating.
int AreaPosition(int pct, int size, int origin) { return pct * size / 100 + origin; }

// The idle interval in milliseconds, held to what a timer's interval can take.
unsigned IdleInterval(std::int32_t seconds) {
  // For example, 10 seconds becomes 10000 ms; anything past the 32-bit maximum is clamped to it.
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  return static_cast<unsigned>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace caliwindow {

// These are the only target counts with a layout. Mode 0 is the four-edge mode with its own table.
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
  // A failed read counts as mapping into an area. Only a reported 0 gives false.
  if (!device->getParameter("MultiMonitor", &areas)) return true;
  return areas != 0;
}

}  // namespace caliwindow

// Stores only the run state and the two drawing constants that AnimatorTimer uses. Timers, region
// and time-out are set by later calls.
TCaliFormBase::TCaliFormBase(TComponent* Owner, KorvantaDevice* device, const TRunEdition& edition, int edgePullIn,
                             int squareFar)
    : TForm(Owner), Run(edition), edgePullIn_(edgePullIn), squareFar_(squareFar) {
  Run.Device = device;
  Name = "CalibrateForm";
  BorderStyle = bsNone;
}

// The timers must already exist. Twenty-five move steps at 20 ms make a move take about half a
// second. The 10-second idle interval holds until SetIdleTimeout replaces it.
void TCaliFormBase::SetUpTimers() {
  Animator->Enabled = false;
  Animator->Interval = 50;
  Animator->OnTimer = TNotifyEvent(this, &TCaliFormBase::AnimatorTimer);

  TransientTimer->Enabled = false;
  TransientTimer->Interval = 20;
  TransientTimer->OnTimer = TNotifyEvent(this, &TCaliFormBase::TransientTimerTimer);

  IdleTimer->Interval = 10000;
}

double TCaliFormBase::DrawScale() const {
  const int width = GetWidth();
  // Example: a 1280x1024 window gives 2.0, and anything not above 800x600 gives 1.0.
  if (width > 800 && GetHeight() > 600) return width * 0.00125 * 1.25;
  return 1.0;
}

// ---- Construction ----------------------------------------------------------------------------------

void TCaliFormBase::ReadCustomRegion() {
  DWORD region = 0, left = 0, right = 0, top = 0, bottom = 0, width = 0, height = 0;
  // Device is dereferenced without a check, so this requires a device.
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
  // For example, with a width of 1920, a right edge of 2000 fails the check and the window's size
  // is used as the area.
  if (!valid) CustomRegion = 0;
}

void TCaliFormBase::SetIdleTimeout(std::int32_t seconds, std::int32_t commandLineSeconds) {
  Run.TimeoutSeconds = seconds;
  if (commandLineSeconds > 0) Run.TimeoutSeconds = commandLineSeconds;
  // Zero or less disables the timer. Otherwise the command line, when positive, or the stored
  // value sets the clamped interval.
  if (Run.TimeoutSeconds <= 0) {
    IdleTimer->Enabled = false;
  } else {
    IdleTimer->Interval = IdleInterval(Run.TimeoutSeconds);
  }
}

// ---- Drawing ---------------------------------------------------------------------------------------

TCaliFormBase::Area TCaliFormBase::TargetArea() {
  if (CustomRegion) return Area{RegionLeft, RegionTop, RegionRight - RegionLeft, RegionBottom - RegionTop};
  AreaWidth = GetWidth();
  AreaHeight = GetHeight();
  return Area{0, 0, AreaWidth, AreaHeight};
}

// Clears the window, records the new target, resets the move and frame counters, and sets the run
// to wait for a touch. Mode 0 draws its edge target and animates at once. Grid modes move to
// middle targets first, but animate the first and the verification target directly.
TPoint TCaliFormBase::PlaceTarget(int k, const Area& area) {
  const int n = TargetCount();
  const StagePercent pct = StagePercents(*this, CalibMode, k);
  // For example, 34 percent of a 1920-wide area at left 0 gives 34*1920/100 = 652, with 652.8
  // truncated.
  const int x = AreaPosition(pct.targetX, area.width, area.left);
  const int y = AreaPosition(pct.targetY, area.height, area.top);
  // Integer division happens before the conversion to double, so heights of 1080 and 1085 both
  // give 108.
  const double length = area.height / 10;

  // Clears up to AreaWidth by AreaHeight. TargetArea sets these to the window's size unless a
  // custom region keeps the driver's screen size.
  calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);

  CurTargetX = x;
  CurTargetY = y;
  TransientStep = 0;
  AnimFrame = 0;
  Run.WaitForTouch();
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
  // Raises the window to topmost again without moving or resizing it.
  SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TCaliFormBase::DrawEdgeTarget(int k, int x, int y, double length) {
  // The edge target's drawing returns where its prompt goes.
  const TPoint text = calipaint::EdgeTarget(Canvas, Font, k, x, y, length);
  TextX = text.x;
  TextY = text.y;
}

void TCaliFormBase::AnimatorTimer(TObject* /*Sender*/) {
  // Lets the run advance its touch state by the elapsed time before the frame is drawn.
  Run.HoldTick(GetTickCount());

  calipaint::TargetFrame target;
  target.x = CurTargetX;
  target.y = CurTargetY;
  // A target on coordinate 0 moves to 1, and one on the width or height is pulled in by
  // edgePullIn_, so it stays inside the window.
  if (target.x == 0) target.x = 1;
  if (target.x == GetWidth()) target.x = GetWidth() - edgePullIn_;
  if (target.y == 0) target.y = 1;
  if (target.y == GetHeight()) target.y = GetHeight() - edgePullIn_;
  target.scale = DrawScale();
  target.grid = CalibMode != 0;
  target.width = GetWidth();
  target.height = GetHeight();
  target.squareFar = squareFar_;
  calipaint::AnimationTick(Canvas, Font, target, Run.TouchState, &AnimFrame, &TextX, &TextY);
}

void TCaliFormBase::TransientTimerTimer(TObject* /*Sender*/) {
  // Ticks 1..25 each draw one frame of the move, and the 26th tick stops it.
  if (++TransientStep > kMoveSteps) {  // after the last frame the animation resumes
    TransientTimer->Enabled = false;
    Transient = false;
    TransientStep = 0;
    AnimFrame = 0;
    Animator->Enabled = true;
    return;
  }
  calipaint::MoveStep(Canvas, TransientStep, PrevTargetX, PrevTargetY, CurTargetX, CurTargetY);
}

void TCaliFormBase::DrawStartPrompt(const RECT& monitor) { calipaint::StartPrompt(Canvas, Font, monitor); }

void TCaliFormBase::PlotGrid(bool fromRotateCorner) {
  // No plot is drawn without a device or in mode 0.
  if (!CurrentDevice() || CalibMode <= 0) return;
  CalibGrid grid;
  BuildCalibGrid(Run.RawX, Run.RawY, CalibMode, grid);
  calipaint::GridRange range;
  if (!calipaint::RangeOf(grid, &range)) return;

  const int rotate = Run.Result.Rotate;
  std::int32_t originX = range.minX;
  std::int32_t originY = range.minY;
  if (fromRotateCorner) {
    // Rotate values 1, 2, 5 and 7 measure X from its minimum, and the rest from its maximum. Y
    // runs from its minimum for 1, 3, 5 and 6. For example, rotate 4 puts the origin at (maxX,
    // maxY).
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
  // PlotShown lets FormResize redraw the plot on later repaints.
  Run.PlotShown = true;
}

void TCaliFormBase::ShowStateMessage(const String& text, TColor color, bool centred) {
  const int width = GetClientWidth();
  const int height = GetClientHeight();
  Canvas->Pen->Color = clInfoBk;
  Canvas->Brush->Color = clInfoBk;
  Canvas->Brush->Style = bsSolid;
  Canvas->FillRect(TRect(0, 0, width, height));
  Canvas->Font->Assign(Font);
  if (centred) Canvas->Font->Size = kMessagePointSize;
  Canvas->Font->Color = color;
  // Centred text is centred on the window's middle. Uncentred text starts there.
  const int left = centred ? width / 2 - Canvas->TextWidth(text) / 2 : width / 2;
  Canvas->TextOut(left, height / 2, text);
}

// ---- Touches and writing ---------------------------------------------------------------------------

void TCaliFormBase::TouchDown() {
  if (Run.Ended) return;
  // The idle timer stops for the duration of a touch. An ignored lift or a redraw starts it again.
  IdleTimer->Enabled = false;
  Run.TouchDown(GetTickCount());
}

void TCaliFormBase::Lift(int x, int y) {
  using Outcome = TCalibrationRun::LiftOutcome;
  const Outcome outcome = Run.Lift(GetTickCount(), Transient);
  switch (outcome) {
    case Outcome::kIgnored:
      // Nothing is drawn; the time-out resumes counting.
      RestartIdleTimer();
      return;
    case Outcome::kEnd:
      EndRun();
      return;
    case Outcome::kNoDevice:
      NoDeviceLift();
      return;
    case Outcome::kRepeated:
      FormResize(this);
      return;
    default:
      break;
  }
  // Accepted: the animation and the idle timer stop, the move to the next target starts here.
  Animator->Enabled = false;
  IdleTimer->Enabled = false;
  // The target just accepted becomes the start of the move that FormResize begins.
  PrevTargetX = CurTargetX;
  PrevTargetY = CurTargetY;
  switch (outcome) {
    case Outcome::kNextTarget:
      FormResize(this);
      break;
    case Outcome::kLastTarget:
      // The new calibration is written before FormResize draws the verification target.
      ApplyCalibration();
      FormResize(this);
      break;
    case Outcome::kVerify:
      Verify(x, y);
      break;
    default:
      // Any other outcome ends the run.
      EndRun();
      break;
  }
}

void TCaliFormBase::AskAfterMiss() {
  // Clears the target area before the modal question appears.
  calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);
  IdleTimer->Enabled = false;
  // Keeps FormResize from painting over the question while it is shown modally.
  QuestionShown = true;
  {
    // Scoped so the question window is destroyed before the run goes on.
    std::unique_ptr<TCalibMsgForm> question(new TCalibMsgForm(this));
    question->ShowModal();
  }
  QuestionShown = false;
  RestartIdleTimer();
  // True ends the run; otherwise the current stage is drawn again.
  if (Run.KeepAfterMiss(CalibSaveAnswer == 1)) {
    EndRun();
    return;
  }
  FormResize(this);
}

void TCaliFormBase::ApplyCalibration() {
  // Painted before Run.Apply, so the message is on screen while the writing runs.
  ShowStateMessage(TranslateString(MsgCalibrationInProgress), clBlack, true);
  Run.Apply();
}

// ---- Keys and the end --------------------------------------------------------------------------------

void TCaliFormBase::FormKeyDown(TObject* /*Sender*/, WORD& Key, TShiftState /*Shift*/) {
  switch (Run.KeyDown(Key)) {
    case TCalibrationRun::KeyOutcome::kEnd:
      EndRun();
      // A second write after the end's own: the devices have always seen both.
      ResetMultiMonCalib();
      break;
    case TCalibrationRun::KeyOutcome::kShowPlot:
      // Stopping the animation and the time-out leaves the plot on screen until a key ends the
      // run.
      Animator->Enabled = false;
      IdleTimer->Enabled = false;
      ShowPlotResults();
      break;
    case TCalibrationRun::KeyOutcome::kNone:
      break;
  }
}

void TCaliFormBase::WMEndSession(TMessage& Message) {
  // WParam FALSE means the session is not ending. A real end acts like Esc.
  if (Message.WParam == FALSE || Run.Ended) return;
  WORD key = VK_ESCAPE;
  FormKeyDown(this, key, TShiftState());
}

// ---- The end ---------------------------------------------------------------------------------------

void TCaliFormBase::RestartIdleTimer() {
  // Enabled only when the run allows it.
  if (Run.IdleTimerRuns()) IdleTimer->Enabled = true;
}

void TCaliFormBase::LeaveCalibration() {
  Run.Leave();
  // The run's state is reset first, then the right-button tool resumes, then the multi-monitor
  // calibration mode is reset.
  RightTool.Resume();
  ResetMultiMonCalib();
}

void TCaliFormBase::EndRun() {
  LeaveCalibration();
  // CloseRun alone would skip the leaving steps.
  CloseRun();
}

void TCaliFormBase::CloseRun() {
  // Set first, so later touches and session-end messages return at once.
  Run.Ended = true;
  Animator->Enabled = false;
  TransientTimer->Enabled = false;
  IdleTimer->Enabled = false;
  Close();
}
