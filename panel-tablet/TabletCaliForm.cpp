/*
 * Creates the borderless white calibration window bound to its device.
 */
#include "TabletCaliForm.h"

TCalibrateForm::TCalibrateForm(TComponent* Owner, KorvantaDevice* device) : TForm(Owner), Device(device) {
  Name = "CalibrateForm";
  Caption = "Calibrate";
  BorderStyle = bsNone;
  Color = clWhite;
}
