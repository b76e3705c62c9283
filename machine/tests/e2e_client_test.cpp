// A program of its own reaching the machine's control devices through the Win32 layer: named parameters,
// the touch-event wait, a calibration that changes the delivered coordinates, hot unplug with a wait
// pending and plug back, and the registry after the machine was killed in the middle of writes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "bus_collector.h"
#include "kbdmou.h"
#include "machine_config.h"
#include "machine_process.h"
#include "regstore.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

using Event = BusCollector::Event;

// Named parameters by index.
constexpr int kMajorVersion = 0;
constexpr int kCalLeftX = 2;
constexpr int kCalLeftY = 3;
constexpr int kCalRightX = 4;
constexpr int kCalRightY = 5;
constexpr int kRotate = 13;
constexpr int kBeepFreq = 24;
constexpr int kBaudRate = 45;
constexpr int kEnableDevice = 72;

constexpr const char* kPtyConfig =
    "[COM3]\nbackend = pty\nfamily = vega\nclass = Mouse\n"
    "[COM4]\nbackend = pty\nfamily = lyra\nclass = HIDClass\n";

// The simulated panel's raw coordinate of a screen fraction (the panel model's defaults, 10 bits).
int RawX(double f) { return static_cast<int>(std::lround((0.04 + f * 0.92) * 1023)); }
int RawY(double f) { return static_cast<int>(std::lround((0.05 + f * 0.90) * 1023)); }

class ClientE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ConfigPath()) << kPtyConfig;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
    ASSERT_TRUE(bus_.Connect());
    client_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVE2E_CLIENT_PATH});
    ASSERT_EQ(Ask("open KVSVega_API0"), "ok");
  }

  std::string Ask(const std::string& line) { return client_->Ask(line).value_or("no answer"); }
  std::string Ctl(std::vector<std::string> words) { return machine_->Ctl(std::move(words)); }

  // Taps COM3 at (x, y) and returns the first sample of the touch (the one with the left button down).
  std::optional<kvplat::bus::MouseSample> TapCom3(double x, double y) {
    const std::size_t from = bus_.Count();
    if (Ctl({"touch", "COM3", "tap", std::to_string(x), std::to_string(y)}).rfind("ok", 0) != 0) return std::nullopt;
    const int down = bus_.WaitEvent(from, [](const Event& e) { return e.kind == Event::Mouse && (e.mouse.buttonFlags & MOUSE_LEFT_BUTTON_DOWN); });
    if (down < 0 || bus_.WaitEvent(from, [](const Event& e) { return e.kind == Event::Mouse && (e.mouse.buttonFlags & MOUSE_LEFT_BUTTON_UP); }) < 0)
      return std::nullopt;
    return bus_.Events()[down].mouse;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
  BusCollector bus_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(ClientE2eTest, NamedParametersAndTheTouchEventWait) {
  EXPECT_EQ(Ask("get " + std::to_string(kMajorVersion)), "ok 2");
  EXPECT_EQ(Ask("get " + std::to_string(kBaudRate)), "ok 19200") << "the rate the driver found";
  EXPECT_EQ(Ask("set " + std::to_string(kBeepFreq) + " 1500"), "ok");
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)), "ok 1500");

  EXPECT_EQ(Ask("wait"), "pending");
  EXPECT_EQ(Ask("result 100"), "timeout");
  EXPECT_OK(Ctl({"touch", "COM3", "tap", "0.5", "0.5"}));
  EXPECT_EQ(Ask("result 5000"), "ok 1") << "contact 0 went down";
  EXPECT_EQ(Ask("wait"), "pending");
  EXPECT_EQ(Ask("result 5000"), "ok 0") << "contact 0 went up";
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

TEST_F(ClientE2eTest, AFourPointCalibrationChangesTheDeliveredCoordinates) {
  // A new device's calibration spans the whole ADC range, which the panel does not.
  auto before = TapCom3(0.3, 0.7);
  ASSERT_TRUE(before);
  EXPECT_NEAR(before->dx, RawX(0.3) * 65536.0 / 1023, 300);
  EXPECT_NEAR(before->dy, RawY(0.7) * 65536.0 / 1023, 300);

  // Targets at 2 % and 98 % (81 and 4014 of 4096), clockwise from the top left, as the panel writes them.
  const double lo = 81 / 4096.0;
  const double hi = 4014 / 4096.0;
  std::ostringstream points;
  points << "points " << RawX(lo) << " " << RawY(lo) << " " << RawX(hi) << " " << RawY(lo) << " " << RawX(hi) << " "
         << RawY(hi) << " " << RawX(lo) << " " << RawY(hi);
  EXPECT_EQ(Ask(points.str()), "ok");
  const std::string rotate = Ask("get " + std::to_string(kRotate));
  ASSERT_EQ(rotate.rfind("ok ", 0), 0u) << rotate;
  EXPECT_EQ(Ask("set " + std::to_string(kCalLeftX) + " " + std::to_string(RawX(lo))), "ok");
  EXPECT_EQ(Ask("set " + std::to_string(kCalLeftY) + " " + std::to_string(RawY(lo))), "ok");
  EXPECT_EQ(Ask("set " + std::to_string(kCalRightX) + " " + std::to_string(RawX(hi))), "ok");
  EXPECT_EQ(Ask("set " + std::to_string(kCalRightY) + " " + std::to_string(RawY(hi))), "ok");
  EXPECT_EQ(Ask("set " + std::to_string(kRotate) + " " + rotate.substr(3)), "ok");
  EXPECT_EQ(Ask("getpoints"), "ok 4 " + points.str().substr(7));

  // Now a touch lands where it was made.
  auto after = TapCom3(0.3, 0.7);
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->dx, 0.3 * 65536, 1200);
  EXPECT_NEAR(after->dy, 0.7 * 65536, 1200);
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

// A HID-mode controller's reports go out with their collection's usage: mouse and touch pad until touch
// reporting is switched on, then touch pad and touch screen (report id 3, the tip bit while down).
TEST_F(ClientE2eTest, HidReportsCarryTheirCollectionsUsage) {
  using Usage = std::pair<std::uint16_t, std::uint16_t>;
  const Usage mouse{0x01, 0x02}, touchPad{0x0D, 0x05}, touchScreen{0x0D, 0x04};
  // Taps COM4 and gives the reports of each collection until the lift reached the wanted one.
  auto tapCom4 = [&](double x, Usage lastOf) {
    const std::size_t from = bus_.Count();
    std::map<Usage, std::vector<std::vector<std::uint8_t>>> reports;
    if (Ctl({"touch", "COM4", "tap", std::to_string(x), "0.5"}).rfind("ok", 0) != 0) return reports;
    bus_.WaitUntil([&](const auto& events) {
      reports.clear();
      for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].kind == Event::Hid) reports[{events[i].usagePage, events[i].usage}].push_back(events[i].report);
      const auto& last = reports[lastOf];
      return last.size() >= 2 && (last.back().at(1) & 1) == 0;  // no button, no tip: the lift
    });
    return reports;
  };

  auto before = tapCom4(0.25, mouse);
  EXPECT_GE(before[mouse].size(), 2u);
  EXPECT_GE(before[touchPad].size(), 2u);
  EXPECT_EQ(before.size(), 2u) << "mouse and touch pad only";

  ASSERT_EQ(Ask("open KVSLyra_API0"), "ok");
  ASSERT_EQ(Ask("set " + std::to_string(kEnableDevice) + " 2"), "ok");
  auto after = tapCom4(0.75, touchScreen);
  EXPECT_EQ(after.count(mouse), 0u);
  const auto& touches = after[touchScreen];
  ASSERT_GE(touches.size(), 2u);
  for (const auto& report : touches) {
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[0], 3) << "report id";
  }
  EXPECT_EQ(touches.front()[1] & 1, 1) << "down";
  EXPECT_EQ(touches.back()[1] & 1, 0) << "up";
  EXPECT_GT(touches.front()[2] | touches.front()[3] << 8, 2048) << "right of the middle";
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

TEST_F(ClientE2eTest, HotUnplugFailsThePendingWaitAndPlugBringsNumberAndSettingsBack) {
  EXPECT_EQ(Ask("set " + std::to_string(kBeepFreq) + " 1700"), "ok");
  EXPECT_EQ(Ask("wait"), "pending");
  std::size_t from = bus_.Count();
  EXPECT_OK(Ctl({"unplug", "COM3"}));
  const std::string result = Ask("result 5000");
  EXPECT_EQ(result.rfind("error ", 0), 0u) << result;
  EXPECT_GE(bus_.WaitEvent(from, [](const Event& e) {
    return e.kind == Event::Interface && !e.arrival && e.name.find("ZRT6000") != std::string::npos;
  }), 0);
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)).rfind("error ", 0), 0u) << "the removed device fails requests";
  EXPECT_EQ(Ask("close"), "ok");
  EXPECT_EQ(Ask("open KVSVega_API0").rfind("error ", 0), 0u) << "the link is gone";

  // The Lyra goes on.
  from = bus_.Count();
  EXPECT_OK(Ctl({"touch", "COM4", "tap", "0.5", "0.5"}));
  EXPECT_TRUE(bus_.WaitUntil([&](const auto& events) {
    int reports = 0;
    for (std::size_t i = from; i < events.size(); ++i) reports += events[i].kind == Event::Hid;
    return reports >= 2;
  }));

  // Plugged back: the same number, the setting from the registry.
  EXPECT_OK(Ctl({"plug", "COM3"}));
  EXPECT_NE(Ctl({"status"}).find("COM3 vega pty Mouse running"), std::string::npos);
  EXPECT_EQ(Ask("open KVSVega_API0"), "ok");
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)), "ok 1700");
  EXPECT_TRUE(TapCom3(0.5, 0.5));
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

TEST_F(ClientE2eTest, SigkillInTheMiddleOfWritesLeavesTheStoreIntactWithEveryAcknowledgedWrite) {
  ASSERT_TRUE(client_->Send("setmany " + std::to_string(kBeepFreq) + " 1000 1000000"));
  ASSERT_TRUE(client_->WaitFor("acked 1003"));
  ::kill(machine_->Pid(), SIGKILL);
  machine_->Wait();
  // The client's last acknowledged write, then its failure.
  long lastAcked = 1003;
  ASSERT_TRUE(client_->WaitLine([&](const std::string& line) {
    if (line.rfind("acked ", 0) == 0) lastAcked = std::stol(line.substr(6));
    return line.rfind("error ", 0) == 0;
  }));

  auto store = kvplat::RegistryStore::Open(kvplat::RegistryPath());
  ASSERT_TRUE(store.ok());
  auto key = (*store)->OpenKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine),
                               "SYSTEM\\CurrentControlSet\\Services\\kvcomtch\\Parameters\\3");
  ASSERT_TRUE(key.ok());
  auto value = (*store)->QueryValue(*key, "BeepFreq");
  ASSERT_TRUE(value.ok());
  ASSERT_EQ(value->data.size(), 4u);
  const long stored = value->data[0] | value->data[1] << 8 | value->data[2] << 16 | value->data[3] << 24;
  EXPECT_GE(stored, lastAcked) << "every acknowledged write is in the store";
  EXPECT_LE(stored, lastAcked + 1) << "at most the write in flight besides";

  // The machine starts again on the same store.
  machine_ = std::make_unique<MachineProcess>(root_.path().string());
  EXPECT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
  client_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVE2E_CLIENT_PATH});
  EXPECT_EQ(Ask("open KVSVega_API0"), "ok");
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)), "ok " + std::to_string(stored));
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
