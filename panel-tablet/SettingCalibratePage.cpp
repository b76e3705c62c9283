// The tablet device settings window's Calibrate page: the advanced panel, the hidden Set Offset button
// and the calibration runs: one tablet calibration window with the device's modes switched for it and
// given back afterwards, between the two looks for the Tablet PC pen data that offer the log-off when
// the run removed it.
#include <initializer_list>
#include <memory>

#include "DeviceListHold.h"
#include "PanelCommon.h"
#include "SettingForm.h"
#include "SettingFormShared.h"
#include "CaliForm.h"
#include "TabletPcTiltData.h"

// ---- Advanced panel ----------------------------------------------------------------------------------

void TDeviceSettingForm::ShowAdvancedCalibration(bool shown) {
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, PlotDataCheckBox,
                                                            AdvancedCalibrationBitBtn}) {
    control->Visible = shown;
  }
  StandardCalibrationBevel->Left = shown ? 38 : 124;
  StandardCalibrationButton->Left = shown ? 46 : 134;
}

// ---- Set Offset ---------------------------------------------------------------------------------------

void TDeviceSettingForm::Button1Click(TObject*) { WriteIniOffsets(); }

// ---- Calibration runs --------------------------------------------------------------------------------


void TDeviceSettingForm::StandardCalibrationButtonClick(TObject*) {
  RunTabletCalibration(StandardCalibrationButton, false);
}

void TDeviceSettingForm::AdvancedCalibrationBitBtnClick(TObject*) {
  RunTabletCalibration(AdvancedCalibrationBitBtn, true);
}

void TDeviceSettingForm::RunTabletCalibration(TControl* button, bool advanced) {
  if (!device) return;
  // The mode is settled before anything else: a text that is no calibration mode ends the run here,
  // with nothing asked of the device or the user.
  int mode = DefaultCalibrationMode;
  if (!kvsettings::RunCalibrationMode(advanced, AdvancedModeComboBox, DefaultCalibrationMode, mode)) return;

  RunOfferingLogOff([&] {
    // Destroyed in reverse: the modes given back, the button enabled again, then the device list's
    // rebuild let go, all before the pen data is looked for again.
    TDeviceListHold hold(mainForm);
    kvsettings::ButtonDisabled disabled(button);
    kvsettings::CalibrationModes modes(device);

    std::unique_ptr<TCalibrateForm> window(new TCalibrateForm(this, device));
    window->CalibMode = mode;
    window->PlotRequested = PlotDataCheckBox->Checked;
    window->Device = device;
    window->ShowModal();
  });
}
