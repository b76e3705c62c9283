// The command line's options and their values.
#include "CommandLine.h"

#include <cstddef>

#include "vcl.h"

TCmdLineOptions CmdLineOptions;

void ResetPanelGlobals() {
  CmdLineOptions = TCmdLineOptions{};
  ResetPanelCommon();
}

namespace {

// The arguments with a read position: each value consumed moves it on.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  bool AtEnd() const { return next_ >= arguments_.size(); }
  String NextOption() { return LowerCase(String(arguments_[next_++].c_str())); }
  // The next argument as a number when there is one; EConvertError for text that is none.
  bool TakeValue(std::int32_t* value) {
    if (AtEnd()) return false;
    *value = StrToInt(String(arguments_[next_++].c_str()));
    return true;
  }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
};

// An option with a monitor index M and a device index D, taken as far as they are present.
void TakeMonitorAndDevice(ArgumentReader& reader) {
  if (reader.TakeValue(&CmdLineOptions.mmonMonitor)) reader.TakeValue(&CmdLineOptions.mmonDevice);
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& arguments) {
  TCmdLineOptions& o = CmdLineOptions;
  ArgumentReader reader(arguments);
  while (!reader.AtEnd()) {
    const String option = reader.NextOption();
    std::int32_t value = 0;
    if (option == "-calibration") {
      if (reader.TakeValue(&value) && IsCalibrationMode(value)) {
        o.calibrate = 1;
        o.calibrationMode = value;
      }
    } else if (option == "-timeout") {
      reader.TakeValue(&o.timeout);
    } else if (option == "-showcursor") {
      o.showCursor = 1;
    } else if (option == "-mmon") {
      o.mmon = 1;
    } else if (option == "-enabletouch") {
      o.enableTouch = 1;
    } else if (option == "-disabletouch") {
      o.disableTouch = 1;
    } else if (option == "-portrait") {
      reader.TakeValue(&o.portrait);
    } else if (option == "-mmondev") {
      if (reader.AtEnd()) continue;
      o.mmonDev = 1;
      TakeMonitorAndDevice(reader);
    } else if (option == "-opsel") {
      if (!reader.TakeValue(&o.opselMode)) continue;
      o.opsel = 1;
      reader.TakeValue(&o.opselDevice);
    } else if (option == "-calibmmon") {
      if (!reader.TakeValue(&value)) continue;
      if (IsCalibrationMode(value)) {
        o.calibMmon = 1;
        o.calibrationMode = value;
      }
      TakeMonitorAndDevice(reader);
    }
  }
}
