// The tablet edition's command line: four options, "showcursor" without a dash.
#include "CommandLine.h"

#include "vcl.h"

TCmdLineOptions CmdLineOptions;

void ParseCommandLine(const std::vector<std::string>& arguments) {
  // With fewer than two arguments only calibrate and calibrationMode are set, back to their start
  // values; timeout, showCursor and portrait keep whatever they hold.
  if (arguments.size() < 2) {
    CmdLineOptions.calibrate = 0;
    CmdLineOptions.calibrationMode = -1;
    return;
  }
  // A value-taking option consumes the next argument through ++i, so that argument is never read
  // as an option itself; "-timeout -portrait" hands "-portrait" to StrToInt.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const String option = LowerCase(String(arguments[i]));
    const bool hasValue = i + 1 < arguments.size();
    if (option == "-calibration" && hasValue) {
      const int mode = StrToInt(String(arguments[++i]));
      // A mode that IsCalibrationMode rejects leaves calibrate and calibrationMode as they were,
      // yet its argument is still consumed.
      if (IsCalibrationMode(mode)) {
        CmdLineOptions.calibrate = 1;
        CmdLineOptions.calibrationMode = mode;
      }
    } else if (option == "-timeout" && hasValue) {
      // Stored as given, zero and negative values included.
      CmdLineOptions.timeout = StrToInt(String(arguments[++i]));
    } else if (option == "showcursor") {
      CmdLineOptions.showCursor = 1;
    } else if (option == "-portrait" && hasValue) {
      CmdLineOptions.portrait = StrToInt(String(arguments[++i]));
    }
  }
}

void ResetPanelGlobals() {
  CmdLineOptions = TCmdLineOptions{};
  ResetPanelCommon();
}
