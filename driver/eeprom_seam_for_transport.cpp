// Stand-in for the detection period of the device-change detection, until its thread lands: the value
// the read path sets is kept where tests can read it.
#include "kvcomtch.h"

ULONG KvSeamDetectPeriodMs = 0;

VOID KvSetDetectPeriod(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  KvSeamDetectPeriodMs = Milliseconds;
}
