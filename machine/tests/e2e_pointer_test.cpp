// The system pointer across processes: the machine's touches reach the forms of other programs of the
// root, mapped onto display.ini's monitors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "machine_config.h"
#include "machine_process.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

// A 640 x 480 monitor left of the 800 x 600 primary one: the virtual screen is 1440 x 600 from x = -640.
constexpr const char* kDisplay =
    "[Display]\nMonitors=2\n"
    "[Monitor1]\nLeft=-640\nTop=0\nWidth=640\nHeight=480\n"
    "[Monitor2]\nLeft=0\nTop=0\nWidth=800\nHeight=600\nPrimary=1\n";
constexpr double kVirtualLeft = -640, kVirtualWidth = 1440, kVirtualHeight = 600;

// A Vega as a serial mouse on COM3, another as a HID device on COM4.
constexpr const char* kConfig =
    "[COM3]\nbackend = sim\nfamily = vega\nclass = Mouse\n"
    "[COM4]\nbackend = sim\nfamily = vega\nclass = HIDClass\n";

// The fraction of the panel to touch for a point of the virtual screen, with the calibration a new
// device has (the panel's fraction f lands at 0.04 + 0.92 f across, 0.05 + 0.90 f down).
std::string FractionX(double x) { return std::to_string(((x - kVirtualLeft) / kVirtualWidth - 0.04) / 0.92); }
std::string FractionY(double y) { return std::to_string((y / kVirtualHeight - 0.05) / 0.90); }

class PointerPeer : public ChildProcess {
 public:
  PointerPeer(int left, int top) : ChildProcess({KV_POINTER_PEER_PATH, std::to_string(left), std::to_string(top)}) {}

  // The point of the next line of a kind ("down", "up"); nullopt when none comes in time.
  std::optional<std::pair<int, int>> Next(const std::string& kind) {
    auto line = WaitFor(kind + " ");
    if (!line) return std::nullopt;
    std::istringstream in(line->substr(line->find(kind + " ") + kind.size()));
    int x = 0, y = 0;
    if (!(in >> x >> y)) return std::nullopt;
    return std::make_pair(x, y);
  }
};

class PointerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_.path() / "display.ini") << kDisplay;
    std::ofstream(ConfigPath()) << kConfig;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
  }
  void TearDown() override { EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText(); }

  std::unique_ptr<PointerPeer> StartPeer(int left, int top) {
    auto peer = std::make_unique<PointerPeer>(left, top);
    EXPECT_TRUE(peer->WaitFor("ready")) << peer->SeenText();
    return peer;
  }

  void Tap(const std::string& port, double x, double y) {
    EXPECT_OK(machine_->Ctl({"touch", port, "tap", FractionX(x), FractionY(y)}));
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
};

// How far a point may land from where it was aimed (the panel's resolution and the calibration's
// rounding).
constexpr int kSlack = 4;

TEST_F(PointerE2eTest, TapsOfBothControllerKindsReachTheFormUnderThePoint) {
  auto left = StartPeer(-600, 50);     // on the left monitor, at a negative origin
  auto primary = StartPeer(300, 300);  // on the primary one
  struct Case {
    const char* port;
    std::unique_ptr<PointerPeer>* peer;
    double x, y;          // the screen point
    int clientX, clientY;  // where it is on that form
  } cases[] = {
      {"COM3", &left, -500, 100, 100, 50},
      {"COM4", &left, -420, 220, 180, 170},
      {"COM3", &primary, 400, 400, 100, 100},
      {"COM4", &primary, 500, 350, 200, 50},
  };
  for (const auto& c : cases) {
    Tap(c.port, c.x, c.y);
    auto& peer = **c.peer;
    const auto down = peer.Next("down");
    const auto up = peer.Next("up");
    ASSERT_TRUE(down && up) << c.port << " " << c.x << "\n" << peer.SeenText() << machine_->SeenText();
    EXPECT_NEAR(down->first, c.clientX, kSlack) << c.port << " " << c.x;
    EXPECT_NEAR(down->second, c.clientY, kSlack) << c.port << " " << c.x;
    EXPECT_NEAR(up->first, c.clientX, kSlack) << c.port << " " << c.x;
    EXPECT_NEAR(up->second, c.clientY, kSlack) << c.port << " " << c.x;
  }
  // A tap on the button of the form on the left monitor clicks it (button at client 150..230, 100..130).
  Tap("COM3", -600 + 190, 50 + 115);
  EXPECT_TRUE(left->WaitFor("click")) << left->SeenText();
  EXPECT_EQ(primary->SeenText().find("click"), std::string::npos);
}

TEST_F(PointerE2eTest, ADragFromOneProgramsFormToAnothersStaysWithTheFirst) {
  auto first = StartPeer(-600, 50);
  auto second = StartPeer(100, 100);
  EXPECT_OK(machine_->Ctl({"touch", "COM3", "drag", FractionX(-500), FractionY(100), FractionX(250), FractionY(200), "400"}));
  const auto down = first->Next("down");
  const auto up = first->Next("up");
  ASSERT_TRUE(down && up) << first->SeenText() << machine_->SeenText();
  EXPECT_NEAR(down->first, 100, kSlack);
  // The up is where the drag ended, in the first form's coordinates, far right of the form.
  EXPECT_NEAR(up->first, 850, kSlack);
  EXPECT_NEAR(up->second, 150, kSlack);
  // The second form has had nothing: a tap on it now is its first down.
  Tap("COM3", 200, 200);
  const auto own = second->Next("down");
  ASSERT_TRUE(own) << second->SeenText();
  EXPECT_NEAR(own->first, 100, kSlack);
  EXPECT_NEAR(own->second, 100, kSlack);
  for (const auto& line : second->Seen()) EXPECT_EQ(line.find("drag"), std::string::npos) << line;
}

TEST_F(PointerE2eTest, TwoTapsSentAtOnceAreTwoTouchesInOrder) {
  auto form = StartPeer(100, 100);
  // The second command comes while the first tap (a second long) is still down.
  EXPECT_OK(machine_->Ctl({"touch", "COM3", "tap", FractionX(200), FractionY(200), "1000"}));
  Tap("COM3", 400, 300);
  const struct {
    const char* kind;
    int x, y;
  } expected[] = {{"down", 100, 100}, {"up", 100, 100}, {"down", 300, 200}, {"up", 300, 200}};
  for (const auto& each : expected) {
    const auto at = form->Next(each.kind);
    ASSERT_TRUE(at) << each.kind << " " << each.x << "\n" << form->SeenText() << machine_->SeenText();
    EXPECT_NEAR(at->first, each.x, kSlack) << each.kind << " " << each.x;
    EXPECT_NEAR(at->second, each.y, kSlack) << each.kind << " " << each.x;
  }
}

}  // namespace
}  // namespace kvmachine::test
