// The adaptive smoothing filter on known sequences.
#include "touch_fixture.h"

namespace {

// Fixture with smoothing on, a step threshold of 8 and at most 3 averaged points; Start and Update
// run the filter on one point in place and return it.
class SmoothTest : public kvtest::TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ext().SmoothingEnable = 1;
    ext().SmoothingOffset = 8;  // 12 bits: a step of 8 screen units
    ext().SmoothingPoints = 3;
  }
  std::pair<LONG, LONG> Start(LONG x, LONG y) {
    KvSmoothStart(&ext(), &x, &y);
    return {x, y};
  }
  std::pair<LONG, LONG> Update(LONG x, LONG y) {
    KvSmoothUpdate(&ext(), &x, &y);
    return {x, y};
  }
};

// A small step grows the window by one up to SmoothingPoints and a large one shrinks it; the
// output is the truncated mean of the last window x values, so after 106 the jump to 200 shrinks
// the window to 2 and gives (106 + 200) / 2 = 153.
TEST_F(SmoothTest, WindowGrowsWhileSlowAndShrinksWhileFast) {
  struct Step {
    LONG x;
    ULONG window;
    LONG out;
  };
  const Step steps[] = {{102, 2, 101}, {104, 3, 102}, {106, 3, 104}, {200, 2, 153},
                        {300, 1, 300}, {300, 2, 300}, {303, 3, 301}};
  EXPECT_EQ(Start(100, 50), (std::pair<LONG, LONG>{100, 50}));
  EXPECT_EQ(ext().SmoothWindow, 1u);
  for (const Step& s : steps) {
    const auto out = Update(s.x, 50);
    EXPECT_EQ(ext().SmoothWindow, s.window) << s.x;
    EXPECT_EQ(out.first, s.out) << s.x;
    EXPECT_EQ(out.second, 50);
  }
}

TEST_F(SmoothTest, PointsClampedAndStoredBackAtStart) {
  // Each pair is the value written and the value found after the next start: below 2 becomes 2,
  // above 32 becomes 32.
  const std::pair<ULONG, ULONG> cases[] = {{40, 32}, {0, 2}, {1, 2}, {10, 10}, {32, 32}};
  for (const auto& [points, stored] : cases) {
    ext().SmoothingPoints = points;
    Start(100, 100);
    EXPECT_EQ(ext().SmoothingPoints, stored) << points;
  }
}

// "Smoothing points" written during a press: the window stays within 1 and the ring.
TEST_F(SmoothTest, PointsWrittenDuringAPressAreBounded) {
  Start(100, 100);
  ext().SmoothingPoints = 100;
  // Seventy equal points grow the window past 3, and it stops at the ring size rather than at 100.
  for (int i = 0; i < 70; ++i) EXPECT_EQ(Update(100, 100), (std::pair<LONG, LONG>{100, 100}));
  EXPECT_EQ(ext().SmoothWindow, KV_SMOOTH_RING);
  ext().SmoothingPoints = 0;
  EXPECT_EQ(Update(100, 100), (std::pair<LONG, LONG>{100, 100}));
  EXPECT_LE(ext().SmoothWindow, 2u);
  EXPECT_GE(ext().SmoothWindow, 1u);
  EXPECT_EQ(ext().SmoothingPoints, 0u);  // stored back only at the next start
}

TEST_F(SmoothTest, UpdateBeforeAnyStartStarts) {
  // A window of 0 marks a filter never started; the first update starts it and returns the point
  // as given.
  EXPECT_EQ(ext().SmoothWindow, 0u);
  EXPECT_EQ(Update(500, 600), (std::pair<LONG, LONG>{500, 600}));
  EXPECT_EQ(ext().SmoothWindow, 1u);
}

TEST_F(SmoothTest, OffsetScalesAboveTwelveBits) {
  SetAdcBits(13);  // offset 8 becomes a step of 4
  Start(100, 100);
  Update(103, 100);  // 9 < 16: grows
  EXPECT_EQ(ext().SmoothWindow, 2u);
  Update(107, 100);  // 16: shrinks
  EXPECT_EQ(ext().SmoothWindow, 1u);
}

// Mouse emulation sends the smoothed point; the last point keeps the unsmoothed one.
TEST_F(SmoothTest, MouseEmulationSendsTheMean) {
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  ext().JitterEnable = 0;
  // The points 1000, 1002 and 1004 come out as the means 1000, 1001 and 1002, and the release
  // sends the raw 1004.
  Touch(1000, 1000);
  Touch(1002, 1000);
  Touch(1004, 1000);
  Lift(1004, 1000);
  const auto mouse = Take().mouse;
  ASSERT_EQ(mouse.size(), 4u) << kvtest::Describe(mouse);
  EXPECT_EQ(mouse[0].LastX, 1000);
  EXPECT_EQ(mouse[1].LastX, 1001);
  EXPECT_EQ(mouse[2].LastX, 1002);
  EXPECT_EQ(mouse[3].LastX, 1004);
  EXPECT_EQ(current().LastX, 1004u);
}

}  // namespace
