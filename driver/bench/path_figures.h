// The figures the byte-to-report benchmarks report per family, beside the line's own limit:
//   packets/s         packets through the path per second of the benchmark thread's CPU time;
//   ns/packet         nanoseconds of that CPU time per packet;
//   line_rate_9600    packets per second a controller's line carries at 9600 baud (8N1: 10 bits a
//   line_rate_115200  byte; 6-byte packets, Nash 5), the most the path is ever asked to do;
//   ratio_vs_parse    the whole path's time per packet over a bare KvParseByte pass over the same bytes;
//   ratio_vs_split    the whole path's time per packet over the floor: a loop that only splits the same
//                     bytes into packets of the family's frame length and copies each out (BareSplit).
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kvcomtch.h"
#include "kvsim/controller.h"

namespace kvbench {

constexpr double kBitsPerByte = 10.0;  // start bit, 8 data bits, stop bit

inline double LineRate(kvsim::Family family, double baud) {
  return baud / (kBitsPerByte * static_cast<double>(kvsim::FrameLength(family)));
}

// CPU time of the calling thread.
inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The least CPU time per packet of five passes of at least 20 ms each, so that other load on the machine
// counts least; pass runs once over the stream and returns the packets it completed.
template <typename Pass>
double BestNsPerPacket(Pass pass) {
  double best = 0.0;
  for (int round = 0; round < 5; ++round) {
    std::int64_t packets = 0;
    const auto start = ThreadCpuTime();
    auto elapsed = std::chrono::nanoseconds::zero();
    while (elapsed < std::chrono::milliseconds(20)) {
      packets += pass();
      elapsed = ThreadCpuTime() - start;
    }
    if (packets == 0) break;
    const double perPacket = static_cast<double>(elapsed.count()) / static_cast<double>(packets);
    if (round == 0 || perPacket < best) best = perPacket;
  }
  return best;
}

// CPU time per packet of KvParseByte alone over stream (no packet handed on) on a fresh device of the
// family.
inline double BareParseNsPerPacket(kvsim::Family family, const std::vector<std::uint8_t>& stream) {
  auto e = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(e.get());
  e->CurrentBlock = &e->CalibBlocks[0];
  e->ModelCode = kvsim::FamilyModelCode(family);
  KvInitProtocol(e.get());
  KvInitTouchProcessing(e.get());
  const double best = BestNsPerPacket([&] {
    std::int64_t packets = 0;
    for (std::uint8_t byte : stream) packets += KvParseByte(e.get(), &e->CurrentSample, byte);
    return packets;
  });
  KvFlushResponses(e.get());
  return best;
}

// The floor of any byte-to-packet path: gathers the bytes into frames of frameLength and copies each
// complete frame out to packets (a ring of them); returns how many it completed.
struct BareSplit {
  static constexpr std::size_t kRing = 64;
  std::size_t frameLength;
  std::uint8_t frame[8] = {};
  std::size_t have = 0;
  std::size_t next = 0;
  std::uint8_t packets[kRing][8] = {};

  // One byte; true when it completed a packet.
  bool Push(std::uint8_t byte) {
    frame[have++] = byte;
    if (have < frameLength) return false;
    std::memcpy(packets[next], frame, frameLength);
    next = (next + 1) % kRing;
    have = 0;
    return true;
  }

  std::int64_t Run(const std::vector<std::uint8_t>& stream) {
    std::int64_t completed = 0;
    for (std::uint8_t byte : stream) completed += Push(byte);
    return completed;
  }
};

// CPU time per packet of BareSplit over stream.
inline double BareSplitNsPerPacket(kvsim::Family family, const std::vector<std::uint8_t>& stream) {
  BareSplit split{kvsim::FrameLength(family)};
  return BestNsPerPacket([&] {
    const std::int64_t packets = split.Run(stream);
    benchmark::DoNotOptimize(split.packets);
    return packets;
  });
}

// Sets the counters above; pathNsPerPacket is the CPU time per packet of the benchmark's loop over stream.
inline void SetPathFigures(benchmark::State& state, kvsim::Family family, double pathNsPerPacket,
                           const std::vector<std::uint8_t>& stream) {
  const double bareNsPerPacket = BareParseNsPerPacket(family, stream);
  const double splitNsPerPacket = BareSplitNsPerPacket(family, stream);
  state.counters["packets/s"] = pathNsPerPacket > 0 ? 1e9 / pathNsPerPacket : 0.0;
  state.counters["ns/packet"] = pathNsPerPacket;
  state.counters["line_rate_9600"] = LineRate(family, 9600);
  state.counters["line_rate_115200"] = LineRate(family, 115200);
  state.counters["ratio_vs_parse"] = bareNsPerPacket > 0 ? pathNsPerPacket / bareNsPerPacket : 0.0;
  state.counters["ratio_vs_split"] = splitNsPerPacket > 0 ? pathNsPerPacket / splitNsPerPacket : 0.0;
}

// CPU time of a benchmark's loop (the thread's own, so that other load on the machine does not count).
class LoopTimer {
 public:
  void Start() { start_ = ThreadCpuTime(); }
  void Stop() { elapsed_ = ThreadCpuTime() - start_; }
  double NsPer(std::int64_t count) const {
    return count == 0 ? 0.0 : static_cast<double>(elapsed_.count()) / static_cast<double>(count);
  }

 private:
  std::chrono::nanoseconds start_{};
  std::chrono::nanoseconds elapsed_{};
};

}  // namespace kvbench
