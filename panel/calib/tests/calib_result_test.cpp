// ComputeCalibResult: edge-target classification, grid-mode orientation, bad modes and counts.
#include "CaliMath.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

void ExpectResult(const CalibResult& actual, const CalibResult& expected) {
  EXPECT_EQ(actual.Cal_Left_X, expected.Cal_Left_X);
  EXPECT_EQ(actual.Cal_Right_X, expected.Cal_Right_X);
  EXPECT_EQ(actual.Cal_Left_Y, expected.Cal_Left_Y);
  EXPECT_EQ(actual.Cal_Right_Y, expected.Cal_Right_Y);
  EXPECT_EQ(actual.Rotate, expected.Rotate);
}

constexpr CalibResult kInitial{0, 1023, 0, 1023, 0};

// ---- mode 0: the four edge targets ----
//
// Target screen positions on a 4000-unit screen: 0 (1000, 0) top edge, 1 (4000, 1000) right edge,
// 2 (3000, 4000) bottom edge, 3 (0, 3000) left edge; the raw readings below follow from them with
// a 100-unit margin (screen 0 reads 100, screen 4000 reads 3900).
struct EdgeCase {
  const char* name;
  int32_t x[4];
  int32_t y[4];
  CalibResult expected;  // Cal_Left_X, Cal_Right_X, Cal_Left_Y, Cal_Right_Y, Rotate
};

const EdgeCase kEdgeCases[] = {
    // Raw X and raw Y follow the screen.
    {"Normal", {1000, 3900, 3000, 100}, {100, 1000, 3900, 3000}, {100, 3900, 100, 3900, 1}},
    {"RawYDecreasing", {1000, 3900, 3000, 100}, {3900, 3000, 100, 1000}, {100, 3900, 3900, 100, 2}},
    {"RawXDecreasing", {3000, 100, 1000, 3900}, {100, 1000, 3900, 3000}, {3900, 100, 100, 3900, 3}},
    {"BothDecreasing", {3000, 100, 1000, 3900}, {3900, 3000, 100, 1000}, {3900, 100, 3900, 100, 4}},
    // Exchanged: raw X runs down the screen, raw Y across it; the two-point values swap sources.
    {"ExchangedNormal", {100, 1000, 3900, 3000}, {1000, 3900, 3000, 100}, {100, 3900, 100, 3900, 5}},
    {"ExchangedRawXDecreasing", {3900, 3000, 100, 1000}, {1000, 3900, 3000, 100},
     {100, 3900, 3900, 100, 6}},
    {"ExchangedRawYDecreasing", {100, 1000, 3900, 3000}, {3000, 100, 1000, 3900},
     {3900, 100, 100, 3900, 7}},
    {"ExchangedBothDecreasing", {3900, 3000, 100, 1000}, {3000, 100, 1000, 3900},
     {3900, 100, 3900, 100, 8}},
    // Degenerate readings fall back to Rotate 1 and take the values of the Rotate 1 row.
    {"TwoEqualXReadings", {1000, 3900, 1000, 100}, {100, 1000, 3900, 3000}, {100, 3900, 100, 3900, 1}},
    {"OnlyYMatches", {500, 500, 500, 500}, {1000, 3900, 3000, 100}, {500, 500, 1000, 3000, 1}},
    {"OnlyXMatches", {100, 1000, 3900, 3000}, {7, 7, 7, 7}, {3000, 1000, 7, 7, 1}},
    {"AllZero", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 1}},
    // Signed comparisons over the whole 32-bit range.
    {"ExtremeValues", {-1, kMax, 0, kMin}, {kMin, -1, kMax, 0}, {kMin, kMax, kMin, kMax, 1}},
    // Raw X along screen X and raw Y along screen X too (no real screen reads so): the patterns
    // still add up, 0 + 4.
    {"BothAlongScreenX", {1000, 3900, 3000, 100}, {1000, 3900, 3000, 100}, {100, 3900, 1000, 3000, 4}},
};

class EdgeTargets : public testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTargets, GivesRotateAndTwoPointValues) {
  const EdgeCase& c = GetParam();
  CalibResult result{11, 22, 33, 44, 55};
  ComputeCalibResult(c.x, c.y, 0, &result);
  ExpectResult(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Mode0, EdgeTargets, testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- point-grid modes: orientation from linear raw maps ----

// One row of the Rotate table: which screen axis raw X follows, and the direction of each raw axis.
struct Orientation {
  int32_t rotate;
  bool exchanged;  // raw X along screen Y, raw Y along screen X
  int xSign;
  int ySign;
};

constexpr Orientation kOrientations[] = {
    {1, false, +1, +1}, {2, false, +1, -1}, {3, false, -1, +1}, {4, false, -1, -1},
    {5, true, +1, +1},  {6, true, -1, +1},  {7, true, +1, -1},  {8, true, -1, -1},
};

struct ScreenPos {
  int col;
  int row;
};

// Lattice position of target k: mode 4 runs clockwise from the top left, the others row by row.
ScreenPos TargetPosition(int mode, int k) {
  if (mode == 4) {
    constexpr ScreenPos kCorners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return kCorners[k];
  }
  const int n = mode == 9 ? 3 : mode == 16 ? 4 : 5;
  return {k % n, k / n};
}

struct RawPoints {
  std::vector<int32_t> xs;
  std::vector<int32_t> ys;
};

// A linear raw map with the given orientation: 600 raw units per lattice step along the followed
// screen axis, plus a small skew of 15 units per step along the other one.
RawPoints LinearMap(int mode, const Orientation& o) {
  RawPoints p;
  for (int k = 0; k < mode; ++k) {
    const ScreenPos s = TargetPosition(mode, k);
    const int followedByX = o.exchanged ? s.row : s.col;  // the screen coordinate raw X follows
    const int followedByY = o.exchanged ? s.col : s.row;
    p.xs.push_back(2000 + o.xSign * 600 * followedByX + 15 * followedByY);
    p.ys.push_back(2000 + o.ySign * 600 * followedByY - 15 * followedByX);
  }
  return p;
}

class GridOrientation : public testing::TestWithParam<std::tuple<int, Orientation>> {};

TEST_P(GridOrientation, LinearMapGivesItsRotate) {
  const auto [mode, o] = GetParam();
  const RawPoints p = LinearMap(mode, o);
  CalibResult result{11, 22, 33, 44, 55};
  ComputeCalibResult(p.xs, p.ys, mode, &result);
  ExpectResult(result, {0, 1023, 0, 1023, o.rotate});
}

INSTANTIATE_TEST_SUITE_P(PointModes, GridOrientation,
                         testing::Combine(testing::Values(4, 9, 16, 25), testing::ValuesIn(kOrientations)),
                         [](const auto& info) {
                           return "Mode" + std::to_string(std::get<0>(info.param)) + "Rotate" +
                                  std::to_string(std::get<1>(info.param).rotate);
                         });

// ---- point-grid modes: ties and the choice of targets ----
//
// Only targets 0, k1 (last of the top row) and k2 (last target) are set; the rest stay 0.
struct TopRowCase {
  const char* name;
  int mode;
  int32_t x0, y0;    // target 0
  int32_t xk1, yk1;  // last target of the top row
  int32_t xk2, yk2;  // last target
  int32_t x3, y3;    // target 3 (mode 4: bottom left), when it should be ignored
  int32_t rotate;
};

const TopRowCase kTopRowCases[] = {
    // |dx| = |dy| counts as not exchanged, whatever the signs.
    {"TiePlusPlus", 9, 1000, 1000, 1200, 1200, 0, 1300, 0, 0, 1},
    {"TiePlusMinus", 16, 1000, 1000, 1200, 800, 0, 700, 0, 0, 2},
    {"TieMinusPlus", 25, 1000, 1000, 800, 1200, 0, 1300, 0, 0, 3},
    {"TieMinusMinus", 4, 1000, 1000, 800, 800, 800, 700, 0, 0, 4},
    // All readings equal: a tie with no direction, 2 + 2.
    {"AllEqual", 9, 500, 500, 500, 500, 500, 500, 0, 0, 4},
    // One unit more along Y makes the top row exchanged.
    {"JustExchanged", 16, 1000, 1000, 1200, 1201, 1300, 0, 0, 0, 5},
    // Mode 4 reads the right column from target 2 (bottom right), not target 3.
    {"Mode4UsesTarget2", 4, 1000, 1000, 3000, 1000, 3000, 3000, 1000, 0, 1},
    {"Mode4UsesTarget2Exchanged", 4, 1000, 1000, 1000, 3000, 3000, 3000, 0, 3000, 5},
    // Differences of readings far apart do not wrap.
    {"FullRangeDx", 9, kMin, 0, kMax, 0, 0, 1, 0, 0, 1},
    {"FullRangeDy", 9, 0, kMax, 0, kMin, kMax, 0, 0, 0, 7},
};

class TopRow : public testing::TestWithParam<TopRowCase> {};

TEST_P(TopRow, GivesRotate) {
  const TopRowCase& c = GetParam();
  const int n = c.mode == 4 ? 2 : c.mode == 9 ? 3 : c.mode == 16 ? 4 : 5;
  const int k1 = n - 1;
  const int k2 = c.mode == 4 ? 2 : c.mode - 1;
  std::vector<int32_t> xs(c.mode, 0);
  std::vector<int32_t> ys(c.mode, 0);
  xs[0] = c.x0;
  ys[0] = c.y0;
  xs[k1] = c.xk1;
  ys[k1] = c.yk1;
  xs[k2] = c.xk2;
  ys[k2] = c.yk2;
  if (c.mode == 4) {
    xs[3] = c.x3;
    ys[3] = c.y3;
  }
  CalibResult result;
  ComputeCalibResult(xs, ys, c.mode, &result);
  ExpectResult(result, {0, 1023, 0, 1023, c.rotate});
}

INSTANTIATE_TEST_SUITE_P(PointModes, TopRow, testing::ValuesIn(kTopRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bad input ----

class InvalidMode : public testing::TestWithParam<int32_t> {};

TEST_P(InvalidMode, LeavesTheInitialResult) {
  const std::vector<int32_t> xs(50, 1234);
  const std::vector<int32_t> ys(50, 4321);
  CalibResult result{11, 22, 33, 44, 55};
  ComputeCalibResult(xs, ys, GetParam(), &result);
  ExpectResult(result, kInitial);
}

INSTANTIATE_TEST_SUITE_P(Modes, InvalidMode,
                         testing::Values(-1, 1, 2, 3, 5, 8, 10, 15, 24, 26, 36, 50, kMin, kMax),
                         [](const auto& info) {
                           const int64_t mode = info.param;
                           return (mode < 0 ? "Minus" + std::to_string(-mode) : std::to_string(mode));
                         });

struct ShortInputCase {
  int32_t mode;
  size_t xCount;
  size_t yCount;
};

class TooFewPoints : public testing::TestWithParam<ShortInputCase> {};

TEST_P(TooFewPoints, LeavesTheInitialResult) {
  const ShortInputCase& c = GetParam();
  const std::vector<int32_t> xs(c.xCount, 100);
  const std::vector<int32_t> ys(c.yCount, 200);
  CalibResult result{11, 22, 33, 44, 55};
  ComputeCalibResult(xs, ys, c.mode, &result);
  ExpectResult(result, kInitial);
}

INSTANTIATE_TEST_SUITE_P(Counts, TooFewPoints,
                         testing::Values(ShortInputCase{0, 3, 4}, ShortInputCase{0, 4, 0},
                                         ShortInputCase{4, 3, 3}, ShortInputCase{9, 8, 9},
                                         ShortInputCase{16, 16, 15}, ShortInputCase{25, 24, 25}),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.mode) + "X" +
                                  std::to_string(info.param.xCount) + "Y" + std::to_string(info.param.yCount);
                         });

TEST(ComputeCalibResult, WithoutResultRecordDoesNothing) {
  const int32_t xs[4] = {1000, 3900, 3000, 100};
  const int32_t ys[4] = {100, 1000, 3900, 3000};
  ComputeCalibResult(xs, ys, 0, nullptr);
  SUCCEED();
}

TEST(ComputeCalibResult, TakesThePanelsFiftyEntryArrays) {
  int32_t rawX[50] = {};
  int32_t rawY[50] = {};
  // Mode 4 with raw X and raw Y following the screen; the entries past the fourth are ignored.
  const int32_t x[4] = {100, 3900, 3900, 100};
  const int32_t y[4] = {100, 100, 3900, 3900};
  for (int k = 0; k < 4; ++k) {
    rawX[k] = x[k];
    rawY[k] = y[k];
  }
  rawX[4] = -99999;
  CalibResult result;
  ComputeCalibResult(rawX, rawY, 4, &result);
  ExpectResult(result, {0, 1023, 0, 1023, 1});
}

}  // namespace
