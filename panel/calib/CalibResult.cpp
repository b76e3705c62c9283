// ComputeCalibResult: the two-point values and the Rotate code from the measured calibration points.
//
// Mode 0 classifies the raw X and raw Y orders of the four edge targets separately and takes the
// two-point values from the edge targets; the point-grid modes read the orientation from the top row
// and the right column of the measured lattice and keep the default two-point values.
#include "CaliMath.h"

#include <cstdlib>
#include <optional>

namespace {

// True when a < b < c < d, every comparison signed and strict.
bool StrictlyOrdered(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a < b && b < c && c < d;
}

// Which of the four raw X orders the edge targets show (the orders exclude one another).
std::optional<int32_t> EdgeXPattern(std::span<const int32_t> x) {
  if (StrictlyOrdered(x[3], x[0], x[2], x[1])) return 0;
  if (StrictlyOrdered(x[1], x[2], x[0], x[3])) return 2;
  if (StrictlyOrdered(x[0], x[1], x[3], x[2])) return 1;
  if (StrictlyOrdered(x[2], x[3], x[1], x[0])) return 2;
  return std::nullopt;
}

std::optional<int32_t> EdgeYPattern(std::span<const int32_t> y) {
  if (StrictlyOrdered(y[0], y[1], y[3], y[2])) return 1;
  if (StrictlyOrdered(y[2], y[3], y[1], y[0])) return 2;
  if (StrictlyOrdered(y[3], y[0], y[2], y[1])) return 4;
  if (StrictlyOrdered(y[1], y[2], y[0], y[3])) return 6;
  return std::nullopt;
}

void ComputeEdgeResult(std::span<const int32_t> xs, std::span<const int32_t> ys, CalibResult& result) {
  const auto xPattern = EdgeXPattern(xs);
  const auto yPattern = EdgeYPattern(ys);
  result.Rotate = (xPattern && yPattern) ? *xPattern + *yPattern : 1;

  if (result.Rotate <= 4) {
    result.Cal_Left_X = xs[3];
    result.Cal_Right_X = xs[1];
    result.Cal_Left_Y = ys[0];
    result.Cal_Right_Y = ys[2];
  } else {
    result.Cal_Left_X = ys[3];
    result.Cal_Right_X = ys[1];
    result.Cal_Left_Y = xs[0];
    result.Cal_Right_Y = xs[2];
  }
}

// k1 is the last target of the top row, k2 the last target of the run (bottom right). Differences
// are taken in 64 bits so that no pair of raw readings can overflow.
void ComputeGridRotate(std::span<const int32_t> xs, std::span<const int32_t> ys, int k1, int k2,
                       CalibResult& result) {
  const int64_t dx = int64_t{xs[k1]} - xs[0];
  const int64_t dy = int64_t{ys[k1]} - ys[0];
  if (std::llabs(dx) < std::llabs(dy)) {
    // The top row runs along raw Y: exchanged axes.
    result.Rotate = (dy > 0 ? 4 : 6) + (int64_t{xs[k2]} - xs[k1] > 0 ? 1 : 2);
  } else {
    result.Rotate = (dx > 0 ? 0 : 2) + (int64_t{ys[k2]} - ys[k1] > 0 ? 1 : 2);
  }
}

}  // namespace

void ComputeCalibResult(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t mode,
                        CalibResult* result) {
  if (result == nullptr) return;
  *result = CalibResult{0, 1023, 0, 1023, 0};

  int k1 = 0;
  int k2 = 0;
  size_t needed = 0;
  switch (mode) {
    case 0:  // four edge targets
      needed = 4;
      break;
    case 4:  // corners, clockwise: the bottom-right corner is target 2
      k1 = 1;
      k2 = 2;
      needed = 4;
      break;
    case 9:
      k1 = 2;
      k2 = 8;
      needed = 9;
      break;
    case 16:
      k1 = 3;
      k2 = 15;
      needed = 16;
      break;
    case 25:
      k1 = 4;
      k2 = 24;
      needed = 25;
      break;
    default:
      return;
  }
  if (xs.size() < needed || ys.size() < needed) return;

  if (mode == 0) {
    ComputeEdgeResult(xs, ys, *result);
  } else {
    ComputeGridRotate(xs, ys, k1, k2, *result);
  }
}
