// The device settings window: construction and closing. Its design is in SettingFormDesign.cpp.
#include "SettingForm.h"
#include "SettingFormShared.h"
#include "kvshared.h"

#include "LangSystem.h"
#include "MainForm.h"
#include "CommandLine.h"

// The form alone builds its controls and skips Construct, so nothing is read from or sent to a
// device and neither ini file is opened.
TDeviceSettingForm::TDeviceSettingForm(TComponent* Owner)
    : TDeviceSettingBase(Owner, nullptr, 0, nullptr) {
  CreateControls();
}

TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TDeviceSettingBase(Owner, Owner, deviceIndex, device) {
  CreateControls();
  // Construct comes second because it works on the controls and fields that CreateControls has
  // just made.
  Construct();
}

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  CenterOnScreen();

  ShowAdvancedCalibration(true);
  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);
  SetUpEepromBox();
  kvsettings::ApplyAdvancedIndex(AdvancedModeComboBox);

  // Every service but the Vega serial one gets FirmwareJitterConfig 2 under CustomID 1, and it is
  // sent before the firmware parameters below.
  if (device && CustomID == 1 && !SameText(device->driver->serviceName, KV_SERVICE_VEGA_SERIAL)) {
    device->setParameter("FirmwareJitterConfig", 2);
  }

  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");

  // A failed read leaves 0: no tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = ReadOr("ProductNumber", 0);
  const DWORD productClass = ProductClassOf(productNumber);
  // Product classes 1 to 3 run without the Calibrate tab.
  if (productClass >= 1 && productClass <= 3) CalibrateTabSheet->TabVisible = false;

  kvsettings::SendFirmwareParameters(device, FirmwareParaIniFile.get(), productNumber);

  // Setting the Edge bars from code runs their handlers, so showing the offsets here also writes
  // them back to the device.
  RefreshEdgePage();

  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");
}

DWORD TDeviceSettingForm::ReadOr(const char* name, DWORD preset) { return kvsettings::ReadOr(device, name, preset); }

// ---- Closing ----------------------------------------------------------------------------------------

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  if (mainForm) mainForm->RemoveSettingForm(this);
  // The main window forgets the form first; caHide then only hides the window and does not free
  // it.
  Action = caHide;
}
