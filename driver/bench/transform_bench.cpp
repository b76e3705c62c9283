// Throughput of the coordinate transform for each calibration kind: points per second through
// KvTransformPoint with a two-point calibration and with 4, 9, 16 and 25 calibration points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "kvcomtch.h"

namespace {

// Builds a device whose first calibration block holds a k by k grid of points; points 0 turns
// interpolation off, and any count other than 4, 9 or 16 (0 included) fills a 5 by 5 grid.
std::unique_ptr<KV_DEVICE_EXTENSION> MakeDevice(LONG points) {
  auto e = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(e.get());
  e->CurrentBlock = &e->CalibBlocks[0];
  e->OutputRange = 4096;
  KV_CALIB_BLOCK& block = e->CalibBlocks[0];
  block.CalibPoints = points;
  e->InterpolationOn = points != 0;
  const int k = points == 4 ? 2 : points == 9 ? 3 : points == 16 ? 4 : 5;
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      // With four points the second row is stored reversed, so the corners go round the square: r
      // 0 gives indices 0 and 1, r 1 gives 3 and 2.
      const int i = k == 2 ? (r == 0 ? c : 3 - c) : r * k + c;
      const double step = 3600.0 / (k - 1);
      // The grid is skewed slightly (r*11, -c*7); for k 3, r 1, c 2: X 3451, Y 1666.
      block.X[i] = static_cast<LONG>(std::lround(200 + c * step * 0.9 + r * 11));
      block.Y[i] = static_cast<LONG>(std::lround(150 + r * step * 0.85 - c * 7));
    }
  return e;
}

void BM_Transform(benchmark::State& state) {
  auto e = MakeDevice(static_cast<LONG>(state.range(0)));
  LONG raw = 0;
  for (auto _ : state) {
    // The multipliers spread successive points over x 100 to 3899 and y 100 to 3599.
    LONG x = 100 + (raw * 37) % 3800;
    LONG y = 100 + (raw * 53) % 3500;
    ULONG outside = 0;
    KvTransformPoint(e.get(), &x, &y, &outside);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    ++raw;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Transform)->Arg(0)->Arg(4)->Arg(9)->Arg(16)->Arg(25);
