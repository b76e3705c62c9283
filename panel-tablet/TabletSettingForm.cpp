// The tablet device settings window: its controls with their design settings and places, construction,
// and closing.
#include "TabletSettingForm.h"

#include "DeviceSettingShared.h"
#include "LangSystem.h"
#include "PanelCommon.h"
#include "TabletMain.h"

namespace {

// The client size fits the controls with margins: 8 + 391 + 8 = 407 across the pages, and the
// buttons end at 349 + 27 = 376, leaving 10 pixels below.
constexpr int kClientWidth = 407;
constexpr int kClientHeight = 386;

using kvsettings::AddItems;

}  // namespace

// The controls must exist before Construct, which uses the combo, the EEPROM box and the Edge and
// Calibrate pages.
TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TDeviceSettingBase(Owner, Owner, deviceIndex, device, Placing::BoundsFirst) {
  CreateControls();
  Construct();
}

// ---- Controls ---------------------------------------------------------------------------------------

void TDeviceSettingForm::CreateControls() {
  SetUpWindow(kClientWidth, kClientHeight);
  CreatePages({8, 8, 391, 331});
  // The Setting page keeps its contents, but its tab is not offered.
  SettingTabSheet->TabVisible = false;
  // This is the starting page only. The main window sets ActivePageIndex after construction.
  PageControl1->ActivePage = CalibrateTabSheet;

  BackToDefaultButton = PlaceControl<TButton>(this, "BackToDefaultButton", "Back to Defaul&t", {8, 349, 129, 27});
  // SettingTabSheetShow makes it visible.
  BackToDefaultButton->Visible = false;
  btnOK = PlaceControl<TButton>(this, "btnOK", "OK", {319, 349, 80, 27});

  CreateCalibrateControls({.image = {16, 12, 351, 80},
                           .standardBevel = {38, 104, 135, 120},
                           .standardButton = {46, 148, 119, 30},
                           .advancedBevel = {184, 104, 183, 120},
                           .advancedHeading = {194, 118, 90, 13},
                           .advancedCombo = {290, 114, 68, 21},
                           .advancedButton = {194, 148, 164, 30},
                           .plotBox = {194, 192, 164, 17},
                           .eepromBox = {16, 244, 260, 17}});
  Button1 = PlaceControl<TButton>(CalibrateTabSheet, "Button1", "Set Offset", {294, 240, 73, 25});
  // When clicked, the hidden button writes the INI offsets.
  Button1->Visible = false;

  OpModeRadioGroup = PlaceControl<TRadioGroup>(SettingTabSheet, "OpModeRadioGroup", "Touch Mode", {8, 4, 367, 44});
  OpModeRadioGroup->Columns = 2;
  AddItems(OpModeRadioGroup->Items, {"&Mouse Emulation", "&Click on Touch"});
  // SettingTabSheetShow replaces this index with the device's OperationMode each time the page
  // shows.
  OpModeRadioGroup->ItemIndex = 0;
  CreateBeepControls({.bevel = {8, 54, 180, 242},
                      .enableBox = {16, 62, 120, 17},
                      .modeGroup = {16, 82, 164, 78},
                      .soundTypeLabel = {16, 170, 72, 13},
                      .soundTypeCombo = {90, 166, 90, 21},
                      .frequencyHeading = {16, 194, 80, 13},
                      .frequencyBar = {12, 208, 112},
                      .frequencyLabel = {128, 214, 32, 13},
                      .hzLabel = {162, 214, 20, 13},
                      .durationHeading = {16, 240, 80, 13},
                      .durationBar = {12, 254, 112},
                      .durationLabel = {128, 260, 32, 13},
                      .msLabel = {162, 260, 20, 13}});
  CreateLongClickControls({.bevel = {194, 54, 181, 242},
                           .boxCaption = "Press and hold as right click",
                           .box = {200, 62, 172, 17},
                           .delayHeading = {202, 90, 120, 13},
                           .delayBar = {198, 106, 136},
                           .delayLabel = {340, 112, 30, 13}});
  CreateStabilizerControls({202, 144, 32, 32}, {240, 152, 130, 17});
  CreateAreaControls({.heading = {202, 240, 60, 13}, .bar = {198, 254, 140}, .preview = {356, 283, 12, 10}});

  CreateEdgeControls(16, 60, 80, 240, 330);
  CreateAboutControls(120, 144, 351);

  ConnectHandlers();
  // These two are assigned after ConnectHandlers, so they take effect whatever the shared wiring
  // put on these events.
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  OpModeRadioGroup->OnClick = [this](TObject* s) { OpModeRadioGroupClick(s); };
}

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  CenterOnScreen();

  // With the panel shown, the standard controls stay at the 38 and 46 lefts given in the layout
  // above.
  ShowAdvancedCalibration(true);
  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);
  SetUpEepromBox();

  // This runs after TrimAdvancedModes, so it works on the combo items that remain after trimming
  // by DefaultCalibrationMode.
  kvsettings::ApplyAdvancedIndex(AdvancedModeComboBox);

  // Sent to every device whatever the customer variant.
  if (device) device->setParameter("FirmwareJitterConfig", 2);

  // This global reader is replaced at every construction. Opening a second window frees the reader
  // the first one opened.
  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");

  // The Edge page is filled once here, and again by the main window on every display change.
  RefreshEdgePage();

  // A failed read counts as model 0: the Calibrate tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = kvsettings::ReadOr(device, "ProductNumber", 0);
  // For example, 262144000 >> 16 is 4000, and 4000 / 1000 = 4, so the tab stays. Anything up to 3
  // hides it.
  if ((productNumber >> 16) / 1000 <= 3) CalibrateTabSheet->TabVisible = false;

  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");
  kvsettings::SendFirmwareParameters(device, FirmwareParaIniFile.get(), productNumber);
}

// ---- Closing ----------------------------------------------------------------------------------------

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  // Taking the window off the main window's list lets Configure open a new window for the same
  // index.
  if (mainForm) mainForm->RemoveSettingForm(this);
  // caHide only hides the window. It stays owned by the main window and is not freed here.
  Action = caHide;
}
