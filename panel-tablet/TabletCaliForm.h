// TabletCaliForm: the tablet edition's calibration window, for touch screens that the system uses as
// Tablet PC digitizers. For now the window with what its creators set before showing it modally: the
// device (or none: the one touched), the calibration mode and the plot option.
#pragma once

#include <cstdint>

#include "DeviceAccess.h"
#include "vcl.h"

class TCalibrateForm : public TForm {
  VCL_DECLARE_CLASS(TCalibrateForm, TForm)
 public:
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  KorvantaDevice* Device = nullptr;  // the device to calibrate; null: the one the user touches
  std::int32_t CalibMode = 0;        // 0 (four edge targets), 4, 9, 16 or 25 points
  bool PlotRequested = false;        // show the result plot after a verified calibration
};
