// The touch beep: the speaker at "BeepFreq" for "BeepTime" ms, unless "BeepType" leaves beeping to
// someone else or "BeepMode" bit 2 silences it.
#include "kvcomtch.h"

VOID KvBeep(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->BeepType != 0 || (DeviceExtension->BeepMode & 0x4) != 0) return;
  HalMakeBeep(DeviceExtension->BeepFreq);
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(DeviceExtension->BeepTime) * 10000;
  KeSetTimer(&DeviceExtension->BeepTimer, due, &DeviceExtension->BeepDpc);
}

VOID KvBeepStopDpc(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(DeferredContext);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  HalMakeBeep(0);
}
