// Point-grid calibration: the grids land on their targets at their own nodes, reproduce a linear
// map, read transposed grids the same way, and the one-dimensional evaluators agree with exact
// arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kvtest.h"

namespace {

struct GridCase {
  int count;
  int k;
  ULONG margin;
  std::vector<double> targets;  // per axis, worked out by hand from the margin
  double tolerance;             // integer grids are exact at their nodes; double ones truncate
};

// Targets for a margin of 2 percent: 4096 * 2 / 100 = 81.92 (81 in integers), 4096 - 81.92 = 4014.08.
const GridCase kGrids[] = {
    {4, 2, 2, {81, 4014}, 0},
    {9, 3, 2, {81, 2048, 4014}, 0},
    {16, 4, 2, {81.92, 1392.64, 2703.36, 4014.08}, 1},
    {25, 5, 2, {81.92, 1064.96, 2048, 3031.04, 4014.08}, 1},
};

// Index of the point in row r, column c: 4 points run clockwise from the top-left, larger grids row
// by row.
int PointIndex(int k, int r, int c) {
  if (k == 2) {
    static const int clockwise[2][2] = {{0, 1}, {3, 2}};
    return clockwise[r][c];
  }
  return r * k + c;
}

// A grid of raw points measured at the targets: a linear map plus a small distortion per point.
KV_CALIB_BLOCK MakeGrid(const GridCase& g, bool distorted) {
  KV_CALIB_BLOCK block{};
  block.ADbit = 10;
  block.CalibPoints = g.count;
  block.CalibOffset = g.margin;
  for (int r = 0; r < g.k; ++r)
    for (int c = 0; c < g.k; ++c) {
      const int i = PointIndex(g.k, r, c);
      const LONG dx = distorted ? (r * 7 + c * 3) % 9 - 4 : 0;
      const LONG dy = distorted ? (c * 5 + r * 2) % 7 - 3 : 0;
      block.X[i] = static_cast<LONG>(std::lround(300 + 0.75 * g.targets[c])) + dx;
      block.Y[i] = static_cast<LONG>(std::lround(250 + 0.75 * g.targets[r])) + dy;
    }
  return block;
}

KV_CALIB_BLOCK Transposed(const KV_CALIB_BLOCK& block) {
  KV_CALIB_BLOCK t = block;
  for (ULONG i = 0; i < KV_MAX_CALIB_POINTS; ++i) {
    t.X[i] = block.Y[i];
    t.Y[i] = block.X[i];
  }
  return t;
}

void ExpectNodesOnTargets(const GridCase& g, const KV_CALIB_BLOCK& block) {
  for (int r = 0; r < g.k; ++r)
    for (int c = 0; c < g.k; ++c) {
      const int i = PointIndex(g.k, r, c);
      LONG x = block.X[i], y = block.Y[i];
      KvInterpolate(&block, &x, &y);
      EXPECT_LE(std::fabs(x - g.targets[c]), g.tolerance) << g.count << " point " << i;
      EXPECT_LE(std::fabs(y - g.targets[r]), g.tolerance) << g.count << " point " << i;
    }
}

TEST(Interpolate, NodesLandOnTheirTargets) {
  for (const GridCase& g : kGrids) ExpectNodesOnTargets(g, MakeGrid(g, true));
}

// A grid whose first row runs along raw Y is read transposed: its nodes still land on their targets,
// and every point maps as the exchanged point does through the grid the right way round.
TEST(Interpolate, TransposedGrid) {
  for (const GridCase& g : kGrids) {
    const KV_CALIB_BLOCK upright = MakeGrid(g, true);
    const KV_CALIB_BLOCK transposed = Transposed(upright);
    ExpectNodesOnTargets(g, transposed);
    for (LONG a = 300; a < 3400; a += 517)
      for (LONG b = 250; b < 3400; b += 611) {
        LONG x1 = a, y1 = b, x2 = b, y2 = a;
        KvInterpolate(&transposed, &x1, &y1);
        KvInterpolate(&upright, &x2, &y2);
        EXPECT_EQ(x2, x1) << g.count << " " << a << " " << b;
        EXPECT_EQ(y2, y1) << g.count << " " << a << " " << b;
      }
  }
}

// A margin of 0 puts the targets at 0, 4096/3 ... 4096; raw = 3/4 screen + offset is then an exact
// linear grid, and every inner raw point maps back to (raw - offset) * 4/3.
TEST(Interpolate, LinearGridReproducesTheInverseMap) {
  const GridCase linear[] = {
      {4, 2, 0, {0, 4096}, 1},
      {9, 3, 0, {0, 2048, 4096}, 2},
      {16, 4, 0, {0, 4096.0 / 3, 8192.0 / 3, 4096}, 1},
      {25, 5, 0, {0, 1024, 2048, 3072, 4096}, 1},
  };
  for (const GridCase& g : linear) {
    const KV_CALIB_BLOCK block = MakeGrid(g, false);
    for (LONG rawX = 310; rawX < 3372; rawX += 97)
      for (LONG rawY = 260; rawY < 3322; rawY += 131) {
        LONG x = rawX, y = rawY;
        KvInterpolate(&block, &x, &y);
        EXPECT_LE(std::fabs(x - (rawX - 300) * 4.0 / 3.0), g.tolerance) << g.count << " " << rawX << " " << rawY;
        EXPECT_LE(std::fabs(y - (rawY - 250) * 4.0 / 3.0), g.tolerance) << g.count << " " << rawX << " " << rawY;
      }
  }
}

TEST(Interpolate, OtherCountsLeaveThePoint) {
  KV_CALIB_BLOCK block = MakeGrid(kGrids[1], true);
  for (LONG count : {0, 5, 36, -9}) {
    block.CalibPoints = count;
    LONG x = 1234, y = -5;
    KvInterpolate(&block, &x, &y);
    EXPECT_EQ(1234, x);
    EXPECT_EQ(-5, y);
  }
}

__extension__ using Wide = __int128;

Wide Abs(Wide v) { return v < 0 ? -v : v; }

// KvLagrange3 accumulates truncated parts; it stays within 1 + 1/|e0 e1| of the exact value
// sum f_i * prod (t - u_j) / (u_i - u_j), here evaluated as one exact fraction.
void ExpectNearExact(const LONG u[3], const LONG f[3], LONG t) {
  const Wide e0 = Wide{u[2]} - u[1], e1 = Wide{u[2]} - u[0], e2 = Wide{u[1]} - u[0];
  const Wide a0 = Wide{t} - u[0], a1 = Wide{t} - u[1], a2 = Wide{t} - u[2];
  const Wide den = e0 * e1 * e2;
  const Wide num = f[0] * a1 * a2 * e0 - f[1] * a0 * a2 * e1 + f[2] * a0 * a1 * e2;
  const LONG result = KvLagrange3(u, f, t);
  const Wide e01 = Abs(e0 * e1);
  EXPECT_LT(Abs(Wide{result} * den - num) * e01, (e01 + 1) * Abs(den))
      << u[0] << " " << u[1] << " " << u[2] << " / " << f[0] << " " << f[1] << " " << f[2] << " @ " << t
      << " -> " << result;
}

TEST(Lagrange3, HandWorkedValues) {
  const LONG u[3] = {0, 10, 20};
  const LONG f[3] = {0, 100, 400};  // t squared
  EXPECT_EQ(25, KvLagrange3(u, f, 5));
  EXPECT_EQ(225, KvLagrange3(u, f, 15));
  EXPECT_EQ(900, KvLagrange3(u, f, 30));
  EXPECT_EQ(100, KvLagrange3(u, f, -10));
  const LONG g[3] = {81, 2048, 4014};
  const LONG nodes[3] = {200, 512, 824};
  EXPECT_EQ(81, KvLagrange3(nodes, g, 200));
  EXPECT_EQ(2048, KvLagrange3(nodes, g, 512));
  EXPECT_EQ(4014, KvLagrange3(nodes, g, 824));
}

TEST(Lagrange3, AgreesWithExactArithmetic) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](LONG lo, LONG hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<LONG>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  for (int i = 0; i < 2000; ++i) {
    LONG u[3], f[3];
    do {
      for (LONG& v : u) v = next(-5000, 5000);
    } while (u[0] == u[1] || u[0] == u[2] || u[1] == u[2]);
    for (LONG& v : f) v = next(-5000, 5000);
    ExpectNearExact(u, f, next(-6000, 6000));
  }
  // Nodes beyond 2^19 take the wide arithmetic.
  for (int i = 0; i < 500; ++i) {
    LONG u[3], f[3];
    do {
      for (LONG& v : u) v = next(600000, 1800000);
    } while (u[0] == u[1] || u[0] == u[2] || u[1] == u[2]);
    for (LONG& v : f) v = next(-4096, 4096);
    ExpectNearExact(u, f, next(600000, 1800000));
  }
}

TEST(Lagrange, CoincidentNodesGiveZero) {
  const LONG f3[3] = {10, 20, 30};
  for (const auto& u : {std::vector<LONG>{5, 5, 9}, {1, 9, 1}, {0, 7, 7}})
    EXPECT_EQ(0, KvLagrange3(u.data(), f3, 3));

  const double f4[4] = {1, 2, 3, 4};
  const double u4[4] = {0.5, 2.0, 2.0, 9.0};
  EXPECT_EQ(0.0, KvLagrange4(u4, f4, 1.0));
  const double f5[5] = {1, 2, 3, 4, 5};
  const double u5[5] = {1.0, 2.0, 3.0, 4.0, 1.0};
  EXPECT_EQ(0.0, KvLagrange5(u5, f5, 1.5));

}

TEST(Lagrange, DoublePrecisionPolynomials) {
  const double u4[4] = {0, 1, 3, 7};
  const double f4[4] = {0, -1, 21, 329};  // t^3 - 2t
  EXPECT_NEAR(4.0, KvLagrange4(u4, f4, 2.0), 1e-9);
  EXPECT_NEAR(155.375, KvLagrange4(u4, f4, 5.5), 1e-9);
  const double u5[5] = {-2, 0, 1, 4, 6};
  const double f5[5] = {16, 0, 1, 256, 1296};  // t^4
  EXPECT_NEAR(81.0, KvLagrange5(u5, f5, 3.0), 1e-9);
  EXPECT_NEAR(1.0, KvLagrange5(u5, f5, -1.0), 1e-9);
}

TEST(Lagrange, DoubleResultsTruncateAndSaturate) {
  const struct {
    double value;
    LONG expected;
  } cases[] = {{2047.9999, 2047}, {-2.7, -2}, {1e12, INT_MAX}, {-1e12, INT_MIN}, {NAN, 0}, {INFINITY, INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, KvTruncateToLong(c.value)) << c.value;
}

// Grids far outside any real controller's range and raw points far off the grid stay defined and,
// after the transform, inside the screen.
TEST(Interpolate, DegenerateGridsStayInRange) {
  auto e = kvtest::MakeExtension();
  e->InterpolationOn = 1;
  KV_CALIB_BLOCK& block = e->CalibBlocks[0];
  for (const GridCase& g : kGrids) {
    block = MakeGrid(g, true);
    for (int i = 0; i < g.count; ++i) {
      block.X[i] = (i % 2 ? INT_MAX - i : INT_MIN + i * 3);
      block.Y[i] = (i % 3 ? 1 << 30 : -(1 << 30)) + i;
    }
    for (LONG raw : {INT_MIN, -1, 0, 3, INT_MAX}) {
      LONG x = raw, y = raw / -2;
      ULONG outside = 0;
      KvTransformPoint(e.get(), &x, &y, &outside);
      EXPECT_GE(x, 0);
      EXPECT_LE(x, 4096);
      EXPECT_GE(y, 0);
      EXPECT_LE(y, 4096);
    }
  }
}

}  // namespace
