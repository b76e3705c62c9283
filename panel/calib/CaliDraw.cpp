// What the calibration window paints: targets and prompts, the hold animation, the move to the next
// target, the start prompt and the plot screen.
#include "CaliForm.h"
#include "CaliPaint.h"
#include "CaliShared.h"
#include "windows.h"

namespace {

constexpr DWORD kHoldMs = 800;
// A target on the window's right or bottom edge is drawn this far inside.
constexpr int kEdgePullIn = 1;
// The red square reaches this many drawing-scale units right of and below the target.
constexpr int kSquareFar = 2;

}  // namespace

void TCalibrateForm::DrawTarget(int k) {
  const int n = TargetCount();
  if (!caliwindow::IsCalibMode(CalibMode) || k < 0 || k > n) return;
  if (k == 0 && MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 1);

  const TPoint target = PlaceTarget(k, TargetArea());
  TargetX[k] = target.x;
  TargetY[k] = target.y;
  KeepOnTop();
}

void TCalibrateForm::AnimatorTimer(TObject*) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;
  AnimateTarget(kEdgePullIn, kSquareFar);
}

void TCalibrateForm::DrawPrompt() {
  calipaint::Prompt(Canvas, Font, TouchState, AnimFrame, &TextX, &TextY, GetWidth(), GetHeight());
}

void TCalibrateForm::FillDisc(int x, int y, int radius, TColor color) { calipaint::FillDisc(Canvas, x, y, radius, color); }

void TCalibrateForm::TransientTimerTimer(TObject*) { CaliShared::TransientTick(*this); }

// Each measured point by its distance from the corner the calibration's Rotate names.
void TCalibrateForm::ShowPlotResults() { PlotGrid(true); }
