// NextCalib: the white cover over every monitor between the stages of a chained calibration. The
// whole prompt runs inside the constructor: the cover goes up, the Next button waits modally, and
// the cover is hidden again before the constructor returns; the creator then frees it.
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
