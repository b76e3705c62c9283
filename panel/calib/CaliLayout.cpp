// The calibration targets' places in percent of the target area.
#include "CaliLayout.h"

#include <algorithm>
#include <iterator>

namespace {

// Target k of mode 4 runs clockwise from the top left corner.
constexpr int kFourColumn[4] = {0, 1, 1, 0};
constexpr int kFourRow[4] = {0, 0, 1, 1};

// Mode 0's targets on the four edges and its verification target.
constexpr int kEdgeTargetPct[5][2] = {{25, 0}, {100, 25}, {75, 100}, {0, 75}, {30, 70}};

// The verification target of the point-grid modes and its prompt.
constexpr int kVerifyTargetPct[2] = {30, 70};
constexpr int kVerifyTextPct[2] = {12, 80};

template <std::size_t N>
void Fill(std::int32_t (&to)[N], const std::int32_t (&from)[N]) {
  std::copy(std::begin(from), std::end(from), to);
}

}  // namespace

TargetPercents::TargetPercents(std::int32_t a) {
  const std::int32_t c = (100 - 2 * a) / 3;
  const std::int32_t f = (50 - a) / 2;
  Fill(TargetPct4, {a, 100 - a});
  Fill(TextPct4, {a + 10, 85 - a});
  Fill(TargetPct9, {a, 50, 100 - a});
  Fill(TextPct9, {a + 10, 60, 85 - a});
  Fill(TargetPct16, {a, a + c, 100 - a - c, 100 - a});
  Fill(TextPct16, {a + 10, a + c + 10, 110 - a - c, 85 - a});
  Fill(TargetPct25, {a, a + f, 50, 100 - a - f, 100 - a});
  Fill(TextPct25, {a + 10, a + f + 10, 60, 85 - a - f, 85 - a});
}

StagePercent StagePercents(const TargetPercents& pct, std::int32_t mode, int k) {
  if (mode == 0) {
    const int* edge = kEdgeTargetPct[std::clamp(k, 0, 4)];
    return {edge[0], edge[1], edge[0], edge[1]};
  }
  if (k >= mode) return {kVerifyTargetPct[0], kVerifyTargetPct[1], kVerifyTextPct[0], kVerifyTextPct[1]};
  const std::int32_t* target = pct.TargetPct4;
  const std::int32_t* text = pct.TextPct4;
  int column = 0;
  int row = 0;
  switch (mode) {
    case 4:
      column = kFourColumn[k];
      row = kFourRow[k];
      break;
    case 9:
      target = pct.TargetPct9, text = pct.TextPct9, column = k % 3, row = k / 3;
      break;
    case 16:
      target = pct.TargetPct16, text = pct.TextPct16, column = k % 4, row = k / 4;
      break;
    default:
      target = pct.TargetPct25, text = pct.TextPct25, column = k % 5, row = k / 5;
      break;
  }
  return {target[column], target[row], text[column], text[row]};
}
