// The device settings windows' common part: creation of the common components, their wiring, and the
// handlers both editions have alike.
//
// The window keeps no copy of a device value: every page show reads the device again, and the
// controls' handlers write what the user changed at once.
#include "SettingFormBase.h"

#include <initializer_list>
#include <utility>

#include "SettingFormShared.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "PanelPictures.h"

std::unique_ptr<TIniFile> OffsetIniFile;
std::unique_ptr<TIniFile> FirmwareParaIniFile;

using namespace kvsettings;

namespace {

constexpr int kFontHeight = 11;

}  // namespace

TDeviceSettingBase::TDeviceSettingBase(TComponent* Owner, TMainForm* mainForm, int deviceIndex,
                                       KorvantaDevice* device)
    : TForm(Owner), device(device), deviceIndex(deviceIndex), mainForm(mainForm) {}

// ---- Creation ---------------------------------------------------------------------------------------

void TDeviceSettingBase::SetUpWindow(int clientWidth, int clientHeight) {
  Name = UniqueFormName(GetOwner());
  Caption = "Device Setting";
  BorderStyle = bsSingle;
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  Font->Name = "Tahoma";
  Font->Height = -kFontHeight;
  ClientWidth = clientWidth;
  ClientHeight = clientHeight;
}

void TDeviceSettingBase::SetUpDesignedControls() {
  DrawCalibrationPicture(CalibrateImage);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  AdvancedModeComboBox->ItemIndex = 1;

  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  BeepRadioGroup->ItemIndex = 0;
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});
  SetRange(BeepFreqTrackBar, 100, 12);
  SetRange(BeepDurationTrackBar, 100, 0);
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = false;
  }
  SetRange(RightClickDelayTrackBar, 5, 2);
  DrawStabilizerPicture(CursorStabilizerImage);
  SetRange(AreaTrackBar, 10, 3);
  AreaTrackBar->Min = 1;

  for (TTrackBar* bar : {LeftTrackBar, RightTrackBar, TopTrackBar, BottomTrackBar}) SetRange(bar, 6, 2);
  DrawLogo(KVLogoImage);
}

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
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;
}

void TDeviceSettingBase::SetUpEepromBox() {
  if (CustomID == 1) {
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
  if (ReadOr(device, "EEPROMNotSupported", 0) == 1) {
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
    cbDisableEEPROM->Checked = true;
    return;
  }
  DWORD eeprom = 0;
  if (device->getParameter("EEPROM", &eeprom)) cbDisableEEPROM->Checked = eeprom == 0;
}

void TDeviceSettingBase::CalibrateTabSheetShow(TObject*) {
  BackToDefaultButton->Visible = false;
  if (!device) {
    StandardCalibrationButton->Enabled = false;
    AdvancedCalibrationBitBtn->Enabled = false;
    return;
  }
  RefreshEepromBox();
}

void TDeviceSettingBase::AdvancedModeComboBoxChange(TObject*) { StoreAdvancedIndex(AdvancedModeComboBox); }

void TDeviceSettingBase::cbDisableEEPROMClick(TObject*) {
  if (device) device->setParameter("EEPROM", cbDisableEEPROM->Checked ? 0 : 1);
}

void TDeviceSettingBase::WriteIniOffsets() {
  TIniFile* iniFile = OffsetIniFile.get();
  if (!device || !iniFile) return;
  for (const char* name : kOffsetNames) {
    device->setParameter(name, static_cast<DWORD>(iniFile->ReadInteger("Offset", name, 0)));
  }
}

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingBase::EnableBeepTone(bool enabled) {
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
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 1000u / 5u * 5u));
  BeepDurationTrackBar->Position = BarPosition((duration - 100000u) / 9000u);
  const DWORD frequency = ReadOr(device, "BeepFrequency", 0);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
  BeepFreqTrackBar->Position = BarPosition(frequency / 50u);

  const DWORD mode = ReadOr(device, "BeepMode", 0);
  switch (mode & 3u) {
    case 1: BeepRadioGroup->ItemIndex = 0; break;
    case 2: BeepRadioGroup->ItemIndex = 1; break;
    case 3: BeepRadioGroup->ItemIndex = 2; break;
    default: break;
  }
  BeepEnableCheckBox->Checked = (mode & 4u) == 0;
  EnableBeepControls(BeepEnableCheckBox->Checked);
  cbSoundType->ItemIndex = static_cast<int>(ReadOr(device, "SoundType", 0));
  EnableBeepTone(cbSoundType->Enabled && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::WMBeepChanged(TMessage&) { RefreshBeepPage(); }

void TDeviceSettingBase::ResizeAreaPreview(int width, int height) {
  TShape* shape = LongClickAreaShape;
  const int left = shape->Left + (shape->Width - width) / 2;
  const int top = shape->Top + (shape->Height - height) / 2;
  shape->SetBounds(left, top, width, height);
}

void TDeviceSettingBase::SettingPageShown() {
  RefreshBeepPage();
  cbLongClick->Checked = ReadOr(device, "LongClickMode", 0) != 0;
  RightClickDelayTrackBar->Position = BarPosition((ReadOr(device, "RightClickTimeout", 0) - 1000000u) / 500000u);
  const DWORD areaWidth = ReadOr(device, "RightClickAreaWidth", 0);
  AreaTrackBar->Position = BarPosition(areaWidth / 4);
  ResizeAreaPreview(BarPosition(areaWidth), static_cast<int>(3LL * BarPosition(areaWidth) / 4));
  LongClickDelayLabel->Caption = SecondsText(RightClickDelayTrackBar->Position);
  CursorStabilizerCheckBox->Checked = ReadOr(device, "JitterThreshold", 0) != 0;
}

void TDeviceSettingBase::WriteBeepMode() {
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
  EnableBeepTone(checked && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::cbSoundTypeChange(TObject*) {
  if (!device) return;
  device->setParameter("SoundType", static_cast<DWORD>(cbSoundType->ItemIndex));
  EnableBeepTone(cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::BeepFreqTrackBarChange(TObject*) {
  if (!device) return;
  const DWORD frequency = static_cast<DWORD>(BeepFreqTrackBar->Position) * 50u;
  device->setParameter("BeepFrequency", frequency);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
}

void TDeviceSettingBase::BeepDurationTrackBarChange(TObject*) {
  if (!device) return;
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
  device->setParameter("RightClickTimeout", static_cast<DWORD>(position) * 500000u + 1000000u);
  LongClickDelayLabel->Caption = SecondsText(position);
}

void TDeviceSettingBase::AreaTrackBarChange(TObject*) {
  if (!device) return;
  const int position = AreaTrackBar->Position;
  device->setParameter("RightClickAreaHeight", static_cast<DWORD>(position) * 3u);
  device->setParameter("RightClickAreaWidth", static_cast<DWORD>(position) * 4u);
  ResizeAreaPreview(position * 4, position * 3);
}

void TDeviceSettingBase::CursorStabilizerCheckBoxClick(TObject*) {
  if (device) device->setParameter("JitterThreshold", CursorStabilizerCheckBox->Checked ? 2 : 0);
}

void TDeviceSettingBase::SettingPageRestToDefault(int pressAndHold, int previewLeft, int previewTop) {
  cbSoundType->ItemIndex = 0;
  cbSoundTypeChange(nullptr);
  BeepEnableCheckBox->Checked = false;
  BeepRadioGroup->ItemIndex = 0;
  EnableBeepControls(false);
  EnableBeepTone(false);
  BeepRadioGroupClick(nullptr);

  beepDurationLabel->Caption = "100";
  beepFreqLabel->Caption = "600";
  BeepDurationTrackBar->Position = 0;
  BeepFreqTrackBar->Position = 12;
  device->setParameter("BeepDuration", 100000);
  device->setParameter("BeepFrequency", 600);

  device->setParameter("LongClickMode", static_cast<DWORD>(pressAndHold));
  cbLongClick->Checked = pressAndHold != 0;

  RightClickDelayTrackBar->Position = 2;
  device->setParameter("RightClickTimeout", 2000000);
  LongClickDelayLabel->Caption = "2.0";

  AreaTrackBar->Position = 3;
  device->setParameter("RightClickAreaHeight", 9);
  device->setParameter("RightClickAreaWidth", 12);
  LongClickAreaShape->SetBounds(previewLeft, previewTop, 12, 9);

  CursorStabilizerCheckBox->Checked = true;
  device->setParameter("JitterThreshold", 2);
}

// ---- Edge Compensation page -------------------------------------------------------------------------

void TDeviceSettingBase::ShowEdgeOffsets(const DWORD offsets[4], DWORD row) {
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
    bars[i].first->Position = BarPosition(values[i] / kEdgeStep);
    bars[i].second->Caption = IntToStr(static_cast<long long>(values[i]));
  }
}

void TDeviceSettingBase::EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label) {
  if (!device) return;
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
  if (device) BackToDefaultButton->Visible = true;
}

void TDeviceSettingBase::EdgePageToDefault() {
  const unsigned offset = MachineEdgeOffset();
  SetEdgeTrackBars(offset, offset, offset, offset);
  for (const char* name : kOffsetNames) device->setParameter(name, offset);
}

// ---- About page -------------------------------------------------------------------------------------

bool TDeviceSettingBase::AboutWithoutDevice() {
  if (device) return false;
  DeviceName->Caption = "Invalid Device";
  DriverVersion->Caption = "Unknown";
  FirmwareVersion->Caption = "Unknown";
  return true;
}
