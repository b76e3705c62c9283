// Long press: a right click after "RightButton Timeout" - 0.5 s, and the DPC races it must survive.
#include <atomic>
#include <thread>

#include "touch_fixture.h"

namespace {

using kvtest::Describe;
using kvtest::Mouse;

class LongPressTest : public kvtest::TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ext().OperationMode = KV_MODE_CLICK_ON_RELEASE;
    ext().RightButtonEnable = 1;
    ext().RightButtonTimeout = 2000000;
  }
  void RunStaleDpc() { KvLongPressDpc(&ext().LongPressDpc, &ext(), nullptr, nullptr); }
};

TEST_F(LongPressTest, RightClickAtTheLastPointAndNoLeftClickAfter) {
  Touch(1000, 1000);
  Touch(1005, 1003);  // within the 10-unit radius
  clock().AdvanceMs(1499);
  EXPECT_TRUE(Take().mouse.size() == 2);
  clock().AdvanceMs(1);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_DONE);
  Touch(1005, 1003);
  Lift(1005, 1003);

  const auto recorded = Take();
  const std::vector<MOUSE_INPUT_DATA> expected{
      Mouse(MOUSE_RIGHT_BUTTON_DOWN, MOUSE_RIGHT_BUTTON_DOWN, 1005, 1003),
      Mouse(MOUSE_RIGHT_BUTTON_UP, MOUSE_RIGHT_BUTTON_UP, 1005, 1003),
      Mouse(0, MOUSE_LEFT_BUTTON_UP, 1005, 1003)};
  ASSERT_EQ(recorded.mouse.size(), expected.size()) << Describe(recorded.mouse);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(kvtest::SameMouse(recorded.mouse[i], expected[i]));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0}));
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);

  // The next press clicks again.
  Touch(1000, 1000);
  Lift(1000, 1000);
  EXPECT_EQ(Take().mouse.size(), 3u);
}

// The step runs before the within-area update: the packet after the one that left the area cancels.
TEST_F(LongPressTest, LeavingTheAreaCancels) {
  Touch(1000, 1000);
  Touch(1020, 1000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_ARMED);
  Touch(1020, 1000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
  clock().AdvanceMs(3000);
  Touch(1020, 1000);
  Lift(1020, 1000);
  for (const auto& m : Take().mouse) EXPECT_EQ(m.ButtonFlags & (MOUSE_RIGHT_BUTTON_DOWN | MOUSE_RIGHT_BUTTON_UP), 0);
}

TEST_F(LongPressTest, NoRightClickInModesWithoutInput) {
  ext().OperationMode = 4;
  Touch(1000, 1000);
  clock().AdvanceMs(3000);
  Touch(1000, 1000);
  Lift(1000, 1000);
  EXPECT_TRUE(Take().mouse.empty());
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
}

TEST_F(LongPressTest, NoRightClickWhenTheModeChangesWhileArmed) {
  Touch(1000, 1000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_ARMED);
  Take();
  ext().OperationMode = 5;
  clock().AdvanceMs(1500);
  EXPECT_TRUE(Take().mouse.empty());
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
}

// A DPC already on its way when the press ended (released, or cancelled by the device information)
// finds nothing armed and sends nothing.
TEST_F(LongPressTest, StaleDpcAfterReleaseOrCancelSendsNothing) {
  Touch(1000, 1000);
  Lift(1000, 1000);
  Take();
  RunStaleDpc();
  EXPECT_TRUE(Take().mouse.empty());

  Touch(1000, 1000);
  KvCancelLongPress(&ext());
  Take();
  RunStaleDpc();
  EXPECT_TRUE(Take().mouse.empty());
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
}

// The DPC writes the current record under the sample lock: fired between two bytes of the next packet,
// its suppress-click survives that packet's hand-on, so the release sends no left click.
TEST_F(LongPressTest, FiringInsideAPacketKeepsTheSuppressedClick) {
  Touch(1000, 1000);
  const kvtest::Bytes next = kvtest::Packet6(0x70, 1000, 1000);
  Feed({next.begin(), next.begin() + 3});
  clock().AdvanceMs(1500);
  EXPECT_EQ(current().SuppressClick, 1);
  Feed({next.begin() + 3, next.end()});
  EXPECT_EQ(current().SuppressClick, 1);
  Lift(1000, 1000);
  for (const auto& m : Take().mouse) EXPECT_EQ(m.ButtonFlags & MOUSE_LEFT_BUTTON_DOWN, 0);
}

// Below half a second the 32-bit difference wraps: the right click comes after about 71.6 minutes.
TEST_F(LongPressTest, ShortTimeoutWraps) {
  ext().RightButtonTimeout = 400000;
  Touch(1000, 1000);
  clock().AdvanceMs(60LL * 60 * 1000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_ARMED);
  clock().AdvanceMs(12LL * 60 * 1000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_DONE);
}

TEST_F(LongPressTest, DisabledDoesNothing) {
  ext().RightButtonEnable = 0;
  Touch(1000, 1000);
  clock().AdvanceMs(3000);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
  EXPECT_EQ(Take().mouse.size(), 1u);
}

}  // namespace

namespace {

// The read completion on one thread and the long-press DPC on the DPC thread at the same time: the
// click suppressed by the DPC is never lost to a packet processed meanwhile, so after the right click
// the press sends no left button at all.
TEST_F(LongPressTest, DpcConcurrentWithTheReadPathKeepsTheSuppressedClick) {
  for (int round = 0; round < 3; ++round) {
    Touch(1000, 1000);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      const kvtest::Bytes packet = kvtest::Packet6(0x70, 1000, 1000);
      while (!stop.load()) {
        Feed(packet);
        std::this_thread::yield();
      }
    });
    for (int step = 0; step < 160; ++step) clock().AdvanceMs(10);
    stop = true;
    reader.join();
    Lift(1000, 1000);

    const auto mouse = Take().mouse;
    size_t rightDown = 0, leftDownAfter = 0;
    for (const auto& m : mouse) {
      if (m.ButtonFlags == MOUSE_RIGHT_BUTTON_DOWN) ++rightDown;
      if (rightDown != 0 && (m.ButtonFlags & MOUSE_LEFT_BUTTON_DOWN) != 0) ++leftDownAfter;
    }
    EXPECT_EQ(rightDown, 1u) << round;
    EXPECT_EQ(leftDownAfter, 0u) << round;
    EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);
  }
}

}  // namespace
