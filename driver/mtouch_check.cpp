// Touch Check: a contact that stays within "Touch Check Offset" for "Touch Check Timeout" ms is taken for
// a stuck point. Its slot is released, its packet id masked out of "Touch Region", and the settings are
// saved by a work item so that the mask lasts.
#include "mtouch_internal.h"

namespace {

// What the save work item needs; freed by the work routine.
struct KV_TOUCH_CHECK_WORK {
  PIO_WORKITEM WorkItem;
  PKV_DEVICE_EXTENSION DeviceExtension;
};

// Queues the save, holding the device's remove lock until it ran; without the lock (the device is
// being removed) or without memory there is no save.
VOID QueueSave(PKV_DEVICE_EXTENSION DeviceExtension) {
  auto* work = static_cast<KV_TOUCH_CHECK_WORK*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(KV_TOUCH_CHECK_WORK), KV_POOL_TAG));
  if (work == nullptr) return;
  work->DeviceExtension = DeviceExtension;
  work->WorkItem = IoAllocateWorkItem(DeviceExtension->FunctionDevice);
  if (work->WorkItem == nullptr) {
    ExFreePoolWithTag(work, KV_POOL_TAG);
    return;
  }
  if (!NT_SUCCESS(IoAcquireRemoveLock(&DeviceExtension->RemoveLock, work))) {
    IoFreeWorkItem(work->WorkItem);
    ExFreePoolWithTag(work, KV_POOL_TAG);
    return;
  }
  IoQueueWorkItem(work->WorkItem, KvTouchCheckSaveWork, DelayedWorkQueue, work);
}

}  // namespace

// The Touch Check timer of a slot expired. Acts only on a slot still armed, down or pending, with its
// contact, armed for the whole time-out: a move, a release or a new arming after the timer had queued
// this DPC leaves nothing to do.
// IRQL: DISPATCH_LEVEL; takes SampleLock, then ContactLock.
VOID KvTouchCheckDpc(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  auto* slot = static_cast<PKV_CONTACT_SLOT>(DeferredContext);
  PKV_DEVICE_EXTENSION extension = slot->DeviceExtension;

  KIRQL sampleIrql;
  KeAcquireSpinLock(&extension->SampleLock, &sampleIrql);
  KIRQL contactIrql;
  KeAcquireSpinLock(&extension->ContactLock, &contactIrql);
  const ULONGLONG held = KeQueryInterruptTime() - slot->TouchCheckArmTime;
  const BOOLEAN stuck = slot->TouchCheckArmed && slot->State != KV_SLOT_UP && slot->Contact != nullptr &&
                        held >= static_cast<ULONGLONG>(extension->TouchCheckTimeout) * 10000;
  if (stuck) {
    slot->TouchCheckArmed = 0;
    extension->CurrentSample.TouchRegion &= ~(1u << slot->Id);
    KvReleaseSlot(extension, slot);
  }
  KeReleaseSpinLock(&extension->ContactLock, contactIrql);
  KeReleaseSpinLock(&extension->SampleLock, sampleIrql);

  if (stuck) QueueSave(extension);
}

// Saves the parameter set with the new "Touch Region", then lets the device go. IRQL: PASSIVE_LEVEL.
VOID KvTouchCheckSaveWork(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* work = static_cast<KV_TOUCH_CHECK_WORK*>(Context);
  PKV_DEVICE_EXTENSION extension = work->DeviceExtension;
  KvSaveParameters(extension, extension->ComNumber);
  IoReleaseRemoveLock(&extension->RemoveLock, work);
  IoFreeWorkItem(work->WorkItem);
  ExFreePoolWithTag(work, KV_POOL_TAG);
}
