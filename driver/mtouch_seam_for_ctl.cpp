// Stand-in for the multi-touch contact timers' cancel at the teardown, until contact tracking lands and
// replaces this file: there are no contact timers yet.
#include "kvcomtch.h"

VOID KvCancelContactTimers(PKV_DEVICE_EXTENSION DeviceExtension) { UNREFERENCED_PARAMETER(DeviceExtension); }
