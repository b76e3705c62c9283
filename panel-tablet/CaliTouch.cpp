// The tablet calibration window's touches: the digitizer's raw input turned into touch-downs and lifts
// for the run, the verification touch's check and outcome, and the idle time-out.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CaliForm.h"
#include "CaliPaint.h"
#include "Companions.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "TabletPcTiltData.h"
#include "debug_output.h"
#include "rawinput.h"
#include "windows.h"

namespace {

// The verification target is hit within this many pixels on each axis.
constexpr int kHitTolerance = 30;
// How long the failure message stays before the window ends.
constexpr DWORD kFailureShownMs = 2000;

// A digitizer report: id, status (bit 0 the tip switch), X and Y (0 to 4096 across the primary screen,
// little-endian).
constexpr std::size_t kReportStride = 6;
constexpr BYTE kTipSwitch = 0x01;
constexpr int kDigitizerRange = 4096;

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

void TCalibrateForm::FormMouseDown() { TouchDown(); }

void TCalibrateForm::TouchUp(int x, int y) {
  if (Run.Ended || QuestionShown) return;
  if (!AreaFixed) {
    TouchToStartLift(x, y);
    return;
  }
  Lift(x, y);
}

void TCalibrateForm::Verify(int x, int y) {
  const bool hit = std::abs(x - CheckX) <= kHitTolerance && std::abs(y - CheckY) <= kHitTolerance;
  switch (Run.Verify(hit)) {
    case TCalibrationRun::Verdict::kShowPlot:
      ShowPlotResults();  // open until the next touch
      break;
    case TCalibrationRun::Verdict::kAccepted:
      // A verified calibration makes the system's pen data of the device stale.
      LeaveCalibration();
      ClearTabletPcTiltData();
      CloseRun();
      break;
    case TCalibrationRun::Verdict::kAsk:
      AskAfterMiss();
      break;
    case TCalibrationRun::Verdict::kFailed:
      ShowStateMessage(TranslateString(MsgCalibrationFailed), clRed, false);
      Run.Fail();
      // The message stays while the window waits; this window has no timer for it.
      Sleep(kFailureShownMs);
      EndRun();
      FormResize(this);
      break;
  }
}

// ---- Keys and timers -----------------------------------------------------------------------------

void TCalibrateForm::IdleTimerTimer(TObject*) {
  IdleTimer->Enabled = false;
  if (Run.IdleTimeOut()) EndRun();
}

