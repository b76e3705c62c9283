// Adaptive smoothing: the mean of the newest points over a window that grows while the point moves
// little and shrinks while it moves fast. One filter per device, used by mouse emulation, the drag of
// pen emulation and touch reporting; its state is under SampleLock.
#include "kvcomtch.h"

namespace {

ULONG ClampPoints(ULONG Points) {
  if (Points < KV_SMOOTH_POINTS_MIN) return KV_SMOOTH_POINTS_MIN;
  if (Points > KV_SMOOTH_POINTS_MAX) return KV_SMOOTH_POINTS_MAX;
  return Points;
}

}  // namespace

VOID KvSmoothStart(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  DeviceExtension->SmoothingPoints = ClampPoints(DeviceExtension->SmoothingPoints);
  DeviceExtension->SmoothIndex = 0;
  DeviceExtension->SmoothWindow = 1;
  DeviceExtension->SmoothRefX = static_cast<ULONG>(*X);
  DeviceExtension->SmoothRefY = static_cast<ULONG>(*Y);
  KvSmoothMean(DeviceExtension, X, Y);
}

VOID KvSmoothUpdate(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  if (DeviceExtension->SmoothWindow != 0) {
    KvSmoothAdapt(DeviceExtension, X, Y);
    KvSmoothMean(DeviceExtension, X, Y);
  } else if (DeviceExtension->SmoothingEnable == 1) {
    KvSmoothStart(DeviceExtension, X, Y);
  }
}

// "Smoothing points" may be written during a press: the window is bounded by its clamped value here,
// which is stored back only at the next press start.
VOID KvSmoothAdapt(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  const ULONG dx = static_cast<ULONG>(*X) - DeviceExtension->SmoothRefX;
  const ULONG dy = static_cast<ULONG>(*Y) - DeviceExtension->SmoothRefY;
  const ULONG distance2 = dx * dx + dy * dy;
  const ULONG step = KvAdcToScreen(DeviceExtension->SmoothingOffset, KvGetCurrentBlock(DeviceExtension)->ADbit);
  const ULONG limit = ClampPoints(DeviceExtension->SmoothingPoints);

  ULONG window = DeviceExtension->SmoothWindow;
  if (distance2 >= step * step) {
    if (window > 1) --window;
  } else {
    ++window;
  }
  if (window > limit) window = limit;
  DeviceExtension->SmoothWindow = window;
  DeviceExtension->SmoothRefX = static_cast<ULONG>(*X);
  DeviceExtension->SmoothRefY = static_cast<ULONG>(*Y);
}

VOID KvSmoothMean(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  const ULONG slot = DeviceExtension->SmoothIndex % KV_SMOOTH_RING;
  DeviceExtension->SmoothRing[slot][0] = static_cast<ULONG>(*X);
  DeviceExtension->SmoothRing[slot][1] = static_cast<ULONG>(*Y);
  DeviceExtension->SmoothIndex += 1;

  ULONG window = DeviceExtension->SmoothWindow;
  if (window == 0) window = 1;
  if (window > KV_SMOOTH_RING) window = KV_SMOOTH_RING;

  ULONG sumX = 0, sumY = 0;
  for (ULONG i = 0; i < window; ++i) {
    const ULONG index = (slot + KV_SMOOTH_RING - i) % KV_SMOOTH_RING;
    sumX += DeviceExtension->SmoothRing[index][0];
    sumY += DeviceExtension->SmoothRing[index][1];
  }
  *X = static_cast<LONG>(sumX / window);
  *Y = static_cast<LONG>(sumY / window);
}
