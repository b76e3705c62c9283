// Open, close, write and flush. On the function device an open by the mouse class starts the
// controller and the close stops it; on the control device all four simply succeed.
#include "kvcomtch.h"

namespace {

BOOLEAN KvIsFunctionDevice(PDEVICE_OBJECT DeviceObject) {
  return static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension)->ExtensionTag == KV_DEVICE_EXTENSION_TAG;
}

// The mouse class connected its service callback (published last by the connect request).
BOOLEAN KvMouseClassConnected(PKV_DEVICE_EXTENSION DeviceExtension) {
  return InterlockedCompareExchangePointer(&DeviceExtension->MouseConnectData.ClassService, nullptr, nullptr) !=
         nullptr;
}

}  // namespace

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvDispatchCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  if (!KvIsFunctionDevice(DeviceObject)) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);

  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  if (file != nullptr && file->FileName.Length != 0) return KvCompleteRequest(Irp, STATUS_ACCESS_DENIED, 0);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);
  if (!KvMouseClassConnected(extension)) {
    status = STATUS_UNSUCCESSFUL;
  } else {
    // The create succeeds whether the start did or not.
    KvStartDevice(extension, Irp);
    status = STATUS_SUCCESS;
  }
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return KvCompleteRequest(Irp, status, 0);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvDispatchClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  if (!KvIsFunctionDevice(DeviceObject)) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);
  status = KvFrameStopDevice(extension, Irp);
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return KvCompleteRequest(Irp, status, 0);
}

// Completed at once, nothing passed down. IRQL: <= DISPATCH_LEVEL.
NTSTATUS KvDispatchWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (!KvIsFunctionDevice(DeviceObject)) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const NTSTATUS status = stack->Parameters.Write.ByteOffset.QuadPart < 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
  return KvCompleteRequest(Irp, status, stack->Parameters.Write.Length);
}

// IRQL: <= DISPATCH_LEVEL.
NTSTATUS KvDispatchFlush(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (!KvIsFunctionDevice(DeviceObject)) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);
  IoSkipCurrentIrpStackLocation(Irp);
  status = IoCallDriver(extension->LowerDevice, Irp);
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return status;
}
