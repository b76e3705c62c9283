// The device settings window: its controls with their design settings and places, construction, and
// the window's lifecycle (translation, closing).
#include "DeviceSettingForm.h"
#include "DeviceSettingShared.h"

#include "Lang.h"
#include "LangSystem.h"
#include "Main.h"
#include "PanelGlobals.h"

std::unique_ptr<TIniFile> OffsetIniFile;
std::unique_ptr<TIniFile> FirmwareParaIniFile;

namespace {

using kvsettings::AddItems;
using kvsettings::PlaceTrackBar;
using kvsettings::UniqueFormName;

constexpr int kClientWidth = 493;
constexpr int kClientHeight = 384;
constexpr int kFontHeight = 11;

const char* const kKorvantaKey = "SOFTWARE\\Korvanta";

// A control of the form on its parent at its design place.
template <class T>
T* PlaceControl(TComponent* form, TWinControl* parent, const char* name, const char* caption, int left, int top,
         int width, int height) {
  T* control = new T(form);
  control->Name = name;
  control->Parent = parent;
  if (caption) control->Caption = caption;
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

TDeviceSettingForm::TDeviceSettingForm(TComponent* Owner) : TForm(Owner) { CreateControls(); }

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

  PageControl1 = PlaceControl<TPageControl>(this, this, "PageControl1", nullptr, 8, 8, 477, 329);
  CalibrateTabSheet = PlaceControl<TTabSheet>(this, nullptr, "CalibrateTabSheet", "Calibrate", 0, 0, 0, 0);
  CalibrateTabSheet->PageControl = PageControl1;
  SettingTabSheet = PlaceControl<TTabSheet>(this, nullptr, "SettingTabSheet", "Setting", 0, 0, 0, 0);
  SettingTabSheet->PageControl = PageControl1;
  EdgeTabSheet = PlaceControl<TTabSheet>(this, nullptr, "EdgeTabSheet", "Edge Compensation", 0, 0, 0, 0);
  EdgeTabSheet->PageControl = PageControl1;
  AboutTabSheet = PlaceControl<TTabSheet>(this, nullptr, "AboutTabSheet", "About", 0, 0, 0, 0);
  AboutTabSheet->PageControl = PageControl1;
  PageControl1->ActivePage = CalibrateTabSheet;

  BackToDefaultButton = PlaceControl<TButton>(this, this, "BackToDefaultButton", "Back to Defaul&t", 8, 347, 129, 27);
  btnOK = PlaceControl<TButton>(this, this, "btnOK", "OK", 405, 347, 80, 27);

  CreateCalibratePage();
  CreateSettingPage();
  CreateEdgePage();
  CreateAboutPage();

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
  OffsetButton->OnClick = [this](TObject* s) { OffsetButtonClick(s); };
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  cbOpMode->OnChange = [this](TObject* s) { cbOpModeChange(s); };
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
  CalibrateImage = PlaceControl<TImage>(this, page, "CalibrateImage", nullptr, 16, 12, 437, 96);

  StandardCalibrationBevel = PlaceControl<TBevel>(this, page, "StandardCalibrationBevel", nullptr, 16, 120, 181, 120);
  StandardCalibrationButton =
      PlaceControl<TButton>(this, page, "StandardCalibrationButton", "Standard &Calibration", 34, 164, 145, 30);

  AdvancedCalibrationBevel = PlaceControl<TBevel>(this, page, "AdvancedCalibrationBevel", nullptr, 212, 120, 241, 120);
  AdvancedModeHeadingLabel =
      PlaceControl<TLabel>(this, page, "AdvancedModeHeadingLabel", "Advanced Mode", 228, 134, 90, 13);
  AdvancedModeComboBox = PlaceControl<TComboBox>(this, page, "AdvancedModeComboBox", nullptr, 336, 130, 100, 21);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  AdvancedModeComboBox->ItemIndex = 1;
  AdvancedCalibrationBitBtn =
      PlaceControl<TBitBtn>(this, page, "AdvancedCalibrationBitBtn", "Advanced Calibration", 228, 164, 208, 30);
  PlotDataCheckBox =
      PlaceControl<TCheckBox>(this, page, "PlotDataCheckBox", "&Plot calibration data", 228, 206, 208, 17);
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, AdvancedCalibrationBitBtn,
                                                            PlotDataCheckBox}) {
    control->Visible = false;
  }

  cbDisableEEPROM = PlaceControl<TCheckBox>(this, page, "cbDisableEEPROM", "Turn off EEPROM storage.", 16, 256, 281, 17);
  OffsetButton = PlaceControl<TButton>(this, page, "OffsetButton", "Set Offset", 300, 252, 73, 25);
  Button1 = PlaceControl<TButton>(this, page, "Button1", "Reset Calibration", 380, 252, 73, 25);
  OffsetButton->Visible = false;
  Button1->Visible = false;
}

void TDeviceSettingForm::CreateSettingPage() {
  TTabSheet* page = SettingTabSheet;
  OpModeHeadingLabel = PlaceControl<TLabel>(this, page, "OpModeHeadingLabel", "Operation Mode", 12, 10, 120, 13);
  cbOpMode = PlaceControl<TComboBox>(this, page, "cbOpMode", nullptr, 12, 26, 216, 21);
  cbOpMode->Style = csDropDownList;
  AddItems(cbOpMode->Items, {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"});

  BeepBevel = PlaceControl<TBevel>(this, page, "BeepBevel", nullptr, 8, 56, 224, 234);
  BeepEnableCheckBox = PlaceControl<TCheckBox>(this, page, "BeepEnableCheckBox", "&Beep Sound", 16, 62, 120, 17);
  BeepRadioGroup = PlaceControl<TRadioGroup>(this, page, "BeepRadioGroup", "Beep Mode", 16, 82, 208, 78);
  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  BeepRadioGroup->ItemIndex = 0;
  SoundTypeLabel = PlaceControl<TLabel>(this, page, "SoundTypeLabel", "Kind of Sound", 16, 170, 80, 13);
  cbSoundType = PlaceControl<TComboBox>(this, page, "cbSoundType", nullptr, 104, 166, 120, 21);
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});

  BeepFrequencyHeadingLabel = PlaceControl<TLabel>(this, page, "BeepFrequencyHeadingLabel", "Frequency", 16, 194, 80, 13);
  BeepFreqTrackBar = PlaceTrackBar(this, page, "BeepFreqTrackBar", 12, 208, 150, 100, 12);
  beepFreqLabel = PlaceControl<TLabel>(this, page, "beepFreqLabel", "600", 166, 214, 32, 13);
  HzLabel = PlaceControl<TLabel>(this, page, "HzLabel", "Hz", 200, 214, 24, 13);
  BeepDurationHeadingLabel = PlaceControl<TLabel>(this, page, "BeepDurationHeadingLabel", "Duration", 16, 242, 80, 13);
  BeepDurationTrackBar = PlaceTrackBar(this, page, "BeepDurationTrackBar", 12, 256, 150, 100, 0);
  beepDurationLabel = PlaceControl<TLabel>(this, page, "beepDurationLabel", "100", 166, 262, 32, 13);
  msLabel = PlaceControl<TLabel>(this, page, "msLabel", "ms", 200, 262, 24, 13);
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = false;
  }

  CursorStabilizerImage = PlaceControl<TImage>(this, page, "CursorStabilizerImage", nullptr, 244, 8, 32, 32);
  CursorStabilizerCheckBox =
      PlaceControl<TCheckBox>(this, page, "CursorStabilizerCheckBox", "Cursor Stabilizer", 284, 20, 170, 17);

  LongClickBevel = PlaceControl<TBevel>(this, page, "LongClickBevel", nullptr, 240, 56, 221, 234);
  cbLongClick = PlaceControl<TCheckBox>(this, page, "cbLongClick", "Use press and hold as right click", 248, 62, 208, 17);
  RightClickDelayHeadingLabel =
      PlaceControl<TLabel>(this, page, "RightClickDelayHeadingLabel", "Delay (seconds)", 248, 100, 120, 13);
  RightClickDelayTrackBar = PlaceTrackBar(this, page, "RightClickDelayTrackBar", 244, 116, 160, 5, 2);
  LongClickDelayLabel = PlaceControl<TLabel>(this, page, "LongClickDelayLabel", "2.0", 410, 122, 40, 13);
  AreaHeadingLabel = PlaceControl<TLabel>(this, page, "AreaHeadingLabel", "Area", 248, 228, 120, 13);
  AreaTrackBar = PlaceTrackBar(this, page, "AreaTrackBar", 244, 246, 160, 10, 3);
  AreaTrackBar->Min = 1;
  LongClickAreaShape = PlaceControl<TShape>(this, page, "LongClickAreaShape", nullptr, 422, 273, 12, 10);
}

void TDeviceSettingForm::CreateEdgePage() { kvsettings::CreateEdgeControls(*this, 24, 70, 100, 280, 392); }

void TDeviceSettingForm::CreateAboutPage() { kvsettings::CreateAboutControls(*this, 130, 160, 437); }

// ---- Construction -----------------------------------------------------------------------------------

void TDeviceSettingForm::Construct() {
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;

  auto registry = std::make_unique<TRegistry>();
  registry->RootKey = HKEY_CURRENT_USER;
  registry->OpenKey(kKorvantaKey, true);
  ShowAdvancedCalibration(true);
  registry->CloseKey();
  registry->OpenKey(kKorvantaKey, true);

  kvsettings::TrimAdvancedModes(AdvancedModeComboBox, DefaultCalibrationMode);

  if (CustomID == 1) {
    if (device) device->setParameter("EEPROM", 1);
    cbDisableEEPROM->Checked = false;
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
  } else {
    RefreshEepromBox();
  }

  if (registry->ValueExists("AdvancedCalibrationIndex")) {
    try {
      AdvancedModeComboBox->ItemIndex = registry->ReadInteger("AdvancedCalibrationIndex");
    } catch (const ERegistryException&) {
      // A value of another type selects nothing.
    }
  }

  if (device && CustomID == 1 && !SameText(device->driver->serviceName, "zrtvega")) {
    device->setParameter("FirmwareJitterConfig", 2);
  }

  FirmwareParaIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "FirmwarePara.ini");

  // A failed read leaves 0: no tab is hidden and no firmware parameter is sent.
  const DWORD productNumber = ReadOr("ProductNumber", 0);
  const DWORD productClass = (productNumber >> 16) / 1000;
  if (productClass >= 1 && productClass <= 3) CalibrateTabSheet->TabVisible = false;

  ApplyFirmwareParameters(productNumber);

  RefreshEdgePage();
  registry->CloseKey();

  OffsetIniFile = std::make_unique<TIniFile>(kvlang::ProgramFolder() + "Offset.ini");
}

DWORD TDeviceSettingForm::ReadOr(const char* name, DWORD preset) { return kvsettings::ReadOr(device, name, preset); }

// ---- Lifecycle --------------------------------------------------------------------------------------

void TDeviceSettingForm::FormCreate(TObject*) { TranslateForm(this); }

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  if (mainForm) mainForm->RemoveSettingForm(this);
  Action = caHide;
}

void TDeviceSettingForm::btnOKClick(TObject*) { Close(); }
