// NextButton: the Next button of a chained calibration, shown modally on the white cover while the
// user switches to the next screen.
#pragma once

#include "vcl.h"

class TNextButtonForm : public TForm {
  VCL_DECLARE_CLASS(TNextButtonForm, TForm)
 public:
  explicit TNextButtonForm(TComponent* Owner);

  void Button1Click(TObject* Sender);

  TLabel* Label1;
  TButton* Button1;
};
