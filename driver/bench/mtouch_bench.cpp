// Throughput of multi-touch contact tracking: a recorded Lyra stream of twelve contacts moving across
// the panel, parsed and handed on as the read path does, in HID mode with touch reports (reports 2 and
// 3 per contact and frame, counted by the delivery stand-in). Frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kvcomtch.h"
#include "kvsim/controller.h"
#include "report_drain.h"
#include "stroke.h"

namespace {

constexpr int kContacts = 12;
constexpr int kFrames = 500;

std::vector<std::uint8_t> RecordTwelveContacts() {
  return RecordContacts(kvsim::Family::Lyra, kContacts, kFrames, [](int contact, int step) {
    return kvsim::ScreenPoint{0.04 + 0.075 * contact + 0.0001 * step, 0.1 + 0.0015 * step};
  });
}

void BM_MultiTouchFrames(benchmark::State& state) {
  auto e = kvtest::NewPathExtension();
  e->ModelCode = kvsim::FamilyModelCode(kvsim::Family::Lyra);
  e->HidMode = 1;
  e->TouchReporting = 1;

  const std::vector<std::uint8_t> stream = RecordTwelveContacts();
  int64_t frames = 0;
  for (auto _ : state) {
    for (UCHAR byte : stream) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&e->SampleLock, &oldIrql);
      const bool packet = KvParseByte(e.get(), &e->CurrentSample, byte);
      if (packet) {
        if (e->CurrentSample.ContactId == KV_FRAME_END_ID) ++frames;
        KvProcessCurrentSample(e.get());
      }
      KeReleaseSpinLock(&e->SampleLock, oldIrql);
      if (packet) DrainReports(&e->ReportQueue);
    }
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));

  KvCancelTouchTimers(e.get());
  KvCancelContactTimers(e.get());
  KeFlushQueuedDpcs();
  DrainReports(&e->ReportQueue);
  KvFreeContacts(e.get());
}

}  // namespace

BENCHMARK(BM_MultiTouchFrames);
