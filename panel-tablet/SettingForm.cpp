// The tablet device settings window: construction and closing. Its design is in SettingFormDesign.cpp.
#include "SettingForm.h"

#include "SettingFormShared.h"
#include "LangSystem.h"
#include "PanelCommon.h"
#include "MainForm.h"

TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TDeviceSettingBase(Owner, Owner, deviceIndex, device) {
  CreateControls();
  Construct();
}

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  CenterOnScreen();

  ShowAdvancedCalibration(true);
  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);
  SetUpEepromBox();

  kvsettings::ApplyAdvancedIndex(AdvancedModeComboBox);

  // Sent to every device whatever the customer variant.
  if (device) device->setParameter("FirmwareJitterConfig", 2);

  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");

  RefreshEdgePage();

  // A failed read counts as model 0: the Calibrate tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = kvsettings::ReadOr(device, "ProductNumber", 0);
  if (ProductClassOf(productNumber) <= 3) CalibrateTabSheet->TabVisible = false;

  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");
  kvsettings::SendFirmwareParameters(device, FirmwareParaIniFile.get(), productNumber);
}

// ---- Closing ----------------------------------------------------------------------------------------

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  if (mainForm) mainForm->RemoveSettingForm(this);
  Action = caHide;
}
