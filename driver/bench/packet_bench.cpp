// Throughput of the whole packet path per controller family: bytes in through KvParseByte under the
// sample lock, complete packets handed on and processed (transform, click emulation or reports,
// smoothing), and what would be delivered counted by the delivery stand-in. Packets per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delivery_seam.h"
#include "kvcomtch.h"
#include "kvsim/controller.h"
#include "stroke.h"

namespace {

// How each family is served in the benchmark: serial mouse with the default click emulation (mouse
// emulation, smoothing, jitter hold, long press) for Atik, Ross and Vega; HID touch reports for Nash
// (with its auto-repeat) and Lyra (contact tracking).
struct Family {
  kvsim::Family family;
  ULONG hidMode;
  ULONG touchReporting;
};

const Family kFamilies[] = {
    {kvsim::Family::Atik, 0, 0}, {kvsim::Family::Ross, 0, 0}, {kvsim::Family::Vega, 0, 0},
    {kvsim::Family::Lyra, 1, 1}, {kvsim::Family::Nash, 1, 1},
};


void BM_PacketPath(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  auto e = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(e.get());
  e->CurrentBlock = &e->CalibBlocks[0];
  e->OutputRange = 4096;
  e->ModelCode = kvsim::FamilyModelCode(family.family);
  e->HidMode = family.hidMode;
  e->TouchReporting = family.touchReporting;
  KvInitProtocol(e.get());
  KvInitTouchProcessing(e.get());
  KvInitControlWaits(e.get());
  KvSetButtonMap(e.get(), e->TouchMainButton);
  kvseam::Reset();
  kvseam::SetRecording(false);

  const std::vector<std::uint8_t> stream = RecordStroke(family.family, 500);
  int64_t packets = 0;
  for (auto _ : state) {
    for (UCHAR byte : stream) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&e->SampleLock, &oldIrql);
      if (KvParseByte(e.get(), &e->CurrentSample, byte)) {
        ++packets;
        KvProcessCurrentSample(e.get());
      }
      KeReleaseSpinLock(&e->SampleLock, oldIrql);
    }
  }
  state.SetItemsProcessed(packets);
  state.SetLabel(std::string(kvsim::FamilyName(family.family)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));

  KvCancelAutoRepeat(e.get());
  KvCancelTouchTimers(e.get());
  KvFailPendingWaits(e.get());
  benchmark::DoNotOptimize(kvseam::Take().calls);
  kvseam::Reset();
}

}  // namespace

BENCHMARK(BM_PacketPath)->ArgName("family")->DenseRange(0, 4);
