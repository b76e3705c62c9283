// Test hooks of the stand-ins the frame uses until the serial transport, the control device, input
// delivery, device-change detection and contact tracking land (*_seam_for_frame.cpp). Goes away with them.
#pragma once

#include "kvcomtch.h"

namespace kvseam::frame {

// Serial transport: whether the device's read loop runs; the next AddDevice's read request fails.
bool ReadLoopActive(PKV_DEVICE_EXTENSION DeviceExtension);
void FailNextReadIrpAllocation();
// Input delivery: the mouse class connected to the device (serial-mouse mode).
void SetMouseClassConnected(PKV_DEVICE_EXTENSION DeviceExtension, bool Connected);
// Detection threads: created since Reset, and running now.
ULONG DetectThreadsCreated();
ULONG DetectThreadsRunning();
// Control device: waits pending on the device's control device now.
ULONG PendingControlWaits(PKV_DEVICE_EXTENSION DeviceExtension);
// The control code the stand-in keeps pending (the touch-event wait); any other completes at once.
constexpr ULONG kWaitCode = 0x223C48;

void Reset();

}  // namespace kvseam::frame
