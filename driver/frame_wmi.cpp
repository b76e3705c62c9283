// System-control (WMI) requests. The function device passes them down; the control device completes
// them with success.
#include "kvcomtch.h"

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvDispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (extension->ExtensionTag != KV_DEVICE_EXTENSION_TAG) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);
  IoSkipCurrentIrpStackLocation(Irp);
  status = IoCallDriver(extension->LowerDevice, Irp);
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return status;
}
