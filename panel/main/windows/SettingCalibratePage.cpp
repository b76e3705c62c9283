// The device settings window's Calibrate page: the advanced panel, the standard and the advanced run, the
// chain of five for a controller that serves five screens behind a switch, and the hidden Set Offset and
// Reset Calibration buttons.
#include <memory>

#include "CaliForm.h"
#include "DeviceListHold.h"
#include "NextCalib.h"
#include "CommandLine.h"
#include "PanelRegistry.h"
#include "SettingForm.h"
#include "SettingFormShared.h"

using kvsettings::ButtonDisabled;

// ---- Advanced panel ----------------------------------------------------------------------------------

void TDeviceSettingForm::ShowAdvancedCalibration(bool shown) {
  PlotDataCheckBox->Visible = shown;
  try {
    if (const auto visible = ReadMachineBool("VisiblePlotcalibrationdata")) PlotDataCheckBox->Visible = *visible;
  } catch (const ERegistryException&) {
    // A value of another type decides nothing.
  }

  AdvancedCalibrationBevel->Visible = shown;
  AdvancedModeHeadingLabel->Visible = shown;
  AdvancedModeComboBox->Visible = shown;
  AdvancedCalibrationBitBtn->Visible = shown;

  StandardCalibrationBevel->Left = shown ? 16 : 144;
  StandardCalibrationButton->Left = shown ? 34 : 162;

  if (!shown && PageControl1->ActivePage == EdgeTabSheet) PageControl1->ActivePageIndex = 1;
  EdgeTabSheet->TabVisible = shown;
}

// ---- Calibration runs --------------------------------------------------------------------------------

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

// ---- Hidden buttons ----------------------------------------------------------------------------------

void TDeviceSettingForm::OffsetButtonClick(TObject*) { WriteIniOffsets(); }

void TDeviceSettingForm::Button1Click(TObject*) {
  if (!device) return;
  device->setParameter("DisableInterpolation", 0);
  device->setParameter("Cal_Left_X", 0);
  device->setParameter("Cal_Left_Y", 0);
  device->setParameter("Cal_Right_X", 1023);
  device->setParameter("Cal_Right_Y", 1023);
  device->setParameter("SaveCalibToEEPROM", 0);
}
