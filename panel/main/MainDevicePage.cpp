// The Device page: Configure and the settings windows it opened, the rebuild of the list with its hold,
// the device notifications that keep it current, and the end of Refresh's wait for the installer.
#include <algorithm>

#include "DeviceListHold.h"
#include "SettingForm.h"
#include "MainForm.h"
#include "kvshared.h"

namespace {

// Model numbers 1 to 3999 belong to the families whose settings window opens on its Setting page.
constexpr int kSettingPage = 1;
constexpr int kCalibratePage = 0;

int FirstPageOf(KorvantaDevice* device) {
  DWORD productNumber = 0;
  device->getParameter("ProductNumber", &productNumber);
  return (productNumber >> 16) != 0 && ProductClassOf(productNumber) <= 3 ? kSettingPage : kCalibratePage;
}

}  // namespace

// Vega USB (shared with Lyra USB and both Ross USB kinds), Rana USB, Vega RS232 (shared with Lyra
// RS232 and Ross RS232), Nash RS232.
const GUID NotifyInterfaceGuids[kNotifyInterfaceCount] = {
    InterfaceClassGuid(KV_INTERFACE_CLASS_A), InterfaceClassGuid(KV_INTERFACE_CLASS_B),
    InterfaceClassGuid(KV_INTERFACE_CLASS_C), InterfaceClassGuid(KV_INTERFACE_CLASS_D)};
HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount] = {};

// Configure: one settings window per device, on the page its family is set up on first.
void TMainForm::btnDeviceSetupClick(TObject* /*Sender*/) {
  if (InstallerBusy) return;
  const int deviceCount = static_cast<int>(DeviceManager->devices.size());
  int index = DeviceListView->ItemIndex;
  if (index < 0) {
    if (deviceCount == 0) return;
    if (DeviceListView->Items->Count > 0) DeviceListView->Items->Item[0]->Selected = true;
    index = 0;
  }
  if (index >= deviceCount) return;
  const bool alreadyOpen = std::any_of(settingForms.begin(), settingForms.end(),
                                       [index](TDeviceSettingForm* form) { return form->deviceIndex == index; });
  if (alreadyOpen) return;

  KorvantaDevice* device = DeviceManager->devices[index];
  auto* form = new TDeviceSettingForm(this, index, device);
  form->Caption = DeviceTabSheet->Caption + Format(" %d (%s)", index, device->driver->displayName);
  form->PageControl1->ActivePageIndex = FirstPageOf(device);
  form->Show();
  settingForms.push_back(form);
}

void TMainForm::RemoveSettingForm(TDeviceSettingForm* form) { ForgetSettingForm(settingForms, form); }

void TMainForm::WMBeepChanged(TMessage& Message) {
  for (TDeviceSettingForm* form : settingForms) form->WMBeepChanged(Message);
}

void TMainForm::WMEdgeChanged(TMessage& /*Message*/) {
  for (TDeviceSettingForm* form : settingForms) form->RefreshEdgePage();
}

// ---- Rebuild ------------------------------------------------------------------------------------------

void TMainForm::RebuildDeviceList() {
  CloseSettingForms(settingForms);
  RenewDeviceManager(Handle);

  for (KorvantaDevice* device : DeviceManager->devices) device->setParameter("DoubleClickEnable", 0);
  FillDeviceList(DeviceListView);
}

TDeviceListHold::TDeviceListHold(TMainForm* mainForm)
    : TDeviceListHold(mainForm ? &mainForm->deviceListRebuild : nullptr) {}

// ---- Refresh ------------------------------------------------------------------------------------------

void TMainForm::WMInstallFinished(TMessage& /*Message*/) {
  if (!isXP64) PostToCompanion(FindRotationMonitor(), WM_DISPLAYCHANGE, 0, 0);
  SetInstallerBusy(false);
  DeviceListChanged(false);
}
