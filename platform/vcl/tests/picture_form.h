// The form whose picture the picture tests check, in-process and in vcl_peer: white, 200 x 100, a blue
// square (10, 10)-(40, 40) painted on its canvas and a red shape control at (100, 20), 60 x 40.
#pragma once

#include "vcl.h"

inline void MakePictureForm(TForm* form) {
  form->SetBounds(10, 10, 200, 100);
  form->Color = clWhite;
  form->OnPaint = [form](TObject*) {
    form->Canvas->Brush->Color = clBlue;
    form->Canvas->FillRect(TRect(10, 10, 40, 40));
  };
  auto* shape = new TShape(form);
  shape->Parent = form;
  shape->SetBounds(100, 20, 60, 40);
  shape->Brush->Color = clRed;
  shape->Pen->Color = clRed;
}
