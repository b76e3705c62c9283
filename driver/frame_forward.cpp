// Forward-and-wait: a request passed down to the lower device and waited for; the request stays the
// caller's.
#include "kvcomtch.h"

namespace {

NTSTATUS KvForwardCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS KvForwardAndWait(PDEVICE_OBJECT LowerDevice, PIRP Irp, BOOLEAN Copy) {
  PAGED_CODE();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  if (Copy) IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, KvForwardCompletion, &event, TRUE, TRUE, TRUE);
  IoCallDriver(LowerDevice, Irp);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}
