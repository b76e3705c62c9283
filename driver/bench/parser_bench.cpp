// Throughput of the byte parser: bytes per second through KvParseByte over a stream recorded from the
// simulated controller of each family (a stroke of touch packets, then the release).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvcomtch.h"
#include "kvsim/controller.h"

namespace {

std::vector<std::uint8_t> RecordStroke(kvsim::Family family) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;
  kvsim::Controller controller(config);
  std::vector<std::uint8_t> stream;
  const int contacts = family == kvsim::Family::Lyra ? 2 : 1;
  for (int contact = 0; contact < contacts; ++contact) controller.TouchDown(contact, {0.1, 0.1 + 0.2 * contact});
  for (int step = 0; step < 2000; ++step) {
    controller.Advance(config.reportPeriodMs);
    for (int contact = 0; contact < contacts; ++contact) {
      controller.MoveTo(contact, {0.1 + 0.0004 * step, 0.1 + 0.2 * contact + 0.0003 * step});
    }
    auto bytes = controller.TakeOutput();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  controller.LiftAll();
  controller.Advance(100);
  auto bytes = controller.TakeOutput();
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return stream;
}

void BM_ParseByte(benchmark::State& state) {
  const auto family = static_cast<kvsim::Family>(state.range(0));
  const std::vector<std::uint8_t> stream = RecordStroke(family);
  auto extension = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitProtocol(extension.get());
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
