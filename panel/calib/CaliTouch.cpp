// The calibration window's run: the touch state machine and its lift handling, the writing of the new
// calibration, its verification with the save question, the restore of the saved calibration, the keys
// and the two timers that end a run.
#include <cstdlib>
#include <memory>

#include "CaliForm.h"
#include "CaliMsgBox.h"
#include "Companions.h"
#include "Lang.h"
#include "PanelGlobals.h"
#include "windows.h"

CalibPointSet SavedPointSet;
std::int32_t SavedRefScreenOrientation = 0;

namespace {

// Whether the saving run read SavedRefScreenOrientation; a failed read leaves nothing to write back.
bool SavedRefScreenOrientationRead = false;

// A lift counts only this long after the last accepted one.
constexpr DWORD kLiftGapMs = 900;
// The verification target is hit within this many pixels on each axis.
constexpr int kHitTolerance = 30;
// Failed verifications that end the window.
constexpr int kMaxMisses = 3;
// The driver's port setup and device query after the calibration's write.
constexpr DWORD kSettleAfterWriteMs = 1000;
constexpr int kMessagePointSize = 18;

// The two-point values and Rotate, in the order they are written.
void WriteTwoPoint(KorvantaDevice* device, std::int32_t leftX, std::int32_t leftY, std::int32_t rightX,
                   std::int32_t rightY, std::int32_t rotate) {
  device->setParameter("Cal_Left_X", static_cast<DWORD>(leftX));
  device->setParameter("Cal_Left_Y", static_cast<DWORD>(leftY));
  device->setParameter("Cal_Right_X", static_cast<DWORD>(rightX));
  device->setParameter("Cal_Right_Y", static_cast<DWORD>(rightY));
  device->setParameter("Rotate", static_cast<DWORD>(rotate));
}

// A 32-bit read into a signed field; the field keeps its value when the read fails.
void ReadInto(KorvantaDevice* device, const char* name, std::int32_t* field) {
  DWORD value = static_cast<DWORD>(*field);
  device->getParameter(name, &value);
  *field = static_cast<std::int32_t>(value);
}

}  // namespace

// ---- Touches -------------------------------------------------------------------------------------

void TCalibrateForm::FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  if (Ended) return;
  IdleTimer->Enabled = false;
  if (TouchState == 1) {
    TickTouchDown = GetTickCount();
    TouchState = 2;
  }
}

void TCalibrateForm::FormMouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
  if (Ended || QuestionShown || MessageTimer->Enabled) return;
  if (!AreaFixed) {
    TouchToStartLift(X, Y);
    return;
  }
  TickNow = GetTickCount();
  const DWORD elapsed = TickNow - TickLastAccepted;
  if (PlotShown && elapsed > kLiftGapMs) {
    EndRun();
    return;
  }
  if (TouchState != 3) {  // held 800 ms or less: not a touch
    TouchState = 1;
    RestartIdleTimer();
    return;
  }
  if (elapsed < kLiftGapMs) {
    RestartIdleTimer();
    return;
  }
  TickLastAccepted = TickNow;
  if (PlotShown) {
    EndRun();
    return;
  }
  if (Transient) {  // lifts during the move to the next target do not count
    RestartIdleTimer();
    return;
  }

  // One read of the device touched last for the whole lift.
  KorvantaDevice* device = Device;
  if (!device) device = DeviceManager ? DeviceManager->lastDevice.load() : nullptr;
  if (!device) {
    FormResize(this);
    return;
  }
  // Once a touch was accepted, the window calibrates that device; another one's touches are ignored.
  if (BoundDevice && device != BoundDevice) {
    RestartIdleTimer();
    return;
  }

  ReadInto(device, "Last_Raw_X", &RawX[Stage]);
  ReadInto(device, "Last_Raw_Y", &RawY[Stage]);
  std::int32_t deviceId = 0;
  ReadInto(device, "Device_Id", &deviceId);
  if (Stage == 0) {
    FirstDeviceId = deviceId;
  } else if (deviceId != FirstDeviceId) {  // a touch on another controller
    RestartIdleTimer();
    return;
  }
  const bool repeated = Stage == 0 ? RawX[0] == 0 && RawY[0] == 0
                                   : RawX[Stage] == RawX[Stage - 1] && RawY[Stage] == RawY[Stage - 1];
  if (repeated) {
    FormResize(this);
    return;
  }

  Animator->Enabled = false;
  IdleTimer->Enabled = false;
  PrevTargetX = CurTargetX;
  PrevTargetY = CurTargetY;
  if (!Device) BoundDevice = device;
  ++Stage;
  const int n = TargetCount();
  if (Stage < n) {
    FormResize(this);
  } else if (Stage == n) {
    ApplyCalibration();
    FormResize(this);
  } else if (Stage == n + 1) {
    Verify(X, Y);
  } else {  // accepted after a hit whose plot screen drew nothing
    Stage = 0;
    EndRun();
  }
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
    Canvas->Pen->Color = clWhite;
    Canvas->Brush->Color = clWhite;
    Canvas->Brush->Style = bsSolid;
    Canvas->Rectangle(0, 0, AreaWidth, AreaHeight);
    IdleTimer->Enabled = false;
    QuestionShown = true;
    {
      std::unique_ptr<TCalibMsgForm> question(new TCalibMsgForm(this));
      question->ShowModal();
    }
    QuestionShown = false;
    RestartIdleTimer();
    if (CalibSaveAnswer == 1) {  // keep the written calibration
      EndRun();
      return;
    }
    // Again from the first target; the values the first run saved stay the ones to restore.
    Stage = 0;
    SaveBeforeWrite = false;
    FormResize(this);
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
  ShowStateMessage(TranslateString(MsgCalibrationInProgress), clBlack, true);
  ComputeCalibResult(RawX, RawY, CalibMode, &Result);
  Busy = true;
  KorvantaDevice* device = CurrentDevice();
  if (!device) {
    Busy = false;
    return;
  }

  if (SaveBeforeWrite) {
    // A failed read leaves an empty set: nothing of another run's points is written back.
    SavedPointSet = CalibPointSet{};
    DWORD returned = 0;
    device->getParameter("ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet, &returned);
    DWORD orientation = 0;
    SavedRefScreenOrientationRead = device->getParameter("RefScreenOrientation", &orientation) != 0;
    SavedRefScreenOrientation = SavedRefScreenOrientationRead ? static_cast<std::int32_t>(orientation) : 0;
    SavedPointCount = SavedPointSet.Count;
  }
  if (CalibMode > 0) {
    CalibPointSet points;
    points.Count = CalibMode;
    for (int i = 0; i < CalibMode; ++i) {
      points.Points[i][0] = RawX[i];
      points.Points[i][1] = RawY[i];
    }
    device->setParameter("ReloadCalibPoints", &points, static_cast<DWORD>(8 * CalibMode + 4));
  }
  if (SaveBeforeWrite) {
    ReadInto(device, "Cal_Left_X", &SavedCalLeftX);
    ReadInto(device, "Cal_Left_Y", &SavedCalLeftY);
    ReadInto(device, "Cal_Right_X", &SavedCalRightX);
    ReadInto(device, "Cal_Right_Y", &SavedCalRightY);
    ReadInto(device, "Rotate", &SavedRotate);
  }
  WriteTwoPoint(device, Result.Cal_Left_X, Result.Cal_Left_Y, Result.Cal_Right_X, Result.Cal_Right_Y, Result.Rotate);
  DWORD ignored = 0;
  if (CalibMode == 0) device->getParameter("DisableInterpolation", &ignored);
  device->setParameter("SaveCalibToEEPROM", DWORD(0));
  device->getParameter("BaudRate", &ignored);  // the driver sets its port up and asks the device again
  Sleep(kSettleAfterWriteMs);
  if (MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  Busy = false;
}

void TCalibrateForm::RestoreCalibration() {
  KorvantaDevice* device = CurrentDevice();
  if (!device) return;
  if (SavedPointCount > 0) device->setParameter("ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet);
  WriteTwoPoint(device, SavedCalLeftX, SavedCalLeftY, SavedCalRightX, SavedCalRightY, SavedRotate);
  if (SavedRefScreenOrientationRead)
    device->setParameter("RefScreenOrientation", static_cast<DWORD>(SavedRefScreenOrientation));
  DWORD ignored = 0;
  if (SavedPointCount == 0) device->getParameter("DisableInterpolation", &ignored);
  device->setParameter("SaveCalibToEEPROM", DWORD(0));
  device->getParameter("BaudRate", &ignored);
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

void TCalibrateForm::FormKeyDown(TObject*, WORD& Key, TShiftState) {
  if (Busy || Ended) return;
  if (Key == VK_ESCAPE) {
    if (SavedPointCount >= 0 && CurrentDevice()) {
      RestoreCalibration();
      CustomId4Rule();
    }
    CalibExitCode = 27;
    EndRun();
    if (MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  } else if (Key == VK_F10) {
    // Accepts the written calibration without verifying it; only at the verification target.
    if (Stage != TargetCount()) return;
    if (CurrentDevice()) CustomId4Rule();
    if (CalibMode > 0 && PlotRequested) {
      Animator->Enabled = false;
      IdleTimer->Enabled = false;
      ++Stage;
      ShowPlotResults();
      return;
    }
    EndRun();
    if (MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  }
}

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

void TCalibrateForm::RestartIdleTimer() {
  if (TimeoutSeconds > 0 && Stage <= TargetCount()) IdleTimer->Enabled = true;
}

// ---- The end -------------------------------------------------------------------------------------

void TCalibrateForm::LeaveCalibration() {
  Stage = 0;
  TickNow = TickLastAccepted = TickTouchDown = 0;
  if (RightToolWasRunning) StartRightButtonTool();
  if (MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
}

void TCalibrateForm::EndRun() {
  LeaveCalibration();
  Ended = true;
  Animator->Enabled = false;
  TransientTimer->Enabled = false;
  IdleTimer->Enabled = false;
  Close();
}

void TCalibrateForm::ShowFailureMessage() { ShowStateMessage(TranslateString(MsgCalibrationFailed), clRed, false); }

void TCalibrateForm::ShowStateMessage(const String& text, TColor color, bool centred) {
  TCanvas* canvas = Canvas;
  const int width = GetClientWidth();
  const int height = GetClientHeight();
  canvas->Pen->Color = clInfoBk;
  canvas->Brush->Color = clInfoBk;
  canvas->Brush->Style = bsSolid;
  canvas->FillRect(TRect(0, 0, width, height));
  canvas->Font->Assign(Font);
  if (centred) canvas->Font->Size = kMessagePointSize;
  canvas->Font->Color = color;
  const int left = centred ? width / 2 - canvas->TextWidth(text) / 2 : width / 2;
  canvas->TextOut(left, height / 2, text);
}
