// The device settings window: its controls with their design settings and places, construction, and
// closing.
#include "DeviceSettingForm.h"
#include "DeviceSettingShared.h"

#include "LangSystem.h"
#include "Main.h"
#include "PanelGlobals.h"

namespace {

using kvsettings::AddItems;

// Client size passed to SetUpWindow. The bottom row fits inside it: OK ends at 405+80=485 of 493
// and at 347+27=374 of 384.
constexpr int kClientWidth = 493;
constexpr int kClientHeight = 384;

}  // namespace

// Has no main form, index 0 and no device. Only the controls are built and Construct is skipped,
// so no ini file is opened and nothing is sent to a device.
TDeviceSettingForm::TDeviceSettingForm(TComponent* Owner)
    : TDeviceSettingBase(Owner, nullptr, 0, nullptr, Placing::CaptionFirst) {
  CreateControls();
}

// Owner serves both as the owning component and as the main form that FormClose reports back to.
TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TDeviceSettingBase(Owner, Owner, deviceIndex, device, Placing::CaptionFirst) {
  CreateControls();
  Construct();
}

// ---- Controls ---------------------------------------------------------------------------------------

void TDeviceSettingForm::CreateControls() {
  SetUpWindow(kClientWidth, kClientHeight);
  CreatePages({8, 8, 477, 329});
  PageControl1->ActivePage = CalibrateTabSheet;

  BackToDefaultButton = PlaceControl<TButton>(this, "BackToDefaultButton", "Back to Defaul&t", {8, 347, 129, 27});
  btnOK = PlaceControl<TButton>(this, "btnOK", "OK", {405, 347, 80, 27});

  CreateCalibrateControls({.image = {16, 12, 437, 96},
                           .standardBevel = {16, 120, 181, 120},
                           .standardButton = {34, 164, 145, 30},
                           .advancedBevel = {212, 120, 241, 120},
                           .advancedHeading = {228, 134, 90, 13},
                           .advancedCombo = {336, 130, 100, 21},
                           .advancedButton = {228, 164, 208, 30},
                           .plotBox = {228, 206, 208, 17},
                           .eepromBox = {16, 256, 281, 17}});
  OffsetButton = PlaceControl<TButton>(CalibrateTabSheet, "OffsetButton", "Set Offset", {300, 252, 73, 25});
  Button1 = PlaceControl<TButton>(CalibrateTabSheet, "Button1", "Reset Calibration", {380, 252, 73, 25});
  // Set Offset and Reset Calibration start hidden.
  OffsetButton->Visible = false;
  Button1->Visible = false;

  OpModeHeadingLabel = PlaceControl<TLabel>(SettingTabSheet, "OpModeHeadingLabel", "Operation Mode", {12, 10, 120, 13});
  cbOpMode = PlaceControl<TComboBox>(SettingTabSheet, "cbOpMode", nullptr, {12, 26, 216, 21});
  cbOpMode->Style = csDropDownList;
  AddItems(cbOpMode->Items, {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"});
  CreateBeepControls({.bevel = {8, 56, 224, 234},
                      .enableBox = {16, 62, 120, 17},
                      .modeGroup = {16, 82, 208, 78},
                      .soundTypeLabel = {16, 170, 80, 13},
                      .soundTypeCombo = {104, 166, 120, 21},
                      .frequencyHeading = {16, 194, 80, 13},
                      .frequencyBar = {12, 208, 150},
                      .frequencyLabel = {166, 214, 32, 13},
                      .hzLabel = {200, 214, 24, 13},
                      .durationHeading = {16, 242, 80, 13},
                      .durationBar = {12, 256, 150},
                      .durationLabel = {166, 262, 32, 13},
                      .msLabel = {200, 262, 24, 13}});
  CreateStabilizerControls({244, 8, 32, 32}, {284, 20, 170, 17});
  CreateLongClickControls({.bevel = {240, 56, 221, 234},
                           .boxCaption = "Use press and hold as right click",
                           .box = {248, 62, 208, 17},
                           .delayHeading = {248, 100, 120, 13},
                           .delayBar = {244, 116, 160},
                           .delayLabel = {410, 122, 40, 13}});
  CreateAreaControls({.heading = {248, 228, 120, 13}, .bar = {244, 246, 160}, .preview = {422, 273, 12, 10}});

  CreateEdgeControls(24, 70, 100, 280, 392);
  CreateAboutControls(130, 160, 437);

  // These three controls are created in this class, so their handlers are attached here in
  // addition to those set by ConnectHandlers.
  ConnectHandlers();
  OffsetButton->OnClick = [this](TObject* s) { OffsetButtonClick(s); };
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  cbOpMode->OnChange = [this](TObject* s) { cbOpModeChange(s); };
}

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  CenterOnScreen();

  // The advanced modes are trimmed before the EEPROM box is set up and before the saved index is
  // applied to the trimmed list.
  ShowAdvancedCalibration(true);
  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);
  SetUpEepromBox();
  kvsettings::ApplyAdvancedIndex(AdvancedModeComboBox);

  // Forces jitter to 2 before the ini parameters are sent below, where a qualifying product can
  // have FirmwareJitterConfig overwritten from FirmwarePara.ini.
  if (device && CustomID == 1 && !SameText(device->driver->serviceName, "zrtvega")) {
    device->setParameter("FirmwareJitterConfig", 2);
  }

  // Must be opened before SendFirmwareParameters, which is given this file.
  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");

  // A failed read leaves 0: no tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = ReadOr("ProductNumber", 0);
  // The model in the upper 16 bits divided by 1000. For example, a model of 2001 gives class 2,
  // which hides the calibrate tab.
  const DWORD productClass = (productNumber >> 16) / 1000;
  if (productClass >= 1 && productClass <= 3) CalibrateTabSheet->TabVisible = false;

  kvsettings::SendFirmwareParameters(device, FirmwareParaIniFile.get(), productNumber);

  RefreshEdgePage();

  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");
}

// Reads through this form's device. preset is the value returned when the read fails.
DWORD TDeviceSettingForm::ReadOr(const char* name, DWORD preset) { return kvsettings::ReadOr(device, name, preset); }

// ---- Closing ----------------------------------------------------------------------------------------

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  // Unregisters from the main form first. caHide then hides the window rather than freeing it.
  if (mainForm) mainForm->RemoveSettingForm(this);
  Action = caHide;
}
