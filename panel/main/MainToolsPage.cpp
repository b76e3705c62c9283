// The Tools page: the right-click tool, the gesture tool and its switch, the double-click speed, the
// hidden rotation-monitor and advanced-calibration buttons, Back to default, and the companions'
// messages to the window.
#include <cstdlib>

#include "SettingForm.h"
#include "MainForm.h"
#include "PanelRegistry.h"

char GestureIniPath[260] = {};

namespace {

// The double-click time of a track bar position: 900 ms at 0 down to 200 ms at 10.
constexpr int kSlowestDoubleClick = 900;
constexpr int kDoubleClickStep = 70;

// Gestures on or off: the tool (when found) and the rotation monitor (when found) are told.
void SendGestureState(HWND tool, bool on) {
  const LPARAM state = on ? 1 : 0;
  PostToCompanion(tool, WM_GESTURE_STATE, 0, state);
  PostToCompanion(FindRotationMonitor(), WM_GESTURE_STATE, 0, state);
}

}  // namespace

void TMainForm::SetLamp(TBitBtn* button, bool on) {
  button->Glyph = (on ? LedONImage : LedOFFImage)->Picture->Bitmap;
}

void TMainForm::ToolsTabSheetShow(TObject* /*Sender*/) {
  BackToDefaultButton->Visible = true;
  const auto disabled = ReadUserInteger("DisableDisplayChange");
  displayChangeDisabled = !disabled || *disabled > 0;
  SetLamp(BitBtnRotationDetection, !displayChangeDisabled);
}

// ---- Right-click tool -----------------------------------------------------------------------------------

void TMainForm::UpdateRightButtonIcon(unsigned state) {
  if (const auto tray = ReadUserInteger("SystemTrayIcon")) {
    // A radio button that becomes checked here runs its click handler.
    SystemTrayRadioButton->Checked = *tray != 0;
    DesktopRadioButton->Checked = !SystemTrayRadioButton->Checked;
  }
  if (state == 2) return;
  rightButtonOn = state <= 1 ? state == 1 : FindRightButtonTool() != nullptr;
  SetLamp(BitBtnRightButtonIcon, rightButtonOn);
}

void TMainForm::QuitRightButtonTool() {
  PostToCompanion(FindRightButtonTool(), WM_RIGHTBUTTON_QUIT, 0, 0);
  WriteUserBool("Ctrl_RightPanel", false);
  UpdateRightButtonIcon(0);
}

void TMainForm::BitBtnRightButtonIconClick(TObject* /*Sender*/) {
  WriteUserInteger("SystemTrayIcon", SystemTrayRadioButton->Checked ? 1 : 0);
  if (rightButtonOn) {
    QuitRightButtonTool();
    return;
  }
  StartRightButtonTool();
  WriteUserBool("Ctrl_RightPanel", true);
  UpdateRightButtonIcon(1);
}

// ---- Gesture tool ---------------------------------------------------------------------------------------

bool ReadGestureSwitch() {
  if (GestureIniPath[0] == '\0') return false;
  char text[260] = {};
  GetPrivateProfileStringA("Gesture Enable", "Enable", "0", text, sizeof(text), GestureIniPath);
  return std::strtol(text, nullptr, 10) != 0;
}

void WriteGestureSwitch(bool on) {
  if (GestureIniPath[0] == '\0') return;
  WritePrivateProfileStringA("Gesture Enable", "Enable", on ? "1" : "0", GestureIniPath);
}

void TMainForm::BitBtnGestureEnableClick(TObject* /*Sender*/) {
  gestureOn = !gestureOn;
  SetLamp(BitBtnGestureEnable, gestureOn);
  WriteGestureSwitch(gestureOn);
  SendGestureState(FindOrStartGestureTool(), gestureOn);
}

void TMainForm::GSettingButtonClick(TObject* /*Sender*/) {
  PostToCompanion(FindOrStartGestureTool(), WM_GESTURE_SETTING, 0, 0);
}

void TMainForm::WMGestureState(TMessage& Message) {
  gestureOn = Message.LParam != 0;
  SetLamp(BitBtnGestureEnable, gestureOn);
}

// ---- Double-click speed ---------------------------------------------------------------------------------

int TMainForm::DoubleClickSpeedPosition() {
  return (kSlowestDoubleClick - static_cast<int>(GetDoubleClickTime())) / kDoubleClickStep;
}

void TMainForm::TrackBar1Change(TObject* /*Sender*/) {
  const int milliseconds = kSlowestDoubleClick - kDoubleClickStep * TrackBar1->Position;
  SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, static_cast<UINT>(milliseconds), nullptr, SPIF_UPDATEINIFILE);
}

// ---- Hidden buttons -------------------------------------------------------------------------------------

void TMainForm::BitBtnRotationDetectionClick(TObject* /*Sender*/) {
  displayChangeDisabled = !displayChangeDisabled;
  WriteUserInteger("DisableDisplayChange", displayChangeDisabled ? 1 : 0);
  SetLamp(BitBtnRotationDetection, !displayChangeDisabled);
  PostToCompanion(FindRotationMonitor(), WM_ROTATION_DETECTION, 0, 0);
}

void TMainForm::BitBtnAdvancedCalibrationClick(TObject* /*Sender*/) {
  advancedCalibration = !advancedCalibration;
  WriteUserBool("AdvancedCalibration", advancedCalibration);
  SetLamp(BitBtnAdvancedCalibration, advancedCalibration);
  for (TDeviceSettingForm* form : settingForms) form->ShowAdvancedCalibration(advancedCalibration);
}

// ---- Back to default ------------------------------------------------------------------------------------

void TMainForm::BackToDefaultButtonClick(TObject* /*Sender*/) {
  if (PageControl1->ActivePage == ToolsTabSheet) {
    DesktopRadioButton->Checked = true;
    WriteUserInteger("SystemTrayIcon", 0);
    // A tool that is not running is not started.
    if (rightButtonOn) QuitRightButtonTool();
    advancedCalibration = true;
    gestureOn = false;
    WriteGestureSwitch(false);
    SetLamp(BitBtnGestureEnable, false);
    SendGestureState(FindGestureTool(), false);
  }
  TrackBar1->Position = 2;
}
