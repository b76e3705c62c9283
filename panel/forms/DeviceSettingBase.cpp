// The device settings windows' common part: creation of the common components, their wiring, and the
// handlers both editions have alike.
//
// The window keeps no copy of a device value: every page show reads the device again, and the
// controls' handlers write what the user changed at once.
#include "DeviceSettingBase.h"

#include <initializer_list>
#include <utility>

#include "DeviceSettingShared.h"
#include "FormPlacing.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "PanelPictures.h"

// Read by WriteIniOffsets; when it is null, nothing is written.
std::unique_ptr<TIniFile> OffsetIniFile;
std::unique_ptr<TIniFile> FirmwareParaIniFile;

using namespace kvsettings;

namespace {

// VCL takes a negative Font->Height as the character height in pixels, without internal leading.
constexpr int kFontHeight = 11;

}  // namespace

// Only stores. The edition then calls SetUpWindow, CreatePages and the Create steps, and
// ConnectHandlers last. device may be null, and most handlers then return early.
TDeviceSettingBase::TDeviceSettingBase(TComponent* Owner, TMainForm* mainForm, int deviceIndex,
                                       KorvantaDevice* device, Placing placing)
    : TForm(Owner), device(device), deviceIndex(deviceIndex), mainForm(mainForm), placing_(placing) {}

// ---- Creation ---------------------------------------------------------------------------------------

void TDeviceSettingBase::SetUpWindow(int clientWidth, int clientHeight) {
  // Named after what the owner already holds, so two settings windows under one owner do not clash
  // on Name.
  Name = UniqueFormName(GetOwner());
  Caption = "Device Setting";
  BorderStyle = bsSingle;
  // No maximize button, matching the fixed single border and the fixed client size set below.
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  Font->Name = "Tahoma";
  Font->Height = -kFontHeight;
  ClientWidth = clientWidth;
  ClientHeight = clientHeight;
}

// Every page lives inside this control; its order is the tab order below.
void TDeviceSettingBase::CreatePages(const Bounds& pageControl) {
  PageControl1 = PlaceControl<TPageControl>(this, "PageControl1", nullptr, pageControl);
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
  // Sheets start with no parent and zero bounds; setting PageControl puts each one in the control,
  // which then sizes it.
  for (const auto& page : pages) {
    *page.sheet = PlaceControl<TTabSheet>(nullptr, page.name, page.caption, {0, 0, 0, 0});
    (*page.sheet)->PageControl = PageControl1;
  }
}

void TDeviceSettingBase::CreateCalibrateControls(const CalibratePlaces& p) {
  TTabSheet* page = CalibrateTabSheet;
  CalibrateImage = PlaceControl<TImage>(page, "CalibrateImage", nullptr, p.image);
  DrawCalibrationPicture(CalibrateImage);

  StandardCalibrationBevel = PlaceControl<TBevel>(page, "StandardCalibrationBevel", nullptr, p.standardBevel);
  StandardCalibrationButton =
      PlaceControl<TButton>(page, "StandardCalibrationButton", "Standard &Calibration", p.standardButton);

  AdvancedCalibrationBevel = PlaceControl<TBevel>(page, "AdvancedCalibrationBevel", nullptr, p.advancedBevel);
  AdvancedModeHeadingLabel =
      PlaceControl<TLabel>(page, "AdvancedModeHeadingLabel", "Advanced Mode", p.advancedHeading);
  AdvancedModeComboBox = PlaceControl<TComboBox>(page, "AdvancedModeComboBox", nullptr, p.advancedCombo);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  // Selects "9".
  AdvancedModeComboBox->ItemIndex = 1;
  AdvancedCalibrationBitBtn =
      PlaceControl<TBitBtn>(page, "AdvancedCalibrationBitBtn", "Advanced Calibration", p.advancedButton);
  PlotDataCheckBox = PlaceControl<TCheckBox>(page, "PlotDataCheckBox", "&Plot calibration data", p.plotBox);
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, AdvancedCalibrationBitBtn,
                                                            PlotDataCheckBox}) {
    // The advanced calibration controls are created hidden.
    control->Visible = false;
  }

  cbDisableEEPROM = PlaceControl<TCheckBox>(page, "cbDisableEEPROM", "Turn off EEPROM storage.", p.eepromBox);
}

void TDeviceSettingBase::CreateBeepControls(const BeepPlaces& p) {
  TTabSheet* page = SettingTabSheet;
  BeepBevel = PlaceControl<TBevel>(page, "BeepBevel", nullptr, p.bevel);
  BeepEnableCheckBox = PlaceControl<TCheckBox>(page, "BeepEnableCheckBox", "&Beep Sound", p.enableBox);
  BeepRadioGroup = PlaceControl<TRadioGroup>(page, "BeepRadioGroup", "Beep Mode", p.modeGroup);
  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  // Starts at "Beep on pen down", which is mode 1 in WriteBeepMode.
  BeepRadioGroup->ItemIndex = 0;
  SoundTypeLabel = PlaceControl<TLabel>(page, "SoundTypeLabel", "Kind of Sound", p.soundTypeLabel);
  cbSoundType = PlaceControl<TComboBox>(page, "cbSoundType", nullptr, p.soundTypeCombo);
  // A drop-down list lets the user pick only one of the two items, so ItemIndex, written as
  // SoundType, stays 0 or 1.
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});

  BeepFrequencyHeadingLabel = PlaceControl<TLabel>(page, "BeepFrequencyHeadingLabel", "Frequency", p.frequencyHeading);
  // The 12 matches the caption 600 below, by the handler's rule Position × 50.
  BeepFreqTrackBar = PlaceTrackBar(this, page, "BeepFreqTrackBar", p.frequencyBar.left, p.frequencyBar.top,
                                   p.frequencyBar.width, 100, 12);
  beepFreqLabel = PlaceControl<TLabel>(page, "beepFreqLabel", "600", p.frequencyLabel);
  HzLabel = PlaceControl<TLabel>(page, "HzLabel", "Hz", p.hzLabel);
  BeepDurationHeadingLabel = PlaceControl<TLabel>(page, "BeepDurationHeadingLabel", "Duration", p.durationHeading);
  // Position 0 is 0 × 9000 + 100000 = 100000, shown as 100 ms in the caption below.
  BeepDurationTrackBar = PlaceTrackBar(this, page, "BeepDurationTrackBar", p.durationBar.left, p.durationBar.top,
                                       p.durationBar.width, 100, 0);
  beepDurationLabel = PlaceControl<TLabel>(page, "beepDurationLabel", "100", p.durationLabel);
  msLabel = PlaceControl<TLabel>(page, "msLabel", "ms", p.msLabel);
  // The tone bars stay disabled until RefreshBeepPage or the beep handlers enable them.
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = false;
  }
}

void TDeviceSettingBase::CreateLongClickControls(const LongClickPlaces& p) {
  TTabSheet* page = SettingTabSheet;
  LongClickBevel = PlaceControl<TBevel>(page, "LongClickBevel", nullptr, p.bevel);
  cbLongClick = PlaceControl<TCheckBox>(page, "cbLongClick", p.boxCaption, p.box);
  RightClickDelayHeadingLabel =
      PlaceControl<TLabel>(page, "RightClickDelayHeadingLabel", "Delay (seconds)", p.delayHeading);
  // Position 2 is 2 × 500000 + 1000000 = 2000000, matching the caption "2.0".
  RightClickDelayTrackBar = PlaceTrackBar(this, page, "RightClickDelayTrackBar", p.delayBar.left, p.delayBar.top,
                                          p.delayBar.width, 5, 2);
  LongClickDelayLabel = PlaceControl<TLabel>(page, "LongClickDelayLabel", "2.0", p.delayLabel);
}

void TDeviceSettingBase::CreateStabilizerControls(const Bounds& image, const Bounds& box) {
  CursorStabilizerImage = PlaceControl<TImage>(SettingTabSheet, "CursorStabilizerImage", nullptr, image);
  DrawStabilizerPicture(CursorStabilizerImage);
  CursorStabilizerCheckBox =
      PlaceControl<TCheckBox>(SettingTabSheet, "CursorStabilizerCheckBox", "Cursor Stabilizer", box);
}

void TDeviceSettingBase::CreateAreaControls(const AreaPlaces& p) {
  TTabSheet* page = SettingTabSheet;
  AreaHeadingLabel = PlaceControl<TLabel>(page, "AreaHeadingLabel", "Area", p.heading);
  AreaTrackBar = PlaceTrackBar(this, page, "AreaTrackBar", p.bar.left, p.bar.top, p.bar.width, 10, 3);
  // A minimum of 1 keeps the long-click area from being zero; the start position 3 is 12 × 9 in
  // AreaTrackBarChange's sizes.
  AreaTrackBar->Min = 1;
  LongClickAreaShape = PlaceControl<TShape>(page, "LongClickAreaShape", nullptr, p.preview);
}

void TDeviceSettingBase::CreateEdgeControls(int left, int headingWidth, int barLeft, int barWidth, int valueLeft) {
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
  EdgeHeadingLabel =
      Place<TLabel>(this, page, "EdgeHeadingLabel", "Offset of each edge of the touch area", left, 16, 300, 13);
  // Rows are 56 px apart from 52. Each heading and value label sits 8 px below its bar's top, and
  // every value starts as "10".
  int top = 52;
  for (const Row& row : rows) {
    *row.headingLabel = Place<TLabel>(this, page, row.headingName, row.heading, left, top + 8, headingWidth, 13);
    *row.bar = PlaceTrackBar(this, page, row.barName, barLeft, top, barWidth, 6, 2);
    *row.valueLabel = Place<TLabel>(this, page, row.labelName, "10", valueLeft, top + 8, 40, 13);
    top += 56;
  }
}

void TDeviceSettingBase::CreateAboutControls(int headingWidth, int valueLeft, int width) {
  TTabSheet* page = AboutTabSheet;
  // Value labels end at 16 + width, the right edge of DeviceName, which starts at 16: with width
  // 300 and valueLeft 120 they are 196 wide.
  const int valueWidth = 16 + width - valueLeft;
  KVLogoImage = Place<TImage>(this, page, "KVLogoImage", nullptr, 16, 16, 120, 60);
  DrawLogo(KVLogoImage);
  DeviceName = Place<TLabel>(this, page, "DeviceName", "DeviceName", 16, 100, width, 13);
  DriverVersionHeadingLabel =
      Place<TLabel>(this, page, "DriverVersionHeadingLabel", "Driver Version:", 16, 132, headingWidth, 13);
  DriverVersion = Place<TLabel>(this, page, "DriverVersion", "DriverVersion", valueLeft, 132, valueWidth, 13);
  FirmwareVersionHeadingLabel =
      Place<TLabel>(this, page, "FirmwareVersionHeadingLabel", "Firmware Version:", 16, 156, headingWidth, 13);
  FirmwareVersion = Place<TLabel>(this, page, "FirmwareVersion", "FirmwareVersion", valueLeft, 156, valueWidth, 13);
  Label3 = Place<TLabel>(this, page, "Label3", "Firmware Config Data", 16, 180, headingWidth, 13);
  FirmwareConfig = Place<TLabel>(this, page, "FirmwareConfig", "FirmwareConfig", valueLeft, 180, valueWidth, 13);
  // The firmware config row is created hidden.
  Label3->Visible = false;
  FirmwareConfig->Visible = false;
}

// Must run after every Create step, since it reaches each control. The handlers capture this, so
// they live as long as the form.
void TDeviceSettingBase::ConnectHandlers() {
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

// ---- Construction steps -------------------------------------------------------------------------------

void TDeviceSettingBase::CenterOnScreen() {
  // Centers by client size: on a 1920-pixel screen with ClientWidth 500, Left is 710.
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;
}

void TDeviceSettingBase::SetUpEepromBox() {
  // With CustomID 1, EEPROM storage is forced on and the box is hidden; otherwise the box shows
  // the device's setting.
  if (CustomID == 1) {
    // Writing 1 turns storage on, as an unchecked box does in cbDisableEEPROMClick.
    if (device) device->setParameter("EEPROM", 1);
    cbDisableEEPROM->Checked = false;
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
  } else {
    RefreshEepromBox();
  }
}

// ---- Lifecycle --------------------------------------------------------------------------------------

void TDeviceSettingBase::FormCreate(TObject*) { TranslateForm(this); }

void TDeviceSettingBase::btnOKClick(TObject*) { Close(); }

// ---- Calibrate page ---------------------------------------------------------------------------------

void TDeviceSettingBase::RefreshEepromBox() {
  if (!device) return;
  // A device that reports EEPROMNotSupported 1 gets the box hidden, disabled and checked, and is
  // not asked for EEPROM.
  if (ReadOr(device, "EEPROMNotSupported", 0) == 1) {
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
    cbDisableEEPROM->Checked = true;
    return;
  }
  DWORD eeprom = 0;
  // The box means disable, so it is checked when the device's value is 0. A failed read leaves it
  // as it was.
  if (device->getParameter("EEPROM", &eeprom)) cbDisableEEPROM->Checked = eeprom == 0;
}

void TDeviceSettingBase::CalibrateTabSheetShow(TObject*) {
  // The default button belongs to the Edge page alone, which shows it again.
  BackToDefaultButton->Visible = false;
  if (!device) {
    StandardCalibrationButton->Enabled = false;
    AdvancedCalibrationBitBtn->Enabled = false;
    return;
  }
  RefreshEepromBox();
}

// The choice is stored away from the device.
void TDeviceSettingBase::AdvancedModeComboBoxChange(TObject*) { StoreAdvancedIndex(AdvancedModeComboBox); }

void TDeviceSettingBase::cbDisableEEPROMClick(TObject*) {
  // A checked box, which disables storage, writes 0.
  if (device) device->setParameter("EEPROM", cbDisableEEPROM->Checked ? 0 : 1);
}

void TDeviceSettingBase::WriteIniOffsets() {
  TIniFile* iniFile = OffsetIniFile.get();
  if (!device || !iniFile) return;
  // Each offset comes from the section "Offset", 0 when its key is missing, and goes straight to
  // the device.
  for (const char* name : kOffsetNames) {
    device->setParameter(name, static_cast<DWORD>(iniFile->ReadInteger("Offset", name, 0)));
  }
}

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingBase::EnableBeepTone(bool enabled) {
  // Frequency and duration controls are switched together; EnableBeepControls does not touch them.
  for (TControl* control : std::initializer_list<TControl*>{BeepFrequencyHeadingLabel, BeepDurationHeadingLabel,
                                                            HzLabel, msLabel, beepFreqLabel, beepDurationLabel,
                                                            BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = enabled;
  }
}

void TDeviceSettingBase::EnableBeepControls(bool enabled) {
  BeepRadioGroup->Enabled = enabled;
  SoundTypeLabel->Enabled = enabled;
  cbSoundType->Enabled = enabled;
}

void TDeviceSettingBase::RefreshBeepPage() {
  if (!device) return;
  const DWORD duration = ReadOr(device, "BeepDuration", 0);
  // The device holds microseconds. A duration of 187000 shows 187 rounded down to a multiple of 5,
  // 185. A duration of 190000 puts the bar at (190000 − 100000) / 9000 = 10.
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 1000u / 5u * 5u));
  BeepDurationTrackBar->Position = BarPosition((duration - 100000u) / 9000u);
  const DWORD frequency = ReadOr(device, "BeepFrequency", 0);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
  // The inverse of Position × 50: 600 Hz is position 12.
  BeepFreqTrackBar->Position = BarPosition(frequency / 50u);

  const DWORD mode = ReadOr(device, "BeepMode", 0);
  // The low two bits are the mode, 1 to 3, shown as items 0 to 2; 0 leaves the selection as it is.
  // Bit value 4 means sound off: mode 6 gives item 1 with the box unchecked.
  switch (mode & 3u) {
    case 1: BeepRadioGroup->ItemIndex = 0; break;
    case 2: BeepRadioGroup->ItemIndex = 1; break;
    case 3: BeepRadioGroup->ItemIndex = 2; break;
    default: break;
  }
  BeepEnableCheckBox->Checked = (mode & 4u) == 0;
  EnableBeepControls(BeepEnableCheckBox->Checked);
  cbSoundType->ItemIndex = static_cast<int>(ReadOr(device, "SoundType", 0));
  // cbSoundType->Enabled was just set from the beep box. The tone is therefore editable only when
  // sound is on and the type is 0, the buzzer.
  EnableBeepTone(cbSoundType->Enabled && cbSoundType->ItemIndex == 0);
}

// Re-reads the device, since the window keeps no copy of its values.
void TDeviceSettingBase::WMBeepChanged(TMessage&) { RefreshBeepPage(); }

void TDeviceSettingBase::ResizeAreaPreview(int width, int height) {
  TShape* shape = LongClickAreaShape;
  // Keeps the preview's center: a shape at left 100, width 12, resized to width 20, moves to left
  // 96.
  const int left = shape->Left + (shape->Width - width) / 2;
  const int top = shape->Top + (shape->Height - height) / 2;
  shape->SetBounds(left, top, width, height);
}

void TDeviceSettingBase::SettingPageShown() {
  RefreshBeepPage();
  cbLongClick->Checked = ReadOr(device, "LongClickMode", 0) != 0;
  // A timeout of 2000000 is (2000000 − 1000000) / 500000 = 2.
  RightClickDelayTrackBar->Position = BarPosition((ReadOr(device, "RightClickTimeout", 0) - 1000000u) / 500000u);
  const DWORD areaWidth = ReadOr(device, "RightClickAreaWidth", 0);
  // The width is 4 per step, so width 12 is position 3.
  AreaTrackBar->Position = BarPosition(areaWidth / 4);
  // The preview takes the device width and three quarters of it as height, the same 4:3 as
  // AreaTrackBarChange writes.
  ResizeAreaPreview(BarPosition(areaWidth), static_cast<int>(3LL * BarPosition(areaWidth) / 4));
  // The caption follows the bar position, not the raw timeout.
  LongClickDelayLabel->Caption = SecondsText(RightClickDelayTrackBar->Position);
  CursorStabilizerCheckBox->Checked = ReadOr(device, "JitterThreshold", 0) != 0;
}

void TDeviceSettingBase::WriteBeepMode() {
  // The inverse of RefreshBeepPage's decoding: item 2 with the sound box unchecked writes 3 + 4 =
  // 7. The caller must have checked device.
  DWORD mode = static_cast<DWORD>(BeepRadioGroup->ItemIndex + 1);
  if (!BeepEnableCheckBox->Checked) mode += 4;
  device->setParameter("BeepMode", mode);
}

void TDeviceSettingBase::BeepRadioGroupClick(TObject*) {
  if (device) WriteBeepMode();
}

void TDeviceSettingBase::BeepEnableCheckBoxClick(TObject*) {
  if (!device) return;
  WriteBeepMode();
  const bool checked = BeepEnableCheckBox->Checked;
  EnableBeepControls(checked);
  // The tone is editable only with sound on and the buzzer type.
  EnableBeepTone(checked && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::cbSoundTypeChange(TObject*) {
  if (!device) return;
  // The item index is the value written: 0 is Buzzer Beep, 1 is Audio Beep.
  device->setParameter("SoundType", static_cast<DWORD>(cbSoundType->ItemIndex));
  EnableBeepTone(cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::BeepFreqTrackBarChange(TObject*) {
  if (!device) return;
  // 50 Hz per step: position 12 is 600.
  const DWORD frequency = static_cast<DWORD>(BeepFreqTrackBar->Position) * 50u;
  device->setParameter("BeepFrequency", frequency);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
}

void TDeviceSettingBase::BeepDurationTrackBarChange(TObject*) {
  if (!device) return;
  // 9000 µs per step above 100000. The caption rounds down to 5 ms: position 1 is 109000, shown as
  // 105.
  const DWORD duration = static_cast<DWORD>(BeepDurationTrackBar->Position) * 9000u + 100000u;
  device->setParameter("BeepDuration", duration);
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 5000u * 5u));
}

void TDeviceSettingBase::cbLongClickClick(TObject*) {
  if (device) device->setParameter("LongClickMode", cbLongClick->Checked ? 1 : 0);
}

void TDeviceSettingBase::RightClickDelayTrackBarChange(TObject*) {
  if (!device) return;
  const int position = RightClickDelayTrackBar->Position;
  // Half-second steps above one second, in microseconds.
  device->setParameter("RightClickTimeout", static_cast<DWORD>(position) * 500000u + 1000000u);
  LongClickDelayLabel->Caption = SecondsText(position);
}

void TDeviceSettingBase::AreaTrackBarChange(TObject*) {
  if (!device) return;
  const int position = AreaTrackBar->Position;
  // Three per step high and four wide: position 3 writes 9 and 12, and the preview follows.
  device->setParameter("RightClickAreaHeight", static_cast<DWORD>(position) * 3u);
  device->setParameter("RightClickAreaWidth", static_cast<DWORD>(position) * 4u);
  ResizeAreaPreview(position * 4, position * 3);
}

void TDeviceSettingBase::CursorStabilizerCheckBoxClick(TObject*) {
  // 2 turns the stabilizer on, 0 off.
  if (device) device->setParameter("JitterThreshold", CursorStabilizerCheckBox->Checked ? 2 : 0);
}

// Puts every control of the page and the device back to defaults. Callers need a device, since the
// writes below do not check it.
void TDeviceSettingBase::SettingPageRestToDefault(int pressAndHold, int previewLeft, int previewTop) {
  cbSoundType->ItemIndex = 0;
  // Runs the handler to write SoundType 0; EnableBeepTone(false) below then disables the tone,
  // because sound is off.
  cbSoundTypeChange(nullptr);
  BeepEnableCheckBox->Checked = false;
  BeepRadioGroup->ItemIndex = 0;
  EnableBeepControls(false);
  EnableBeepTone(false);
  // Writes mode 0 + 1 + 4 = 5: pen down, sound off.
  BeepRadioGroupClick(nullptr);

  beepDurationLabel->Caption = "100";
  beepFreqLabel->Caption = "600";
  BeepDurationTrackBar->Position = 0;
  BeepFreqTrackBar->Position = 12;
  // The default duration and frequency are bar positions 0 and 12.
  device->setParameter("BeepDuration", 100000);
  device->setParameter("BeepFrequency", 600);

  // The default long-click mode is given by the edition.
  device->setParameter("LongClickMode", static_cast<DWORD>(pressAndHold));
  cbLongClick->Checked = pressAndHold != 0;

  RightClickDelayTrackBar->Position = 2;
  device->setParameter("RightClickTimeout", 2000000);
  LongClickDelayLabel->Caption = "2.0";

  AreaTrackBar->Position = 3;
  device->setParameter("RightClickAreaHeight", 9);
  device->setParameter("RightClickAreaWidth", 12);
  // The preview returns to 12 × 9 at the place the edition gives.
  LongClickAreaShape->SetBounds(previewLeft, previewTop, 12, 9);

  CursorStabilizerCheckBox->Checked = true;
  // The stabilizer defaults to on.
  device->setParameter("JitterThreshold", 2);
}

// ---- Edge Compensation page -------------------------------------------------------------------------

void TDeviceSettingBase::ShowEdgeOffsets(const DWORD offsets[4], DWORD row) {
  // The row picks the order: pairing[0] is the index in offsets shown on the left bar, then right,
  // top and bottom.
  const int* pairing = kEdgeOffsetTable[row];
  SetEdgeTrackBars(offsets[pairing[0]], offsets[pairing[1]], offsets[pairing[2]], offsets[pairing[3]]);
}

void TDeviceSettingBase::SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom) {
  const std::pair<TTrackBar*, TLabel*> bars[4] = {{LeftTrackBar, LeftOffsetLabel},
                                                  {RightTrackBar, RightOffsetLabel},
                                                  {TopTrackBar, TopOffsetLabel},
                                                  {BottomTrackBar, BottomOffsetLabel}};
  const unsigned values[4] = {left, right, top, bottom};
  for (int i = 0; i < 4; ++i) {
    // The bar is value / kEdgeStep, rounded down; the caption keeps the exact value.
    bars[i].first->Position = BarPosition(values[i] / kEdgeStep);
    bars[i].second->Caption = IntToStr(static_cast<long long>(values[i]));
  }
}

void TDeviceSettingBase::EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label) {
  if (!device) return;
  // The inverse of SetEdgeTrackBars. bar is 0 to 3 for left, right, top and bottom, as the four
  // handlers below pass it.
  const unsigned value = static_cast<unsigned>(trackBar->Position) * kEdgeStep;
  label->Caption = IntToStr(static_cast<long long>(value));
  WriteEdgeOffset(bar, value);
}

void TDeviceSettingBase::LeftTrackBarChange(TObject*) { EdgeTrackBarChanged(0, LeftTrackBar, LeftOffsetLabel); }
void TDeviceSettingBase::RightTrackBarChange(TObject*) { EdgeTrackBarChanged(1, RightTrackBar, RightOffsetLabel); }
void TDeviceSettingBase::TopTrackBarChange(TObject*) { EdgeTrackBarChanged(2, TopTrackBar, TopOffsetLabel); }
void TDeviceSettingBase::BottomTrackBarChange(TObject*) {
  EdgeTrackBarChanged(3, BottomTrackBar, BottomOffsetLabel);
}

void TDeviceSettingBase::EdgeTabSheetShow(TObject*) {
  // The default button shows only on this page, and only with a device.
  if (device) BackToDefaultButton->Visible = true;
}

void TDeviceSettingBase::EdgePageToDefault() {
  // One offset for the machine goes to all four bars and to every name in kOffsetNames; callers
  // need a device.
  const unsigned offset = MachineEdgeOffset();
  SetEdgeTrackBars(offset, offset, offset, offset);
  for (const char* name : kOffsetNames) device->setParameter(name, offset);
}

// ---- About page -------------------------------------------------------------------------------------

bool TDeviceSettingBase::AboutWithoutDevice() {
  // True when it filled in placeholders, so the caller can skip reading the device.
  if (device) return false;
  DeviceName->Caption = "Invalid Device";
  DriverVersion->Caption = "Unknown";
  FirmwareVersion->Caption = "Unknown";
  return true;
}
