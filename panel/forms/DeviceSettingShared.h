// What the device settings windows of both editions do alike: the Setting page's beep, press-and-hold
// and stabilizer controls, the Edge page's bars, the EEPROM box, the hidden Set Offset button, the
// advanced combo box, the firmware parameters sent at construction and the firmware version texts.
//
// The two editions' windows are different classes of the same name that never meet in one program, so
// the control handling is written once as templates over the window: each window's handlers call them
// with itself, and they reach its controls and its device by the names both windows carry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "DeviceAccess.h"
#include "FormPlacing.h"
#include "vcl.h"

namespace kvsettings {

inline const char* const kKorvantaKey = "SOFTWARE\\Korvanta";
inline const char* const kOffsetNames[4] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};
// The offset (index into kOffsetNames) each bar (left, right, top, bottom) stands for, by row: the
// screen turned 0, 90, 180 or 270 degrees.
inline constexpr int kEdgeOffsetTable[4][4] = {{0, 1, 2, 3}, {3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0}};
inline constexpr unsigned kEdgeStep = 5;
inline constexpr unsigned kEdgeOffsetPreset = 10;

// A 32-bit read of the device; the preset when there is no device or the read fails.
DWORD ReadOr(KorvantaDevice* device, const char* name, DWORD preset);
// A position computed from an unsigned value; the bar clamps it to its range.
int BarPosition(DWORD value);
// The press-and-hold delay of a bar position in seconds, "%.1f".
String SecondsText(int position);
// HKLM SOFTWARE\Korvanta's Offset, 10 when absent or not an integer.
unsigned MachineEdgeOffset();
// The advanced combo's list without the point counts at or below the standard calibration's.
void TrimAdvancedModes(TComboBox* combo, int defaultCalibrationMode);
// HKCU AdvancedCalibrationIndex (key created when missing) = the combo's item index.
void StoreAdvancedIndex(TComboBox* combo);
// HKCU AdvancedCalibrationIndex as the combo's item index, when it is stored.
void ApplyAdvancedIndex(TComboBox* combo);
// The firmware parameters of FirmwarePara.ini (when its switch is on) for this product number.
void SendFirmwareParameters(KorvantaDevice* device, TIniFile* iniFile, DWORD productNumber);
// The firmware version of product classes 5, 6 and 9 (class 6 also fills and shows the configuration
// line). False for other classes, which leave the labels alone.
bool FirmwareVersionOfClass(KorvantaDevice* device, DWORD productNumber, DWORD developmentNumber,
                            String& version, TLabel* configHeading, TLabel* config);

// ---- Controls -----------------------------------------------------------------------------------------

// A track bar 30 high with its range 0 to max and its position.
TTrackBar* PlaceTrackBar(TComponent* form, TWinControl* parent, const char* name, int left, int top, int width,
                         int max, int position);
void AddItems(TStrings* items, std::initializer_list<const char*> texts);
// A name for a new settings window that no other component of the owner carries ("DeviceSettingForm",
// "DeviceSettingForm_1", ...), as the platform names a second instance of a form.
String UniqueFormName(TComponent* owner);

// The Edge page's heading and its four rows (heading, bar 0-6 at 2, value label "10"), 56 apart from
// top 52; each row's heading at left, its bar from barLeft barWidth wide, its value at valueLeft.
template <class Form>
void CreateEdgeControls(Form& f, int left, int headingWidth, int barLeft, int barWidth, int valueLeft) {
  TTabSheet* page = f.EdgeTabSheet;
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
      {"Left", "LeftHeadingLabel", "LeftTrackBar", "LeftOffsetLabel", &f.LeftHeadingLabel, &f.LeftTrackBar,
       &f.LeftOffsetLabel},
      {"Right", "RightHeadingLabel", "RightTrackBar", "RightOffsetLabel", &f.RightHeadingLabel, &f.RightTrackBar,
       &f.RightOffsetLabel},
      {"Top", "TopHeadingLabel", "TopTrackBar", "TopOffsetLabel", &f.TopHeadingLabel, &f.TopTrackBar,
       &f.TopOffsetLabel},
      {"Bottom", "BottomHeadingLabel", "BottomTrackBar", "BottomOffsetLabel", &f.BottomHeadingLabel,
       &f.BottomTrackBar, &f.BottomOffsetLabel},
  };
  f.EdgeHeadingLabel = Place<TLabel>(&f, page, "EdgeHeadingLabel", "Offset of each edge of the touch area", left,
                                     16, 300, 13);
  int top = 52;
  for (const Row& row : rows) {
    *row.headingLabel = Place<TLabel>(&f, page, row.headingName, row.heading, left, top + 8, headingWidth, 13);
    *row.bar = PlaceTrackBar(&f, page, row.barName, barLeft, top, barWidth, 6, 2);
    *row.valueLabel = Place<TLabel>(&f, page, row.labelName, "10", valueLeft, top + 8, 40, 13);
    top += 56;
  }
}

// The About page's logo and labels; the values from valueLeft, lines width wide.
template <class Form>
void CreateAboutControls(Form& f, int headingWidth, int valueLeft, int width) {
  TTabSheet* page = f.AboutTabSheet;
  const int valueWidth = 16 + width - valueLeft;
  f.KVLogoImage = Place<TImage>(&f, page, "KVLogoImage", nullptr, 16, 16, 120, 60);
  f.DeviceName = Place<TLabel>(&f, page, "DeviceName", "DeviceName", 16, 100, width, 13);
  f.DriverVersionHeadingLabel =
      Place<TLabel>(&f, page, "DriverVersionHeadingLabel", "Driver Version:", 16, 132, headingWidth, 13);
  f.DriverVersion = Place<TLabel>(&f, page, "DriverVersion", "DriverVersion", valueLeft, 132, valueWidth, 13);
  f.FirmwareVersionHeadingLabel =
      Place<TLabel>(&f, page, "FirmwareVersionHeadingLabel", "Firmware Version:", 16, 156, headingWidth, 13);
  f.FirmwareVersion = Place<TLabel>(&f, page, "FirmwareVersion", "FirmwareVersion", valueLeft, 156, valueWidth, 13);
  f.Label3 = Place<TLabel>(&f, page, "Label3", "Firmware Config Data", 16, 180, headingWidth, 13);
  f.FirmwareConfig = Place<TLabel>(&f, page, "FirmwareConfig", "FirmwareConfig", valueLeft, 180, valueWidth, 13);
  f.Label3->Visible = false;
  f.FirmwareConfig->Visible = false;
}

// The About page without a device; false when there is one.
template <class Form>
bool AboutWithoutDevice(Form& f) {
  if (f.device) return false;
  f.DeviceName->Caption = "Invalid Device";
  f.DriverVersion->Caption = "Unknown";
  f.FirmwareVersion->Caption = "Unknown";
  return true;
}

// ---- Calibrate page ---------------------------------------------------------------------------------

// The EEPROM box as a Calibrate page show sets it.
template <class Form>
void RefreshEepromBox(Form& f) {
  if (!f.device) return;
  if (ReadOr(f.device, "EEPROMNotSupported", 0) == 1) {
    f.cbDisableEEPROM->Visible = false;
    f.cbDisableEEPROM->Enabled = false;
    f.cbDisableEEPROM->Checked = true;
    return;
  }
  DWORD eeprom = 0;
  if (f.device->getParameter("EEPROM", &eeprom)) f.cbDisableEEPROM->Checked = eeprom == 0;
}

template <class Form>
void CalibratePageShown(Form& f) {
  f.BackToDefaultButton->Visible = false;
  if (!f.device) {
    f.StandardCalibrationButton->Enabled = false;
    f.AdvancedCalibrationBitBtn->Enabled = false;
    return;
  }
  RefreshEepromBox(f);
}

template <class Form>
void EepromBoxClicked(Form& f) {
  if (f.device) f.device->setParameter("EEPROM", f.cbDisableEEPROM->Checked ? 0 : 1);
}

// Set Offset: the four offsets of Offset.ini's section Offset (default 0), unpaired.
template <class Form>
void WriteIniOffsets(Form& f, TIniFile* iniFile) {
  if (!f.device || !iniFile) return;
  for (const char* name : kOffsetNames) {
    f.device->setParameter(name, static_cast<DWORD>(iniFile->ReadInteger("Offset", name, 0)));
  }
}

// ---- Setting page -----------------------------------------------------------------------------------

template <class Form>
void EnableBeepTone(Form& f, bool enabled) {
  for (TControl* control : std::initializer_list<TControl*>{
           f.BeepFrequencyHeadingLabel, f.BeepDurationHeadingLabel, f.HzLabel, f.msLabel, f.beepFreqLabel,
           f.beepDurationLabel, f.BeepFreqTrackBar, f.BeepDurationTrackBar}) {
    control->Enabled = enabled;
  }
}

template <class Form>
void EnableBeepControls(Form& f, bool enabled) {
  f.BeepRadioGroup->Enabled = enabled;
  f.SoundTypeLabel->Enabled = enabled;
  f.cbSoundType->Enabled = enabled;
}

template <class Form>
void RefreshBeepPage(Form& f) {
  if (!f.device) return;
  const DWORD duration = ReadOr(f.device, "BeepDuration", 0);
  f.beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 1000u / 5u * 5u));
  f.BeepDurationTrackBar->Position = BarPosition((duration - 100000u) / 9000u);
  const DWORD frequency = ReadOr(f.device, "BeepFrequency", 0);
  f.beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
  f.BeepFreqTrackBar->Position = BarPosition(frequency / 50u);

  const DWORD mode = ReadOr(f.device, "BeepMode", 0);
  switch (mode & 3u) {
    case 1: f.BeepRadioGroup->ItemIndex = 0; break;
    case 2: f.BeepRadioGroup->ItemIndex = 1; break;
    case 3: f.BeepRadioGroup->ItemIndex = 2; break;
    default: break;
  }
  f.BeepEnableCheckBox->Checked = (mode & 4u) == 0;
  EnableBeepControls(f, f.BeepEnableCheckBox->Checked);
  f.cbSoundType->ItemIndex = static_cast<int>(ReadOr(f.device, "SoundType", 0));
  EnableBeepTone(f, f.cbSoundType->Enabled && f.cbSoundType->ItemIndex == 0);
}

// The area preview w wide and h high around its old centre.
template <class Form>
void ResizeAreaPreview(Form& f, int width, int height) {
  TShape* shape = f.LongClickAreaShape;
  const int left = shape->Left + (shape->Width - width) / 2;
  const int top = shape->Top + (shape->Height - height) / 2;
  shape->SetBounds(left, top, width, height);
}

// The Setting page's show after its operation-mode control has been set.
template <class Form>
void SettingPageShown(Form& f) {
  RefreshBeepPage(f);
  f.cbLongClick->Checked = ReadOr(f.device, "LongClickMode", 0) != 0;
  f.RightClickDelayTrackBar->Position =
      BarPosition((ReadOr(f.device, "RightClickTimeout", 0) - 1000000u) / 500000u);
  const DWORD areaWidth = ReadOr(f.device, "RightClickAreaWidth", 0);
  f.AreaTrackBar->Position = BarPosition(areaWidth / 4);
  ResizeAreaPreview(f, BarPosition(areaWidth), static_cast<int>(3LL * BarPosition(areaWidth) / 4));
  f.LongClickDelayLabel->Caption = SecondsText(f.RightClickDelayTrackBar->Position);
  f.CursorStabilizerCheckBox->Checked = ReadOr(f.device, "JitterThreshold", 0) != 0;
}

template <class Form>
void WriteBeepMode(Form& f) {
  DWORD mode = static_cast<DWORD>(f.BeepRadioGroup->ItemIndex + 1);
  if (!f.BeepEnableCheckBox->Checked) mode += 4;
  f.device->setParameter("BeepMode", mode);
}

template <class Form>
void BeepRadioGroupClicked(Form& f) {
  if (f.device) WriteBeepMode(f);
}

template <class Form>
void BeepEnableCheckBoxClicked(Form& f) {
  if (!f.device) return;
  WriteBeepMode(f);
  const bool checked = f.BeepEnableCheckBox->Checked;
  EnableBeepControls(f, checked);
  EnableBeepTone(f, checked && f.cbSoundType->ItemIndex == 0);
}

template <class Form>
void SoundTypeChanged(Form& f) {
  if (!f.device) return;
  f.device->setParameter("SoundType", static_cast<DWORD>(f.cbSoundType->ItemIndex));
  EnableBeepTone(f, f.cbSoundType->ItemIndex == 0);
}

template <class Form>
void BeepFreqTrackBarChanged(Form& f) {
  if (!f.device) return;
  const DWORD frequency = static_cast<DWORD>(f.BeepFreqTrackBar->Position) * 50u;
  f.device->setParameter("BeepFrequency", frequency);
  f.beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
}

template <class Form>
void BeepDurationTrackBarChanged(Form& f) {
  if (!f.device) return;
  const DWORD duration = static_cast<DWORD>(f.BeepDurationTrackBar->Position) * 9000u + 100000u;
  f.device->setParameter("BeepDuration", duration);
  f.beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 5000u * 5u));
}

template <class Form>
void LongClickClicked(Form& f) {
  if (f.device) f.device->setParameter("LongClickMode", f.cbLongClick->Checked ? 1 : 0);
}

template <class Form>
void RightClickDelayTrackBarChanged(Form& f) {
  if (!f.device) return;
  const int position = f.RightClickDelayTrackBar->Position;
  f.device->setParameter("RightClickTimeout", static_cast<DWORD>(position) * 500000u + 1000000u);
  f.LongClickDelayLabel->Caption = SecondsText(position);
}

template <class Form>
void AreaTrackBarChanged(Form& f) {
  if (!f.device) return;
  const int position = f.AreaTrackBar->Position;
  f.device->setParameter("RightClickAreaHeight", static_cast<DWORD>(position) * 3u);
  f.device->setParameter("RightClickAreaWidth", static_cast<DWORD>(position) * 4u);
  ResizeAreaPreview(f, position * 4, position * 3);
}

template <class Form>
void CursorStabilizerClicked(Form& f) {
  if (f.device) f.device->setParameter("JitterThreshold", f.CursorStabilizerCheckBox->Checked ? 2 : 0);
}

// Back to default of the Setting page after the operation mode: the beep switched off on the buzzer,
// press and hold as given, delay 2 s, area 12 x 9 with its preview at (previewLeft, previewTop), the
// stabilizer on.
template <class Form>
void SettingPageRestToDefault(Form& f, int pressAndHold, int previewLeft, int previewTop) {
  f.cbSoundType->ItemIndex = 0;
  SoundTypeChanged(f);
  f.BeepEnableCheckBox->Checked = false;
  f.BeepRadioGroup->ItemIndex = 0;
  EnableBeepControls(f, false);
  EnableBeepTone(f, false);
  BeepRadioGroupClicked(f);

  f.beepDurationLabel->Caption = "100";
  f.beepFreqLabel->Caption = "600";
  f.BeepDurationTrackBar->Position = 0;
  f.BeepFreqTrackBar->Position = 12;
  f.device->setParameter("BeepDuration", 100000);
  f.device->setParameter("BeepFrequency", 600);

  f.device->setParameter("LongClickMode", static_cast<DWORD>(pressAndHold));
  f.cbLongClick->Checked = pressAndHold != 0;

  f.RightClickDelayTrackBar->Position = 2;
  f.device->setParameter("RightClickTimeout", 2000000);
  f.LongClickDelayLabel->Caption = "2.0";

  f.AreaTrackBar->Position = 3;
  f.device->setParameter("RightClickAreaHeight", 9);
  f.device->setParameter("RightClickAreaWidth", 12);
  f.LongClickAreaShape->SetBounds(previewLeft, previewTop, 12, 9);

  f.CursorStabilizerCheckBox->Checked = true;
  f.device->setParameter("JitterThreshold", 2);
}

// ---- Edge Compensation page -------------------------------------------------------------------------

// The four offsets shown in the pairing of a row (0 to 3) of kEdgeOffsetTable.
template <class Form>
void ShowEdgeOffsets(Form& f, const DWORD offsets[4], DWORD row) {
  const int* pairing = kEdgeOffsetTable[row];
  f.SetEdgeTrackBars(offsets[pairing[0]], offsets[pairing[1]], offsets[pairing[2]], offsets[pairing[3]]);
}

// The device's four offsets, 10 each when a read fails.
inline void ReadEdgeOffsets(KorvantaDevice* device, DWORD offsets[4]) {
  for (int i = 0; i < 4; ++i) offsets[i] = ReadOr(device, kOffsetNames[i], kEdgeOffsetPreset);
}

template <class Form>
void SetEdgeTrackBars(Form& f, unsigned left, unsigned right, unsigned top, unsigned bottom) {
  const std::pair<TTrackBar*, TLabel*> bars[4] = {{f.LeftTrackBar, f.LeftOffsetLabel},
                                                  {f.RightTrackBar, f.RightOffsetLabel},
                                                  {f.TopTrackBar, f.TopOffsetLabel},
                                                  {f.BottomTrackBar, f.BottomOffsetLabel}};
  const unsigned values[4] = {left, right, top, bottom};
  for (int i = 0; i < 4; ++i) {
    bars[i].first->Position = BarPosition(values[i] / kEdgeStep);
    bars[i].second->Caption = IntToStr(static_cast<long long>(values[i]));
  }
}

// One bar (0 left, 1 right, 2 top, 3 bottom) written through a row of kEdgeOffsetTable; a row above 3
// writes nothing.
inline void WriteEdgeOffsetInRow(KorvantaDevice* device, DWORD row, int bar, unsigned value) {
  if (!device || bar < 0 || bar > 3 || row > 3) return;
  device->setParameter(kOffsetNames[kEdgeOffsetTable[row][bar]], value);
}

// One Edge bar moved: value = position x 5, shown, written.
template <class Form>
void EdgeTrackBarChanged(Form& f, int bar, TTrackBar* trackBar, TLabel* label) {
  if (!f.device) return;
  const unsigned value = static_cast<unsigned>(trackBar->Position) * kEdgeStep;
  label->Caption = IntToStr(static_cast<long long>(value));
  f.WriteEdgeOffset(bar, value);
}

template <class Form>
void EdgePageShown(Form& f) {
  if (f.device) f.BackToDefaultButton->Visible = true;
}

// Back to default of the Edge page: HKLM's Offset on all four bars and offsets.
template <class Form>
void EdgePageToDefault(Form& f) {
  const unsigned offset = MachineEdgeOffset();
  f.SetEdgeTrackBars(offset, offset, offset, offset);
  for (const char* name : kOffsetNames) f.device->setParameter(name, offset);
}

// Enables a button again however the run that disabled it ends.
class ButtonDisabled {
 public:
  explicit ButtonDisabled(TControl* button) : button_(button) { button_->Enabled = false; }
  ~ButtonDisabled() { button_->Enabled = true; }
  ButtonDisabled(const ButtonDisabled&) = delete;
  ButtonDisabled& operator=(const ButtonDisabled&) = delete;

 private:
  TControl* button_;
};

// The modes a calibration run switches on a device (OperationMode 2, LongClickMode 0, DeviceDet 0),
// kept as read and given back when the object goes, however the run ends: DeviceDet 1 when it was
// nonzero, then OperationMode and LongClickMode; a value whose read failed is not written back.
class CalibrationModes {
 public:
  explicit CalibrationModes(KorvantaDevice* device);
  ~CalibrationModes();
  CalibrationModes(const CalibrationModes&) = delete;
  CalibrationModes& operator=(const CalibrationModes&) = delete;

 private:
  KorvantaDevice* device_;
  DWORD operationMode_ = 0, longClickMode_ = 0, deviceDet_ = 0;
  bool operationModeRead_ = false, longClickModeRead_ = false, deviceDetRead_ = false;
};

// The calibration mode of a run: DefaultCalibrationMode in a standard run, the advanced combo's text
// in an advanced one. False for a text that is no integer or a mode that is no calibration mode.
bool RunCalibrationMode(bool advanced, TComboBox* advancedCombo, int defaultMode, int& mode);

}  // namespace kvsettings
