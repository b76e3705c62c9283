// The tablet edition's start: the command line as one table, the "-portrait" action on Atik
// controllers, and a second control panel told so in a box.
#include <cstring>

#include "CommandLine.h"
#include "MainForm.h"
#include "kvshared.h"
#include "mutexes.h"
#include "tablet_test_support.h"
#include "tests/param_name.h"

namespace kvtablettest {
namespace {

constexpr const char* kVega = "KVUVega_API0";

// One row of the table: the arguments passed, the values CmdLineOptions must hold afterwards, and
// what the run is expected to have done.
struct CommandLineCase {
  std::vector<std::string> arguments;
  // The option record afterwards.
  int calibrate, showCursor, calibrationMode, timeout, portrait;
  // What the run did: the calibration it ran (-1 none), whether the main window opened, the boxes.
  int calibratedMode;
  bool mainWindow;
  std::size_t boxes;
};

// Each row runs as its own test on a fresh TabletTest fixture, so one row's options or devices do
// not carry into the next.
class CommandLineTest : public TabletTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, SetsTheOptionsAndRunsTheirActions) {
  const CommandLineCase& c = GetParam();
  // OperationMode and LongClickMode start at 1 on the Vega so that any request naming them, read
  // or write, is counted in the check at the end.
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}, {"OperationMode", 1}, {"LongClickMode", 1}});
  const ProgramRun run = RunProgram(c.arguments);

  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(CmdLineOptions.calibrate, c.calibrate);
  EXPECT_EQ(CmdLineOptions.showCursor, c.showCursor);
  EXPECT_EQ(CmdLineOptions.calibrationMode, c.calibrationMode);
  EXPECT_EQ(CmdLineOptions.timeout, c.timeout);
  EXPECT_EQ(CmdLineOptions.portrait, c.portrait);
  EXPECT_EQ(run.mainWindowShown, c.mainWindow);
  EXPECT_EQ(run.boxes.size(), c.boxes);
  // A negative calibratedMode means the row expects no calibration. Otherwise it expects exactly
  // one, without plot or bound device, keeping the cursor only when showCursor was set, and
  // halting with code 0.
  if (c.calibratedMode < 0) {
    EXPECT_TRUE(run.calibrations.empty());
  } else {
    // ASSERT rather than EXPECT, so that calibrations[0] is never indexed in an empty vector.
    ASSERT_EQ(run.calibrations.size(), 1u);
    EXPECT_EQ(run.calibrations[0].mode, c.calibratedMode);
    EXPECT_FALSE(run.calibrations[0].plot);
    EXPECT_FALSE(run.calibrations[0].withDevice);
    EXPECT_EQ(run.calibrations[0].cursorKept, c.showCursor != 0);
    EXPECT_EQ(run.haltCode, 0);
  }
  // A command-line calibration leaves the click behaviour alone; nothing here writes DoubleClickEnable.
  for (const char* name : {"OperationMode", "LongClickMode", "DoubleClickEnable"}) {
    // The count must be zero for every request naming these parameters on the Vega, reads
    // included.
    EXPECT_EQ(RequestsWith(usb(), kVega, name), 0u) << name;
  }
}

// Example: "-calibration 5 showcursor" leaves calibrate 0 and calibrationMode -1, yet showCursor
// is still 1, and the main window opens. "-calibration 4 showcursor" sets calibrate 1 and mode 4
// and runs that calibration in place of the window.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        // One argument is never read.
        CommandLineCase{{"showcursor"}, 0, 0, -1, -1, 0, -1, true, 0},
        CommandLineCase{{"-timeout"}, 0, 0, -1, -1, 0, -1, true, 0},
        CommandLineCase{{"-timeout", "30"}, 0, 0, -1, 30, 0, -1, true, 0},
        CommandLineCase{{"-calibration", "4", "showcursor"}, 1, 1, 4, -1, 0, 4, false, 0},
        // "-showcursor" is no option of this edition.
        CommandLineCase{{"-CALIBRATION", "9", "-showcursor"}, 1, 0, 9, -1, 0, 9, false, 0},
        CommandLineCase{{"-calibration", "5", "showcursor"}, 0, 1, -1, -1, 0, -1, true, 0},
        CommandLineCase{{"-portrait", "0", "-calibration", "4"}, 1, 0, 4, -1, 0, 4, false, 0},
        CommandLineCase{{"-portrait", "-1"}, 0, 0, -1, -1, -1, -1, true, 0},
        CommandLineCase{{"-opsel", "1", "0"}, 0, 0, -1, -1, 0, -1, true, 0},
        CommandLineCase{{"-mmon", "-enabletouch"}, 0, 0, -1, -1, 0, -1, true, 0},
        // "-timeout" is taken as the mode's value: the conversion fails, nothing runs, no window.
        CommandLineCase{{"-calibration", "-timeout", "5"}, 0, 0, -1, -1, 0, -1, false, 1}),
    [](const auto& info) {
      // The arguments joined with a trailing space each, e.g. "-timeout 30 ", from which
      // kvtest::ParamName makes the test's name.
      std::string line;
      for (const auto& argument : info.param.arguments) line += argument + " ";
      return kvtest::ParamName(line);
    });

// Same arguments as the table's last row. The failed conversion shows one box whose text contains
// the argument that was not a number.
TEST_F(TabletTest, AValueThatIsNoNumberIsShownInTheExceptionBox) {
  const ProgramRun run = RunProgram({"-calibration", "-timeout", "5"});
  EXPECT_EQ(run.result, 0);
  // No halt code: the run returns its result normally instead of halting.
  EXPECT_FALSE(run.haltCode.has_value());
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_NE(run.boxes[0].text.find("-timeout"), std::string::npos) << run.boxes[0].text;
  // Only the MB_ICONSTOP bits are compared, so other flags in the box type may differ.
  EXPECT_EQ(run.boxes[0].type & MB_ICONSTOP, MB_ICONSTOP);
}

struct PortraitCase {
  const char* name;
  std::uint32_t model;
  bool productReadFails;
  bool degreesReadFails;
  std::optional<std::uint32_t> rotate;  // what the device gets, when anything
};

class PortraitTest : public TabletTest, public ::testing::WithParamInterface<PortraitCase> {};

TEST_P(PortraitTest, TurnsAtikControllersByTheirMounting) {
  const PortraitCase& c = GetParam();
  // The model sits in ProductNumber's upper 16 bits and the mounting reads 90. In the Atik row
  // this must end in exactly one Rotate write of 4.
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", c.model << 16}, {"RotateDegsCCW", 90}});
  constexpr std::int32_t kFailure = static_cast<std::int32_t>(0xC0000001);  // STATUS_UNSUCCESSFUL
  // A failed read of either value must leave Rotate unwritten, as the ModelUnread and
  // MountingUnread rows expect.
  if (c.productReadFails) usb().FailCode("KVUAtik_API0", CodeOf("ProductNumber"), kFailure);
  if (c.degreesReadFails) usb().FailCode("KVUAtik_API0", CodeOf("RotateDegsCCW"), kFailure);

  // With "-portrait 7" the run halts with 0 and never opens the main window, whichever row's
  // device is present.
  const ProgramRun run = RunProgram({"-portrait", "7"});

  EXPECT_EQ(run.haltCode, 0);
  EXPECT_FALSE(run.mainWindowShown);
  // Every Rotate value written, in order. Comparing the whole list also catches a second write.
  const std::vector<std::uint32_t> rotates = WritesOf(usb(), "KVUAtik_API0", "Rotate");
  if (c.rotate) {
    EXPECT_EQ(rotates, std::vector<std::uint32_t>{*c.rotate});
  } else {
    EXPECT_TRUE(rotates.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PortraitTest,
                         ::testing::Values(PortraitCase{"Atik", KV_MODEL_NUMBER_ATIK, false, false, 4u},
                                           PortraitCase{"MountingUnread", KV_MODEL_NUMBER_ATIK, false, true, {}},
                                           PortraitCase{"ModelUnread", KV_MODEL_NUMBER_ATIK, true, false, {}},
                                           PortraitCase{"NotAnAtik", KV_MODEL_NUMBER_VEGA, false, false, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabletTest, ASecondControlPanelIsToldSoAndEndsWithZero) {
  // The first control panel, of either edition, holds the name.
  HANDLE first = CreateMutexA(nullptr, FALSE, "KorvantaUSBControlPanelMutex");
  ASSERT_NE(first, nullptr);
  const ProgramRun run = RunProgram({"-calibration", "4", "showcursor"});
  // The handle is closed only after RunProgram returns, so the name is held for the whole run.
  CloseHandle(first);

  EXPECT_EQ(run.result, 0);
  EXPECT_FALSE(run.haltCode.has_value());
  EXPECT_FALSE(run.mainWindowShown);
  // The command line asked for calibration mode 4, yet nothing runs and calibrate stays 0.
  EXPECT_TRUE(run.calibrations.empty());
  EXPECT_EQ(CmdLineOptions.calibrate, 0);
  ASSERT_EQ(run.boxes.size(), 1u);
  // The box is shown without an owner window.
  EXPECT_EQ(run.boxes[0].owner, nullptr);
  EXPECT_EQ(run.boxes[0].text, "Korvanta Control Panel is already running.");
  EXPECT_EQ(run.boxes[0].caption, "INFO");
  EXPECT_EQ(run.boxes[0].type, static_cast<UINT>(MB_OK));
}

}  // namespace
}  // namespace kvtablettest
