// What the tablet calibration window paints, with the painting both editions share: its targets (each
// one's place kept as the point the next lift is checked against), the animation with its larger red
// square, the move, the start prompt and the plot of the measured grid without mirroring.
#include "CaliPaint.h"
#include "CaliShared.h"
#include "TabletCaliForm.h"
#include "windows.h"

namespace {

constexpr DWORD kHoldMs = 800;
// A target on the window's right or bottom edge is drawn this far inside.
constexpr int kEdgePullIn = 3;
// The red square reaches this many drawing-scale units right of and below the target.
constexpr int kSquareFar = 3;

// Position of a target percentage in an area: the product first, the division truncating.
int AreaPosition(int pct, int size, int origin) { return pct * size / 100 + origin; }

}  // namespace

TCalibrateForm::Area TCalibrateForm::TargetArea() {
  if (CustomRegion) return Area{RegionLeft, RegionTop, RegionRight - RegionLeft, RegionBottom - RegionTop};
  AreaWidth = GetWidth();
  AreaHeight = GetHeight();
  return Area{0, 0, AreaWidth, AreaHeight};
}

void TCalibrateForm::DrawTarget(int k) {
  const int n = TargetCount();
  if (k < 0 || k > n) return;

  const Area area = TargetArea();
  const StagePercent pct = StagePercents(Percents, CalibMode, k);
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

  // The lift is checked against the target drawn; the point-grid modes' verification against the
  // orientation's point instead.
  CheckX = x;
  CheckY = y;
  if (CalibMode != 0 && k == n) {
    const VerifyPoint check = VerifyPointTable[DisplayOrientation];
    CheckX = area.left + check.x * area.width / 100;
    CheckY = area.top + check.y * area.height / 100;
  }
  SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TCalibrateForm::DrawEdgeTarget(int k, int x, int y, double length) {
  const TPoint text = calipaint::EdgeTarget(Canvas, Font, k, x, y, length);
  TextX = text.x;
  TextY = text.y;
}

void TCalibrateForm::AnimatorTimer(TObject*) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;

  calipaint::TargetFrame target;
  target.x = CurTargetX;
  target.y = CurTargetY;
  if (target.x == 0) target.x = 1;
  if (target.x == GetWidth()) target.x = GetWidth() - kEdgePullIn;
  if (target.y == 0) target.y = 1;
  if (target.y == GetHeight()) target.y = GetHeight() - kEdgePullIn;
  target.scale = DrawScale();
  target.grid = CalibMode != 0;
  target.width = GetWidth();
  target.height = GetHeight();
  target.squareFar = kSquareFar;
  calipaint::AnimationTick(Canvas, Font, target, TouchState, &AnimFrame, &TextX, &TextY);
}

void TCalibrateForm::TransientTimerTimer(TObject*) { CaliShared::TransientTick(*this); }

void TCalibrateForm::DrawArrows(int x, int y, int d) { calipaint::Arrows(Canvas, x, y, d); }

void TCalibrateForm::DrawStartPrompt(const RECT& monitor) { calipaint::StartPrompt(Canvas, Font, monitor); }

void TCalibrateForm::ShowPlotResults() {
  if (!CurrentDevice() || CalibMode <= 0) return;
  CalibGrid grid;
  BuildCalibGrid(RawX, RawY, CalibMode, grid);
  calipaint::GridRange range;
  if (!calipaint::RangeOf(grid, &range)) return;

  // Every measured point by its distance from the grid's minima; exchanged axes swap them.
  const bool exchanged = Result.Rotate >= 5 && Result.Rotate <= 8;
  const int width = GetWidth();
  const int height = GetHeight();
  calipaint::Plot(Canvas, Font, grid, width, height, [&](const CalibGridEntry& e) {
    if (exchanged) {
      return TPoint(calipaint::PlotPosition(e.Y, range.minY, width, range.RangeY()),
                    calipaint::PlotPosition(e.X, range.minX, height, range.RangeX()));
    }
    return TPoint(calipaint::PlotPosition(e.X, range.minX, width, range.RangeX()),
                  calipaint::PlotPosition(e.Y, range.minY, height, range.RangeY()));
  });
  PlotShown = true;
}
