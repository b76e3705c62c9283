// Helpers shared by the driver's tests: a zero-filled device extension with its defaults.
#pragma once

#include <memory>

#include "kvcomtch.h"

namespace kvtest {

// A device extension as AddDevice leaves it: zero-filled, the parameter set at its defaults, block 0
// current, output range 4096.
inline std::unique_ptr<KV_DEVICE_EXTENSION> MakeExtension() {
  auto extension = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(extension.get());
  extension->CurrentBlock = &extension->CalibBlocks[0];
  extension->OutputRange = 4096;
  return extension;
}

inline void SetEdgeStrengths(KV_DEVICE_EXTENSION& e, ULONG xMin, ULONG xMax, ULONG yMin, ULONG yMax) {
  e.XMinOffset = xMin;
  e.XMaxOffset = xMax;
  e.YMinOffset = yMin;
  e.YMaxOffset = yMax;
}

}  // namespace kvtest
