// The command line's calibration of the tablet edition: one calibration window over every device.
#include <memory>

#include "DeviceListHold.h"
#include "MainForm.h"
#include "CaliForm.h"

void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode) {
  // The devices' click behaviour stays as it is. A device change meanwhile waits for the window to go.
  TDeviceListHold devicesInUse(mainForm);
  std::unique_ptr<TCalibrateForm> calibration(new TCalibrateForm(mainForm, nullptr));
  calibration->CalibMode = mode;
  calibration->PlotRequested = false;
  calibration->ShowModal();
}
