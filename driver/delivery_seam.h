// Recorder of the stand-in for touch events and raw-packet waits (delivery_seam.cpp): what touch
// processing would have handed on, for the driver's tests and benchmarks. Goes away with
// delivery_seam.cpp when those concerns land.
#pragma once

#include <array>
#include <vector>

#include "kvcomtch.h"

namespace kvseam {

struct RawPacket {
  ULONG list;  // 0 WaitRawPacket, 1 WaitRawPacket1
  std::array<UCHAR, 5> bytes;
  bool operator==(const RawPacket&) const = default;
};

// Everything recorded since the last Take or Reset, in call order per kind.
struct Recorded {
  std::vector<ULONG> touchEvents;
  std::vector<RawPacket> rawPackets;
  ULONG calls = 0;                     // every call of the stand-in
};

// Returns what was recorded and starts afresh.
Recorded Take();
void Reset();
// false: only count the calls (benchmarks); true (the default after Reset): record them.
void SetRecording(bool on);

}  // namespace kvseam
