// Forward-and-wait: a request passed down to the lower device and waited for; the request stays the
// caller's, who completes or reuses it.
#include "kvcomtch.h"

// IRQL: <= DISPATCH_LEVEL (completion).
NTSTATUS KvSyncCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvForwardAndWait(PDEVICE_OBJECT LowerDevice, PIRP Irp, BOOLEAN Copy) {
  PAGED_CODE();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  if (Copy) IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, KvSyncCompletion, &event, TRUE, TRUE, TRUE);
  IoCallDriver(LowerDevice, Irp);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}
