// The tablet device settings window's Calibrate, Setting and Edge Compensation pages and Back to
// default. The Edge page pairs its bars with the device's offsets by the display orientation, read
// from the current display settings at every use.
#include "DeviceSettingShared.h"
#include "TabletSettingForm.h"
#include "windows.h"

using namespace kvsettings;

namespace {

// Back to default's preview of the press-and-hold area: w x h centred in the 40 x 30 box at 342, 273.
constexpr int kAreaBoxLeft = 342;
constexpr int kAreaBoxTop = 273;
constexpr int kAreaBoxWidth = 40;
constexpr int kAreaBoxHeight = 30;

}  // namespace

DWORD DisplayOrientation() {
  DEVMODEA settings{};
  settings.dmSize = sizeof settings;
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &settings)) return 0;
  if ((settings.dmFields & DM_DISPLAYORIENTATION) == 0) return 0;
  return settings.dmDisplayOrientation;
}

// ---- Advanced panel ----------------------------------------------------------------------------------

void TDeviceSettingForm::ShowAdvancedCalibration(bool shown) {
  for (TControl* control : std::initializer_list<TControl*>{AdvancedCalibrationBevel, AdvancedModeHeadingLabel,
                                                            AdvancedModeComboBox, PlotDataCheckBox,
                                                            AdvancedCalibrationBitBtn}) {
    control->Visible = shown;
  }
  StandardCalibrationBevel->Left = shown ? 38 : 124;
  StandardCalibrationButton->Left = shown ? 46 : 134;
}

// ---- Calibrate page ---------------------------------------------------------------------------------

void TDeviceSettingForm::CalibrateTabSheetShow(TObject*) { CalibratePageShown(*this); }
void TDeviceSettingForm::AdvancedModeComboBoxChange(TObject*) { StoreAdvancedIndex(AdvancedModeComboBox); }
void TDeviceSettingForm::cbDisableEEPROMClick(TObject*) { EepromBoxClicked(*this); }
void TDeviceSettingForm::Button1Click(TObject*) { WriteIniOffsets(*this, OffsetIniFile.get()); }

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  OpModeRadioGroup->ItemIndex = static_cast<int>(ReadOr(device, "OperationMode", 0));
  SettingPageShown(*this);
}

void TDeviceSettingForm::OpModeRadioGroupClick(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(OpModeRadioGroup->ItemIndex));
}

void TDeviceSettingForm::RefreshBeepPage() { kvsettings::RefreshBeepPage(*this); }
void TDeviceSettingForm::WMBeepChanged(TMessage&) { RefreshBeepPage(); }
void TDeviceSettingForm::EnableBeepTone(bool enabled) { kvsettings::EnableBeepTone(*this, enabled); }
void TDeviceSettingForm::BeepRadioGroupClick(TObject*) { BeepRadioGroupClicked(*this); }
void TDeviceSettingForm::BeepEnableCheckBoxClick(TObject*) { BeepEnableCheckBoxClicked(*this); }
void TDeviceSettingForm::cbSoundTypeChange(TObject*) { SoundTypeChanged(*this); }
void TDeviceSettingForm::BeepFreqTrackBarChange(TObject*) { BeepFreqTrackBarChanged(*this); }
void TDeviceSettingForm::BeepDurationTrackBarChange(TObject*) { BeepDurationTrackBarChanged(*this); }
void TDeviceSettingForm::cbLongClickClick(TObject*) { LongClickClicked(*this); }
void TDeviceSettingForm::RightClickDelayTrackBarChange(TObject*) { RightClickDelayTrackBarChanged(*this); }
void TDeviceSettingForm::AreaTrackBarChange(TObject*) { AreaTrackBarChanged(*this); }
void TDeviceSettingForm::CursorStabilizerCheckBoxClick(TObject*) { CursorStabilizerClicked(*this); }

// ---- Edge Compensation page --------------------------------------------------------------------------

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  ReadEdgeOffsets(device, offsets);
  const DWORD orientation = DisplayOrientation();
  if (orientation > 3) return;
  ShowEdgeOffsets(*this, offsets, orientation);
}

void TDeviceSettingForm::SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom) {
  kvsettings::SetEdgeTrackBars(*this, left, right, top, bottom);
}

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  WriteEdgeOffsetInRow(device, DisplayOrientation(), bar, value);
}

void TDeviceSettingForm::LeftTrackBarChange(TObject*) {
  EdgeTrackBarChanged(*this, 0, LeftTrackBar, LeftOffsetLabel);
}
void TDeviceSettingForm::RightTrackBarChange(TObject*) {
  EdgeTrackBarChanged(*this, 1, RightTrackBar, RightOffsetLabel);
}
void TDeviceSettingForm::TopTrackBarChange(TObject*) { EdgeTrackBarChanged(*this, 2, TopTrackBar, TopOffsetLabel); }
void TDeviceSettingForm::BottomTrackBarChange(TObject*) {
  EdgeTrackBarChanged(*this, 3, BottomTrackBar, BottomOffsetLabel);
}

void TDeviceSettingForm::EdgeTabSheetShow(TObject*) { EdgePageShown(*this); }

// ---- Back to default --------------------------------------------------------------------------------

void TDeviceSettingForm::BackToDefaultButtonClick(TObject*) {
  if (!device) return;
  if (PageControl1->ActivePage == SettingTabSheet) {
    OpModeRadioGroup->ItemIndex = 0;
    device->setParameter("OperationMode", 0);
    constexpr int kWidth = 12, kHeight = 9;
    SettingPageRestToDefault(*this, 1, kAreaBoxLeft + (kAreaBoxWidth - kWidth) / 2,
                             kAreaBoxTop + (kAreaBoxHeight - kHeight) / 2);
  } else if (PageControl1->ActivePage == EdgeTabSheet) {
    EdgePageToDefault(*this);
  }
}
