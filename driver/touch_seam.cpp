// Stand-in for the touch processing the parser and the device information call, until process.cpp
// lands and replaces this file: a packet handed on is only consumed (its byte count reset), and there
// is no long press to cancel.
#include "kvcomtch.h"

VOID KvProcessSample(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Sample->ByteCount = 0;
}

VOID KvCancelLongPress(PKV_DEVICE_EXTENSION DeviceExtension) {
  UNREFERENCED_PARAMETER(DeviceExtension);
}
