// The calibration runs of the device settings window: the standard and the advanced run, the chain of
// five for a controller that serves five screens behind a switch, and the hidden Reset Calibration.
#include <memory>

#include "CaliForm.h"
#include "DeviceListHold.h"
#include "DeviceSettingForm.h"
#include "DeviceSettingShared.h"
#include "NextCalib.h"
#include "PanelGlobals.h"

using kvsettings::ButtonDisabled;

void TDeviceSettingForm::StandardCalibrationButtonClick(TObject*) {
  if (!device) return;
  ButtonDisabled disabled(StandardCalibrationButton);
  RunCalibration(false);
}

void TDeviceSettingForm::AdvancedCalibrationBitBtnClick(TObject*) {
  if (!device) return;
  ButtonDisabled disabled(AdvancedCalibrationBitBtn);
  RunCalibration(true);
}

void TDeviceSettingForm::RunCalibration(bool advanced) {
  if (!device) return;
  // The mode is settled before the device is touched: a text that is no calibration mode ends the run
  // here, with nothing switched that would need restoring.
  int mode = DefaultCalibrationMode;
  if (!kvsettings::RunCalibrationMode(advanced, AdvancedModeComboBox, DefaultCalibrationMode, mode)) return;

  // The device must outlive the modal windows and the restore: a rebuild of the device list that
  // falls due meanwhile waits until the hold ends, after the restore.
  TDeviceListHold hold(mainForm);

  // From here on the device's modes are switched: they are given back however the calibration ends.
  kvsettings::CalibrationModes modes(device);

  DWORD calibInit = 1;
  if (!device->getParameter("CalibInit", &calibInit)) calibInit = 1;
  if (calibInit == 0) device->setParameter("ActDeviceID", 0);

  auto calibrate = [&] {
    std::unique_ptr<TCalibrateForm> window(new TCalibrateForm(this, device));
    window->CalibMode = mode;
    window->PlotRequested = PlotDataCheckBox->Checked;
    window->Device = device;
    window->ShowModal();
  };

  calibrate();
  if (calibInit != 0) return;
  for (DWORD screen = 1; screen <= 4; ++screen) {
    std::unique_ptr<TNextCalibForm>(new TNextCalibForm(this, device));
    device->setParameter("ActDeviceID", screen);
    calibrate();
  }
}

void TDeviceSettingForm::Button1Click(TObject*) {
  if (!device) return;
  device->setParameter("DisableInterpolation", 0);
  device->setParameter("Cal_Left_X", 0);
  device->setParameter("Cal_Left_Y", 0);
  device->setParameter("Cal_Right_X", 1023);
  device->setParameter("Cal_Right_Y", 1023);
  device->setParameter("SaveCalibToEEPROM", 0);
}
