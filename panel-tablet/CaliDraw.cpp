// What the tablet calibration window paints of its own: its targets (each one's place kept as the point
// the next lift is checked against) and the plot of the measured grid without mirroring. The animation
// with its larger red square, the move and the start prompt are TCaliFormBase's.
#include "CaliForm.h"
#include "CaliPaint.h"
#include "windows.h"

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

void TCalibrateForm::ShowPlotResults() { PlotGrid(false); }
