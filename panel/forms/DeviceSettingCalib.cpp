// The calibration runs of the device settings window: the standard and the advanced run, the chain of
// five for a controller that serves five screens behind a switch, and the hidden Reset Calibration.
#include <memory>

#include "CaliForm.h"
#include "DeviceListHold.h"
#include "DeviceSettingForm.h"
#include "NextCalib.h"
#include "PanelGlobals.h"

namespace {

// Enables a button again however the run that disabled it ends.
class ButtonDisabled {
 public:
  explicit ButtonDisabled(TControl* button) : button_(button) { button_->Enabled = false; }
  ~ButtonDisabled() { button_->Enabled = true; }
  ButtonDisabled(const ButtonDisabled&) = delete;
  ButtonDisabled& operator=(const ButtonDisabled&) = delete;

 private:
  TControl* button_;
};

}  // namespace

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
  if (advanced && !TryStrToInt(AdvancedModeComboBox->Text, mode)) return;
  if (!IsCalibrationMode(mode)) return;

  // The device must outlive the modal windows and the restore: a rebuild of the device list that
  // falls due meanwhile waits until the hold ends, after the restore.
  TDeviceListHold hold(mainForm);

  DWORD operationMode = 0;
  DWORD longClickMode = 0;
  const bool operationModeRead = device->getParameter("OperationMode", &operationMode) != 0;
  const bool longClickModeRead = device->getParameter("LongClickMode", &longClickMode) != 0;
  device->setParameter("OperationMode", 0);
  device->setParameter("OperationMode", 2);
  device->setParameter("LongClickMode", 0);

  // From here on the device's modes are switched: the restore runs however the calibration ends.
  struct Restore {
    TDeviceSettingForm* form;
    bool operationModeRead, longClickModeRead, deviceDetRead;
    DWORD operationMode, longClickMode, deviceDet;
    ~Restore() {
      KorvantaDevice* device = form->device;
      if (deviceDetRead && deviceDet != 0) device->setParameter("DeviceDet", 1);
      if (operationModeRead) device->setParameter("OperationMode", operationMode);
      if (longClickModeRead) device->setParameter("LongClickMode", longClickMode);
    }
  } restore{this, operationModeRead, longClickModeRead, false, operationMode, longClickMode, 0};

  restore.deviceDetRead = device->getParameter("DeviceDet", &restore.deviceDet) != 0;
  device->setParameter("DeviceDet", 0);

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
