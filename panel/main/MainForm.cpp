// The main window's construction: its components, their events, the device list, the machine-wide
// settings and the companions' states, in the order the window takes them.
#include "MainForm.h"

#include <cstring>

#include "PanelCommon.h"
#include "PanelRegistry.h"

TMainForm* MainForm = nullptr;

namespace {

// A path of more characters does not fit the gesture path and counts as absent.
constexpr int kMaxPathLength = 259;

bool IsStandardCalibrationMode(int mode) { return mode == 4 || mode == 9 || mode == 16; }

}  // namespace

TMainForm::TMainForm(TComponent* Owner) : TMainFormBase(Owner) {
  CreateComponents();
  BindEvents();

  // The form is created with no settings window open and its Device page in front.
  OpenDevices(PageControl1);

  for (KorvantaDevice* device : DeviceManager->devices) device->setParameter("DoubleClickEnable", 0);

  // Without the value CustomID keeps what it holds.
  if (const auto id = ReadMachineInteger("CustomID")) CustomID = static_cast<std::uint16_t>(*id);
  CreateUserKey();

  FinishConstruction();
}

void TMainForm::BindEvents() {
  OnCreate = TNotifyEvent(this, &TMainForm::FormCreate);
  BindSharedEvents();
  MultiMonTabSheet->OnShow = TNotifyEvent(this, &TMainForm::MultiMonTabSheetShow);
  EnableMultiMonCheckBox->OnClick = TNotifyEvent(this, &TMainForm::EnableMultiMonCheckBoxClick);
  MapTouchScreenButton->OnClick = TNotifyEvent(this, &TMainForm::MapTouchScreenButtonClick);
  ToolsTabSheet->OnShow = TNotifyEvent(this, &TMainForm::ToolsTabSheetShow);
  BitBtnRightButtonIcon->OnClick = TNotifyEvent(this, &TMainForm::BitBtnRightButtonIconClick);
  BitBtnGestureEnable->OnClick = TNotifyEvent(this, &TMainForm::BitBtnGestureEnableClick);
  GSettingButton->OnClick = TNotifyEvent(this, &TMainForm::GSettingButtonClick);
  TrackBar1->OnChange = TNotifyEvent(this, &TMainForm::TrackBar1Change);
  BackToDefaultButton->OnClick = TNotifyEvent(this, &TMainForm::BackToDefaultButtonClick);
  BitBtnRotationDetection->OnClick = TNotifyEvent(this, &TMainForm::BitBtnRotationDetectionClick);
  BitBtnAdvancedCalibration->OnClick = TNotifyEvent(this, &TMainForm::BitBtnAdvancedCalibrationClick);
}

void TMainForm::FinishConstruction() {
  CentreOnScreen();

  advancedCalibration = true;

  if (ReadMachineInteger("GestureInstalled").value_or(0) != 0) {
    Bevel2->Visible = true;
    BitBtnGestureEnable->Visible = true;
    GSettingButton->Visible = true;
  }
  isXP64 = ReadMachineBool("IsXP64").value_or(false);
  if (ReadMachineInteger("SerEnumInstalled").value_or(0) != 0) btnDeviceRefresh->Visible = false;
  if (const auto path = ReadMachineString("AppDataPath"); path && path->Length() <= kMaxPathLength) {
    std::memcpy(GestureIniPath, path->c_str(), path->Length() + 1);
  }
  if (const auto mode = ReadMachineInteger("DefaultCalibMode"); mode && IsStandardCalibrationMode(*mode)) {
    DefaultCalibrationMode = *mode;
  }

  gestureOn = ReadGestureSwitch();
  SetLamp(BitBtnGestureEnable, gestureOn);

  UpdateRightButtonIcon(static_cast<unsigned>(-1));

  WatchDeviceInterfaces(NotifyInterfaceGuids, InterfaceNotifyHandles);

  if (CustomID == 3) btnDeviceRefresh->Visible = false;

  // Any position but 0 runs TrackBar1Change, which snaps the system's time to the bar's step.
  TrackBar1->Position = DoubleClickSpeedPosition();
}
