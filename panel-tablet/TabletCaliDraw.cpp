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

}  // namespace

void TCalibrateForm::DrawTarget(int k) {
  const int n = TargetCount();
  if (k < 0 || k > n) return;

  const Area area = TargetArea();
  const TPoint target = PlaceTarget(k, area);

  // The lift is checked against the target drawn; the point-grid modes' verification against the
  // orientation's point instead.
  CheckX = target.x;
  CheckY = target.y;
  if (CalibMode != 0 && k == n) {
    const VerifyPoint check = VerifyPointTable[DisplayOrientation];
    CheckX = area.left + check.x * area.width / 100;
    CheckY = area.top + check.y * area.height / 100;
  }
  KeepOnTop();
}

void TCalibrateForm::AnimatorTimer(TObject*) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;
  AnimateTarget(kEdgePullIn, kSquareFar);
}

void TCalibrateForm::TransientTimerTimer(TObject*) { CaliShared::TransientTick(*this); }

// Every measured point by its distance from the grid's minima.
void TCalibrateForm::ShowPlotResults() { PlotGrid(false); }
