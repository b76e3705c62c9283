// CaliLayout: where the calibration windows of both editions put their targets and prompts, in percent
// of the target area, from the target margin.
#pragma once

#include <cstdint>

// The percent lists of the point-grid modes for a margin a (one list serves for the columns and the
// rows): targets of mode 4 at a and 100 - a, of mode 9 at a, 50, 100 - a, of 16 and 25 evenly between;
// their prompts 10 points further in. A default one has every list at 0.
struct TargetPercents {
  TargetPercents() = default;
  explicit TargetPercents(std::int32_t margin);

  std::int32_t TargetPct4[2] = {};
  std::int32_t TextPct4[2] = {};
  std::int32_t TargetPct9[3] = {};
  std::int32_t TextPct9[3] = {};
  std::int32_t TargetPct16[4] = {};
  std::int32_t TextPct16[4] = {};
  std::int32_t TargetPct25[5] = {};
  std::int32_t TextPct25[5] = {};
};

// Target and prompt positions of stage k of a run in mode (0, 4, 9, 16 or 25) in percent of the area;
// stage n (the target count) is the verification target. Mode 0's prompt percentages are its targets'.
struct StagePercent {
  int targetX, targetY, textX, textY;
};
StagePercent StagePercents(const TargetPercents& pct, std::int32_t mode, int k);
