// The tablet device settings window's Calibrate, Setting and Edge Compensation pages and Back to
// default, as far as they are this edition's own. The Edge page pairs its bars with the device's offsets
// by the display orientation, read from the current display settings at every use.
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

void TDeviceSettingForm::Button1Click(TObject*) { WriteIniOffsets(); }

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  OpModeRadioGroup->ItemIndex = static_cast<int>(ReadOr(device, "OperationMode", 0));
  SettingPageShown();
}

void TDeviceSettingForm::OpModeRadioGroupClick(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(OpModeRadioGroup->ItemIndex));
}

// ---- Edge Compensation page --------------------------------------------------------------------------

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  ReadEdgeOffsets(device, offsets);
  const DWORD orientation = DisplayOrientation();
  if (orientation > 3) return;
  ShowEdgeOffsets(offsets, orientation);
}

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  WriteEdgeOffsetInRow(device, DisplayOrientation(), bar, value);
}

// ---- Back to default --------------------------------------------------------------------------------

void TDeviceSettingForm::BackToDefaultButtonClick(TObject*) {
  if (!device) return;
  if (PageControl1->ActivePage == SettingTabSheet) {
    OpModeRadioGroup->ItemIndex = 0;
    device->setParameter("OperationMode", 0);
    constexpr int kWidth = 12, kHeight = 9;
    SettingPageRestToDefault(1, kAreaBoxLeft + (kAreaBoxWidth - kWidth) / 2,
                             kAreaBoxTop + (kAreaBoxHeight - kHeight) / 2);
  } else if (PageControl1->ActivePage == EdgeTabSheet) {
    EdgePageToDefault();
  }
}
