// The tablet device settings window's Setting page as far as it is this edition's own: the operation
// mode's radio group and Back to default.
#include "SettingForm.h"
#include "SettingFormShared.h"

using namespace kvsettings;

namespace {

// Back to default's preview of the press-and-hold area: w x h centred in the 40 x 30 box at 342, 273.
constexpr int kAreaBoxLeft = 342;
constexpr int kAreaBoxTop = 273;
constexpr int kAreaBoxWidth = 40;
constexpr int kAreaBoxHeight = 30;

}  // namespace

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  OpModeRadioGroup->ItemIndex = static_cast<int>(ReadOr(device, "OperationMode", 0));
  SettingPageShown();
}

void TDeviceSettingForm::OpModeRadioGroupClick(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(OpModeRadioGroup->ItemIndex));
}

void TDeviceSettingForm::SettingPageToDefault() {
  OpModeRadioGroup->ItemIndex = 0;
  device->setParameter("OperationMode", 0);
  constexpr int kWidth = 12, kHeight = 9;
  SettingPageRestToDefault(1, kAreaBoxLeft + (kAreaBoxWidth - kWidth) / 2,
                           kAreaBoxTop + (kAreaBoxHeight - kHeight) / 2);
}
