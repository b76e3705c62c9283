// Refresh: the installer runs from the program's folder while the Device page waits for it, and its
// end rebuilds the device list.
#include <cstdint>

#include "Main.h"

namespace {

// The shell's answers of 32 and below are failures.
constexpr std::intptr_t kLastShellError = 32;

}  // namespace

void TMainForm::SetInstallerBusy(bool busy) {
  InstallerBusy = busy;
  btnDeviceSetup->Enabled = !busy;
  btnDeviceRefresh->Enabled = !busy;
  Label10->Visible = busy;
}

void TMainForm::btnDeviceRefreshClick(TObject* /*Sender*/) {
  if (InstallerBusy) return;
  SetInstallerBusy(true);
  // Only WM_INSTALL_FINISHED ends a wait for a running installer; one that never started never sends it.
  if (reinterpret_cast<std::intptr_t>(StartInstaller()) <= kLastShellError) SetInstallerBusy(false);
}

void TMainForm::WMInstallFinished(TMessage& /*Message*/) {
  if (!isXP64) PostToCompanion(FindRotationMonitor(), WM_DISPLAYCHANGE, 0, 0);
  SetInstallerBusy(false);
  DeviceListChanged(false);
}
