// Click emulation of contact 0: the operation modes, the jitter hold, the one-shot button swap and
// "Touch Report Enable".
#include "touch_fixture.h"

namespace {

using kvtest::Describe;
using kvtest::Mouse;

// Short names for the button transition flags, so the expected sample tables below stay readable.
constexpr USHORT LD = MOUSE_LEFT_BUTTON_DOWN;
constexpr USHORT LU = MOUSE_LEFT_BUTTON_UP;
constexpr USHORT RD = MOUSE_RIGHT_BUTTON_DOWN;
constexpr USHORT RU = MOUSE_RIGHT_BUTTON_UP;

// Each gesture is played by ModeTest::Play as Vega packets of contact 0 with Y fixed at 1000.
enum Gesture { Tap, HoldStill, MovePastOffset, Drag };

// One mode and gesture with the exact mouse samples expected, in order, and the touch events a
// waiting program learns; mode is the raw OperationMode value.
struct ModeCase {
  const char* name;
  ULONG mode;
  Gesture gesture;
  std::vector<MOUSE_INPUT_DATA> mouse;
  std::vector<ULONG> events;
};

// A sample with no transition, carrying raw as the buttons held; Y is 1000 because every gesture
// keeps Y there and the calibration maps raw to screen one to one.
MOUSE_INPUT_DATA Move(ULONG raw, LONG x) { return Mouse(0, raw, x, 1000); }
MOUSE_INPUT_DATA Button(USHORT button, LONG x) { return Mouse(button, button, x, 1000); }

// ClickOnTouch always gives only a down and an up at the first point, whatever follows.
// ClickOnRelease holds the button until the lift and clicks at the last point. MouseDrag traces
// as: down at 1000, moves at 1100 and 1200 with the left button held, and up at 1200. Modes 4 and
// 7 give neither samples nor events.
const ModeCase kModeCases[] = {
    {"PenTap", 0, Tap, {Move(0, 1000), Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"PenHold", 0, HoldStill,
     {Move(0, 1000), Move(LU, 1000), Move(LU, 1000), Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"PenMove", 0, MovePastOffset, {Move(0, 1000), Button(LD, 1000), Move(LD, 1020), Button(LU, 1020)}, {1, 0}},
    {"PenDrag", 0, Drag,
     {Move(0, 1000), Button(LD, 1000), Move(LD, 1100), Move(LD, 1200), Button(LU, 1200)}, {1, 0}},
    {"ClickOnTouchTap", 1, Tap, {Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"ClickOnTouchHold", 1, HoldStill, {Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"ClickOnTouchMove", 1, MovePastOffset, {Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"ClickOnTouchDrag", 1, Drag, {Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"MouseTap", 2, Tap, {Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"MouseHold", 2, HoldStill, {Button(LD, 1000), Move(LD, 1000), Move(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"MouseMove", 2, MovePastOffset, {Button(LD, 1000), Move(LD, 1020), Button(LU, 1020)}, {1, 0}},
    {"MouseDrag", 2, Drag, {Button(LD, 1000), Move(LD, 1100), Move(LD, 1200), Button(LU, 1200)}, {1, 0}},
    {"ClickOnReleaseTap", 3, Tap, {Move(0, 1000), Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"ClickOnReleaseHold", 3, HoldStill,
     {Move(0, 1000), Move(LU, 1000), Move(LU, 1000), Button(LD, 1000), Button(LU, 1000)}, {1, 0}},
    {"ClickOnReleaseMove", 3, MovePastOffset, {Move(0, 1000), Move(LU, 1020), Button(LD, 1020), Button(LU, 1020)},
     {1, 0}},
    {"ClickOnReleaseDrag", 3, Drag,
     {Move(0, 1000), Move(LU, 1100), Move(LU, 1200), Button(LD, 1200), Button(LU, 1200)}, {1, 0}},
    {"NoInputTap", 4, Tap, {}, {}},
    {"NoInputHold", 4, HoldStill, {}, {}},
    {"NoInputMove", 4, MovePastOffset, {}, {}},
    {"NoInputDrag", 7, Drag, {}, {}},
};

class ModeTest : public kvtest::TouchTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  // Each Touch or Lift is fed byte by byte as the read completion would, so every packet is parsed
  // and handed on before the next one starts.
  void Play(Gesture gesture) {
    switch (gesture) {
      case Tap:
        Touch(1000, 1000);
        Lift(1000, 1000);
        break;
      case HoldStill:
        for (int i = 0; i < 3; ++i) {
          Touch(1000, 1000);
          // 300 ms of virtual time pass in all while the point stays put, so any timer the mode
          // arms can run between packets.
          clock().AdvanceMs(100);
        }
        Lift(1000, 1000);
        break;
      case MovePastOffset:
        Touch(1000, 1000);
        Touch(1020, 1000);
        Lift(1020, 1000);
        break;
      case Drag:
        Touch(1000, 1000);
        Touch(1100, 1000);
        Touch(1200, 1000);
        Lift(1200, 1000);
        break;
    }
  }
};

TEST_P(ModeTest, GivesItsMouseSamplesAndTouchEvents) {
  const ModeCase& c = GetParam();
  ext().OperationMode = c.mode;
  Play(c.gesture);

  const kvtest::Recorded recorded = Take();
  // The size is asserted first so the indexed loop below stays within both vectors.
  ASSERT_EQ(recorded.mouse.size(), c.mouse.size()) << Describe(recorded.mouse);
  for (size_t i = 0; i < c.mouse.size(); ++i) {
    EXPECT_TRUE(kvtest::SameMouse(recorded.mouse[i], c.mouse[i])) << i << ": " << Describe(recorded.mouse);
  }
  EXPECT_EQ(TakeTouchEvents(), c.events);
  EXPECT_EQ(current().PenState, 0u);
  EXPECT_TRUE(recorded.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

using EmulationTest = kvtest::TouchTest;

// 10-bit controller, threshold 2: moves under 8 screen units on both axes keep the previous point.
TEST_F(EmulationTest, JitterHoldOnTenBitController) {
  // The right corner becomes 4096 >> 2 = 1024, so screen = raw * 4. A threshold of 2 then scales
  // to 8 screen units, as the next test expects. Each packet is compared with the point held last,
  // not with the previous packet: 1008,1008 against the held 1004,1008 differs by 4 on X and 0 on
  // Y, so it is held.
  SetAdcBits(10);
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  ext().JitterEnable = 1;
  ext().JitterThreshold = 2;
  Touch(250, 250);  // screen 1000, 1000
  Touch(251, 251);  // 1004, 1004: held
  Touch(251, 252);  // 1004, 1008: 8 on Y, moves
  Touch(252, 252);  // 1008, 1008: 4 on X, 0 on Y: held
  Lift(252, 252);   // held as well

  const auto mouse = Take().mouse;
  const std::vector<MOUSE_INPUT_DATA> expected{Mouse(LD, LD, 1000, 1000), Mouse(0, LD, 1000, 1000),
                                               Mouse(0, LD, 1004, 1008), Mouse(0, LD, 1004, 1008),
                                               Mouse(LU, LU, 1004, 1008)};
  ASSERT_EQ(mouse.size(), expected.size()) << Describe(mouse);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(kvtest::SameMouse(mouse[i], expected[i])) << Describe(mouse);
}

TEST_F(EmulationTest, JitterThresholdScalesWithTheAdcResolution) {
  struct Case {
    ULONG value, adbit, screen;
  };
  // Each case is the value shifted left by 12 - adbit, or right once adbit is above 12. Examples:
  // 2 at 10 bits is 2 << 2 = 8, and 8 at 14 bits is 8 >> 2 = 2. Shifts past the value's width, up
  // to 0xFFFFFFFF, are expected to give 0.
  const Case cases[] = {{2, 10, 8}, {2, 12, 2}, {8, 10, 32}, {2, 13, 1}, {8, 14, 2}, {2, 16, 0}, {5, 44, 0}, {5, 0xFFFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(KvAdcToScreen(c.value, c.adbit), c.screen) << c.value << " " << c.adbit;
}

// A block above 12 bits: the threshold shrinks instead of the shift going negative.
TEST_F(EmulationTest, JitterHoldAboveTwelveBits) {
  // The right corner is 4096 << 2 = 16384. 4004 / 4 = 1001 is 1 from the held 1000 and under 2, so
  // it is held. 4008 gives 1002, exactly 2 away, and moves. Four samples result: down, held, move,
  // up.
  SetAdcBits(14);  // screen = raw / 4, threshold 8 >> 2 = 2
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  ext().JitterThreshold = 8;
  Touch(4000, 4000);  // 1000
  Touch(4004, 4004);  // 1001: held
  Touch(4008, 4008);  // 1002: moves
  Lift(4008, 4008);
  const auto mouse = Take().mouse;
  ASSERT_EQ(mouse.size(), 4u) << Describe(mouse);
  EXPECT_EQ(mouse[1].LastX, 1000);
  EXPECT_EQ(mouse[2].LastX, 1002);
}

// mainButton is passed to KvSetButtonMap; the swapped flags are expected for the first press and
// the normal ones for the second.
struct SwapCase {
  const char* name;
  ULONG mainButton;
  USHORT swappedDown, swappedUp, normalDown, normalUp;
};

const SwapCase kSwapCases[] = {
    {"LeftMain", 1, RD, RU, LD, LU},
    {"RightMain", 2, LD, LU, RD, RU},
};

class SwapTest : public kvtest::TouchTest, public ::testing::WithParamInterface<SwapCase> {};

// "Button" 1 makes exactly the next press use the other button.
TEST_P(SwapTest, OneShotSwapLastsOnePress) {
  const SwapCase& c = GetParam();
  ext().TouchMainButton = c.mainButton;
  KvSetButtonMap(&ext(), c.mainButton);
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  // The request is taken by the next press, which sets SwapActive; the lift clears both the
  // request and SwapActive.
  ext().SwapRequest = 1;

  Touch(1000, 1000);
  EXPECT_EQ(current().SwapActive, 1);
  Lift(1000, 1000);
  EXPECT_EQ(ext().SwapRequest, 0u);
  EXPECT_EQ(current().SwapActive, 0);
  Touch(1000, 1000);
  Lift(1000, 1000);

  const auto mouse = Take().mouse;
  ASSERT_EQ(mouse.size(), 4u) << Describe(mouse);
  EXPECT_EQ(mouse[0].ButtonFlags, c.swappedDown);
  EXPECT_EQ(mouse[1].ButtonFlags, c.swappedUp);
  EXPECT_EQ(mouse[2].ButtonFlags, c.normalDown);
  EXPECT_EQ(mouse[3].ButtonFlags, c.normalUp);
  // After the one-shot press, PrimaryDown is back to the main button's down flag.
  EXPECT_EQ(ext().PrimaryDown, c.normalDown);
}

INSTANTIATE_TEST_SUITE_P(Swap, SwapTest, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With reports disabled nothing reaches the mouse, yet touch events are still signalled and LastX
// still follows the points, ending at 1100.
TEST_F(EmulationTest, ReportDisabledDeliversNothingButSignalsEvents) {
  ext().TouchReportEnable = 0;
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  Touch(1000, 1000);
  Touch(1100, 1000);
  Lift(1100, 1000);
  const auto recorded = Take();
  EXPECT_TRUE(recorded.mouse.empty());
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0}));
  EXPECT_EQ(current().LastX, 1100u);
}

// A press that begins outside a custom active area that ignores its margin starts at its first point
// inside; the release outside sends the button up all the same in mouse emulation.
TEST_F(EmulationTest, OutsidePointsStartNothing) {
  // The custom active area spans the whole 4096 by 4096 screen, so only border points such as x 0
  // fall outside it.
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  ext().CustomActiveScreenRect = 1;
  ext().CustomActiveScreenIgnoreMargin = 1;
  ext().ActualScreenWidth = 4096;
  ext().ActualScreenHeight = 4096;
  ext().ActiveScreenRectRight = 4096;
  ext().ActiveScreenRectBottom = 4096;
  Touch(0, 1000);  // on the border: outside
  EXPECT_EQ(current().PenState, 0u);
  Touch(1000, 1000);
  Lift(0, 1000);
  const auto recorded = Take();
  // Two samples are expected. The first packet starts nothing, the down comes at the first inside
  // point 1000, and the lift at 0 gives the up.
  ASSERT_EQ(recorded.mouse.size(), 2u) << Describe(recorded.mouse);
  EXPECT_EQ(recorded.mouse[0].ButtonFlags, LD);
  EXPECT_EQ(recorded.mouse[0].LastX, 1000);
  EXPECT_EQ(recorded.mouse[1].ButtonFlags, LU);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0}));
}

}  // namespace
