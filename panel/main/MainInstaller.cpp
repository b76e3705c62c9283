// Refresh's end: the installer reports that it has finished, and the device list is rebuilt.
#include "Main.h"

void TMainForm::WMInstallFinished(TMessage& /*Message*/) {
  if (!isXP64) PostToCompanion(FindRotationMonitor(), WM_DISPLAYCHANGE, 0, 0);
  SetInstallerBusy(false);
  DeviceListChanged(false);
}
