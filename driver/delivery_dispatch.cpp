// The internal device-control dispatch of the function device: the requests of the class driver above,
// mouse-port requests in serial-mouse mode and HID requests in HID mode.
#include "kvcomtch.h"

namespace {

PVOID KvDispatchLockTag() { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(KV_POOL_TAG)); }

NTSTATUS KvCompleteInternal(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

}  // namespace

NTSTATUS KvDispatchInternalIoctl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  auto extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  // The control device has no class driver above it: its internal requests are not ours to serve.
  if (extension->ExtensionTag != KV_DEVICE_EXTENSION_TAG) return KvCompleteInternal(Irp, STATUS_INVALID_DEVICE_REQUEST);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, KvDispatchLockTag());
  if (!NT_SUCCESS(status)) return KvCompleteInternal(Irp, status);

  status = extension->HidMode ? KvHidIoctl(extension, Irp) : KvMousePortIoctl(extension, Irp);
  // A pending request was marked by the queue when it took it; it may be completed already.
  if (status != STATUS_PENDING) KvCompleteInternal(Irp, status);
  IoReleaseRemoveLock(&extension->RemoveLock, KvDispatchLockTag());
  return status;
}
