// Throughput of the whole packet path per controller family: bytes in through KvParseByte under the
// sample lock, complete packets handed on and processed (transform, click emulation or reports,
// smoothing) and delivered: mouse samples to a connected mouse class callback that counts them, reports
// put on the report queue, which a reader keeps up with (drained after each packet, as a reader woken
// by the reports; the auto-repeat's reports from the timer wait for the next packet). Touch events and
// contact tracking still go to their stand-in, counting. Packets per second and nanoseconds per packet
// beside the line rates and the ratio to a bare parse (path_figures.h), and mouse samples and reports
// per stroke. Beside it, the floor (BM_BareSplit): the same bytes only split into packets and copied out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvcomtch.h"
#include "kvsim/controller.h"
#include "path_figures.h"
#include "report_drain.h"
#include "../tests/path_harness.h"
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

// The mouse class: counts the samples; its device object carries the count.
VOID CountSamples(PDEVICE_OBJECT DeviceObject, PMOUSE_INPUT_DATA InputDataStart, PMOUSE_INPUT_DATA InputDataEnd,
                  PULONG InputDataConsumed) {
  *InputDataConsumed = static_cast<ULONG>(InputDataEnd - InputDataStart);
  *static_cast<int64_t*>(DeviceObject->DeviceExtension) += *InputDataConsumed;
}

void BM_PacketPath(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  auto e = kvtest::NewPathExtension();
  e->ModelCode = kvsim::FamilyModelCode(family.family);
  e->HidMode = family.hidMode;
  e->TouchReporting = family.touchReporting;
  int64_t mouseSamples = 0;
  DEVICE_OBJECT mouseClass{};
  mouseClass.DeviceExtension = &mouseSamples;
  e->MouseConnectData.ClassDeviceObject = &mouseClass;
  e->MouseConnectData.ClassService = reinterpret_cast<PVOID>(&CountSamples);
  e->MouseConnected = 1;

  const std::vector<std::uint8_t> stream = RecordStroke(family.family, 500);
  int64_t packets = 0;
  int64_t reports = 0;
  kvbench::LoopTimer timer;
  timer.Start();
  for (auto _ : state) {
    for (UCHAR byte : stream) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&e->SampleLock, &oldIrql);
      const bool packet = KvParseByte(e.get(), &e->CurrentSample, byte);
      if (packet) {
        ++packets;
        KvProcessCurrentSample(e.get());
      }
      KeReleaseSpinLock(&e->SampleLock, oldIrql);
      if (packet) reports += DrainReports(&e->ReportQueue);
    }
  }
  timer.Stop();
  state.SetItemsProcessed(packets);
  kvbench::SetPathFigures(state, family.family, timer.NsPer(packets), stream);
  state.counters["mouse"] = benchmark::Counter(static_cast<double>(mouseSamples), benchmark::Counter::kAvgIterations);
  state.counters["reports"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
  state.SetLabel(std::string(kvsim::FamilyName(family.family)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));

  KvCancelAutoRepeat(e.get());
  KvCancelTouchTimers(e.get());
  KvFailPendingWaits(e.get());
  KvCancelContactTimers(e.get());
  KeFlushQueuedDpcs();
  DrainReports(&e->ReportQueue);
  KvFreeContacts(e.get());
}

}  // namespace

BENCHMARK(BM_PacketPath)->ArgName("family")->DenseRange(0, 4);

namespace {

// The floor of the packet path, for the same recorded bytes: split into packets and copied out, no more.
void BM_BareSplit(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  const std::vector<std::uint8_t> stream = RecordStroke(family.family, 500);
  kvbench::BareSplit split{kvsim::FrameLength(family.family)};
  int64_t packets = 0;
  kvbench::LoopTimer timer;
  timer.Start();
  for (auto _ : state) {
    packets += split.Run(stream);
    benchmark::DoNotOptimize(split.packets);
  }
  timer.Stop();
  state.SetItemsProcessed(packets);
  state.counters["packets/s"] = packets > 0 ? 1e9 / timer.NsPer(packets) : 0.0;
  state.counters["ns/packet"] = timer.NsPer(packets);
  state.SetLabel(std::string(kvsim::FamilyName(family.family)));
}

}  // namespace

BENCHMARK(BM_BareSplit)->ArgName("family")->DenseRange(0, 4);

namespace {

// The floor with the one thing the driver's read path cannot leave out: the sample lock taken and let go
// around each byte (a spin lock, uncontended). ratio_vs_split shows what that alone costs per packet.
void BM_BareSplitUnderLock(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  const std::vector<std::uint8_t> stream = RecordStroke(family.family, 500);
  kvbench::BareSplit split{kvsim::FrameLength(family.family)};
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  int64_t packets = 0;
  kvbench::LoopTimer timer;
  timer.Start();
  for (auto _ : state) {
    for (std::uint8_t byte : stream) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&lock, &oldIrql);
      packets += split.Push(byte);
      KeReleaseSpinLock(&lock, oldIrql);
    }
    benchmark::DoNotOptimize(split.packets);
  }
  timer.Stop();
  state.SetItemsProcessed(packets);
  const double nsPerPacket = timer.NsPer(packets);
  const double splitNsPerPacket = kvbench::BareSplitNsPerPacket(family.family, stream);
  state.counters["packets/s"] = packets > 0 ? 1e9 / nsPerPacket : 0.0;
  state.counters["ns/packet"] = nsPerPacket;
  state.counters["ratio_vs_split"] = splitNsPerPacket > 0 ? nsPerPacket / splitNsPerPacket : 0.0;
  state.SetLabel(std::string(kvsim::FamilyName(family.family)));
}

}  // namespace

BENCHMARK(BM_BareSplitUnderLock)->ArgName("family")->DenseRange(0, 4);
