// The tablet edition's main window OnCreate: "-portrait" and "-calibration" carried out before the
// window is ever shown (the program ends after them), else the translation and the About data.
#include "AboutData.h"
#include "CommandLine.h"
#include "Lang.h"
#include "MainForm.h"
#include "PortraitAction.h"

void TMainForm::FormCreate(TObject*) {
  const bool calibrationRequested = CmdLineOptions.calibrate && IsCalibrationMode(CmdLineOptions.calibrationMode);
  if (CmdLineOptions.portrait > 0) {
    RotateAtikDevices(CmdLineOptions.portrait);
    if (!calibrationRequested) {
      Halt(CalibExitCode);
      return;
    }
  }
  if (calibrationRequested) {
    CalibrateAllDevices(this, CmdLineOptions.calibrationMode);
    Release();
    Halt(CalibExitCode);
    return;
  }
  TranslateForm(this);
  FillAboutData(APVERSION, EmailHeadingLabel, EmailLabel, Label5, WebsiteLabel);
}
