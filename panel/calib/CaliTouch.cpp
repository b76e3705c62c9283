// The calibration window's run: the touch state machine and its lift handling, the writing of the new
// calibration, its verification with the save question, the restore of the saved calibration, the keys
// and the two timers that end a run.
#include <cstdlib>
#include <memory>

#include "CaliForm.h"
#include "CaliMsgBox.h"
#include "CaliShared.h"
#include "Companions.h"
#include "Lang.h"
#include "PanelGlobals.h"
#include "windows.h"

std::int32_t SavedRefScreenOrientation = 0;

namespace {

// Whether the saving run read SavedRefScreenOrientation; a failed read leaves nothing to write back.
bool SavedRefScreenOrientationRead = false;

// The verification target is hit within this many pixels on each axis.
constexpr int kHitTolerance = 30;
// Failed verifications that end the window.
constexpr int kMaxMisses = 3;
// The driver's port setup and device query after the calibration's write.
constexpr DWORD kSettleAfterWriteMs = 1000;

}  // namespace

// ---- Touches -------------------------------------------------------------------------------------

void TCalibrateForm::FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) { CaliShared::TouchDown(*this); }

void TCalibrateForm::FormMouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
  if (Ended || QuestionShown || MessageTimer->Enabled) return;
  if (!AreaFixed) {
    TouchToStartLift(X, Y);
    return;
  }
  CaliShared::Lift(*this, X, Y, [this] { FormResize(this); });
}

void TCalibrateForm::Verify(int x, int y) {
  const int n = TargetCount();
  if (std::abs(x - TargetX[n]) <= kHitTolerance && std::abs(y - TargetY[n]) <= kHitTolerance) {
    CustomId4Rule();
    if (CalibMode > 0 && PlotRequested) {
      ShowPlotResults();  // open until the next touch
      return;
    }
    Stage = 0;
    EndRun();
    return;
  }

  ++Misses;
  if (Misses < kMaxMisses) {
    --Stage;
    calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);
    CaliShared::AskAfterMiss(*this);
    return;
  }

  ShowFailureMessage();
  Busy = true;
  RestoreCalibration();
  MessageTimer->Enabled = true;
  CustomId4Rule();
  CalibExitCode = 3;
}

// ---- Writing and restoring -----------------------------------------------------------------------

void TCalibrateForm::ApplyCalibration() {
  KorvantaDevice* device = StartApply(TranslateString(MsgCalibrationInProgress), ComputeCalibResult);
  if (!device) return;

  if (SaveBeforeWrite) {
    ReadSavedPointSet(device);
    DWORD orientation = 0;
    SavedRefScreenOrientationRead = device->getParameter("RefScreenOrientation", &orientation) != 0;
    SavedRefScreenOrientation = SavedRefScreenOrientationRead ? static_cast<std::int32_t>(orientation) : 0;
  }
  if (CalibMode > 0) WritePointSet(device, [](int p) { return p; });
  CaliShared::WriteResult(*this, device);
  Sleep(kSettleAfterWriteMs);
  ResetMultiMonCalib();
  Busy = false;
}

void TCalibrateForm::RestoreCalibration() {
  CaliShared::Restore(*this, SavedPointSet, [](KorvantaDevice* device) {
    if (SavedRefScreenOrientationRead)
      device->setParameter("RefScreenOrientation", static_cast<DWORD>(SavedRefScreenOrientation));
  });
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
  if (Ended || Stage > TargetCount()) return;
  if (SavedPointCount >= 0 && CurrentDevice()) RestoreCalibration();
  CalibExitCode = 10;
  IdleTimer->Enabled = false;
  EndRun();
}

void TCalibrateForm::MessageTimerTimer(TObject*) {
  MessageTimer->Enabled = false;
  EndRun();
}

// ---- The end -------------------------------------------------------------------------------------

void TCalibrateForm::ShowFailureMessage() { ShowStateMessage(TranslateString(MsgCalibrationFailed), clRed, false); }
