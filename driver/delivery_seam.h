// Recorder of the stand-in for input delivery and contact tracking
// (delivery_seam.cpp): what touch processing would have handed on, for the driver's tests and
// benchmarks. Goes away with delivery_seam.cpp when those concerns land.
#pragma once

#include <array>
#include <vector>

#include "kvcomtch.h"

namespace kvseam {

// Everything recorded since the last Take or Reset, in call order per kind.
struct Recorded {
  std::vector<MOUSE_INPUT_DATA> mouse;
  std::vector<std::array<UCHAR, 6>> reports;  // report id, status, X and Y little-endian
  ULONG servedReads = 0;                      // KvServeReportRead calls
  ULONG frameEnds = 0;
  std::vector<ULONG> trackedContacts;  // contact ids handed to KvTrackContact
  ULONG calls = 0;                     // every call of the stand-in
};

// Returns what was recorded and starts afresh.
Recorded Take();
void Reset();
// false: only count the calls (benchmarks); true (the default after Reset): record them.
void SetRecording(bool on);

}  // namespace kvseam
