// What the calibration dialogs share: a borderless, topmost, white box of 470 x 260 client pixels
// centred on its owner, in Tahoma, its line of text and its button captions in characters a finger's
// width high.
#pragma once

#include "FormDesign.h"
#include "vcl.h"

inline constexpr TFontDesign kDialogTextFont{"Tahoma", -21};
inline constexpr TFontDesign kDialogButtonFont{"Tahoma", -107};

// Border, style, placement, colour, font, size and caption of a dialog box.
inline void SetUpFingerDialog(TForm* form, const char* caption) {
  form->BorderStyle = bsNone;
  form->FormStyle = fsStayOnTop;
  form->Position = poOwnerFormCenter;
  form->Color = clWhite;
  form->Caption = caption;
  form->Font->Name = "Tahoma";
  form->ClientWidth = 470;
  form->ClientHeight = 260;
}
