// Release of a five-sub-device controller: such a controller sends no release packet that the read
// path processes, so the contact is released 160 ms after its last touching packet.
#include "kvcomtch.h"

namespace {

constexpr LONGLONG KV_FLUSH_DELAY = -160LL * 10000;  // 160 ms, relative

}  // namespace

VOID KvArmSubDeviceFlush(PKV_DEVICE_EXTENSION DeviceExtension) {
  LARGE_INTEGER due;
  due.QuadPart = KV_FLUSH_DELAY;
  KeSetTimer(&DeviceExtension->FlushTimer, due, &DeviceExtension->FlushDpc);
}

// The flush timer expired. Under SampleLock: a timer that the read path set again after it fired
// (a newer touching packet) leaves the release to its next expiry. Otherwise the contact is released
// now, whatever sits in the parser: the bytes of a packet that never finished are discarded, so that
// a lost byte cannot hold the button down nor swallow the next packet's header.
VOID KvSubDeviceFlushDpc(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeferredContext);

  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->SampleLock, &oldIrql);
  if (KeReadStateTimer(&extension->FlushTimer)) {
    extension->LastSampleTime = 0;
    KvReleaseCurrentSample(extension);
  }
  KeReleaseSpinLock(&extension->SampleLock, oldIrql);
}
