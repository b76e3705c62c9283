// The device settings windows' Setting page as both editions have it: the beep, press-and-hold, area and
// stabilizer controls read from the device at a page show and written at once when the user changes them.
#include <initializer_list>

#include "SettingFormBase.h"
#include "SettingFormShared.h"

using namespace kvsettings;

void TDeviceSettingBase::EnableBeepTone(bool enabled) {
  for (TControl* control : std::initializer_list<TControl*>{BeepFrequencyHeadingLabel, BeepDurationHeadingLabel,
                                                            HzLabel, msLabel, beepFreqLabel, beepDurationLabel,
                                                            BeepFreqTrackBar, BeepDurationTrackBar}) {
    control->Enabled = enabled;
  }
}

// BeepEnableCheckBox itself stays enabled, so the user can switch the beep back on.
void TDeviceSettingBase::EnableBeepControls(bool enabled) {
  BeepRadioGroup->Enabled = enabled;
  SoundTypeLabel->Enabled = enabled;
  cbSoundType->Enabled = enabled;
}

// Without a device nothing changes. The duration label shows duration / 1000 rounded down to a
// multiple of 5, and the bar counts 9000-unit steps above 100000: 127000 gives the label 125 and
// position 3. The frequency bar counts 50 Hz steps, so 600 gives position 12.
void TDeviceSettingBase::RefreshBeepPage() {
  if (!device) return;
  const DWORD duration = ReadOr(device, "BeepDuration", 0);
  beepDurationLabel->Caption = IntToStr(static_cast<long long>(duration / 1000u / 5u * 5u));
  BeepDurationTrackBar->Position = BarPosition((duration - 100000u) / 9000u);
  const DWORD frequency = ReadOr(device, "BeepFrequency", 0);
  beepFreqLabel->Caption = IntToStr(static_cast<long long>(frequency));
  BeepFreqTrackBar->Position = BarPosition(frequency / 50u);

  const DWORD mode = ReadOr(device, "BeepMode", 0);
  // Bits 0 and 1 hold the sound choice 1 to 3 (items 0 to 2; 0 keeps the current item), and bit 2
  // switches the beep off: mode 6 selects item 1 with the box unchecked.
  switch (mode & 3u) {
    case 1: BeepRadioGroup->ItemIndex = 0; break;
    case 2: BeepRadioGroup->ItemIndex = 1; break;
    case 3: BeepRadioGroup->ItemIndex = 2; break;
    default: break;
  }
  BeepEnableCheckBox->Checked = (mode & 4u) == 0;
  EnableBeepControls(BeepEnableCheckBox->Checked);
  cbSoundType->ItemIndex = static_cast<int>(ReadOr(device, "SoundType", 0));
  // The tone controls need the beep on, which means the sound combo is enabled, and sound type 0.
  EnableBeepTone(cbSoundType->Enabled && cbSoundType->ItemIndex == 0);
}

void TDeviceSettingBase::WMBeepChanged(TMessage&) { RefreshBeepPage(); }

void TDeviceSettingBase::ResizeAreaPreview(int width, int height) {
  TShape* shape = LongClickAreaShape;
  // The preview keeps its centre: a 12 x 9 shape at (100, 50) resized to 16 x 12 moves to (98,
  // 49), because (9 - 12) / 2 truncates to -1.
  const int left = shape->Left + (shape->Width - width) / 2;
  const int top = shape->Top + (shape->Height - height) / 2;
  shape->SetBounds(left, top, width, height);
}

void TDeviceSettingBase::SettingPageShown() {
  RefreshBeepPage();
  cbLongClick->Checked = ReadOr(device, "LongClickMode", 0) != 0;
  // This is the inverse of RightClickDelayTrackBarChange: 2000000 gives position 2.
  RightClickDelayTrackBar->Position = BarPosition((ReadOr(device, "RightClickTimeout", 0) - 1000000u) / 500000u);
  const DWORD areaWidth = ReadOr(device, "RightClickAreaWidth", 0);
  // The bar counts width / 4, and the preview is width wide and three quarters as high: width 12
  // gives position 3 and a 12 x 9 preview.
  AreaTrackBar->Position = BarPosition(areaWidth / 4);
  ResizeAreaPreview(BarPosition(areaWidth), static_cast<int>(3LL * BarPosition(areaWidth) / 4));
  LongClickDelayLabel->Caption = SecondsText(RightClickDelayTrackBar->Position);
  CursorStabilizerCheckBox->Checked = ReadOr(device, "JitterThreshold", 0) != 0;
}

// This needs a device. It is the inverse of the decoding in RefreshBeepPage: item 2 with the beep
// off gives 3 + 4 = 7.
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
  // Only the sound type decides here, not the beep box; SettingPageRestToDefault disables the tone
  // controls again after calling this.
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
  // Position 0 writes 100000 and shows 100; position 3 writes 127000 and shows 125, the same
  // rounding RefreshBeepPage uses.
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
  // The delay moves in half-second steps from 1 s, in the millionths SecondsText divides by:
  // position 2 writes 2000000 and shows 2.0.
  device->setParameter("RightClickTimeout", static_cast<DWORD>(position) * 500000u + 1000000u);
  LongClickDelayLabel->Caption = SecondsText(position);
}

void TDeviceSettingBase::AreaTrackBarChange(TObject*) {
  if (!device) return;
  const int position = AreaTrackBar->Position;
  // Height and width keep a 4:3 ratio, and the preview follows them: position 3 writes 9 and 12
  // and draws a 12 x 9 shape.
  device->setParameter("RightClickAreaHeight", static_cast<DWORD>(position) * 3u);
  device->setParameter("RightClickAreaWidth", static_cast<DWORD>(position) * 4u);
  ResizeAreaPreview(position * 4, position * 3);
}

void TDeviceSettingBase::CursorStabilizerCheckBoxClick(TObject*) {
  if (device) device->setParameter("JitterThreshold", CursorStabilizerCheckBox->Checked ? 2 : 0);
}

// This needs a device. The sound type goes first because cbSoundTypeChange writes it and enables
// the tone controls; the steps after it disable those again along with the beep, and
// BeepRadioGroupClick then writes BeepMode 1 + 4 = 5.
void TDeviceSettingBase::SettingPageRestToDefault(int pressAndHold, int previewLeft, int previewTop) {
  cbSoundType->ItemIndex = 0;
  cbSoundTypeChange(nullptr);
  BeepEnableCheckBox->Checked = false;
  BeepRadioGroup->ItemIndex = 0;
  EnableBeepControls(false);
  EnableBeepTone(false);
  BeepRadioGroupClick(nullptr);

  // Labels, bars and writes agree: 100000 shows 100 at position 0, and 600 sits at 600 / 50 = 12.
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
  // The preview is placed at the caller's point instead of being resized around its centre.
  LongClickAreaShape->SetBounds(previewLeft, previewTop, 12, 9);

  CursorStabilizerCheckBox->Checked = true;
  device->setParameter("JitterThreshold", 2);
}
