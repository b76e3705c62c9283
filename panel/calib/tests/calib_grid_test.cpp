// BuildCalibGrid, ClearCalibGrid and the border ring of the 25-point lattice.
//
// Expected entries come from exact integer arithmetic on the raw maps (the grid position i / 32 kept
// as a fraction), or from sums worked out by hand in the comments; never from the code under test.
#include "CaliMath.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int kLast = kCalibGridSize - 1;  // 32

int LatticeSide(int count) {
  return count == 4 ? 2 : count == 9 ? 3 : count == 16 ? 4 : 5;
}

struct LatticePos {
  int col;
  int row;
};

// Mode 4 runs clockwise from the top left; the other counts row by row.
LatticePos TargetPosition(int count, int k) {
  if (count == 4) {
    constexpr LatticePos kCorners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return kCorners[k];
  }
  const int n = LatticeSide(count);
  return {k % n, k / n};
}

// A polynomial raw map in lattice units: value(s, w) = sum of a[p][q] s^p w^q, s the column and w
// the row of the target lattice (0 to n - 1).
struct Poly {
  int64_t a[4][4];
};

int64_t Power(int64_t base, int exponent) {
  int64_t r = 1;
  for (int e = 0; e < exponent; ++e) r *= base;
  return r;
}

int32_t Evaluate(const Poly& f, int64_t s, int64_t w) {
  int64_t sum = 0;
  for (int p = 0; p < 4; ++p) {
    for (int q = 0; q < 4; ++q) sum += f.a[p][q] * Power(s, p) * Power(w, q);
  }
  return static_cast<int32_t>(sum);
}

// trunc(100 x value(s, w)) at grid entry [i][j], with s = m i / 32 and w = m j / 32 (m = n - 1) kept
// as fractions over 32^3 each; integer division truncates toward zero.
int32_t ExactGridValue(const Poly& f, int n, int i, int j) {
  const int64_t m = n - 1;
  int64_t numerator = 0;
  for (int p = 0; p < 4; ++p) {
    for (int q = 0; q < 4; ++q) {
      numerator += f.a[p][q] * Power(m * i, p) * Power(32, 3 - p) * Power(m * j, q) * Power(32, 3 - q);
    }
  }
  return static_cast<int32_t>(numerator * 100 / Power(32, 6));
}

struct RawPoints {
  std::vector<int32_t> xs;
  std::vector<int32_t> ys;
};

RawPoints PointsFromMaps(int count, const Poly& fx, const Poly& fy) {
  RawPoints p;
  for (int k = 0; k < count; ++k) {
    const LatticePos t = TargetPosition(count, k);
    p.xs.push_back(Evaluate(fx, t.col, t.row));
    p.ys.push_back(Evaluate(fy, t.col, t.row));
  }
  return p;
}

// ---- maps the interpolation reproduces exactly ----

struct ExactMapCase {
  const char* name;
  int count;
  Poly fx;
  Poly fy;
};

// Affine maps that cross zero on the larger lattices, so negative values truncate as well.
constexpr Poly kAffineX{{{-1500, -97, 0, 0}, {413, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
constexpr Poly kAffineY{{{2200, 389, 0, 0}, {-51, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
// Bilinear, with an s w term.
constexpr Poly kBilinearX{{{300, 200, 0, 0}, {1000, -700, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
constexpr Poly kBilinearY{{{-40, 950, 0, 0}, {15, 333, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
// Biquadratic.
constexpr Poly kQuadraticX{{{120, 17, -4, 0}, {-35, 9, 5, 0}, {64, -23, 3, 0}, {0, 0, 0, 0}}};
constexpr Poly kQuadraticY{{{-300, 410, -61, 0}, {22, -7, 2, 0}, {-9, 1, 6, 0}, {0, 0, 0, 0}}};
// Bicubic.
constexpr Poly kCubicX{{{900, -40, 12, -3}, {-75, 6, -2, 1}, {30, -5, 1, 0}, {-4, 1, 0, -1}}};
constexpr Poly kCubicY{{{-250, 310, -45, 7}, {130, -9, 3, 0}, {-20, 4, 0, -1}, {5, 0, -1, 1}}};

const ExactMapCase kExactMapCases[] = {
    {"Affine4", 4, kAffineX, kAffineY},
    {"Affine9", 9, kAffineX, kAffineY},
    {"Affine16", 16, kAffineX, kAffineY},
    {"Affine25", 25, kAffineX, kAffineY},
    {"Bilinear4", 4, kBilinearX, kBilinearY},
    {"Quadratic9", 9, kQuadraticX, kQuadraticY},
    {"Quadratic16", 16, kQuadraticX, kQuadraticY},
    {"Cubic16", 16, kCubicX, kCubicY},
};

class ExactMap : public testing::TestWithParam<ExactMapCase> {};

TEST_P(ExactMap, GridFollowsTheMapAtEveryEntry) {
  const ExactMapCase& c = GetParam();
  const RawPoints p = PointsFromMaps(c.count, c.fx, c.fy);
  const int n = LatticeSide(c.count);
  CalibGrid grid;
  ASSERT_EQ(BuildCalibGrid(p.xs, p.ys, c.count, grid), 0);
  for (int i = 0; i < kCalibGridSize; ++i) {
    for (int j = 0; j < kCalibGridSize; ++j) {
      ASSERT_EQ(grid[i][j].X, ExactGridValue(c.fx, n, i, j)) << "i=" << i << " j=" << j;
      ASSERT_EQ(grid[i][j].Y, ExactGridValue(c.fy, n, i, j)) << "i=" << i << " j=" << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ExactMap, testing::ValuesIn(kExactMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the measured points at the lattice nodes ----

struct NodeCase {
  int count;
  int step;  // grid entries between neighbouring nodes that fall on the grid
  int nodeStride;  // lattice positions between those nodes
};

class Nodes : public testing::TestWithParam<NodeCase> {};

TEST_P(Nodes, HoldTheMeasuredPointsTimesHundred) {
  const NodeCase& c = GetParam();
  // Irregular readings, some negative.
  RawPoints p;
  uint32_t seed = 12345;
  for (int k = 0; k < c.count; ++k) {
    seed = seed * 1103515245u + 12345u;
    p.xs.push_back(static_cast<int32_t>((seed >> 8) % 9000) - 1000);
    seed = seed * 1103515245u + 12345u;
    p.ys.push_back(static_cast<int32_t>((seed >> 8) % 9000) - 1000);
  }
  CalibGrid grid;
  ASSERT_EQ(BuildCalibGrid(p.xs, p.ys, c.count, grid), 0);
  int checked = 0;
  for (int k = 0; k < c.count; ++k) {
    const LatticePos t = TargetPosition(c.count, k);
    if (t.col % c.nodeStride != 0 || t.row % c.nodeStride != 0) continue;
    const int i = t.col / c.nodeStride * c.step;
    const int j = t.row / c.nodeStride * c.step;
    EXPECT_EQ(grid[i][j].X, p.xs[k] * 100) << "target " << k;
    EXPECT_EQ(grid[i][j].Y, p.ys[k] * 100) << "target " << k;
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

// The 16-point nodes at 1/3 and 2/3 fall between grid entries: only its corners are on the grid.
INSTANTIATE_TEST_SUITE_P(Counts, Nodes,
                         testing::Values(NodeCase{4, 32, 1}, NodeCase{9, 16, 1}, NodeCase{16, 32, 3},
                                         NodeCase{25, 8, 1}),
                         [](const auto& info) { return "Count" + std::to_string(info.param.count); });

// ---- entries worked out by hand ----

struct HandCase {
  const char* name;
  int count;
  std::vector<int32_t> xs;
  std::vector<int32_t> ys;
  int i;
  int j;
  int32_t x;
  int32_t y;
};

std::vector<int32_t> Bump(int count, int k, int32_t value) {
  std::vector<int32_t> v(count, 0);
  v[k] = value;
  return v;
}

const HandCase kHandCases[] = {
    // Bilinear, P0 top left, P1 top right, P2 bottom right, P3 bottom left.
    // u = 1/4, v = 1/2: weights 3/8, 1/8, 1/8, 3/8.
    //   X = 37.5 + 37.5 + 62.5 + 75 = 212.5; Y = 15 + 6.25 + 125 + 337.5 = 483.75.
    {"BilinearQuarterHalf", 4, {100, 300, 500, 200}, {40, 50, 1000, 900}, 8, 16, 21250, 48375},
    // u = 3/4, v = 1/8: weights 7/32, 21/32, 3/32, 1/32.
    //   X = 21.875 + 196.875 + 46.875 + 6.25 = 271.875; Y = 8.75 + 32.8125 + 93.75 + 28.125 = 163.4375.
    {"BilinearThreeQuartersEighth", 4, {100, 300, 500, 200}, {40, 50, 1000, 900}, 24, 4, 27187, 16343},
    // Truncation toward zero: X = -395 / 32 = -12.34375 gives -1234 (not -1235), Y = +12.34375.
    {"NegativeTruncatesTowardZero", 4, {0, -395, -395, 0}, {0, 395, 395, 0}, 1, 0, -1234, 1234},
    // u = 1/32, v = 1/32 in a corner holding -1: X = -(31/32)^2 = -0.938..., x 100 = -93.8 gives -93.
    {"NegativeBelowOne", 4, {-1, 0, 0, 0}, {1, 0, 0, 0}, 1, 1, -93, 93},
    // Catmull-Rom weights at t = 1/2: -1/16, 9/16, 9/16, -1/16; at t = 1: 0, 0, 1, 0.
    // Centre point 12 = 1000, all else 0 (no border point depends on it). u = 3/8 is in segment 1 at
    // t = 1/2, v = 1/2 ends segment 1 at t = 1: lattice row 3, columns 1..4 = points 10..13;
    //   X = 9/16 x 1000 = 562.5.
    {"CatmullRomCentre", 25, Bump(25, 12, 1000), Bump(25, 12, -1000), 12, 16, 56250, -56250},
    // Corner point 0 = 1000, all else 0: border points 0, 1 and 7 become 2000, the others 0.
    // u = 1/8 (segment 0, t = 1/2), v = 0 (t = 0, lattice row 1 only): b7, P0, P1, P2 =
    //   2000, 1000, 0, 0; X = -1/16 x 2000 + 9/16 x 1000 = 437.5.
    {"CatmullRomBorderEdge", 25, Bump(25, 0, 1000), Bump(25, 0, 1000), 4, 0, 43750, 43750},
    // u = v = 1/8: lattice rows 0..3, columns 0..3; row sums with the column weights:
    //   row 0 (b0, b1, b2, b3 = 2000, 2000, 0, 0): -125 + 1125 = 1000; row 1: 437.5; rows 2, 3: 0;
    //   X = -1/16 x 1000 + 9/16 x 437.5 = -62.5 + 246.09375 = 183.59375.
    {"CatmullRomBorderCorner", 25, Bump(25, 0, 1000), Bump(25, 0, -1000), 4, 4, 18359, -18359},
};

class HandWorked : public testing::TestWithParam<HandCase> {};

TEST_P(HandWorked, Entry) {
  const HandCase& c = GetParam();
  CalibGrid grid;
  ASSERT_EQ(BuildCalibGrid(c.xs, c.ys, c.count, grid), 0);
  EXPECT_EQ(grid[c.i][c.j].X, c.x);
  EXPECT_EQ(grid[c.i][c.j].Y, c.y);
}

INSTANTIATE_TEST_SUITE_P(Entries, HandWorked, testing::ValuesIn(kHandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bad counts ----

void FillGrid(CalibGrid& grid, int32_t value) {
  for (auto& column : grid) {
    for (auto& entry : column) entry = CalibGridEntry{value, value};
  }
}

void ExpectCleared(const CalibGrid& grid) {
  for (int i = 0; i < kCalibGridSize; ++i) {
    for (int j = 0; j < kCalibGridSize; ++j) {
      ASSERT_EQ(grid[i][j].X, -1) << "i=" << i << " j=" << j;
      ASSERT_EQ(grid[i][j].Y, -1) << "i=" << i << " j=" << j;
    }
  }
}

struct BadCountCase {
  int32_t count;
  size_t points;
};

class BadCount : public testing::TestWithParam<BadCountCase> {};

TEST_P(BadCount, ReturnsMinusOneWithAClearedGrid) {
  const BadCountCase& c = GetParam();
  const std::vector<int32_t> xs(c.points, 700);
  const std::vector<int32_t> ys(c.points, 800);
  CalibGrid grid;
  FillGrid(grid, 5);
  EXPECT_EQ(BuildCalibGrid(xs, ys, c.count, grid), -1);
  ExpectCleared(grid);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BadCount,
    testing::Values(
        // Unsupported counts.
        BadCountCase{0, 50}, BadCountCase{12, 50}, BadCountCase{-4, 50}, BadCountCase{1, 50},
        BadCountCase{5, 50}, BadCountCase{36, 50}, BadCountCase{kMin, 50}, BadCountCase{kMax, 50},
        // Supported counts with fewer measured points than they need.
        BadCountCase{4, 3}, BadCountCase{9, 8}, BadCountCase{16, 0}, BadCountCase{25, 24}),
    [](const auto& info) {
      const int64_t count = info.param.count;
      return "Count" + (count < 0 ? "Minus" + std::to_string(-count) : std::to_string(count)) + "Points" +
             std::to_string(info.param.points);
    });

TEST(ClearCalibGrid, SetsEveryEntryToMinusOne) {
  CalibGrid grid;
  FillGrid(grid, 42);
  ClearCalibGrid(grid);
  ExpectCleared(grid);
}

// ---- out-of-range values ----

TEST(BuildCalibGrid, ValuesBeyondTheEntryRangeSaturate) {
  const std::vector<int32_t> xs(4, kMax);
  const std::vector<int32_t> ys(4, kMin);
  CalibGrid grid;
  ASSERT_EQ(BuildCalibGrid(xs, ys, 4, grid), 0);
  for (int i = 0; i < kCalibGridSize; i += 8) {
    for (int j = 0; j < kCalibGridSize; j += 8) {
      EXPECT_EQ(grid[i][j].X, kMax);
      EXPECT_EQ(grid[i][j].Y, kMin);
    }
  }
}

// ---- the border ring ----

// Lattice position (7 x 7) of border point b: 0..6 top row, then left/right of rows 1..5, 17..23
// bottom row.
LatticePos RingPosition(int b) {
  if (b < 7) return {b, 0};
  if (b < 17) return {(b - 7) % 2 == 0 ? 0 : 6, 1 + (b - 7) / 2};
  return {b - 17, 6};
}

TEST(BorderPoints, TwentyFivePointBuildExtendsAnAffineLatticeAffinely) {
  const std::vector<int32_t> sevens(25, 7);
  ExtendBorderPoints(sevens, sevens);
  const RawPoints p = PointsFromMaps(25, kAffineX, kAffineY);
  CalibGrid grid;
  ASSERT_EQ(BuildCalibGrid(p.xs, p.ys, 25, grid), 0);
  for (int b = 0; b < kBorderPointCount; ++b) {
    const LatticePos l = RingPosition(b);
    EXPECT_EQ(BorderPointsX[b], Evaluate(kAffineX, l.col - 1, l.row - 1)) << "b=" << b;
    EXPECT_EQ(BorderPointsY[b], Evaluate(kAffineY, l.col - 1, l.row - 1)) << "b=" << b;
  }
}

TEST(BorderPoints, ExtrapolationSaturatesAtTheIntegerRange) {
  // Row 0 mirrors point 0 through point 6: 2 x max - min and 2 x min - max leave the 32-bit range.
  std::vector<int32_t> xs(25, 0);
  std::vector<int32_t> ys(25, 0);
  xs[0] = kMax;
  xs[6] = kMin;
  ys[0] = kMin;
  ys[6] = kMax;
  ExtendBorderPoints(xs, ys);
  EXPECT_EQ(BorderPointsX[0], kMax);
  EXPECT_EQ(BorderPointsY[0], kMin);
  // b = 9 mirrors point 6 through point 5: 2 x 0 - min does not fit either.
  EXPECT_EQ(BorderPointsX[9], kMax);
  EXPECT_EQ(BorderPointsY[9], -kMax);
}

TEST(BorderPoints, TooFewPointsLeaveTheRingAlone) {
  const std::vector<int32_t> threes(25, 3);
  ExtendBorderPoints(threes, threes);
  const std::vector<int32_t> short24(24, 9);
  ExtendBorderPoints(short24, threes);
  for (int b = 0; b < kBorderPointCount; ++b) {
    EXPECT_EQ(BorderPointsX[b], 3);
    EXPECT_EQ(BorderPointsY[b], 3);
  }
}

}  // namespace
