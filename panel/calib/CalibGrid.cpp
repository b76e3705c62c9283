// BuildCalibGrid: the measured point grid interpolated at 33 x 33 positions for the plot screen.
//
// 4 points: bilinear; 9 points: quadratic Lagrange on the nodes 0, 1/2, 1; 16 points: cubic Lagrange
// on 0, 1/3, 2/3, 1; 25 points: bicubic Catmull-Rom patches over the 7 x 7 lattice made of the
// measured points and their extrapolated border ring. Weights and sums are doubles; every entry is
// the value x 100 truncated toward zero.
#include "CaliMath.h"

#include <array>
#include <cmath>
#include <limits>

std::array<int32_t, kBorderPointCount> BorderPointsX{};
std::array<int32_t, kBorderPointCount> BorderPointsY{};

namespace {

constexpr double kGridStep = 0.03125;
constexpr int kCatmullRomSegments = 4;

using Weights4 = std::array<double, 4>;

// Keeps a 64-bit value inside the 32-bit range of a stored raw coordinate.
int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// trunc(value x 100) toward zero, held inside the 32-bit range of a grid entry.
int32_t GridValue(double value) {
  const double scaled = std::trunc(value * 100.0);
  if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

std::array<double, 3> QuadraticWeights(double t) {
  return {2 * t * t - 3 * t + 1, -4 * t * t + 4 * t, 2 * t * t - t};
}

Weights4 CubicWeights(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  return {-4.5 * t3 + 9 * t2 - 5.5 * t + 1, 13.5 * t3 - 22.5 * t2 + 9 * t,
          -13.5 * t3 + 18 * t2 - 4.5 * t, 4.5 * t3 - 4.5 * t2 + t};
}

Weights4 CatmullRomWeights(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  return {-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1, -1.5 * t3 + 2 * t2 + 0.5 * t,
          0.5 * t3 - 0.5 * t2};
}

// The Catmull-Rom segment of a parameter; a boundary value belongs to the lower segment, at its far end.
int CatmullRomSegment(double t) {
  if (t <= 0.25) return 0;
  if (t <= 0.5) return 1;
  if (t <= 0.75) return 2;
  return 3;
}

struct GridPoint {
  double X = 0;
  double Y = 0;
};

// Tensor-product sum of weights over an n x n lattice of measured points numbered row by row.
template <size_t N>
GridPoint LatticeSum(std::span<const int32_t> xs, std::span<const int32_t> ys,
                     const std::array<double, N>& wu, const std::array<double, N>& wv) {
  GridPoint p;
  for (size_t r = 0; r < N; ++r) {
    for (size_t c = 0; c < N; ++c) {
      const double w = wu[c] * wv[r];
      p.X += w * xs[N * r + c];
      p.Y += w * ys[N * r + c];
    }
  }
  return p;
}

GridPoint Bilinear(std::span<const int32_t> xs, std::span<const int32_t> ys, double u, double v) {
  const double w0 = (1 - u) * (1 - v);
  const double w1 = u * (1 - v);
  const double w2 = u * v;
  const double w3 = (1 - u) * v;
  return {w0 * xs[0] + w1 * xs[1] + w2 * xs[2] + w3 * xs[3],
          w0 * ys[0] + w1 * ys[1] + w2 * ys[2] + w3 * ys[3]};
}

GridPoint CatmullRom(std::span<const int32_t> xs, std::span<const int32_t> ys, double u, double v) {
  const int su = CatmullRomSegment(u);
  const int sv = CatmullRomSegment(v);
  const Weights4 wu = CatmullRomWeights((u - 0.25 * su) * kCatmullRomSegments);
  const Weights4 wv = CatmullRomWeights((v - 0.25 * sv) * kCatmullRomSegments);

  GridPoint p;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int n = PatchIndexTable[sv + r][su + c];
      const bool measured = n < kBorderPointBase;
      const int32_t px = measured ? xs[n] : BorderPointsX[n - kBorderPointBase];
      const int32_t py = measured ? ys[n] : BorderPointsY[n - kBorderPointBase];
      const double w = wu[c] * wv[r];
      p.X += w * px;
      p.Y += w * py;
    }
  }
  return p;
}

bool SupportedCount(int32_t count) {
  return count == 4 || count == 9 || count == 16 || count == 25;
}

}  // namespace

void ClearCalibGrid(CalibGrid& grid) {
  for (auto& column : grid) {
    for (auto& entry : column) entry = CalibGridEntry{-1, -1};
  }
}

void ExtendBorderPoints(std::span<const int32_t> xs, std::span<const int32_t> ys) {
  if (xs.size() < 25 || ys.size() < 25) return;
  for (int b = 0; b < kBorderPointCount; ++b) {
    const auto [a, c] = BorderPairTable[b];
    BorderPointsX[b] = SaturateToInt32(2 * int64_t{xs[a]} - xs[c]);
    BorderPointsY[b] = SaturateToInt32(2 * int64_t{ys[a]} - ys[c]);
  }
}

int32_t BuildCalibGrid(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t count,
                       CalibGrid& grid) {
  ClearCalibGrid(grid);
  if (!SupportedCount(count)) return -1;
  const size_t needed = static_cast<size_t>(count);
  if (xs.size() < needed || ys.size() < needed) return -1;
  if (count == 25) ExtendBorderPoints(xs, ys);

  for (int i = 0; i < kCalibGridSize; ++i) {
    const double u = i * kGridStep;
    for (int j = 0; j < kCalibGridSize; ++j) {
      const double v = j * kGridStep;
      GridPoint p;
      switch (count) {
        case 4:
          p = Bilinear(xs, ys, u, v);
          break;
        case 9:
          p = LatticeSum(xs, ys, QuadraticWeights(u), QuadraticWeights(v));
          break;
        case 16:
          p = LatticeSum(xs, ys, CubicWeights(u), CubicWeights(v));
          break;
        default:
          p = CatmullRom(xs, ys, u, v);
          break;
      }
      grid[i][j] = CalibGridEntry{GridValue(p.X), GridValue(p.Y)};
    }
  }
  return 0;
}
