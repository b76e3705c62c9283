// The command line read into the option record: each option's values, what is ignored, and the
// conversion error for a value that is no number.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "vcl.h"

namespace {

// `label` names the instantiated test and the printed case. Fields that `expected` does not set
// keep the option record's defaults.
struct ParseCase {
  const char* label;
  std::vector<std::string> arguments;
  TCmdLineOptions expected;
};

// A failing case is named by its label.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

// Builds a default record and applies one lambda's changes, so a case lists only the fields that
// differ from the defaults. The lambdas chain their assignments with the comma operator.
TCmdLineOptions With(void (*change)(TCmdLineOptions&)) {
  TCmdLineOptions o;
  change(o);
  return o;
}

// In CalibrationInvalidConsumed, mode 5 is consumed but rejected, leaving calibrate unset, and
// -showcursor after it is still read. In CalibMmonInvalidKeepsIndices, mode 7 sets neither
// calibMmon nor the mode, yet the monitor and device values are kept. In NonOptionsIgnored, "+7"
// converts to 7.
const ParseCase kCases[] = {
    {"Nothing", {}, {}},
    {"CalibrationValid", {"-calibration", "16"}, With([](TCmdLineOptions& o) { o.calibrate = 1, o.calibrationMode = 16; })},
    {"CalibrationZero", {"-Calibration", "0"}, With([](TCmdLineOptions& o) { o.calibrate = 1, o.calibrationMode = 0; })},
    {"CalibrationInvalidConsumed", {"-calibration", "5", "-showcursor"}, With([](TCmdLineOptions& o) { o.showCursor = 1; })},
    {"CalibrationLast", {"-calibration"}, {}},
    {"TimeoutAndFlags", {"-timeout", "30", "-SHOWCURSOR", "-mmon", "-enabletouch", "-disabletouch"},
     With([](TCmdLineOptions& o) { o.timeout = 30, o.showCursor = 1, o.mmon = 1, o.enableTouch = 1, o.disableTouch = 1; })},
    {"PortraitNegative", {"-portrait", "-1"}, With([](TCmdLineOptions& o) { o.portrait = -1; })},
    {"MapDeviceBoth", {"-mmondev", "1", "2"},
     With([](TCmdLineOptions& o) { o.mmonDev = 1, o.mmonMonitor = 1, o.mmonDevice = 2; })},
    {"MapDeviceMonitorOnly", {"-mmondev", "3"}, With([](TCmdLineOptions& o) { o.mmonDev = 1, o.mmonMonitor = 3; })},
    {"MapDeviceAlone", {"-mmondev"}, {}},
    {"OpselModeOnly", {"-opsel", "2"}, With([](TCmdLineOptions& o) { o.opsel = 1, o.opselMode = 2; })},
    {"OpselBoth", {"-opsel", "-1", "4"}, With([](TCmdLineOptions& o) { o.opsel = 1, o.opselMode = -1, o.opselDevice = 4; })},
    {"CalibMmonValid", {"-calibmmon", "25", "1", "0"},
     With([](TCmdLineOptions& o) { o.calibMmon = 1, o.calibrationMode = 25, o.mmonMonitor = 1; })},
    {"CalibMmonInvalidKeepsIndices", {"-calibmmon", "7", "1", "2"},
     With([](TCmdLineOptions& o) { o.mmonMonitor = 1, o.mmonDevice = 2; })},
    {"LaterOverwrites", {"-calibration", "4", "-calibmmon", "9", "0", "1", "-opsel", "1", "0", "-opsel", "3", "1"},
     With([](TCmdLineOptions& o) {
       // The later -calibmmon replaces mode 4 with 9. Its monitor value 0 is not listed, so it
       // must equal the default. The second -opsel replaces the first one's mode and device.
       o.calibrate = 1, o.calibrationMode = 9, o.calibMmon = 1, o.mmonDevice = 1, o.opsel = 1, o.opselMode = 3,
       o.opselDevice = 1;
     })},
    // An option last on the line, its values missing, sets nothing, whatever came before it.
    {"TimeoutLast", {"-timeout"}, {}},
    {"PortraitLast", {"-showcursor", "-portrait"}, With([](TCmdLineOptions& o) { o.showCursor = 1; })},
    {"OpselLast", {"-timeout", "5", "-opsel"}, With([](TCmdLineOptions& o) { o.timeout = 5; })},
    {"CalibMmonLast", {"-mmon", "-calibmmon"}, With([](TCmdLineOptions& o) { o.mmon = 1; })},
    {"CalibMmonModeOnly", {"-calibmmon", "16"}, With([](TCmdLineOptions& o) { o.calibMmon = 1, o.calibrationMode = 16; })},
    {"CalibMmonWithoutDevice", {"-calibmmon", "4", "2"},
     With([](TCmdLineOptions& o) { o.calibMmon = 1, o.calibrationMode = 4, o.mmonMonitor = 2; })},
    {"NonOptionsIgnored", {"calibration", "4", "/opsel", "-timeout", "+7"}, With([](TCmdLineOptions& o) { o.timeout = 7; })},
};

// ParseCommandLine writes the global CmdLineOptions, so it is reset before and after each case to
// keep one case's values out of the next.
class ParseTable : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override { ResetPanelGlobals(); }
  void TearDown() override { ResetPanelGlobals(); }
};

// Compares field by field, so a failure names the field that differs.
void ExpectOptions(const TCmdLineOptions& actual, const TCmdLineOptions& expected) {
  EXPECT_EQ(actual.calibrate, expected.calibrate);
  EXPECT_EQ(actual.showCursor, expected.showCursor);
  EXPECT_EQ(actual.mmon, expected.mmon);
  EXPECT_EQ(actual.calibrationMode, expected.calibrationMode);
  EXPECT_EQ(actual.timeout, expected.timeout);
  EXPECT_EQ(actual.enableTouch, expected.enableTouch);
  EXPECT_EQ(actual.disableTouch, expected.disableTouch);
  EXPECT_EQ(actual.portrait, expected.portrait);
  EXPECT_EQ(actual.mmonMonitor, expected.mmonMonitor);
  EXPECT_EQ(actual.mmonDevice, expected.mmonDevice);
  EXPECT_EQ(actual.mmonDev, expected.mmonDev);
  EXPECT_EQ(actual.opselMode, expected.opselMode);
  EXPECT_EQ(actual.opselDevice, expected.opselDevice);
  EXPECT_EQ(actual.opsel, expected.opsel);
  EXPECT_EQ(actual.calibMmon, expected.calibMmon);
}

TEST_P(ParseTable, OptionsAndValues) {
  ParseCommandLine(GetParam().arguments);
  ExpectOptions(CmdLineOptions, GetParam().expected);
}

// Each test is named by its case's label, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(CmdLine, ParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.label; });

// A value is taken whatever it looks like: an option in its place is no number.
TEST(CmdLine, ValueThatIsNoNumberRaisesTheConversionError) {
  // Reset before and after, because a throwing parse may leave part of the record set.
  ResetPanelGlobals();
  // The four lines cover an option in a value's place, a non-number after a valid value, a
  // decimal, and a number beyond the 32-bit range.
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"-calibration", "-timeout", "5"}, {"-opsel", "1", "x"}, {"-portrait", "7.5"}, {"-timeout", "99999999999"}}) {
    // The first argument identifies the failing line.
    EXPECT_THROW(ParseCommandLine(line), EConvertError) << line[0];
  }
  ResetPanelGlobals();
}

}  // namespace
