// The chained-calibration cover: borderless and white over the whole virtual screen, with the Next
// button modal on top of it.
#include "NextCalib.h"

#include <memory>

#include "NextButton.h"
#include "windows.h"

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
