// The save question: a borderless, topmost white box with one line of text and two buttons large
// enough for a finger.
#include "CaliMsgBox.h"

#include "DialogLayout.h"

std::uint8_t CalibSaveAnswer = 0;

TCalibMsgForm::TCalibMsgForm(TComponent* Owner)
    : TForm(Owner), Label1(new TLabel(this)), YesBn(new TButton(this)), NoBn(new TButton(this)) {
  Name = "CalibMsgForm";
  SetUpFingerDialog(this, "MessageBox");

  Label1->Name = "Label1";
  Label1->Alignment = taCenter;
  PlaceDialogControl(Label1, "Do you want to save calibration data?", 8, 16, 353, 25, kDialogTextHeight);

  YesBn->Name = "YesBn";
  PlaceDialogControl(YesBn, "&Yes", 8, 92, 210, 160, kDialogButtonTextHeight);
  YesBn->OnClick = TNotifyEvent(this, &TCalibMsgForm::YesBnClick);

  NoBn->Name = "NoBn";
  PlaceDialogControl(NoBn, "&No", 240, 92, 210, 160, kDialogButtonTextHeight);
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
