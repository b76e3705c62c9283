// The configuration file and the control socket's port entries: what is accepted, and the message that
// names each rejected entry while the others stand.
#include <gtest/gtest.h>

#include <fstream>

#include "machine_config.h"
#include "sysroot.h"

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
  EXPECT_TRUE(config.errors.empty()) << config.errors.front();
  ASSERT_EQ(config.ports.size(), 3u);
  EXPECT_EQ(config.ports[0].name, "COM3");
  EXPECT_EQ(config.ports[0].com, 3u);
  EXPECT_EQ(config.ports[0].backend, Backend::Sim);
  EXPECT_EQ(config.ports[0].family, kvsim::Family::Vega);
  EXPECT_FALSE(config.ports[0].hidMode);
  EXPECT_EQ(config.ports[0].baud, 9600u);
  EXPECT_EQ(config.ports[1].backend, Backend::Pty);
  EXPECT_EQ(config.ports[1].family, kvsim::Family::Lyra);
  EXPECT_TRUE(config.ports[1].hidMode);
  EXPECT_EQ(config.ports[2].backend, Backend::Tty);
  EXPECT_EQ(config.ports[2].device, "/dev/ttyUSB0");
  EXPECT_TRUE(config.ports[2].fwCalibVariant);
  EXPECT_EQ(FamilyKey(config.ports[2]), "vega-fwcalib");
}

struct BadEntry {
  const char* text;
  const char* message;  // part of the one error, which also names the entry
};
void PrintTo(const BadEntry& entry, std::ostream* out) { *out << entry.message; }

class BadEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(BadEntryTest, IsNamedAndLeftOutWhileTheOthersStand) {
  const std::string text = std::string("[COM1]\nfamily = vega\n") + GetParam().text + "[COM9]\nfamily = nash\n";
  const MachineConfig config = ParseMachineConfig(text, "machine.ini");
  ASSERT_EQ(config.errors.size(), 1u);
  EXPECT_NE(config.errors[0].find(GetParam().message), std::string::npos) << config.errors[0];
  EXPECT_NE(config.errors[0].find("machine.ini line 3"), std::string::npos) << config.errors[0];
  ASSERT_EQ(config.ports.size(), 2u);
  EXPECT_EQ(config.ports[0].name, "COM1");
  EXPECT_EQ(config.ports[1].name, "COM9");
}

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
                      BadEntry{"[COM4]\nfamily vega\n", "[COM4]: line 4 is not 'name = value'"}));

TEST(MachineConfigTest, WithoutAFileTheEmbeddedDefaultServesAVegaMouseAndALyraHid) {
  kvplat::ScopedSystemRoot root;
  const MachineConfig config = LoadMachineConfig();
  EXPECT_FALSE(config.fromFile);
  ASSERT_EQ(config.ports.size(), 2u);
  EXPECT_EQ(config.ports[0].family, kvsim::Family::Vega);
  EXPECT_FALSE(config.ports[0].hidMode);
  EXPECT_EQ(config.ports[1].family, kvsim::Family::Lyra);
  EXPECT_TRUE(config.ports[1].hidMode);

  std::ofstream(ConfigPath()) << "[COM7]\nbackend = sim\nfamily = ross\n";
  const MachineConfig fromFile = LoadMachineConfig();
  EXPECT_TRUE(fromFile.fromFile);
  ASSERT_EQ(fromFile.ports.size(), 1u);
  EXPECT_EQ(fromFile.ports[0].family, kvsim::Family::Ross);
}

TEST(MachineConfigTest, PortWordsOfTheControlSocket) {
  std::string error;
  PortEntry entry = ParsePortWords({"com12", "backend=pty", "family=nash", "class=HIDClass"}, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(entry.name, "COM12");
  EXPECT_EQ(entry.com, 12u);
  EXPECT_EQ(entry.backend, Backend::Pty);
  EXPECT_TRUE(entry.hidMode);

  ParsePortWords({"COM4", "family"}, &error);
  EXPECT_EQ(error, "[COM4]: 'family' is not name=value");
  ParsePortWords({"COM4", "family=orion"}, &error);
  EXPECT_NE(error.find("[COM4]: unknown family 'orion'"), std::string::npos);
}

TEST(MachineConfigTest, ComNames) {
  EXPECT_EQ(ParseComName("COM1"), 1u);
  EXPECT_EQ(ParseComName("com255"), 255u);
  for (const char* bad : {"COM", "COM0", "COM01", "COM256", "COM1a", "LPT1", ""}) EXPECT_EQ(ParseComName(bad), 0u) << bad;
}

}  // namespace
}  // namespace kvmachine
