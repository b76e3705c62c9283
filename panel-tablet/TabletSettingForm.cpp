// The tablet device settings window: its controls with their design settings and places, construction,
// and the window's lifecycle (translation, closing).
#include "TabletSettingForm.h"

#include "DeviceSettingShared.h"
#include "FormPlacing.h"
#include "Lang.h"
#include "LangSystem.h"
#include "PanelCommon.h"
#include "TabletMain.h"

std::unique_ptr<TIniFile> OffsetIniFile;
std::unique_ptr<TIniFile> FirmwareParaIniFile;

namespace {

constexpr int kClientWidth = 407;
constexpr int kClientHeight = 386;
constexpr int kFontHeight = 11;

using kvsettings::AddItems;
using kvsettings::PlaceTrackBar;
using kvsettings::UniqueFormName;

}  // namespace

TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TForm(Owner), device(device), deviceIndex(deviceIndex), mainForm(Owner) {
  CreateControls();
  Construct();
}

// ---- Controls ---------------------------------------------------------------------------------------

void TDeviceSettingForm::CreateControls() {
  Name = UniqueFormName(GetOwner());
  Caption = "Device Setting";
  BorderStyle = bsSingle;
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  Font->Name = "Tahoma";
  Font->Height = -kFontHeight;
  ClientWidth = kClientWidth;
  ClientHeight = kClientHeight;

  PageControl1 = Place<TPageControl>(this, this, "PageControl1", nullptr, 8, 8, 391, 331);
  const struct {
    TTabSheet** sheet;
    const char* name;
    const char* caption;
  } pages[] = {
      {&CalibrateTabSheet, "CalibrateTabSheet", "Calibrate"},
      {&SettingTabSheet, "SettingTabSheet", "Setting"},
      {&EdgeTabSheet, "EdgeTabSheet", "Edge Compensation"},
      {&AboutTabSheet, "AboutTabSheet", "About"},
  };
  for (const auto& page : pages) {
    *page.sheet = Place<TTabSheet>(this, nullptr, page.name, page.caption, 0, 0, 0, 0);
    (*page.sheet)->PageControl = PageControl1;
  }
  SettingTabSheet->TabVisible = false;
  PageControl1->ActivePage = CalibrateTabSheet;

  BackToDefaultButton = Place<TButton>(this, this, "BackToDefaultButton", "Back to Defaul&t", 8, 349, 129, 27);
  BackToDefaultButton->Visible = false;
  btnOK = Place<TButton>(this, this, "btnOK", "OK", 319, 349, 80, 27);

  CreateCalibratePage();
  CreateSettingPage();
  CreateEdgePage();
  CreateAboutPage();
  ConnectHandlers();
}

void TDeviceSettingForm::ConnectHandlers() {
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  BackToDefaultButton->OnClick = [this](TObject* s) { BackToDefaultButtonClick(s); };
  CalibrateTabSheet->OnShow = [this](TObject* s) { CalibrateTabSheetShow(s); };
  SettingTabSheet->OnShow = [this](TObject* s) { SettingTabSheetShow(s); };
  EdgeTabSheet->OnShow = [this](TObject* s) { EdgeTabSheetShow(s); };
  AboutTabSheet->OnShow = [this](TObject* s) { AboutTabSheetShow(s); };
  StandardCalibrationButton->OnClick = [this](TObject* s) { StandardCalibrationButtonClick(s); };
  AdvancedCalibrationBitBtn->OnClick = [this](TObject* s) { AdvancedCalibrationBitBtnClick(s); };
  AdvancedModeComboBox->OnChange = [this](TObject* s) { AdvancedModeComboBoxChange(s); };
  cbDisableEEPROM->OnClick = [this](TObject* s) { cbDisableEEPROMClick(s); };
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  OpModeRadioGroup->OnClick = [this](TObject* s) { OpModeRadioGroupClick(s); };
  BeepEnableCheckBox->OnClick = [this](TObject* s) { BeepEnableCheckBoxClick(s); };
  BeepRadioGroup->OnClick = [this](TObject* s) { BeepRadioGroupClick(s); };
  cbSoundType->OnChange = [this](TObject* s) { cbSoundTypeChange(s); };
  BeepFreqTrackBar->OnChange = [this](TObject* s) { BeepFreqTrackBarChange(s); };
  BeepDurationTrackBar->OnChange = [this](TObject* s) { BeepDurationTrackBarChange(s); };
  cbLongClick->OnClick = [this](TObject* s) { cbLongClickClick(s); };
  RightClickDelayTrackBar->OnChange = [this](TObject* s) { RightClickDelayTrackBarChange(s); };
  AreaTrackBar->OnChange = [this](TObject* s) { AreaTrackBarChange(s); };
  CursorStabilizerCheckBox->OnClick = [this](TObject* s) { CursorStabilizerCheckBoxClick(s); };
  LeftTrackBar->OnChange = [this](TObject* s) { LeftTrackBarChange(s); };
  RightTrackBar->OnChange = [this](TObject* s) { RightTrackBarChange(s); };
  TopTrackBar->OnChange = [this](TObject* s) { TopTrackBarChange(s); };
  BottomTrackBar->OnChange = [this](TObject* s) { BottomTrackBarChange(s); };
}

void TDeviceSettingForm::CreateCalibratePage() {
  TTabSheet* page = CalibrateTabSheet;
  CalibrateImage = Place<TImage>(this, page, "CalibrateImage", nullptr, 16, 12, 351, 80);

  StandardCalibrationBevel = Place<TBevel>(this, page, "StandardCalibrationBevel", nullptr, 38, 104, 135, 120);
  StandardCalibrationButton =
      Place<TButton>(this, page, "StandardCalibrationButton", "Standard &Calibration", 46, 148, 119, 30);

  AdvancedCalibrationBevel = Place<TBevel>(this, page, "AdvancedCalibrationBevel", nullptr, 184, 104, 183, 120);
  AdvancedModeHeadingLabel =
      Place<TLabel>(this, page, "AdvancedModeHeadingLabel", "Advanced Mode", 194, 118, 90, 13);
  AdvancedModeComboBox = Place<TComboBox>(this, page, "AdvancedModeComboBox", nullptr, 290, 114, 68, 21);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  AdvancedModeComboBox->ItemIndex = 1;
  AdvancedCalibrationBitBtn =
      Place<TBitBtn>(this, page, "AdvancedCalibrationBitBtn", "Advanced Calibration", 194, 148, 164, 30);
  PlotDataCheckBox = Place<TCheckBox>(this, page, "PlotDataCheckBox", "&Plot calibration data", 194, 192, 164, 17);
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, AdvancedCalibrationBitBtn,
                                                            PlotDataCheckBox}) {
    control->Visible = false;
  }

  cbDisableEEPROM = Place<TCheckBox>(this, page, "cbDisableEEPROM", "Turn off EEPROM storage.", 16, 244, 260, 17);
  Button1 = Place<TButton>(this, page, "Button1", "Set Offset", 294, 240, 73, 25);
  Button1->Visible = false;
}

void TDeviceSettingForm::CreateSettingPage() {
  TTabSheet* page = SettingTabSheet;
  OpModeRadioGroup = Place<TRadioGroup>(this, page, "OpModeRadioGroup", "Touch Mode", 8, 4, 367, 44);
  OpModeRadioGroup->Columns = 2;
  AddItems(OpModeRadioGroup->Items, {"&Mouse Emulation", "&Click on Touch"});
  OpModeRadioGroup->ItemIndex = 0;

  BeepBevel = Place<TBevel>(this, page, "BeepBevel", nullptr, 8, 54, 180, 242);
  BeepEnableCheckBox = Place<TCheckBox>(this, page, "BeepEnableCheckBox", "&Beep Sound", 16, 62, 120, 17);
  BeepRadioGroup = Place<TRadioGroup>(this, page, "BeepRadioGroup", "Beep Mode", 16, 82, 164, 78);
  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  BeepRadioGroup->ItemIndex = 0;
  SoundTypeLabel = Place<TLabel>(this, page, "SoundTypeLabel", "Kind of Sound", 16, 170, 72, 13);
  cbSoundType = Place<TComboBox>(this, page, "cbSoundType", nullptr, 90, 166, 90, 21);
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});

  BeepFrequencyHeadingLabel = Place<TLabel>(this, page, "BeepFrequencyHeadingLabel", "Frequency", 16, 194, 80, 13);
  BeepFreqTrackBar = PlaceTrackBar(this, page, "BeepFreqTrackBar", 12, 208, 112, 100, 12);
  beepFreqLabel = Place<TLabel>(this, page, "beepFreqLabel", "600", 128, 214, 32, 13);
  HzLabel = Place<TLabel>(this, page, "HzLabel", "Hz", 162, 214, 20, 13);
  BeepDurationHeadingLabel = Place<TLabel>(this, page, "BeepDurationHeadingLabel", "Duration", 16, 240, 80, 13);
  BeepDurationTrackBar = PlaceTrackBar(this, page, "BeepDurationTrackBar", 12, 254, 112, 100, 0);
  beepDurationLabel = Place<TLabel>(this, page, "beepDurationLabel", "100", 128, 260, 32, 13);
  msLabel = Place<TLabel>(this, page, "msLabel", "ms", 162, 260, 20, 13);
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = false;
  }

  LongClickBevel = Place<TBevel>(this, page, "LongClickBevel", nullptr, 194, 54, 181, 242);
  cbLongClick = Place<TCheckBox>(this, page, "cbLongClick", "Press and hold as right click", 200, 62, 172, 17);
  RightClickDelayHeadingLabel =
      Place<TLabel>(this, page, "RightClickDelayHeadingLabel", "Delay (seconds)", 202, 90, 120, 13);
  RightClickDelayTrackBar = PlaceTrackBar(this, page, "RightClickDelayTrackBar", 198, 106, 136, 5, 2);
  LongClickDelayLabel = Place<TLabel>(this, page, "LongClickDelayLabel", "2.0", 340, 112, 30, 13);
  CursorStabilizerImage = Place<TImage>(this, page, "CursorStabilizerImage", nullptr, 202, 144, 32, 32);
  CursorStabilizerCheckBox =
      Place<TCheckBox>(this, page, "CursorStabilizerCheckBox", "Cursor Stabilizer", 240, 152, 130, 17);
  AreaHeadingLabel = Place<TLabel>(this, page, "AreaHeadingLabel", "Area", 202, 240, 60, 13);
  AreaTrackBar = PlaceTrackBar(this, page, "AreaTrackBar", 198, 254, 140, 10, 3);
  AreaTrackBar->Min = 1;
  LongClickAreaShape = Place<TShape>(this, page, "LongClickAreaShape", nullptr, 356, 283, 12, 10);
}

void TDeviceSettingForm::CreateEdgePage() { kvsettings::CreateEdgeControls(*this, 16, 60, 80, 240, 330); }

void TDeviceSettingForm::CreateAboutPage() { kvsettings::CreateAboutControls(*this, 120, 144, 351); }

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;

  auto registry = std::make_unique<TRegistry>();
  registry->RootKey = HKEY_CURRENT_USER;
  registry->OpenKey(kvsettings::kKorvantaKey, true);
  ShowAdvancedCalibration(true);
  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);
  if (CustomID == 1) {
    if (device) device->setParameter("EEPROM", 1);
    cbDisableEEPROM->Checked = false;
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
  } else {
    kvsettings::RefreshEepromBox(*this);
  }
  registry->CloseKey();

  kvsettings::ApplyAdvancedIndex(AdvancedModeComboBox);

  // Sent to every device whatever the customer variant.
  if (device) device->setParameter("FirmwareJitterConfig", 2);

  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");

  RefreshEdgePage();

  // A failed read counts as model 0: the Calibrate tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = kvsettings::ReadOr(device, "ProductNumber", 0);
  if ((productNumber >> 16) / 1000 <= 3) CalibrateTabSheet->TabVisible = false;

  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");
  kvsettings::SendFirmwareParameters(device, FirmwareParaIniFile.get(), productNumber);
}

// ---- Lifecycle --------------------------------------------------------------------------------------

void TDeviceSettingForm::FormCreate(TObject*) { TranslateForm(this); }

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  if (mainForm) mainForm->RemoveSettingForm(this);
  Action = caHide;
}

void TDeviceSettingForm::btnOKClick(TObject*) { Close(); }
