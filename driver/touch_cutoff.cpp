// Contacts cut off by discarded input: the device-information sequence changes the port's rate and
// purges its receive buffer, so the release packet of a finger lifted meanwhile may be lost with the
// other bytes. A contact still down when the sequence is done ends as its lift would have ended it
// (release actions, button up, touch event 0); a finger that stays down starts a new press with its
// next packet.
#include "kvcomtch.h"

// IRQL: PASSIVE_LEVEL or DISPATCH_LEVEL; takes SampleLock, then ContactLock (Lyra).
VOID KvEndContactsDown(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->SampleLock, &oldIrql);
  if (KvGetFamily(DeviceExtension) == KvFamilyLyra) {
    DeviceExtension->CurrentSample.ByteCount = 0;
    KvReleaseContactSlots(DeviceExtension);
    KvServeReportRead(DeviceExtension);
  } else if (DeviceExtension->CurrentSample.PenState != 0) {
    KvReleaseCurrentSample(DeviceExtension);
  }
  KeReleaseSpinLock(&DeviceExtension->SampleLock, oldIrql);
}
