// The device settings window's Calibrate, Setting and Edge Compensation pages and Back to default.
//
// Positions computed from device values use unsigned arithmetic and are clamped by their bars, so a
// value below a bar's base lands on the bar's maximum.
#include <cstdio>
#include <string>

#include "DeviceSettingForm.h"
#include "windows.h"

namespace {

const char* const kKorvantaKey = "SOFTWARE\\Korvanta";
const char* const kOffsetNames[4] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};
// The offset (index into kOffsetNames) each bar (left, right, top, bottom) stands for, by rotation / 90.
constexpr int kEdgeOffsetTable[4][4] = {{0, 1, 2, 3}, {3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0}};

constexpr unsigned kEdgeStep = 5;
constexpr unsigned kEdgeOffsetPreset = 10;
// Back to default's preview of the press-and-hold area.
constexpr int kAreaPreviewLeft = 422;
constexpr int kAreaPreviewTop = 273;

// A position computed from an unsigned value; the bar clamps it to its range.
int BarPosition(DWORD value) { return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(value); }

// A key of the system folder's Korvanta.ini, section Option, read as a decimal integer: leading blanks
// and one sign skipped, digits up to the first other character, no digits 0.
int ReadKorvantaIniInteger(const char* key, const char* fallback) {
  char folder[260] = {};
  GetSystemDirectoryA(folder, sizeof folder);
  const std::string file = std::string(folder) + "\\Korvanta.ini";
  char text[260] = {};
  GetPrivateProfileStringA("Option", key, fallback, text, sizeof text, file.c_str());
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value < 0x80000000LL) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  return static_cast<int>(std::max<long long>(-0x7FFFFFFFLL - 1, std::min<long long>(value, 0x7FFFFFFF)));
}

String SecondsText(int position) {
  return Format("%.1f", (position * 500000.0 + 1000000.0) / 1000000.0);
}

}  // namespace

// ---- Advanced panel ----------------------------------------------------------------------------------

void TDeviceSettingForm::ShowAdvancedCalibration(bool shown) {
  PlotDataCheckBox->Visible = shown;
  auto machine = std::make_unique<TRegistry>();
  machine->RootKey = HKEY_LOCAL_MACHINE;
  if (machine->OpenKeyReadOnly(kKorvantaKey) && machine->ValueExists("VisiblePlotcalibrationdata")) {
    try {
      PlotDataCheckBox->Visible = machine->ReadBool("VisiblePlotcalibrationdata");
    } catch (const ERegistryException&) {
      // A value of another type decides nothing.
    }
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

// ---- Calibrate page ---------------------------------------------------------------------------------

void TDeviceSettingForm::RefreshEepromBox() {
  if (!device) return;
  if (ReadOr("EEPROMNotSupported", 0) == 1) {
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
    cbDisableEEPROM->Checked = true;
    return;
  }
  DWORD eeprom = 0;
  if (device->getParameter("EEPROM", &eeprom)) cbDisableEEPROM->Checked = eeprom == 0;
}

void TDeviceSettingForm::CalibrateTabSheetShow(TObject*) {
  BackToDefaultButton->Visible = false;
  if (!device) {
    StandardCalibrationButton->Enabled = false;
    AdvancedCalibrationBitBtn->Enabled = false;
    return;
  }
  RefreshEepromBox();
}

void TDeviceSettingForm::AdvancedModeComboBoxChange(TObject*) {
  auto registry = std::make_unique<TRegistry>();
  registry->RootKey = HKEY_CURRENT_USER;
  if (registry->OpenKey(kKorvantaKey, true)) {
    registry->WriteInteger("AdvancedCalibrationIndex", AdvancedModeComboBox->ItemIndex);
  }
}

void TDeviceSettingForm::cbDisableEEPROMClick(TObject*) {
  if (device) device->setParameter("EEPROM", cbDisableEEPROM->Checked ? 0 : 1);
}

void TDeviceSettingForm::OffsetButtonClick(TObject*) {
  if (!device || !OffsetIniFile) return;
  for (const char* name : kOffsetNames) {
    device->setParameter(name, static_cast<DWORD>(OffsetIniFile->ReadInteger("Offset", name, 0)));
  }
}

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  cbOpMode->ItemIndex = static_cast<int>(ReadOr("OperationMode", 0));
  RefreshBeepPage();
  cbLongClick->Checked = ReadOr("LongClickMode", 0) != 0;
  RightClickDelayTrackBar->Position = BarPosition((ReadOr("RightClickTimeout", 0) - 1000000u) / 500000u);
  const DWORD areaWidth = ReadOr("RightClickAreaWidth", 0);
  AreaTrackBar->Position = BarPosition(areaWidth / 4);
  ResizeAreaPreview(BarPosition(areaWidth), static_cast<int>(3LL * BarPosition(areaWidth) / 4));
  LongClickDelayLabel->Caption = SecondsText(RightClickDelayTrackBar->Position);
  CursorStabilizerCheckBox->Checked = ReadOr("JitterThreshold", 0) != 0;
}

void TDeviceSettingForm::RefreshBeepPage() {
  if (!device) return;
  const DWORD duration = ReadOr("BeepDuration", 0);
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 1000u / 5u * 5u));
  BeepDurationTrackBar->Position = BarPosition((duration - 100000u) / 9000u);
  const DWORD frequency = ReadOr("BeepFrequency", 0);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
  BeepFreqTrackBar->Position = BarPosition(frequency / 50u);

  const DWORD mode = ReadOr("BeepMode", 0);
  switch (mode & 3u) {
    case 1: BeepRadioGroup->ItemIndex = 0; break;
    case 2: BeepRadioGroup->ItemIndex = 1; break;
    case 3: BeepRadioGroup->ItemIndex = 2; break;
    default: break;
  }
  BeepEnableCheckBox->Checked = (mode & 4u) == 0;
  const bool enabled = BeepEnableCheckBox->Checked;
  BeepRadioGroup->Enabled = enabled;
  SoundTypeLabel->Enabled = enabled;
  cbSoundType->Enabled = enabled;
  cbSoundType->ItemIndex = static_cast<int>(ReadOr("SoundType", 0));
  EnableBeepTone(cbSoundType->Enabled && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingForm::WMBeepChanged(TMessage&) { RefreshBeepPage(); }

void TDeviceSettingForm::EnableBeepTone(bool enabled) {
  for (TControl* control : std::initializer_list<TControl*>{
           BeepFrequencyHeadingLabel, BeepDurationHeadingLabel, HzLabel, msLabel, beepFreqLabel, beepDurationLabel,
           BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = enabled;
  }
}

void TDeviceSettingForm::cbOpModeChange(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));
}

void TDeviceSettingForm::WriteBeepMode() {
  DWORD mode = static_cast<DWORD>(BeepRadioGroup->ItemIndex + 1);
  if (!BeepEnableCheckBox->Checked) mode += 4;
  device->setParameter("BeepMode", mode);
}

void TDeviceSettingForm::BeepRadioGroupClick(TObject*) {
  if (device) WriteBeepMode();
}

void TDeviceSettingForm::BeepEnableCheckBoxClick(TObject*) {
  if (!device) return;
  WriteBeepMode();
  const bool checked = BeepEnableCheckBox->Checked;
  BeepRadioGroup->Enabled = checked;
  SoundTypeLabel->Enabled = checked;
  cbSoundType->Enabled = checked;
  EnableBeepTone(checked && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingForm::cbSoundTypeChange(TObject*) {
  if (!device) return;
  device->setParameter("SoundType", static_cast<DWORD>(cbSoundType->ItemIndex));
  EnableBeepTone(cbSoundType->ItemIndex == 0);
}

void TDeviceSettingForm::BeepFreqTrackBarChange(TObject*) {
  if (!device) return;
  const DWORD frequency = static_cast<DWORD>(BeepFreqTrackBar->Position) * 50u;
  device->setParameter("BeepFrequency", frequency);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
}

void TDeviceSettingForm::BeepDurationTrackBarChange(TObject*) {
  if (!device) return;
  const DWORD duration = static_cast<DWORD>(BeepDurationTrackBar->Position) * 9000u + 100000u;
  device->setParameter("BeepDuration", duration);
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 5000u * 5u));
}

void TDeviceSettingForm::cbLongClickClick(TObject*) {
  if (device) device->setParameter("LongClickMode", cbLongClick->Checked ? 1 : 0);
}

void TDeviceSettingForm::RightClickDelayTrackBarChange(TObject*) {
  if (!device) return;
  const int position = RightClickDelayTrackBar->Position;
  device->setParameter("RightClickTimeout", static_cast<DWORD>(position) * 500000u + 1000000u);
  LongClickDelayLabel->Caption = SecondsText(position);
}

void TDeviceSettingForm::AreaTrackBarChange(TObject*) {
  if (!device) return;
  const int position = AreaTrackBar->Position;
  device->setParameter("RightClickAreaHeight", static_cast<DWORD>(position) * 3u);
  device->setParameter("RightClickAreaWidth", static_cast<DWORD>(position) * 4u);
  ResizeAreaPreview(position * 4, position * 3);
}

void TDeviceSettingForm::ResizeAreaPreview(int width, int height) {
  const int left = LongClickAreaShape->Left + (LongClickAreaShape->Width - width) / 2;
  const int top = LongClickAreaShape->Top + (LongClickAreaShape->Height - height) / 2;
  LongClickAreaShape->SetBounds(left, top, width, height);
}

void TDeviceSettingForm::CursorStabilizerCheckBoxClick(TObject*) {
  if (device) device->setParameter("JitterThreshold", CursorStabilizerCheckBox->Checked ? 2 : 0);
}

// ---- Edge Compensation page --------------------------------------------------------------------------

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  for (int i = 0; i < 4; ++i) offsets[i] = ReadOr(kOffsetNames[i], kEdgeOffsetPreset);
  const DWORD rotation = ReadOr("RotateDegsCCW", 0);
  if (rotation % 90u != 0 || rotation > 270u) return;
  const int* row = kEdgeOffsetTable[rotation / 90u];
  SetEdgeTrackBars(offsets[row[0]], offsets[row[1]], offsets[row[2]], offsets[row[3]]);
}

void TDeviceSettingForm::SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom) {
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

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  if (!device || bar < 0 || bar > 3) return;
  const DWORD row = ReadOr("RotateDegsCCW", 0) / 90u;
  if (row > 3) return;
  device->setParameter(kOffsetNames[kEdgeOffsetTable[row][bar]], value);
}

void TDeviceSettingForm::EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label) {
  if (!device) return;
  const unsigned value = static_cast<unsigned>(trackBar->Position) * kEdgeStep;
  label->Caption = IntToStr(static_cast<long long>(value));
  WriteEdgeOffset(bar, value);
}

void TDeviceSettingForm::LeftTrackBarChange(TObject*) { EdgeTrackBarChanged(0, LeftTrackBar, LeftOffsetLabel); }
void TDeviceSettingForm::RightTrackBarChange(TObject*) { EdgeTrackBarChanged(1, RightTrackBar, RightOffsetLabel); }
void TDeviceSettingForm::TopTrackBarChange(TObject*) { EdgeTrackBarChanged(2, TopTrackBar, TopOffsetLabel); }
void TDeviceSettingForm::BottomTrackBarChange(TObject*) {
  EdgeTrackBarChanged(3, BottomTrackBar, BottomOffsetLabel);
}

void TDeviceSettingForm::EdgeTabSheetShow(TObject*) {
  if (device) BackToDefaultButton->Visible = true;
}

// ---- Back to default --------------------------------------------------------------------------------

void TDeviceSettingForm::BackToDefaultButtonClick(TObject*) {
  if (!device) return;
  if (PageControl1->ActivePage == SettingTabSheet) SettingPageToDefault();
  else if (PageControl1->ActivePage == EdgeTabSheet) EdgePageToDefault();
}

void TDeviceSettingForm::SettingPageToDefault() {
  // A mode outside the list counts as the first one, so the box never writes an index of no item.
  int operation = ReadKorvantaIniInteger("Operation", "0");
  if (operation < 0 || operation >= cbOpMode->Items->Count) operation = 0;
  cbOpMode->ItemIndex = operation;
  device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));

  cbSoundType->ItemIndex = 0;
  cbSoundTypeChange(cbSoundType);
  BeepEnableCheckBox->Checked = false;
  BeepRadioGroup->ItemIndex = 0;
  BeepRadioGroup->Enabled = false;
  SoundTypeLabel->Enabled = false;
  cbSoundType->Enabled = false;
  EnableBeepTone(false);
  BeepRadioGroupClick(BeepRadioGroup);

  beepDurationLabel->Caption = "100";
  beepFreqLabel->Caption = "600";
  BeepDurationTrackBar->Position = 0;
  BeepFreqTrackBar->Position = 12;
  device->setParameter("BeepDuration", 100000);
  device->setParameter("BeepFrequency", 600);

  const int pressAndHold = ReadKorvantaIniInteger("RBtnPressNHold", "1");
  device->setParameter("LongClickMode", static_cast<DWORD>(pressAndHold));
  cbLongClick->Checked = pressAndHold != 0;

  RightClickDelayTrackBar->Position = 2;
  device->setParameter("RightClickTimeout", 2000000);
  LongClickDelayLabel->Caption = "2.0";

  AreaTrackBar->Position = 3;
  device->setParameter("RightClickAreaHeight", 9);
  device->setParameter("RightClickAreaWidth", 12);
  LongClickAreaShape->SetBounds(kAreaPreviewLeft, kAreaPreviewTop, 12, 9);

  CursorStabilizerCheckBox->Checked = true;
  device->setParameter("JitterThreshold", 2);
}

void TDeviceSettingForm::EdgePageToDefault() {
  unsigned offset = kEdgeOffsetPreset;
  auto machine = std::make_unique<TRegistry>();
  machine->RootKey = HKEY_LOCAL_MACHINE;
  if (machine->OpenKeyReadOnly(kKorvantaKey) && machine->ValueExists("Offset")) {
    try {
      offset = static_cast<unsigned>(machine->ReadInteger("Offset"));
    } catch (const ERegistryException&) {
      // A value of another type counts as absent.
    }
  }
  SetEdgeTrackBars(offset, offset, offset, offset);
  for (const char* name : kOffsetNames) device->setParameter(name, offset);
}
