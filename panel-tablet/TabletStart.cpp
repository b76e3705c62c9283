// The tablet edition's start-up actions: the main window's OnCreate handler, which carries out
// "-portrait" and "-calibration" before the window is ever shown, and the command-line calibration.
#include <memory>

#include "AboutData.h"
#include "DeviceListHold.h"
#include "Lang.h"
#include "PortraitAction.h"
#include "TabletCaliForm.h"
#include "TabletMain.h"
#include "TabletOptions.h"

void TMainForm::FormCreate(TObject*) {
  const bool calibrationRequested = CmdLineOptions.calibrate && IsCalibrationMode(CmdLineOptions.calibrationMode);
  if (CmdLineOptions.portrait > 0) {
    RotateAtikDevices(CmdLineOptions.portrait);
    if (!calibrationRequested) {
      Halt(CalibExitCode);
      return;
    }
  }
  if (calibrationRequested) {
    CalibrateAllDevices(this, CmdLineOptions.calibrationMode);
    Release();
    Halt(CalibExitCode);
    return;
  }
  TranslateForm(this);
  FillAboutData(APVERSION, EmailHeadingLabel, EmailLabel, Label5, WebsiteLabel);
}

void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode) {
  // The devices' click behaviour stays as it is. A device change meanwhile waits for the window to go.
  TDeviceListHold devicesInUse(mainForm);
  std::unique_ptr<TCalibrateForm> calibration(new TCalibrateForm(mainForm, nullptr));
  calibration->CalibMode = mode;
  calibration->PlotRequested = false;
  calibration->ShowModal();
}
