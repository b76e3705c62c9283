// The tablet edition's Device page: Configure and the settings windows it opened, the messages passed
// on to them, the rebuild of the list with its hold, the device notifications that keep it current,
// and the end of Refresh's wait for the installer.
#include "DeviceListHold.h"
#include "MainForm.h"
#include "SettingForm.h"
#include "kvshared.h"

const GUID NotifyInterfaceGuids[kNotifyInterfaceCount] = {
    InterfaceClassGuid(KV_INTERFACE_CLASS_A), InterfaceClassGuid(KV_INTERFACE_CLASS_B),
    InterfaceClassGuid(KV_INTERFACE_CLASS_C), InterfaceClassGuid(KV_INTERFACE_CLASS_D),
    InterfaceClassGuid(KV_INTERFACE_CLASS_E),
};
HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount] = {};

void TMainForm::btnDeviceSetupClick(TObject*) {
  // No installer test: the button itself is disabled while the installer runs, a double click is not.
  if (!DeviceManager) return;
  const int count = static_cast<int>(DeviceManager->devices.size());
  int index = DeviceListView->ItemIndex;
  if (index < 0) {
    if (count == 0) return;
    DeviceListView->ItemIndex = 0;
    index = 0;
  }
  if (index >= count) return;
  for (TDeviceSettingForm* open : settingForms) {
    if (open->deviceIndex == index) return;
  }
  KorvantaDevice* device = DeviceManager->devices[index];
  auto* form = new TDeviceSettingForm(this, index, device);
  form->Caption = DeviceTabSheet->Caption + String().sprintf(" %d (%s)", index, device->driver->displayName);
  // A failed read counts as model 0: the Edge Compensation page.
  DWORD productNumber = 0;
  if (!device->getParameter("ProductNumber", &productNumber)) productNumber = 0;
  form->PageControl1->ActivePageIndex = ProductClassOf(productNumber) <= 3 ? 2 : 0;
  form->Show();
  settingForms.push_back(form);
}

void TMainForm::RemoveSettingForm(TDeviceSettingForm* form) { ForgetSettingForm(settingForms, form); }

void TMainForm::WMBeepChanged(TMessage& Message) {
  for (TDeviceSettingForm* form : settingForms) form->Perform(Message.Msg, Message.WParam, Message.LParam);
}

void TMainForm::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DISPLAYCHANGE) {
    for (TDeviceSettingForm* form : settingForms) form->RefreshEdgePage();
  }
  TMainFormBase::WndProc(Message);
}

// ---- Rebuild ------------------------------------------------------------------------------------------

void TMainForm::RebuildDeviceList() {
  CloseSettingForms(settingForms);
  RenewDeviceManager(Handle);
  FillDeviceList(DeviceListView);
}

TDeviceListHold::TDeviceListHold(TMainForm* mainForm)
    : TDeviceListHold(mainForm ? &mainForm->deviceListRebuild : nullptr) {}

// ---- Refresh ------------------------------------------------------------------------------------------

void TMainForm::WMInstallFinished(TMessage&) {
  SetInstallerBusy(false);
  DeviceListChanged(false);
}
