// The calibration dialogs' common frame and control placement.
#include "DialogLayout.h"

namespace {
// Client area of every finger dialog, in pixels. With bsNone there is no frame, so this is also
// the whole window's size.
constexpr int kDialogClientWidth = 470;
constexpr int kDialogClientHeight = 260;
}  // namespace

void SetUpFingerDialog(TForm* form, const char* caption) {
  form->BorderStyle = bsNone;
  form->FormStyle = fsStayOnTop;
  form->Position = poOwnerFormCenter;
  form->Color = clWhite;
  form->Caption = caption;
  form->Font->Name = "Tahoma";
  form->ClientWidth = kDialogClientWidth;
  form->ClientHeight = kDialogClientHeight;
}

void PlaceDialogControl(TControl* control, const char* caption, int left, int top, int width, int height,
                        int textHeight) {
  // The control goes on its owner. An owner that is not a windowed control gives a null parent
  // through the dynamic_cast.
  control->Parent = dynamic_cast<TWinControl*>(control->GetOwner());
  control->Caption = caption;
  control->Font->Name = "Tahoma";
  // A negative Height is the character height in pixels, so a textHeight of 21 gives characters 21
  // pixels high.
  control->Font->Height = -textHeight;
  control->SetBounds(left, top, width, height);
}
