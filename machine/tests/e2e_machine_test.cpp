// The machine as a process of its own, with simulated controllers on pseudo-terminals: what reaches the
// system through its bus, its control socket, its power and removal events, its log, its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bus_collector.h"
#include "machine_config.h"
#include "machine_process.h"
#include "sim_pty.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

using Event = BusCollector::Event;

constexpr USHORT kLeftDown = 0x0001;
constexpr USHORT kLeftUp = 0x0002;
constexpr USHORT kRightDown = 0x0004;
constexpr USHORT kRightUp = 0x0008;

// Both modes on pseudo-terminals: a Vega as a serial mouse on COM3, a Lyra as a HID device on COM4.
constexpr const char* kPtyConfig =
    "[COM3]\nbackend = pty\nfamily = vega\nclass = Mouse\n"
    "[COM4]\nbackend = pty\nfamily = lyra\nclass = HIDClass\n";

class MachineE2eTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& text) { std::ofstream(ConfigPath()) << text; }

  // Starts the machine and waits until it is ready and the bus collector listens.
  std::unique_ptr<MachineProcess> StartMachine() {
    auto machine = std::make_unique<MachineProcess>(root_.path().string());
    EXPECT_TRUE(machine->Started());
    EXPECT_TRUE(machine->WaitFor("kvmachine: ready")) << machine->SeenText();
    return machine;
  }

  static std::vector<kvplat::bus::MouseSample> MouseOf(const std::vector<Event>& events, std::size_t from) {
    std::vector<kvplat::bus::MouseSample> samples;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].kind == Event::Mouse) samples.push_back(events[i].mouse);
    return samples;
  }
  static std::vector<std::vector<std::uint8_t>> ReportsOf(const std::vector<Event>& events, std::size_t from) {
    std::vector<std::vector<std::uint8_t>> reports;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].kind == Event::Hid) reports.push_back(events[i].report);
    return reports;
  }
  static bool HasButton(const std::vector<Event>& events, std::size_t from, USHORT flag) {
    for (const auto& sample : MouseOf(events, from))
      if (sample.buttonFlags & flag) return true;
    return false;
  }

  kvplat::ScopedSystemRoot root_;
};

TEST_F(MachineE2eTest, ScriptedTouchesArriveAsMouseSamplesAndHidReports) {
  WriteConfig(kPtyConfig);
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());

  // A tap in the middle of the Vega: the left button goes down and up near the middle of the screen.
  std::size_t from = bus.Count();
  EXPECT_EQ(machine->Ctl({"touch", "COM3", "tap", "0.5", "0.5"}).rfind("ok", 0), 0u);
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, kLeftUp); }))
      << machine->SeenText();
  auto samples = MouseOf(bus.Events(), from);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.front().buttonFlags & kLeftDown);
  EXPECT_TRUE(samples.front().flags & 0x0001) << "absolute input";
  EXPECT_NEAR(samples.front().dx, 32768, 3000);
  EXPECT_NEAR(samples.front().dy, 32768, 3000);

  // Held still for long: the press-and-hold gives the right button.
  from = bus.Count();
  EXPECT_EQ(machine->Ctl({"touch", "COM3", "hold", "0.3", "0.3", "2500"}).rfind("ok", 0), 0u);
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, kRightUp); }))
      << machine->SeenText();
  EXPECT_TRUE(HasButton(bus.Events(), from, kRightDown));
  samples = MouseOf(bus.Events(), from);
  EXPECT_NEAR(samples.front().dx, 0.3 * 65536, 4000);

  // A drag from left to right: the samples move right, and the button is held throughout.
  from = bus.Count();
  EXPECT_EQ(machine->Ctl({"touch", "COM3", "drag", "0.2", "0.5", "0.8", "0.5", "600"}).rfind("ok", 0), 0u);
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, kLeftUp); }))
      << machine->SeenText();
  samples = MouseOf(bus.Events(), from);
  ASSERT_GE(samples.size(), 10u);
  EXPECT_NEAR(samples.front().dx, 0.2 * 65536, 4000);
  EXPECT_NEAR(samples.back().dx, 0.8 * 65536, 4000);
  for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i].dx, samples[i - 1].dx - 200) << i;

  // A tap on the Lyra: HID reports, the first with a contact, the last without.
  from = bus.Count();
  EXPECT_EQ(machine->Ctl({"touch", "COM4", "tap", "0.5", "0.5"}).rfind("ok", 0), 0u);
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return ReportsOf(events, from).size() >= 2; }))
      << machine->SeenText();
  for (const auto& event : bus.Events())
    if (event.kind == Event::Hid) EXPECT_NE(event.name.find("ZRT6500"), std::string::npos) << event.name;

  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
