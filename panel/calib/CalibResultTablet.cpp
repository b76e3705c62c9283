// ComputeTabletCalibResult: mode 0 by the joint orders of the four edge targets; the point-grid modes
// as the main edition computes them.
#include "CaliMathTablet.h"

#include <array>

namespace {

// The orders of four readings a pattern can ask for, as target indices from smallest to largest.
using Order = std::array<int, 4>;

constexpr Order k3021{3, 0, 2, 1};
constexpr Order k1203{1, 2, 0, 3};
constexpr Order k0132{0, 1, 3, 2};
constexpr Order k2310{2, 3, 1, 0};

struct EdgePattern {
  int32_t rotate;
  Order x;
  Order y;
};

// Tried in this order; the first match gives Rotate.
constexpr EdgePattern kEdgePatterns[] = {
    {1, k3021, k0132}, {2, k3021, k2310}, {3, k1203, k0132}, {4, k1203, k2310},
    {5, k0132, k3021}, {6, k2310, k3021}, {7, k0132, k1203}, {8, k2310, k1203},
};
constexpr int32_t kNoPatternRotate = 8;

// Signed and strict: equal readings match no order.
bool Follows(std::span<const int32_t> v, const Order& order) {
  return v[order[0]] < v[order[1]] && v[order[1]] < v[order[2]] && v[order[2]] < v[order[3]];
}

}  // namespace

void ComputeTabletCalibResult(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t mode,
                              CalibResult* result) {
  if (result == nullptr) return;
  if (mode != 0) {
    ComputeCalibResult(xs, ys, mode, result);
    return;
  }
  *result = CalibResult{0, 1023, 0, 1023, 0};
  if (xs.size() < 4 || ys.size() < 4) return;

  result->Rotate = kNoPatternRotate;
  for (const EdgePattern& p : kEdgePatterns) {
    if (Follows(xs, p.x) && Follows(ys, p.y)) {
      result->Rotate = p.rotate;
      break;
    }
  }
  // The edge targets lie on the screen's edges: their readings are the raw values of the left, right,
  // top and bottom edges, from the raw axis that runs along each screen axis.
  const bool exchanged = result->Rotate >= 5;
  const std::span<const int32_t> alongX = exchanged ? ys : xs;
  const std::span<const int32_t> alongY = exchanged ? xs : ys;
  result->Cal_Left_X = alongX[3];
  result->Cal_Right_X = alongX[1];
  result->Cal_Left_Y = alongY[0];
  result->Cal_Right_Y = alongY[2];
}
