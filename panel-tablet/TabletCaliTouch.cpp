// The tablet calibration window's run: the digitizer's raw input, the touch state machine and its lift
// handling, the writing of the new calibration in the orientation's point order, its verification, the
// restore of the saved calibration, the keys and the idle time-out.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CaliMathTablet.h"
#include "CaliMsgBox.h"
#include "CaliPaint.h"
#include "Companions.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "TabletCaliForm.h"
#include "TabletPcTiltData.h"
#include "debug_output.h"
#include "rawinput.h"
#include "windows.h"

namespace {

// A lift counts only this long after the last accepted one.
constexpr DWORD kLiftGapMs = 900;
// The verification target is hit within this many pixels on each axis.
constexpr int kHitTolerance = 30;
// Failed verifications that end the window.
constexpr int kMaxMisses = 3;
// The driver's port setup and device query after the calibration's write.
constexpr DWORD kSettleAfterWriteMs = 1500;
// How long the failure message stays before the window ends.
constexpr DWORD kFailureShownMs = 2000;
constexpr int kMessagePointSize = 18;

// A digitizer report: id, status (bit 0 the tip switch), X and Y (0 to 4096 across the primary screen,
// little-endian).
constexpr std::size_t kReportStride = 6;
constexpr BYTE kTipSwitch = 0x01;
constexpr int kDigitizerRange = 4096;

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

// ---- Raw input -----------------------------------------------------------------------------------

void TCalibrateForm::WndProc(TMessage& Message) {
  if (Message.Msg == WM_INPUT) ReadRawInput(Message.LParam);
  TForm::WndProc(Message);
}

void TCalibrateForm::ReadRawInput(LPARAM lParam) {
  const auto handle = reinterpret_cast<HRAWINPUT>(lParam);
  UINT size = 0;
  if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0) return;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
  if (!buffer) return;
  UINT asked = size;
  if (GetRawInputData(handle, RID_INPUT, buffer.get(), &asked, sizeof(RAWINPUTHEADER)) != size) {
    // A record of another size than announced is not read.
    OutputDebugStringA("GetRawInputData doesn't return correct size !\n");
    return;
  }
  constexpr std::size_t kReportsAt = offsetof(RAWINPUT, data.hid.bRawData);
  if (size < kReportsAt) return;
  RAWINPUTHEADER header;
  std::memcpy(&header, buffer.get() + offsetof(RAWINPUT, header), sizeof header);
  if (header.dwType != RIM_TYPEHID) return;
  DWORD sizeHid = 0, count = 0;
  std::memcpy(&sizeHid, buffer.get() + offsetof(RAWINPUT, data.hid.dwSizeHid), sizeof sizeHid);
  std::memcpy(&count, buffer.get() + offsetof(RAWINPUT, data.hid.dwCount), sizeof count);

  // Reports at a fixed stride, as far as both the record and its declared report data reach.
  const std::uint64_t declared = std::uint64_t{sizeHid} * count;
  const std::uint64_t present = size - kReportsAt;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = kReportStride * (i + 1);
    if (end > declared || end > present) break;
    const BYTE* report = buffer.get() + kReportsAt + kReportStride * i;
    const int rawX = report[2] | report[3] << 8;
    const int rawY = report[4] | report[5] << 8;
    const int x = screenWidth * rawX / kDigitizerRange;
    const int y = screenHeight * rawY / kDigitizerRange;
    if (report[1] & kTipSwitch) {
      if (!RawTipDown) {
        RawTipDown = true;
        FormMouseDown();
      }
    } else if (RawTipDown) {
      RawTipDown = false;
      TouchUp(x, y);
    }
  }
}

// ---- Touches -------------------------------------------------------------------------------------

void TCalibrateForm::FormMouseDown() {
  if (Ended) return;
  IdleTimer->Enabled = false;
  if (TouchState == 1) {
    TickTouchDown = GetTickCount();
    TouchState = 2;
  }
}

void TCalibrateForm::TouchUp(int x, int y) {
  if (Ended || QuestionShown) return;
  if (!AreaFixed) {
    TouchToStartLift(x, y);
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
  if (!device) {  // nobody to ask for the raw point: the run ends
    EndRun();
    return;
  }
  // Once a touch was accepted, the window calibrates that device; another one's lifts are ignored.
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
    Verify(x, y);
  } else {  // accepted after a hit whose plot screen drew nothing
    Stage = 0;
    EndRun();
  }
}

void TCalibrateForm::Verify(int x, int y) {
  if (std::abs(x - CheckX) <= kHitTolerance && std::abs(y - CheckY) <= kHitTolerance) {
    if (CalibMode > 0 && PlotRequested) {
      ShowPlotResults();  // open until the next touch
      return;
    }
    Stage = 0;
    LeaveCalibration();
    ClearTabletPcTiltData();
    CloseRun();
    return;
  }

  ++Misses;
  if (Misses < kMaxMisses) {
    --Stage;
    calipaint::ClearRect(Canvas, 0, 0, AreaWidth, AreaHeight);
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

  ShowStateMessage(TranslateString(MsgCalibrationFailed), clRed, false);
  Busy = true;
  RestoreCalibration();
  CalibExitCode = 3;
  Sleep(kFailureShownMs);
  EndRun();
  FormResize(this);
}

// ---- Writing and restoring -----------------------------------------------------------------------

void TCalibrateForm::ApplyCalibration() {
  ShowStateMessage(TranslateString(MsgCalibrationInProgress), clBlack, true);
  ComputeTabletCalibResult(RawX, RawY, CalibMode, &Result);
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
    SavedPointCount = SavedPointSet.Count;
  }
  const int offset = PointOrderOffset(CalibMode);
  if (CalibMode > 0 && offset >= 0) {
    // Position p of the set holds the target the display's orientation puts there.
    CalibPointSet points;
    points.Count = CalibMode;
    for (int p = 0; p < CalibMode; ++p) {
      const int target = PointOrderTable[DisplayOrientation][offset + p] - 1;
      points.Points[p][0] = RawX[target];
      points.Points[p][1] = RawY[target];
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
  if (DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  Busy = false;
}

void TCalibrateForm::RestoreCalibration() {
  KorvantaDevice* device = CurrentDevice();
  if (!device) return;
  if (SavedPointCount > 0) device->setParameter("ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet);
  WriteTwoPoint(device, SavedCalLeftX, SavedCalLeftY, SavedCalRightX, SavedCalRightY, SavedRotate);
  DWORD ignored = 0;
  if (SavedPointCount == 0) device->getParameter("DisableInterpolation", &ignored);
  device->setParameter("SaveCalibToEEPROM", DWORD(0));
  device->getParameter("BaudRate", &ignored);
}

// ---- Keys and timers -----------------------------------------------------------------------------

void TCalibrateForm::FormKeyDown(TObject*, WORD& Key, TShiftState) {
  if (Busy || Ended) return;
  if (Key == VK_ESCAPE) {
    if (SavedPointCount >= 0 && CurrentDevice()) RestoreCalibration();
    CalibExitCode = 27;
    EndRun();
    if (DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  } else if (Key == VK_F10) {
    // Accepts the written calibration without verifying it; only at the verification target.
    if (Stage != TargetCount()) return;
    if (CalibMode > 0 && PlotRequested) {
      Animator->Enabled = false;
      IdleTimer->Enabled = false;
      ++Stage;
      ShowPlotResults();
      return;
    }
    EndRun();
    if (DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
  }
}

void TCalibrateForm::IdleTimerTimer(TObject*) {
  IdleTimer->Enabled = false;
  if (Ended || Stage > TargetCount()) return;
  if (SavedPointCount >= 0 && CurrentDevice()) RestoreCalibration();
  CalibExitCode = 10;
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
  if (DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 0);
}

void TCalibrateForm::EndRun() {
  LeaveCalibration();
  CloseRun();
}

void TCalibrateForm::CloseRun() {
  Ended = true;
  Animator->Enabled = false;
  TransientTimer->Enabled = false;
  IdleTimer->Enabled = false;
  Close();
}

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
