// Auto-repeat of the Nash family's touch report: while a finger rests, report 3 at the remembered
// point every 100 ms. A touching packet arms it, the next touch-reporting packet and the device's stop
// cancel it; a packet that arms it again only pauses it meanwhile, so that the arm moves the queued
// timer instead of queuing it anew. The armed flag, checked by the DPC under the same lock, keeps a DPC that was already on
// its way when the repeat was cancelled from reporting a touch after the release.
#include "kvcomtch.h"

namespace {

constexpr LONG KV_AUTO_REPEAT_MS = 100;

}  // namespace

VOID KvInitAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension) {
  KeInitializeSpinLock(&DeviceExtension->AutoRepeatLock);
  KeInitializeTimer(&DeviceExtension->AutoRepeatTimer);
  KeInitializeDpc(&DeviceExtension->AutoRepeatDpc, KvAutoRepeatDpc, DeviceExtension);
  DeviceExtension->AutoRepeatArmed = 0;
}

VOID KvArmAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension, LONG X, LONG Y) {
  const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&DeviceExtension->AutoRepeatLock);
  DeviceExtension->AutoRepeatX = X;
  DeviceExtension->AutoRepeatY = Y;
  DeviceExtension->AutoRepeatArmed = 1;
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(KV_AUTO_REPEAT_MS) * 10000;
  KeSetTimerEx(&DeviceExtension->AutoRepeatTimer, due, KV_AUTO_REPEAT_MS, &DeviceExtension->AutoRepeatDpc);
  KeReleaseSpinLock(&DeviceExtension->AutoRepeatLock, oldIrql);
}

VOID KvCancelAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension) {
  const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&DeviceExtension->AutoRepeatLock);
  DeviceExtension->AutoRepeatArmed = 0;
  KeCancelTimer(&DeviceExtension->AutoRepeatTimer);
  KeReleaseSpinLock(&DeviceExtension->AutoRepeatLock, oldIrql);
}

VOID KvPauseAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension) {
  const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&DeviceExtension->AutoRepeatLock);
  DeviceExtension->AutoRepeatArmed = 0;
  KeReleaseSpinLock(&DeviceExtension->AutoRepeatLock, oldIrql);
}

VOID KvAutoRepeatDpc(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeferredContext);

  const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&extension->AutoRepeatLock);
  if (extension->AutoRepeatArmed) {
    KvQueueReport(extension, KV_REPORT_ID_TOUCH, TRUE, 0, extension->AutoRepeatX, extension->AutoRepeatY);
    KvServeReportRead(extension);
  }
  KeReleaseSpinLock(&extension->AutoRepeatLock, oldIrql);
}
