// NextCalib: the prompt between the stages of a chained calibration. TNextCalibForm is the white cover
// over every monitor; the whole prompt runs inside its constructor: the cover goes up, the Next button
// (TNextButtonForm) waits modally on top of it while the user switches to the next screen, and the
// cover is hidden again before the constructor returns; the creator then frees it.
#pragma once

#include "DeviceAccess.h"
#include "vcl.h"

class TNextCalibForm : public TForm {
  VCL_DECLARE_CLASS(TNextCalibForm, TForm)
 public:
  TNextCalibForm(TComponent* Owner, KorvantaDevice* device);

  // The device the prompt was made for; kept for the creator.
  KorvantaDevice* Device = nullptr;
};

class TNextButtonForm : public TForm {
  VCL_DECLARE_CLASS(TNextButtonForm, TForm)
 public:
  explicit TNextButtonForm(TComponent* Owner);

  void Button1Click(TObject* Sender);

  TLabel* Label1 = nullptr;
  TButton* Button1 = nullptr;
};
