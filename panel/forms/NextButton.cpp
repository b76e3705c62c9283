// The Next prompt: one line of text and one wide button; the button ends the prompt.
#include "NextButton.h"

#include "DialogLayout.h"

TNextButtonForm::TNextButtonForm(TComponent* Owner) : TForm(Owner), Label1(new TLabel(this)), Button1(new TButton(this)) {
  Name = "NextButtonForm";
  SetUpFingerDialog(this, "Next Button");

  Label1->Name = "Label1";
  PlaceDialogControl(Label1, "Switch the other KVM.", 144, 24, 209, 25, kDialogTextHeight);

  Button1->Name = "Button1";
  PlaceDialogControl(Button1, "Next", 16, 84, 433, 160, kDialogButtonTextHeight);
  Button1->OnClick = TNotifyEvent(this, &TNextButtonForm::Button1Click);
}

void TNextButtonForm::Button1Click(TObject*) { Close(); }
