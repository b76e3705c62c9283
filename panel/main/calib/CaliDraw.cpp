// What the calibration window paints of its own: its targets (each one's place kept for the
// verification) and the plot screen. The hold animation, the move to the next target and the start
// prompt are TCaliFormBase's.
#include "CaliForm.h"
#include "windows.h"

void TCalibrateForm::DrawTarget(int k) {
  const int n = TargetCount();
  if (!caliwindow::IsCalibMode(CalibMode) || k < 0 || k > n) return;
  if (k == 0 && Run.MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 1);

  const TPoint target = PlaceTarget(k, TargetArea());
  TargetX[k] = target.x;
  TargetY[k] = target.y;
  KeepOnTop();
}

void TCalibrateForm::ShowPlotResults() { PlotGrid(true); }
