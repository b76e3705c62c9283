// Monitor mapping: the window, its countdown and the mapping of the touched controller.
#include "MultiMonForm.h"

#include <algorithm>

#include "DeviceAccess.h"
#include "FormDesign.h"
#include "Lang.h"
#include "LangMessages.h"
#include "CommandLine.h"
#include "VirtualScreen.h"
#include "windows.h"

namespace {

constexpr int kSkipSeconds = 10;
// The countdown line drawn with the prompt, the longest of the count.
constexpr const char* kCountdownFirst = "Wait 10 second to skip";

void SetParameterAll(const char* name, DWORD value) {
  if (DeviceManager) DeviceManager->setParameterAll(name, value);
}

constexpr TComponentDesign kDesign[] = {
    {Field<&TMultiMon::MessageTimer>, "MessageTimer", "TTimer", nullptr, 0, 0, 0, 0},
};

}  // namespace

TMultiMon::TMultiMon(TComponent* Owner) : TForm(Owner) {
  Name = "MultiMon";
  Caption = "MultiMon";
  BorderIcons = TBorderIcons{};
  BorderStyle = bsNone;

  CreateDesigned(this, kDesign);
  MessageTimer->Enabled = false;
  MessageTimer->Interval = 1000;
  MessageTimer->OnTimer = TNotifyEvent(this, &TMultiMon::MessageTimerTimer);

  OnShow = TNotifyEvent(this, &TMultiMon::FormShow);
  OnPaint = TNotifyEvent(this, &TMultiMon::FormPaint);
  OnResize = TNotifyEvent(this, &TMultiMon::FormResize);
  OnKeyPress = TKeyPressEvent(this, &TMultiMon::FormKeyPress);
  OnMouseUp = TMouseEvent(this, &TMultiMon::FormMouseUp);

  MonitorAreaCount = 0;
  EnumDisplayMonitors(nullptr, nullptr, MultiMonEnumProc, 0);
  CurrentMonitorArea = 0;
}

void TMultiMon::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  Params.Style = WS_POPUP | WS_CLIPCHILDREN;
}

void TMultiMon::FormShow(TObject*) {
  Screen->Cursor = crNone;
  if (MonitorAreaCount <= 0) {
    // Nothing to map: no prompt, no box, nothing written.
    Close();
    return;
  }
  if (MonitorAreaCount == 1) {
    MessageBoxA(nullptr, TranslateString(MsgOneMonitorOnly).c_str(), TranslateString(MsgWarningCaption).c_str(),
                MB_ICONWARNING);
    SetParameterAll("MultiMonitor", 0);
    Close();
    return;
  }
  if (CustomID == 4) SetParameterAll("EnableDevice", 1);
  // Topmost over the whole virtual screen; the window is being shown already.
  SetWindowPos(Handle, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), 0);
  FormResize(this);
  MessageTimer->Enabled = true;
}

void TMultiMon::FormResize(TObject*) {
  if (MonitorAreaCount < 2) return;
  SkipCountdown = kSkipSeconds;
  DrawPrompt(CurrentMonitorArea);
  BringToFront();
}

void TMultiMon::FormPaint(TObject*) {
  if (MonitorAreaCount <= 1) {
    Close();
    return;
  }
  DrawPrompt(CurrentMonitorArea);
  BringToFront();
}

void TMultiMon::FormKeyPress(TObject*, char& Key) {
  if (Key == 'S' || Key == 's') NextMonitor();
}

void TMultiMon::MessageTimerTimer(TObject*) {
  --SkipCountdown;
  if (SkipCountdown == 0) {
    NextMonitor();
    return;
  }
  if (MonitorAreaCount < 2 || CurrentMonitorArea < 0 || CurrentMonitorArea >= MonitorAreaCount) return;
  DrawCountdown(WindowArea(CurrentMonitorArea), Format("Wait %d second to skip", SkipCountdown));
}

void TMultiMon::FormMouseUp(TObject*, TMouseButton, TShiftState, int, int) {
  KorvantaDevice* device = DeviceManager ? DeviceManager->lastDevice.load() : nullptr;
  if (!device) {
    Close();
    MessageBoxA(nullptr, TranslateString(MsgDeviceNotFound).c_str(), TranslateString(MsgErrorCaption).c_str(),
                MB_ICONWARNING);
    return;
  }
  if (CurrentMonitorArea < 0 || CurrentMonitorArea >= MonitorAreaCount) return;
  RecordDeviceArea(device, CurrentMonitorArea);
  if (CustomID == 2) device->setParameter("MonitorID", static_cast<DWORD>(CurrentMonitorArea));
  const MonitorMapping mapping = WriteAreaMapping(device, CurrentMonitorArea);
  if (CustomID == 4) device->setParameter("EnableDevice", mapping.xOffset == 0 ? 1 : 0);
  if (std::find(MappedDevices.begin(), MappedDevices.end(), device) == MappedDevices.end()) {
    MappedDevices.push_back(device);
  }
  NextMonitor();
}

RECT TMultiMon::WindowArea(int i) const {
  const RECT& screen = MonitorAreas[i];
  RECT r;
  ToVirtualScreenRect(screen.left, screen.top, screen.right, screen.bottom, &r);
  return r;
}

void TMultiMon::DrawPrompt(int i) {
  if (MonitorAreaCount < 2 || i < 0 || i >= MonitorAreaCount) return;
  const RECT area = WindowArea(i);
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->Brush->Style = bsSolid;
  canvas->Rectangle(0, 0, GetWidth(), GetHeight());
  canvas->Brush->Color = clAqua;
  canvas->Rectangle(area.left, area.top, area.right, area.bottom);
  const int centreX = (area.left + area.right) / 2;
  const int centreY = (area.top + area.bottom) / 2;
  canvas->TextOut(centreX, centreY, TranslateString(MsgTouchThisMonitor));
  DrawCountdown(area, kCountdownFirst);
}

void TMultiMon::DrawCountdown(const RECT& area, const String& text) {
  // A shorter count drawn over a longer one would leave the longer one's tail behind: the line's place,
  // as wide as the longest count, is cleared to the area's colour first.
  TCanvas* canvas = Canvas;
  const int x = (area.left + area.right) / 2;
  const int width = std::max(canvas->TextWidth(kCountdownFirst), canvas->TextWidth(text));
  canvas->Brush->Color = clAqua;
  canvas->Brush->Style = bsSolid;
  canvas->FillRect(TRect(x, area.top, x + width, area.top + canvas->TextHeight(text)));
  canvas->TextOut(x, area.top, text);
}

void TMultiMon::NextMonitor() {
  if (CurrentMonitorArea + 1 < MonitorAreaCount) {
    ++CurrentMonitorArea;
    FormResize(this);
    return;
  }
  // The count switches a controller to its area's offsets. Only the controllers mapped in this run get
  // it: one left out keeps what it had, the whole virtual screen or an earlier run's area (the driver
  // tells only zero from nonzero), and is never confined to offsets it was never given, such as the
  // driver's default of the top-left quarter. Without any controller mapped nothing is written.
  for (KorvantaDevice* device : MappedDevices) {
    device->setParameter("MultiMonitor", static_cast<DWORD>(MonitorAreaCount));
  }
  if (!MappedDevices.empty()) WriteKorvantaUserValue("MultiMonitorMode", static_cast<DWORD>(MonitorAreaCount));
  Close();
}
