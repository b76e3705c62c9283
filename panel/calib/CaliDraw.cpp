// What the calibration window paints: targets and prompts, the hold animation, the move to the next
// target, the start prompt and the plot screen.
#include "CaliForm.h"
#include "CaliPaint.h"
#include "CaliShared.h"
#include "windows.h"

namespace {

constexpr DWORD kHoldMs = 800;

bool IsCalibMode(int mode) { return mode == 0 || mode == 4 || mode == 9 || mode == 16 || mode == 25; }

// Position of a target percentage in an area: the product first, the division truncating.
int AreaPosition(int pct, int size, int origin) { return pct * size / 100 + origin; }

}  // namespace

void TCalibrateForm::DrawTarget(int k) {
  const int n = CalibMode == 0 ? 4 : CalibMode;
  if (!IsCalibMode(CalibMode) || k < 0 || k > n) return;
  if (k == 0 && MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 1);

  const Area area = TargetArea();
  int pctX, pctY, textPctX, textPctY;
  StagePercents(k, &pctX, &pctY, &textPctX, &textPctY);
  const int x = AreaPosition(pctX, area.width, area.left);
  const int y = AreaPosition(pctY, area.height, area.top);
  const double length = area.height / 10;

  calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);

  if (CalibMode == 0) {
    DrawEdgeTarget(k, x, y, length);
    CurTargetX = x;
    CurTargetY = y;
    TransientStep = 0;
    AnimFrame = 0;
    TouchState = 1;
    Animator->Enabled = true;
  } else {
    CurTargetX = x;
    CurTargetY = y;
    TextX = AreaPosition(textPctX, area.width, area.left);
    TextY = AreaPosition(textPctY, area.height, area.top);
    TransientStep = 0;
    AnimFrame = 0;
    TouchState = 1;
    if (k > 0 && k < n) {
      Transient = true;
      TransientTimer->Enabled = true;
    } else {
      Animator->Enabled = true;
    }
  }
  TargetX[k] = x;
  TargetY[k] = y;
  SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TCalibrateForm::DrawEdgeTarget(int k, int x, int y, double length) {
  const TPoint text = calipaint::EdgeTarget(Canvas, Font, k, x, y, length);
  TextX = text.x;
  TextY = text.y;
}

void TCalibrateForm::AnimatorTimer(TObject*) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;

  int x = CurTargetX;
  int y = CurTargetY;
  if (x == 0) x = 1;
  if (x == GetWidth()) x = GetWidth() - 1;
  if (y == 0) y = 1;
  if (y == GetHeight()) y = GetHeight() - 1;

  calipaint::TargetFrame target;
  target.x = x;
  target.y = y;
  target.scale = DrawScale();
  target.grid = CalibMode != 0;
  target.width = GetWidth();
  target.height = GetHeight();
  calipaint::AnimationTick(Canvas, Font, target, TouchState, &AnimFrame, &TextX, &TextY);
}

void TCalibrateForm::DrawPrompt() {
  calipaint::Prompt(Canvas, Font, TouchState, AnimFrame, &TextX, &TextY, GetWidth(), GetHeight());
}

void TCalibrateForm::FillDisc(int x, int y, int radius, TColor color) { calipaint::FillDisc(Canvas, x, y, radius, color); }

void TCalibrateForm::TransientTimerTimer(TObject*) { CaliShared::TransientTick(*this); }

void TCalibrateForm::DrawArrows(int x, int y, int d) { calipaint::Arrows(Canvas, x, y, d); }

void TCalibrateForm::DrawStartPrompt(const RECT& monitor) { calipaint::StartPrompt(Canvas, Font, monitor); }

void TCalibrateForm::ShowPlotResults() {
  if (!CurrentDevice() || CalibMode <= 0) return;
  CalibGrid grid;
  BuildCalibGrid(RawX, RawY, CalibMode, grid);
  calipaint::GridRange range;
  if (!calipaint::RangeOf(grid, &range)) return;

  const int rotate = Result.Rotate;
  const std::int32_t originX = (rotate == 1 || rotate == 2 || rotate == 5 || rotate == 7) ? range.minX : range.maxX;
  const std::int32_t originY = (rotate == 1 || rotate == 3 || rotate == 5 || rotate == 6) ? range.minY : range.maxY;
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
