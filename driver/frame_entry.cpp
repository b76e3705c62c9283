// Driver entry and unload, the dispatch table, the driver-wide data of the frame, and the small request
// helpers every dispatch routine shares (completion, the remove-lock-failed completion, the control
// device's hold on its function device).
#include "kvcomtch.h"

// Driver-wide device counter: DriverEntry sets it to 0 on each load, and KvResetFrameState clears
// it again.
ULONG KvMainDeviceId = 0;

namespace {

// Client identifier of the driver-object extension that keeps the registry path.
int KvRegistryPathClientId = 1;

// One per driver object, allocated in DriverEntry with the address of KvRegistryPathClientId as
// its client identifier, so the identifier's address matters, not its value.
struct KV_DRIVER_EXTENSION {
  UNICODE_STRING RegistryPath;  // buffer from non-paged pool (KV_POOL_TAG), zero-terminated; empty when none
};

// nullptr when DriverEntry could not allocate the extension, since no extension exists under this
// identifier.
KV_DRIVER_EXTENSION* KvDriverExtension(PDRIVER_OBJECT DriverObject) {
  return static_cast<KV_DRIVER_EXTENSION*>(IoGetDriverObjectExtension(DriverObject, &KvRegistryPathClientId));
}

}  // namespace

PUNICODE_STRING KvRegistryPath(PDRIVER_OBJECT DriverObject) {
  KV_DRIVER_EXTENSION* extension = KvDriverExtension(DriverObject);
  // Callers get nullptr both when there is no extension and when the path copy could not be
  // allocated.
  if (extension == nullptr || extension->RegistryPath.Buffer == nullptr) return nullptr;
  return &extension->RegistryPath;
}

// IRQL: PASSIVE_LEVEL. Succeeds also when the registry path cannot be kept.
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  PAGED_CODE();
  KV_DRIVER_EXTENSION* extension = nullptr;
  if (NT_SUCCESS(IoAllocateDriverObjectExtension(DriverObject, &KvRegistryPathClientId, sizeof(KV_DRIVER_EXTENSION),
                                                 reinterpret_cast<PVOID*>(&extension)))) {
    // Length counts bytes and excludes any terminator, so one extra WCHAR is added: a 100-byte
    // path takes 102 bytes, and RtlZeroMemory leaves the last two as the terminator.
    const ULONG size = RegistryPath->Length + sizeof(WCHAR);
    auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(NonPagedPool, size, KV_POOL_TAG));
    if (buffer != nullptr) {
      RtlZeroMemory(buffer, size);
      RtlCopyMemory(buffer, RegistryPath->Buffer, RegistryPath->Length);
      extension->RegistryPath.Buffer = buffer;
      extension->RegistryPath.Length = RegistryPath->Length;
      extension->RegistryPath.MaximumLength = static_cast<USHORT>(size);
    } else {
      extension->RegistryPath.Length = 0;
      extension->RegistryPath.MaximumLength = 0;
    }
  }

  KvMainDeviceId = 0;

  DriverObject->MajorFunction[IRP_MJ_CREATE] = KvDispatchCreate;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = KvDispatchClose;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = KvDispatchWrite;
  DriverObject->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = KvDispatchFlush;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KvDispatchDeviceControl;
  DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = KvDispatchInternalIoctl;
  DriverObject->MajorFunction[IRP_MJ_POWER] = KvDispatchPower;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = KvDispatchSystemControl;
  DriverObject->MajorFunction[IRP_MJ_PNP] = KvDispatchPnp;
  DriverObject->DriverUnload = KvUnload;
  DriverObject->DriverExtension->AddDevice = KvAddDevice;
  return STATUS_SUCCESS;
}

// Frees only the path copy; the driver-object extension itself goes with the driver object.
VOID KvUnload(PDRIVER_OBJECT DriverObject) {
  PAGED_CODE();
  KV_DRIVER_EXTENSION* extension = KvDriverExtension(DriverObject);
  // After a failed allocation in DriverEntry there is nothing to free.
  if (extension != nullptr && extension->RegistryPath.Buffer != nullptr) {
    ExFreePoolWithTag(extension->RegistryPath.Buffer, KV_POOL_TAG);
    extension->RegistryPath.Buffer = nullptr;
    extension->RegistryPath.Length = 0;
    extension->RegistryPath.MaximumLength = 0;
  }
}

// Returns Status so a dispatch routine can complete and return in one statement; IO_NO_INCREMENT
// gives the waiting thread no priority boost.
NTSTATUS KvCompleteRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// Information is always 0 for a request refused because the remove lock could not be taken.
NTSTATUS KvCompleteLockFailed(PIRP Irp, NTSTATUS Status) {
  return KvCompleteRequest(Irp, Status, 0);
}

// IRQL: <= DISPATCH_LEVEL; takes ReferenceLock.
PKV_DEVICE_EXTENSION KvReferenceFromControl(PKV_CONTROL_EXTENSION ControlExtension, PVOID Tag) {
  PKV_DEVICE_EXTENSION extension = nullptr;
  KIRQL oldIrql;
  KeAcquireSpinLock(&ControlExtension->ReferenceLock, &oldIrql);
  // Both tests run under ReferenceLock. The result is nullptr once the control device is marked
  // removed or the remove lock is refused. Otherwise the caller holds a remove-lock reference
  // under Tag.
  if (!ControlExtension->ControlRemoved &&
      NT_SUCCESS(IoAcquireRemoveLock(&ControlExtension->DeviceExtension->RemoveLock, Tag))) {
    extension = ControlExtension->DeviceExtension;
  }
  KeReleaseSpinLock(&ControlExtension->ReferenceLock, oldIrql);
  return extension;
}

// Tag must be the one passed to KvReferenceFromControl; each successful reference needs exactly
// one call here.
VOID KvDereferenceFromControl(PKV_DEVICE_EXTENSION DeviceExtension, PVOID Tag) {
  IoReleaseRemoveLock(&DeviceExtension->RemoveLock, Tag);
}
