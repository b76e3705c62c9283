// ComputeTabletCalibResult: the eight joint patterns of mode 0, what matches none, and the modes it
// computes as the main edition does.
#include "CaliMathTablet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TabletEdgeCase {
  const char* name;
  int32_t x[4];
  int32_t y[4];
  CalibResult expected;  // Cal_Left_X, Cal_Right_X, Cal_Left_Y, Cal_Right_Y, Rotate
};

// Readings 10 < 20 < 30 < 40 arranged in the orders of each row: x[i] and y[i] are target i's.
const TabletEdgeCase kTabletEdgeCases[] = {
    {"Row1", {20, 40, 30, 10}, {10, 20, 40, 30}, {10, 40, 10, 40, 1}},
    {"Row2", {20, 40, 30, 10}, {40, 30, 10, 20}, {10, 40, 40, 10, 2}},
    {"Row3", {30, 10, 20, 40}, {10, 20, 40, 30}, {40, 10, 10, 40, 3}},
    {"Row4", {30, 10, 20, 40}, {40, 30, 10, 20}, {40, 10, 40, 10, 4}},
    {"Row5", {10, 20, 40, 30}, {20, 40, 30, 10}, {10, 40, 10, 40, 5}},
    {"Row6", {40, 30, 10, 20}, {20, 40, 30, 10}, {10, 40, 40, 10, 6}},
    {"Row7", {10, 20, 40, 30}, {30, 10, 20, 40}, {40, 10, 10, 40, 7}},
    {"Row8", {40, 30, 10, 20}, {30, 10, 20, 40}, {40, 10, 40, 10, 8}},
    // The X order of row 1 with the Y order of row 5 is no row: 8, two-point values of exchanged axes.
    {"NoRowMatches", {20, 40, 30, 10}, {20, 40, 30, 10}, {10, 40, 20, 30, 8}},
    {"EqualReadings", {20, 40, 20, 10}, {10, 20, 40, 30}, {30, 20, 20, 20, 8}},
};

class TabletEdgeTest : public ::testing::TestWithParam<TabletEdgeCase> {};

TEST_P(TabletEdgeTest, JointPatternGivesRotateAndEdgeValues) {
  const TabletEdgeCase& c = GetParam();
  CalibResult r;
  ComputeTabletCalibResult(c.x, c.y, 0, &r);
  EXPECT_EQ(r.Cal_Left_X, c.expected.Cal_Left_X);
  EXPECT_EQ(r.Cal_Right_X, c.expected.Cal_Right_X);
  EXPECT_EQ(r.Cal_Left_Y, c.expected.Cal_Left_Y);
  EXPECT_EQ(r.Cal_Right_Y, c.expected.Cal_Right_Y);
  EXPECT_EQ(r.Rotate, c.expected.Rotate);
}

INSTANTIATE_TEST_SUITE_P(Mode0, TabletEdgeTest, ::testing::ValuesIn(kTabletEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TabletCalibResultTest, OtherModesAsTheMainEdition) {
  int32_t xs[25], ys[25];
  for (int k = 0; k < 25; ++k) {
    xs[k] = 3900 - 700 * (k % 5);  // raw X decreasing across the screen
    ys[k] = 100 + 900 * (k / 5);
  }
  for (int32_t mode : {4, 9, 16, 25, 3, -1}) {
    CalibResult tablet, main;
    ComputeTabletCalibResult(xs, ys, mode, &tablet);
    ComputeCalibResult(xs, ys, mode, &main);
    EXPECT_EQ(tablet.Rotate, main.Rotate) << mode;
    EXPECT_EQ(tablet.Cal_Left_X, 0) << mode;
    EXPECT_EQ(tablet.Cal_Right_Y, 1023) << mode;
  }
  CalibResult r;
  ComputeTabletCalibResult(xs, ys, 9, &r);
  EXPECT_EQ(r.Rotate, 3);
  ComputeTabletCalibResult(xs, ys, 0, nullptr);
}

}  // namespace
