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

constexpr int kClientWidth = 493;
constexpr int kClientHeight = 384;
constexpr int kFontHeight = 11;

const char* const kKorvantaKey = "SOFTWARE\\Korvanta";

// A control of the form on its parent at its design place.
template <class T>
T* Place(TComponent* form, TWinControl* parent, const char* name, const char* caption, int left, int top,
         int width, int height) {
  T* control = new T(form);
  control->Name = name;
  control->Parent = parent;
  if (caption) control->Caption = caption;
  control->SetBounds(left, top, width, height);
  return control;
}

TTrackBar* PlaceTrackBar(TComponent* form, TWinControl* parent, const char* name, int left, int top, int width,
                         int max, int position) {
  auto* bar = Place<TTrackBar>(form, parent, name, nullptr, left, top, width, 30);
  bar->Max = max;
  bar->Position = position;
  return bar;
}

void AddItems(TStrings* items, std::initializer_list<const char*> texts) {
  for (const char* text : texts) items->Add(text);
}

// A name for a new window that no other component of the owner carries ("DeviceSettingForm",
// "DeviceSettingForm_1", ...), as the platform names a second instance of a form.
String UniqueFormName(TComponent* owner) {
  const String base = kDeviceSettingPrefix;
  if (!owner || !owner->FindComponent(base)) return base;
  for (int n = 1;; ++n) {
    const String name = base + "_" + IntToStr(n);
    if (!owner->FindComponent(name)) return name;
  }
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

  PageControl1 = Place<TPageControl>(this, this, "PageControl1", nullptr, 8, 8, 477, 329);
  CalibrateTabSheet = Place<TTabSheet>(this, nullptr, "CalibrateTabSheet", "Calibrate", 0, 0, 0, 0);
  CalibrateTabSheet->PageControl = PageControl1;
  SettingTabSheet = Place<TTabSheet>(this, nullptr, "SettingTabSheet", "Setting", 0, 0, 0, 0);
  SettingTabSheet->PageControl = PageControl1;
  EdgeTabSheet = Place<TTabSheet>(this, nullptr, "EdgeTabSheet", "Edge Compensation", 0, 0, 0, 0);
  EdgeTabSheet->PageControl = PageControl1;
  AboutTabSheet = Place<TTabSheet>(this, nullptr, "AboutTabSheet", "About", 0, 0, 0, 0);
  AboutTabSheet->PageControl = PageControl1;
  PageControl1->ActivePage = CalibrateTabSheet;

  BackToDefaultButton = Place<TButton>(this, this, "BackToDefaultButton", "Back to Defaul&t", 8, 347, 129, 27);
  btnOK = Place<TButton>(this, this, "btnOK", "OK", 405, 347, 80, 27);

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
  CalibrateImage = Place<TImage>(this, page, "CalibrateImage", nullptr, 16, 12, 437, 96);

  StandardCalibrationBevel = Place<TBevel>(this, page, "StandardCalibrationBevel", nullptr, 16, 120, 181, 120);
  StandardCalibrationButton =
      Place<TButton>(this, page, "StandardCalibrationButton", "Standard &Calibration", 34, 164, 145, 30);

  AdvancedCalibrationBevel = Place<TBevel>(this, page, "AdvancedCalibrationBevel", nullptr, 212, 120, 241, 120);
  AdvancedModeHeadingLabel =
      Place<TLabel>(this, page, "AdvancedModeHeadingLabel", "Advanced Mode", 228, 134, 90, 13);
  AdvancedModeComboBox = Place<TComboBox>(this, page, "AdvancedModeComboBox", nullptr, 336, 130, 100, 21);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  AdvancedModeComboBox->ItemIndex = 1;
  AdvancedCalibrationBitBtn =
      Place<TBitBtn>(this, page, "AdvancedCalibrationBitBtn", "Advanced Calibration", 228, 164, 208, 30);
  PlotDataCheckBox =
      Place<TCheckBox>(this, page, "PlotDataCheckBox", "&Plot calibration data", 228, 206, 208, 17);
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, AdvancedCalibrationBitBtn,
                                                            PlotDataCheckBox}) {
    control->Visible = false;
  }

  cbDisableEEPROM = Place<TCheckBox>(this, page, "cbDisableEEPROM", "Turn off EEPROM storage.", 16, 256, 281, 17);
  OffsetButton = Place<TButton>(this, page, "OffsetButton", "Set Offset", 300, 252, 73, 25);
  Button1 = Place<TButton>(this, page, "Button1", "Reset Calibration", 380, 252, 73, 25);
  OffsetButton->Visible = false;
  Button1->Visible = false;
}

void TDeviceSettingForm::CreateSettingPage() {
  TTabSheet* page = SettingTabSheet;
  OpModeHeadingLabel = Place<TLabel>(this, page, "OpModeHeadingLabel", "Operation Mode", 12, 10, 120, 13);
  cbOpMode = Place<TComboBox>(this, page, "cbOpMode", nullptr, 12, 26, 216, 21);
  cbOpMode->Style = csDropDownList;
  AddItems(cbOpMode->Items, {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"});

  BeepBevel = Place<TBevel>(this, page, "BeepBevel", nullptr, 8, 56, 224, 234);
  BeepEnableCheckBox = Place<TCheckBox>(this, page, "BeepEnableCheckBox", "&Beep Sound", 16, 62, 120, 17);
  BeepRadioGroup = Place<TRadioGroup>(this, page, "BeepRadioGroup", "Beep Mode", 16, 82, 208, 78);
  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  BeepRadioGroup->ItemIndex = 0;
  SoundTypeLabel = Place<TLabel>(this, page, "SoundTypeLabel", "Kind of Sound", 16, 170, 80, 13);
  cbSoundType = Place<TComboBox>(this, page, "cbSoundType", nullptr, 104, 166, 120, 21);
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});

  BeepFrequencyHeadingLabel = Place<TLabel>(this, page, "BeepFrequencyHeadingLabel", "Frequency", 16, 194, 80, 13);
  BeepFreqTrackBar = PlaceTrackBar(this, page, "BeepFreqTrackBar", 12, 208, 150, 100, 12);
  beepFreqLabel = Place<TLabel>(this, page, "beepFreqLabel", "600", 166, 214, 32, 13);
  HzLabel = Place<TLabel>(this, page, "HzLabel", "Hz", 200, 214, 24, 13);
  BeepDurationHeadingLabel = Place<TLabel>(this, page, "BeepDurationHeadingLabel", "Duration", 16, 242, 80, 13);
  BeepDurationTrackBar = PlaceTrackBar(this, page, "BeepDurationTrackBar", 12, 256, 150, 100, 0);
  beepDurationLabel = Place<TLabel>(this, page, "beepDurationLabel", "100", 166, 262, 32, 13);
  msLabel = Place<TLabel>(this, page, "msLabel", "ms", 200, 262, 24, 13);
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = false;
  }

  CursorStabilizerImage = Place<TImage>(this, page, "CursorStabilizerImage", nullptr, 244, 8, 32, 32);
  CursorStabilizerCheckBox =
      Place<TCheckBox>(this, page, "CursorStabilizerCheckBox", "Cursor Stabilizer", 284, 20, 170, 17);

  LongClickBevel = Place<TBevel>(this, page, "LongClickBevel", nullptr, 240, 56, 221, 234);
  cbLongClick = Place<TCheckBox>(this, page, "cbLongClick", "Use press and hold as right click", 248, 62, 208, 17);
  RightClickDelayHeadingLabel =
      Place<TLabel>(this, page, "RightClickDelayHeadingLabel", "Delay (seconds)", 248, 100, 120, 13);
  RightClickDelayTrackBar = PlaceTrackBar(this, page, "RightClickDelayTrackBar", 244, 116, 160, 5, 2);
  LongClickDelayLabel = Place<TLabel>(this, page, "LongClickDelayLabel", "2.0", 410, 122, 40, 13);
  AreaHeadingLabel = Place<TLabel>(this, page, "AreaHeadingLabel", "Area", 248, 228, 120, 13);
  AreaTrackBar = PlaceTrackBar(this, page, "AreaTrackBar", 244, 246, 160, 10, 3);
  AreaTrackBar->Min = 1;
  LongClickAreaShape = Place<TShape>(this, page, "LongClickAreaShape", nullptr, 422, 273, 12, 10);
}

void TDeviceSettingForm::CreateEdgePage() {
  TTabSheet* page = EdgeTabSheet;
  struct Row {
    const char* heading;
    const char* headingName;
    const char* barName;
    const char* labelName;
    TLabel** headingLabel;
    TTrackBar** bar;
    TLabel** valueLabel;
  };
  const Row rows[] = {
      {"Left", "LeftHeadingLabel", "LeftTrackBar", "LeftOffsetLabel", &LeftHeadingLabel, &LeftTrackBar,
       &LeftOffsetLabel},
      {"Right", "RightHeadingLabel", "RightTrackBar", "RightOffsetLabel", &RightHeadingLabel, &RightTrackBar,
       &RightOffsetLabel},
      {"Top", "TopHeadingLabel", "TopTrackBar", "TopOffsetLabel", &TopHeadingLabel, &TopTrackBar, &TopOffsetLabel},
      {"Bottom", "BottomHeadingLabel", "BottomTrackBar", "BottomOffsetLabel", &BottomHeadingLabel, &BottomTrackBar,
       &BottomOffsetLabel},
  };
  EdgeHeadingLabel = Place<TLabel>(this, page, "EdgeHeadingLabel", "Offset of each edge of the touch area",
                                   24, 16, 300, 13);
  int top = 52;
  for (const Row& row : rows) {
    *row.headingLabel = Place<TLabel>(this, page, row.headingName, row.heading, 24, top + 8, 70, 13);
    *row.bar = PlaceTrackBar(this, page, row.barName, 100, top, 280, 6, 2);
    *row.valueLabel = Place<TLabel>(this, page, row.labelName, "10", 392, top + 8, 40, 13);
    top += 56;
  }
}

void TDeviceSettingForm::CreateAboutPage() {
  TTabSheet* page = AboutTabSheet;
  KVLogoImage = Place<TImage>(this, page, "KVLogoImage", nullptr, 16, 16, 120, 60);
  DeviceName = Place<TLabel>(this, page, "DeviceName", "DeviceName", 16, 100, 437, 13);
  DriverVersionHeadingLabel =
      Place<TLabel>(this, page, "DriverVersionHeadingLabel", "Driver Version:", 16, 132, 130, 13);
  DriverVersion = Place<TLabel>(this, page, "DriverVersion", "DriverVersion", 160, 132, 290, 13);
  FirmwareVersionHeadingLabel =
      Place<TLabel>(this, page, "FirmwareVersionHeadingLabel", "Firmware Version:", 16, 156, 130, 13);
  FirmwareVersion = Place<TLabel>(this, page, "FirmwareVersion", "FirmwareVersion", 160, 156, 290, 13);
  Label3 = Place<TLabel>(this, page, "Label3", "Firmware Config Data", 16, 180, 130, 13);
  FirmwareConfig = Place<TLabel>(this, page, "FirmwareConfig", "FirmwareConfig", 160, 180, 290, 13);
  Label3->Visible = false;
  FirmwareConfig->Visible = false;
}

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
