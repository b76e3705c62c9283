// The save question: a borderless, topmost white box with one line of text and two buttons large
// enough for a finger.
#include "CaliMsgBox.h"

#include "DialogLayout.h"

std::uint8_t CalibSaveAnswer = 0;

namespace {

using F = TCalibMsgForm;

// The text keeps its design size over its caption and font, as do the buttons.
constexpr TComponentDesign kDesign[] = {
    {Field<&F::Label1>, "Label1", "TLabel", nullptr, 8, 16, 353, 25, "Do you want to save calibration data?",
     kDialogTextFont, true, true},
    {Field<&F::YesBn>, "YesBn", "TButton", nullptr, 8, 92, 210, 160, "&Yes", kDialogButtonFont, true, true},
    {Field<&F::NoBn>, "NoBn", "TButton", nullptr, 240, 92, 210, 160, "&No", kDialogButtonFont, true, true},
};

}  // namespace

TCalibMsgForm::TCalibMsgForm(TComponent* Owner) : TForm(Owner) {
  Name = "CalibMsgForm";
  SetUpFingerDialog(this, "MessageBox");
  CreateDesigned(this, kDesign);
  Label1->Alignment = taCenter;
  YesBn->OnClick = TNotifyEvent(this, &TCalibMsgForm::YesBnClick);
  NoBn->OnClick = TNotifyEvent(this, &TCalibMsgForm::NoBnClick);

  CalibSaveAnswer = 0;
}

void TCalibMsgForm::YesBnClick(TObject*) {
  CalibSaveAnswer = 1;
  Close();
}

void TCalibMsgForm::NoBnClick(TObject*) {
  CalibSaveAnswer = 0;
  Close();
}
