// The configuration file and the control socket's port entries: what is accepted, and the message that
// names each rejected entry while the others stand.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "control_socket.h"
#include "machine_config.h"
#include "sysroot.h"
#include "tests/param_name.h"

namespace kvmachine {
namespace {

TEST(MachineConfigTest, ReadsEveryBackendWithItsSettings) {
  const MachineConfig config = ParseMachineConfig(
      "; two controllers and a terminal\n"
      "[com3]\n"
      "backend = sim\n"
      "family = Vega   ; the default class is Mouse\n"
      "baud = 9600\n"
      "\n"
      "[COM5]\n"
      "backend = pty\n"
      "family = lyra\n"
      "class = HIDClass\n"
      "[COM6]\n"
      "backend = tty\n"
      "device = /dev/ttyUSB0\n"
      "family = vega-fwcalib\n"
      "class = mouse\n",
      "machine.ini");
  // The streamed front() is evaluated only when the expectation fails, that is when errors is
  // non-empty, so it never reads past an empty vector.
  EXPECT_TRUE(config.errors.empty()) << config.errors.front();
  // ASSERT rather than EXPECT: the indexing below reads ports[0] to ports[2] and must stop here if
  // fewer were parsed.
  ASSERT_EQ(config.ports.size(), 3u);
  // The section header [com3] is stored upper-cased, and its digits become the com number checked
  // next.
  EXPECT_EQ(config.ports[0].name, "COM3");
  EXPECT_EQ(config.ports[0].com, 3u);
  EXPECT_EQ(config.ports[0].backend, Backend::Sim);
  EXPECT_EQ(config.ports[0].family, kvsim::Family::Vega);
  // Text after ';' on the family line is dropped, and with no class setting the entry stays out of
  // HID mode.
  EXPECT_FALSE(config.ports[0].hidMode);
  EXPECT_EQ(config.ports[0].baud, 9600u);
  EXPECT_EQ(config.ports[1].backend, Backend::Pty);
  EXPECT_EQ(config.ports[1].family, kvsim::Family::Lyra);
  // class = HIDClass is what turns hidMode on; COM6's class = mouse shows class names are matched
  // without regard to case.
  EXPECT_TRUE(config.ports[1].hidMode);
  EXPECT_EQ(config.ports[2].backend, Backend::Tty);
  EXPECT_EQ(config.ports[2].device, "/dev/ttyUSB0");
  // The family value vega-fwcalib sets the fwCalib flag, and FamilyKey spells the same pair back
  // as the original text.
  EXPECT_TRUE(config.ports[2].fwCalibVariant);
  EXPECT_EQ(FamilyKey(config.ports[2]), "vega-fwcalib");
}

// One rejected entry and a piece of the single error it must cause, fed to both parameterised
// suites below.
struct BadEntry {
  const char* text;
  const char* message;  // part of the one error, which also names the entry
};
// GoogleTest prints a parameter through PrintTo, so a failing case is shown by its expected
// message rather than by raw pointers.
void PrintTo(const BadEntry& entry, std::ostream* out) { *out << entry.message; }

class BadEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(BadEntryTest, IsNamedAndLeftOutWhileTheOthersStand) {
  const std::string text = std::string("[COM1]\nfamily = vega\n") + GetParam().text + "[COM9]\nfamily = nash\n";
  const MachineConfig config = ParseMachineConfig(text, "machine.ini");
  // Exactly one error: a bad entry must not also spill errors onto the sections that follow it.
  ASSERT_EQ(config.errors.size(), 1u);
  EXPECT_NE(config.errors[0].find(GetParam().message), std::string::npos) << config.errors[0];
  EXPECT_NE(config.errors[0].find("machine.ini line 3"), std::string::npos) << config.errors[0];
  // Both neighbours survive, which shows a rejected entry is dropped on its own and does not abort
  // the parse.
  ASSERT_EQ(config.ports.size(), 2u);
  EXPECT_EQ(config.ports[0].name, "COM1");
  EXPECT_EQ(config.ports[1].name, "COM9");
}

// The test names come from each case's message through kvtest::ParamName.
INSTANTIATE_TEST_SUITE_P(
    Entries, BadEntryTest,
    ::testing::Values(BadEntry{"[COM4]\nfamily = zeta\n", "[COM4]: unknown family 'zeta'"},
                      BadEntry{"[COM4]\nbackend = usb\nfamily = vega\n", "[COM4]: unknown backend 'usb'"},
                      BadEntry{"[COM4]\nfamily = vega\nclass = Keyboard\n", "[COM4]: unknown class 'Keyboard'"},
                      BadEntry{"[COM1]\nfamily = lyra\n", "[COM1]: COM1 is used by an earlier entry"},
                      BadEntry{"[COM4]\nbackend = tty\nfamily = vega\n", "[COM4]: backend tty needs a device"},
                      BadEntry{"[COM4]\nclass = Mouse\n", "[COM4]: no family given"},
                      BadEntry{"[COM4]\nfamily = atik\nbaud = 19200\n", "[COM4]: unsupported baud '19200'"},
                      BadEntry{"[COM4]\nfamily = vega\ncolour = red\n", "[COM4]: unknown setting 'colour'"},
                      BadEntry{"[LPT1]\nfamily = vega\n", "[LPT1]: not a COM port name"},
                      BadEntry{"[COM4]\nfamily vega\n", "[COM4]: line 4 is not 'name = value'"}),
    [](const auto& info) { return kvtest::ParamName(info.param.message); });

// With no configuration file present, loading falls back to built-in text that yields two ports.
TEST(MachineConfigTest, WithoutAFileTheEmbeddedDefaultServesAVegaMouseAndALyraHid) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  // value() throws if loading refused, so a refusal fails the test here instead of reading an
  // empty optional.
  const MachineConfig config = LoadMachineConfig(&error).value();
  EXPECT_FALSE(config.fromFile);
  ASSERT_EQ(config.ports.size(), 2u);
  EXPECT_EQ(config.ports[0].family, kvsim::Family::Vega);
  EXPECT_FALSE(config.ports[0].hidMode);
  EXPECT_EQ(config.ports[1].family, kvsim::Family::Lyra);
  EXPECT_TRUE(config.ports[1].hidMode);

  // The temporary ofstream is closed at the end of this statement, so the file is complete before
  // the next load reads it.
  std::ofstream(ConfigPath()) << "[COM7]\nbackend = sim\nfamily = ross\n";
  const MachineConfig fromFile = LoadMachineConfig(&error).value();
  EXPECT_TRUE(fromFile.fromFile);
  ASSERT_EQ(fromFile.ports.size(), 1u);
  EXPECT_EQ(fromFile.ports[0].family, kvsim::Family::Ross);
}

// What lies at ROOT/machine.ini, and what loading it gives: a refusal naming the file and the reason,
// or a configuration with its ports and messages.
struct ConfigFile {
  // Label for SCOPED_TRACE, and the string the loop compares to skip the mode-000 case when
  // running as root.
  const char* what;
  // Builds whatever should stand at the configuration path for this case.
  std::function<void(const std::filesystem::path&)> make;
  const char* refusal;                // part of the error when the file is refused, else nullptr
  std::size_t ports = 0;              // when it loads
  std::size_t errors = 0;             // when it loads
  const char* message = nullptr;      // part of the first error, when it loads
  const char* lastMessage = nullptr;  // part of the last error, when it loads
};

// Writes the bytes exactly as given, including the byte-order mark and control characters the
// cases below depend on.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Repeat(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

TEST(MachineConfigTest, TheFileAtTheConfigurationPathIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
  const ConfigFile cases[] = {
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }, "it is a directory"},
      {"a dangling link", [](const auto& path) { std::filesystem::create_symlink("kv-no-such-file", path); },
       "No such file or directory"},
      {"a FIFO", [](const auto& path) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
      {"a device file", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"an unreadable file",
       [](const auto& path) {
         // The contents are valid, so a refusal here can only come from the permission bits set on
         // the next line.
         WriteText(path, "[COM3]\nfamily = vega\n");
         ::chmod(path.c_str(), 0);
       },
       "Permission denied"},
      {"a file over the size limit",
       [](const auto& path) { WriteText(path, "[COM3]\nfamily = vega\n" + std::string(kMaxConfigBytes, ';')); },
       "larger than 1 MiB"},
      {"a file with a byte-order mark",
       [](const auto& path) { WriteText(path, "\xEF\xBB\xBF[COM3]\nfamily = vega\n[COM4]\nfamily = lyra\n"); }, nullptr,
       2, 0},
      {"control characters in a value",
       [](const auto& path) { WriteText(path, "[COM3]\nfamily = \x1b[2Jvega\x07\n[COM4]\nfamily = lyra\n"); }, nullptr,
       1, 1, "[COM3]: unknown family '\\x1B[2Jvega\\x07'"},
      {"a file of junk lines", [](const auto& path) { WriteText(path, Repeat("junk\n", 20000) + "[COM4]\nfamily = lyra\n"); },
       nullptr, 1, kMaxReportedErrors + 1, "machine.ini line 1: setting outside a [COMn] section",
       "machine.ini: 19970 more error(s) not shown"},
  };
  // Refusal cases must start the error with "cannot read PATH: "; loading cases are checked for
  // port count, error count and message text.
  for (const ConfigFile& c : cases) {
    SCOPED_TRACE(c.what);
    // The effective user root can read a mode-000 file, so that case cannot produce "Permission
    // denied" and is skipped.
    if (std::string(c.what) == "an unreadable file" && ::geteuid() == 0) {
      std::cout << "[  SKIPPED ] an unreadable file: root reads a file of mode 000\n";
      continue;
    }
    // A new root per case keeps the entry one case made at the path from meeting the next case.
    kvplat::ScopedSystemRoot root;
    c.make(ConfigPath());
    std::string error;
    const std::optional<MachineConfig> config = LoadMachineConfig(&error);
    if (c.refusal) {
      EXPECT_FALSE(config);
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(error.rfind("cannot read " + ConfigPath().string() + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(config) << error;
    EXPECT_TRUE(config->fromFile);
    EXPECT_EQ(config->ports.size(), c.ports);
    ASSERT_EQ(config->errors.size(), c.errors);
    // Control characters from the file are escaped in every message, so none of ESC, BEL or CR may
    // reach the error text.
    for (const std::string& message : config->errors)
      EXPECT_EQ(message.find_first_of("\x1b\x07\r"), std::string::npos) << message;
    if (c.message) {
      EXPECT_NE(config->errors.front().find(c.message), std::string::npos) << config->errors.front();
    }
    if (c.lastMessage) {
      // Each junk line is one error, so the literal 19970 holds only while kMaxReportedErrors is
      // 30: 20000 − 30 are counted in the final summary line.
      EXPECT_EQ(config->errors.back(), c.lastMessage);
    }
  }
}

TEST(MachineConfigTest, PortWordsOfTheControlSocket) {
  std::string error;
  // The first word is the port name, upper-cased here from com12; each later word is one
  // name=value setting.
  PortEntry entry = ParsePortWords({"com12", "backend=pty", "family=nash", "class=HIDClass"}, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(entry.name, "COM12");
  EXPECT_EQ(entry.com, 12u);
  EXPECT_EQ(entry.backend, Backend::Pty);
  EXPECT_TRUE(entry.hidMode);

  ParsePortWords({"COM4", "family"}, &error);
  // A socket word lacks '=' here, and its message reads "name=value" without the spaces that the
  // file's message uses.
  EXPECT_EQ(error, "[COM4]: 'family' is not name=value");
  ParsePortWords({"COM4", "family=orion"}, &error);
  EXPECT_NE(error.find("[COM4]: unknown family 'orion'"), std::string::npos);
}

// The words that add an entry again (named when a removed controller is plugged) give back the same entry.
TEST(MachineConfigTest, PortWordsOfAnEntryAddTheSameEntryAgain) {
  // One entry with defaults, one with every setting, a tty with a device, and a sim entry with a
  // baud and the lower-case class hid.
  const MachineConfig config = ParseMachineConfig(
      "[COM3]\nfamily = vega\n"
      "[com5]\nbackend = pty\nfamily = lyra\nclass = HIDClass\nbaud = 9600\n"
      "[COM6]\nbackend = tty\ndevice = /dev/ttyUSB0\nfamily = vega-fwcalib\n"
      "[COM7]\nbackend = sim\nfamily = ross\nbaud = 38400\nclass = hid\n",
      "machine.ini");
  ASSERT_TRUE(config.errors.empty()) << config.errors.front();
  ASSERT_EQ(config.ports.size(), 4u);
  // Backend and class are written out even when they were left at their defaults; baud appears
  // only when it was given.
  EXPECT_EQ(PortWords(config.ports[0]), "COM3 backend=sim family=vega class=Mouse");
  EXPECT_EQ(PortWords(config.ports[1]), "COM5 backend=pty family=lyra class=HIDClass baud=9600");
  // The device comes last, after the class.
  EXPECT_EQ(PortWords(config.ports[2]), "COM6 backend=tty family=vega-fwcalib class=Mouse device=/dev/ttyUSB0");
  for (const PortEntry& original : config.ports) {
    SCOPED_TRACE(original.name);
    std::string error;
    // Round trip: text to words and back to an entry, which must match the parsed original in
    // every compared field.
    const PortEntry again = ParsePortWords(SplitWords(PortWords(original)), &error);
    ASSERT_EQ(error, "");
    // Only these fields are compared, so a new PortEntry field needs adding here to be covered by
    // the round trip.
    auto fields = [](const PortEntry& e) {
      return std::tuple(e.name, e.com, e.backend, e.family, e.fwCalibVariant, e.hidMode, e.baud, e.device);
    };
    EXPECT_EQ(fields(again), fields(original));
  }
}

TEST(MachineConfigTest, ReadsUsbControllersWithTheirValuesBesideThePorts) {
  const MachineConfig config = ParseMachineConfig(
      "[COM3]\nfamily = vega\n"
      "[usb2]\n"
      "kind = kvuvega_api   ; the kind's API name, in any case\n"
      "number = 0\n"
      "value.0 = 7\n"
      "value.0x223C6C = 0x2\n"
      "[USB1]\nkind = KVTPENVela_API\nnumber = 15\n",
      "machine.ini");
  EXPECT_TRUE(config.errors.empty()) << config.errors.front();
  ASSERT_EQ(config.ports.size(), 1u);
  ASSERT_EQ(config.usbs.size(), 2u);
  EXPECT_EQ(config.usbs[0].name, "USB2");
  // The kind is matched without regard to case and stored in one canonical spelling.
  EXPECT_EQ(config.usbs[0].apiName, "KVUVega_API");
  // The device name is the API name followed by the number, e.g. KVUVega_API with 0 gives
  // KVUVega_API0.
  EXPECT_EQ(config.usbs[0].DeviceName(), "KVUVega_API0");
  // A small index is turned into a code: value.0 becomes 0x223C00. A key given as a full code is
  // kept as is, and a value may be written in hex.
  const std::map<std::uint32_t, std::uint32_t> values = {{0x223C00, 7}, {0x223C6C, 2}};
  EXPECT_EQ(config.usbs[0].values, values);
  EXPECT_EQ(config.usbs[1].DeviceName(), "KVTPENVela_API15");
  EXPECT_TRUE(config.usbs[1].values.empty());
}

class BadUsbEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(BadUsbEntryTest, IsNamedAndLeftOutWhileTheOthersStand) {
  const std::string text = std::string("[USB1]\nkind = KVUVega_API\nnumber = 0\n") + GetParam().text +
                           "[USB9]\nkind = KVULyra_API\nnumber = 15\n";
  const MachineConfig config = ParseMachineConfig(text, "machine.ini");
  // Exactly one error, and both neighbouring USB entries must survive.
  ASSERT_EQ(config.errors.size(), 1u);
  EXPECT_NE(config.errors[0].find(GetParam().message), std::string::npos) << config.errors[0];
  EXPECT_NE(config.errors[0].find("machine.ini line 4"), std::string::npos) << config.errors[0];
  ASSERT_EQ(config.usbs.size(), 2u);
  EXPECT_EQ(config.usbs[0].name, "USB1");
  EXPECT_EQ(config.usbs[1].name, "USB9");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BadUsbEntryTest,
    ::testing::Values(
        BadEntry{"[USB2]\nkind = KVSVega_API\nnumber = 1\n", "[USB2]: unknown kind 'KVSVega_API'"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 16\n", "[USB2]: number '16' is not 0 to 15"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = -1\n", "[USB2]: number '-1' is not 0 to 15"},
        BadEntry{"[USB2]\nkind = kvuvega_api\nnumber = 0\n", "[USB2]: KVUVega_API0 is served by an earlier entry"},
        BadEntry{"[usb1]\nkind = KVURana_API\nnumber = 0\n", "[usb1]: USB1 is used by an earlier entry"},
        BadEntry{"[USB2]\nnumber = 3\n", "[USB2]: no kind given"},
        BadEntry{"[USB2]\nkind = KVURana_API\n", "[USB2]: no number given"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 1\nvalue.256 = 1\n", "[USB2]: 'value.256' names no parameter"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 1\nvalue.18 = 1\n", "[USB2]: 'value.18' is the touch-event wait"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 1\nvalue.3 = x\n", "[USB2]: value 'x' of 'value.3' is not a 32-bit number"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 1\nvalue.3 = 1\nvalue.0x223C0C = 2\n",
                 "names a parameter given before"},
        BadEntry{"[USB2]\nkind = KVURana_API\nnumber = 1\nfamily = vega\n", "[USB2]: unknown setting 'family'"},
        BadEntry{"[USB0]\nkind = KVURana_API\nnumber = 1\n", "[USB0]: not a USB controller name"}),
    [](const auto& info) { return kvtest::ParamName(info.param.message); });

TEST(MachineConfigTest, ComNames) {
  EXPECT_EQ(ParseComName("COM1"), 1u);
  EXPECT_EQ(ParseComName("com255"), 255u);
  // Zero means rejected: no digits, 0, a leading zero, anything above 255, trailing characters,
  // another prefix or an empty string.
  for (const char* bad : {"COM", "COM0", "COM01", "COM256", "COM1a", "LPT1", ""}) EXPECT_EQ(ParseComName(bad), 0u) << bad;
}

}  // namespace
}  // namespace kvmachine
