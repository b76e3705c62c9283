// Throughput of the whole packet path per controller family: bytes in through KvParseByte under the
// sample lock, complete packets handed on and processed (transform, click emulation or reports,
// smoothing), and what would be delivered counted by the delivery stand-in. Packets per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "delivery_seam.h"
#include "kvcomtch.h"

namespace {

using Bytes = std::vector<UCHAR>;

struct Family {
  ULONG modelCode;
  ULONG hidMode;
  ULONG touchReporting;
};

// Bench families: 0 Vega serial mouse, 1 Atik two contacts serial mouse, 2 Ross HID digitizer,
// 3 Nash HID touch reports with auto-repeat, 4 Lyra multi-touch hand-off.
const Family kFamilies[] = {
    {KV_MODEL_CODE_VEGA, 0, 0}, {KV_MODEL_CODE_ATIK, 0, 0}, {KV_MODEL_CODE_ROSS, 1, 0},
    {KV_MODEL_CODE_NASH, 1, 1}, {KV_MODEL_CODE_LYRA, 1, 1},
};

void Append6(Bytes& stream, UCHAR header, ULONG x, ULONG y) {
  UCHAR frame[6] = {header, static_cast<UCHAR>(x & 0xFF), static_cast<UCHAR>(x >> 8), static_cast<UCHAR>(y & 0xFF),
                    static_cast<UCHAR>(y >> 8), 0};
  frame[5] = KvChecksum(frame);
  stream.insert(stream.end(), frame, frame + 6);
}

// One stroke of 64 packets: 63 touching packets along a line, then the release.
Bytes Stroke(ULONG modelCode, ULONG* packets) {
  Bytes stream;
  *packets = 0;
  for (ULONG i = 0; i < 64; ++i) {
    const bool touching = i < 63;
    const ULONG x = 500 + i * 9;
    const ULONG y = 800 + i * 5;
    if (modelCode == KV_MODEL_CODE_NASH) {
      const UCHAR bytes[5] = {static_cast<UCHAR>(touching ? 0xFF : 0xBF), static_cast<UCHAR>(x >> 7),
                              static_cast<UCHAR>(x & 0x7F), static_cast<UCHAR>(y >> 7), static_cast<UCHAR>(y & 0x7F)};
      stream.insert(stream.end(), bytes, bytes + 5);
    } else {
      const UCHAR contact = modelCode == KV_MODEL_CODE_ATIK ? static_cast<UCHAR>(i & 1) : 0;
      Append6(stream, static_cast<UCHAR>((touching ? 0x70 : 0x30) | contact), x, y);
      if (modelCode == KV_MODEL_CODE_LYRA) {
        Append6(stream, 0x7F, 0, 0);  // frame end
        ++*packets;
      }
    }
    ++*packets;
  }
  return stream;
}

void BM_PacketPath(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  auto e = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(e.get());
  e->CurrentBlock = &e->CalibBlocks[0];
  e->OutputRange = 4096;
  e->ModelCode = family.modelCode;
  e->HidMode = family.hidMode;
  e->TouchReporting = family.touchReporting;
  e->CalibBlocks[0].ADbit = 12;
  e->CalibBlocks[0].Cal_Right_X = e->CalibBlocks[0].Cal_Right_Y = 4095;
  KvInitProtocol(e.get());
  KvInitTouchProcessing(e.get());
  KvSetButtonMap(e.get(), e->TouchMainButton);
  kvseam::Reset();
  kvseam::SetRecording(false);

  ULONG packets = 0;
  const Bytes stream = Stroke(family.modelCode, &packets);
  for (auto _ : state) {
    for (UCHAR byte : stream) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&e->SampleLock, &oldIrql);
      if (KvParseByte(e.get(), &e->CurrentSample, byte)) KvProcessCurrentSample(e.get());
      KeReleaseSpinLock(&e->SampleLock, oldIrql);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * packets);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));

  KvCancelAutoRepeat(e.get());
  KvCancelTouchTimers(e.get());
  KeFlushQueuedDpcs();
  benchmark::DoNotOptimize(kvseam::Take().calls);
  kvseam::Reset();
}

}  // namespace

BENCHMARK(BM_PacketPath)->ArgName("family")->DenseRange(0, 4);
