// The tablet edition's main window construction: its components, their events, the device list, the
// machine-wide settings and the right-click tool's state, in the order the window takes them.
#include "MainForm.h"

#include <cstdint>

#include "PanelCommon.h"
#include "PanelRegistry.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(TComponent* Owner) : TMainFormBase(Owner) {
  CreateComponents();
  BindEvents();
  OpenDevices(d);

  CustomID = static_cast<std::uint16_t>(ReadMachineInteger("CustomID").value_or(0));
  CreateUserKey();

  CentreOnScreen();
  advancedCalibration = true;
  FinishConstruction();
}

void TMainForm::BindEvents() {
  OnCreate = TNotifyEvent(this, &TMainForm::FormCreate);
  BindSharedEvents();
  ToolsTabSheet->OnShow = TNotifyEvent(this, &TMainForm::ToolsTabSheetShow);
}

void TMainForm::FinishConstruction() {
  if (ReadMachineInteger("SerEnumInstalled").value_or(0) != 0) btnDeviceRefresh->Visible = false;
  const int defaultMode = ReadMachineInteger("DefaultCalibMode").value_or(4);
  if (defaultMode == 4 || defaultMode == 9 || defaultMode == 16) DefaultCalibrationMode = defaultMode;

  UpdateRightButtonIcon(static_cast<unsigned>(-1));

  WatchDeviceInterfaces(NotifyInterfaceGuids, InterfaceNotifyHandles);
  if (CustomID == 3) btnDeviceRefresh->Visible = false;
}
