// Throughput of the byte parser: bytes per second through KvParseByte over a stream recorded from the
// simulated controller of each family (a stroke of touch packets, then the release).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvcomtch.h"
#include "kvsim/controller.h"
#include "stroke.h"

namespace {


void BM_ParseByte(benchmark::State& state) {
  const auto family = static_cast<kvsim::Family>(state.range(0));
  const std::vector<std::uint8_t> stream = RecordStroke(family, 2000);
  auto extension = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(extension.get());
  extension->CurrentBlock = &extension->CalibBlocks[0];
  KvInitProtocol(extension.get());
  KvInitTouchProcessing(extension.get());
  KvInitContacts(extension.get());
  KvInitControlWaits(extension.get());
  KvReportQueueInit(&extension->ReportQueue, nullptr);  // Lyra and Nash hand reports to it
  extension->ModelCode = kvsim::FamilyModelCode(family);
  std::size_t packets = 0;
  for (auto _ : state) {
    for (std::uint8_t byte : stream) {
      if (KvParseByte(extension.get(), &extension->CurrentSample, byte)) {
        ++packets;
        KvProcessSample(extension.get(), &extension->CurrentSample);
      }
    }
  }
  benchmark::DoNotOptimize(packets);
  KvFlushResponses(extension.get());
  KvCancelAutoRepeat(extension.get());
  KvCancelTouchTimers(extension.get());
  KvFailPendingWaits(extension.get());
  KvCancelContactTimers(extension.get());
  KeFlushQueuedDpcs();
  KvFreeContacts(extension.get());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetLabel(std::string(kvsim::FamilyName(family)));
}

BENCHMARK(BM_ParseByte)
    ->Arg(static_cast<int>(kvsim::Family::Atik))
    ->Arg(static_cast<int>(kvsim::Family::Ross))
    ->Arg(static_cast<int>(kvsim::Family::Vega))
    ->Arg(static_cast<int>(kvsim::Family::Lyra))
    ->Arg(static_cast<int>(kvsim::Family::Nash));

}  // namespace
