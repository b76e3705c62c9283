// The calibration window's touches passed to the run, the verification touch's check and outcome, the
// customer variant's rule, and the two timers that end a run.
#include <cstdlib>

#include "CaliForm.h"
#include "Lang.h"
#include "CommandLine.h"
#include "windows.h"

namespace {

// The verification target is hit within this many pixels on each axis.
constexpr int kHitTolerance = 30;

}  // namespace

// ---- Touches -------------------------------------------------------------------------------------

void TCalibrateForm::FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) { TouchDown(); }

void TCalibrateForm::FormMouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
  if (Run.Ended || QuestionShown || MessageTimer->Enabled) return;
  if (!AreaFixed) {
    TouchToStartLift(X, Y);
    return;
  }
  Lift(X, Y);
}

void TCalibrateForm::Verify(int x, int y) {
  const int n = TargetCount();
  const bool hit = std::abs(x - TargetX[n]) <= kHitTolerance && std::abs(y - TargetY[n]) <= kHitTolerance;
  switch (Run.Verify(hit)) {
    case TCalibrationRun::Verdict::kShowPlot:
      ShowPlotResults();  // open until the next touch
      break;
    case TCalibrationRun::Verdict::kAccepted:
      EndRun();
      break;
    case TCalibrationRun::Verdict::kAsk:
      AskAfterMiss();
      break;
    case TCalibrationRun::Verdict::kFailed:
      ShowFailureMessage();
      Run.Fail();
      MessageTimer->Enabled = true;  // the message stays this long, then the window ends
      break;
  }
}

void TCalibrateForm::CustomId4Rule() {
  if (CustomID != 4) return;
  KorvantaDevice* device = CurrentDevice();
  if (!device) return;
  DWORD offsetX = 0;
  device->getParameter("X_Offset", &offsetX);
  if (offsetX != 0) device->setParameter("EnableDevice", DWORD(0));
}

// ---- Keys and timers -----------------------------------------------------------------------------

void TCalibrateForm::IdleTimerTimer(TObject*) {
  // Past the verification the calibration stands; the time-out must not undo it.
  if (!Run.IdleTimeOut()) return;
  IdleTimer->Enabled = false;
  EndRun();
}

void TCalibrateForm::MessageTimerTimer(TObject*) {
  MessageTimer->Enabled = false;
  EndRun();
}

// ---- The end -------------------------------------------------------------------------------------

void TCalibrateForm::ShowFailureMessage() { ShowStateMessage(TranslateString(MsgCalibrationFailed), clRed, false); }
