// The chained-calibration prompt: the cover, borderless and white over the whole virtual screen, and the
// Next button modal on top of it, one line of text and one wide button that ends the prompt.
#include "NextCalib.h"

#include <memory>

#include "DialogLayout.h"
#include "windows.h"

namespace {

using B = TNextButtonForm;

// The text keeps its design size over its caption and font, as does the button.
constexpr TComponentDesign kNextButtonDesign[] = {
    {Field<&B::Label1>, "Label1", "TLabel", nullptr, 144, 24, 209, 25, "Switch the other KVM.", kDialogTextFont, true,
     true},
    {Field<&B::Button1>, "Button1", "TButton", nullptr, 16, 84, 433, 160, "Next", kDialogButtonFont, true, true},
};

}  // namespace

TNextCalibForm::TNextCalibForm(TComponent* Owner, KorvantaDevice* device) : TForm(Owner), Device(device) {
  Name = "NextCalibForm";
  BorderStyle = bsNone;
  Color = clWhite;
  Caption = "NextCalib";

  SetWindowPos(Handle, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), SWP_SHOWWINDOW);

  std::unique_ptr<TNextButtonForm> next(new TNextButtonForm(this));
  next->ShowModal();
  next.reset();

  Close();
}

TNextButtonForm::TNextButtonForm(TComponent* Owner) : TForm(Owner) {
  Name = "NextButtonForm";
  SetUpFingerDialog(this, "Next Button");
  CreateDesigned(this, kNextButtonDesign);
  Button1->OnClick = TNotifyEvent(this, &TNextButtonForm::Button1Click);
}

void TNextButtonForm::Button1Click(TObject*) { Close(); }
