// The speaker's way out of the layer: HalMakeBeep hands every tone to the sink a host installs (the
// machine sounds and shows it), besides the record kept for tests.
//
//   kvplat::km::SetBeepSink([](const kvplat::km::RoutineOrigin& origin, ULONG frequency) { ... });
//   ...
//   kvplat::km::SetBeepSink(nullptr);   // before what the sink uses goes away
#pragma once

#include <functional>

#include "ntdef.h"

struct DEVICE_OBJECT;

namespace kvplat::km {

// The driver routine the calling thread runs, as far as the layer called it: a dispatch routine gets the
// device the request was sent to; a completion routine the device its stack location names (NULL for a
// request the driver built without a location of its own) and its context; a DPC its deferred context.
// All NULL on a thread that runs none of them.
struct RoutineOrigin {
  DEVICE_OBJECT* device = nullptr;
  PVOID context = nullptr;
};

RoutineOrigin CurrentRoutineOrigin();

// Gets each HalMakeBeep call (frequency 0 stops the tone) with the routine it came from, on the caller's
// thread and IRQL, outside the layer's locks: it must not block. An empty sink removes it; once this
// returns, the old sink is no longer running.
using BeepSink = std::function<void(const RoutineOrigin& origin, ULONG frequency)>;
void SetBeepSink(BeepSink sink);

}  // namespace kvplat::km
