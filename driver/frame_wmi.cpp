// WMI: the function device provides one read-only block, the mouse port information, through the WMI
// library; the control device completes system-control requests with success.
#include "kvcomtch.h"

// The function device serves one read-only WMI block, the mouse port information, through the WMI
// library. KvInitWmi fills the extension's library context with the GUID list and the callbacks.
// KvDispatchSystemControl hands each request on the function device to WmiSystemControl, which
// calls back KvWmiQueryRegInfo, KvWmiQueryBlock or the two set callbacks. Both set callbacks
// refuse every write. Requests the library leaves alone go down to LowerDevice, and the
// remove-lock reference is held throughout.
const GUID KvMousePortInformationGuid = {0x4731F89C, 0x71CB, 0x11D1, {0xA5, 0x2C, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};

namespace {

// One instance and no flags; its place in this list, 0, is the GuidIndex every callback tests.
WMIGUIDREGINFO KvWmiGuids[] = {{&KvMousePortInformationGuid, 1, 0}};

// The port-information block: five ULONGs.
struct KV_PORT_INFORMATION {
  ULONG ConnectorType;
  ULONG DataQueueSize;
  ULONG ErrorCount;
  ULONG Buttons;
  ULONG HardwareType;
};
// Five 4-byte ULONGs make 20 bytes, the size reported and checked in KvWmiQueryBlock.
static_assert(sizeof(KV_PORT_INFORMATION) == KV_WMI_PORT_INFORMATION_SIZE);

PKV_DEVICE_EXTENSION KvExtensionOf(PDEVICE_OBJECT DeviceObject) {
  return static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
}

// Index 0 is the one registered block, so a write to it is refused as read-only; any other index
// is unknown.
NTSTATUS KvWmiRefuseSet(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex) {
  return WmiCompleteRequest(DeviceObject, Irp, GuidIndex == 0 ? STATUS_WMI_READ_ONLY : STATUS_WMI_GUID_NOT_FOUND, 0,
                            IO_NO_INCREMENT);
}

}  // namespace

// WmiSystemControl reads this context, so it must be filled before the first system-control
// request. The null method and function-control callbacks mean no methods and no collection
// control.
VOID KvInitWmi(PKV_DEVICE_EXTENSION DeviceExtension) {
  PWMILIB_CONTEXT wmi = &DeviceExtension->WmiLibInfo;
  wmi->GuidCount = 1;
  wmi->GuidList = KvWmiGuids;
  wmi->QueryWmiRegInfo = KvWmiQueryRegInfo;
  wmi->QueryWmiDataBlock = KvWmiQueryBlock;
  wmi->SetWmiDataBlock = KvWmiSetBlock;
  wmi->SetWmiDataItem = KvWmiSetItem;
  wmi->ExecuteWmiMethod = nullptr;
  wmi->WmiFunctionControl = nullptr;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvWmiQueryRegInfo(PDEVICE_OBJECT DeviceObject, PULONG RegFlags, PUNICODE_STRING InstanceName,
                           PUNICODE_STRING* RegistryPath, PUNICODE_STRING MofResourceName, PDEVICE_OBJECT* Pdo) {
  UNREFERENCED_PARAMETER(InstanceName);
  UNREFERENCED_PARAMETER(MofResourceName);
  PKV_DEVICE_EXTENSION extension = KvExtensionOf(DeviceObject);
  *RegFlags = WMIREG_FLAG_INSTANCE_PDO;
  PUNICODE_STRING path = KvRegistryPath(extension->DriverObject);
  // On a null path the library's RegistryPath is left as it was.
  if (path != nullptr) *RegistryPath = path;
  *Pdo = extension->Pdo;
  return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvWmiQueryBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                         ULONG InstanceCount, PULONG InstanceLengthArray, ULONG BufferAvail, PUCHAR Buffer) {
  UNREFERENCED_PARAMETER(InstanceIndex);
  UNREFERENCED_PARAMETER(InstanceCount);
  if (GuidIndex != 0) return WmiCompleteRequest(DeviceObject, Irp, STATUS_WMI_GUID_NOT_FOUND, 0, IO_NO_INCREMENT);
  // For example, a 16-byte buffer fails with STATUS_BUFFER_TOO_SMALL and reports the full block
  // size as the size needed.
  if (BufferAvail < KV_WMI_PORT_INFORMATION_SIZE) {
    return WmiCompleteRequest(DeviceObject, Irp, STATUS_BUFFER_TOO_SMALL, KV_WMI_PORT_INFORMATION_SIZE,
                              IO_NO_INCREMENT);
  }
  PKV_DEVICE_EXTENSION extension = KvExtensionOf(DeviceObject);
  // ConnectorType, ErrorCount and HardwareType stay zero.
  KV_PORT_INFORMATION information = {};
  information.DataQueueSize = extension->MouseAttributes.InputDataQueueLength;
  information.Buttons = extension->MouseAttributes.NumberOfButtons;
  RtlCopyMemory(Buffer, &information, sizeof(information));
  *InstanceLengthArray = KV_WMI_PORT_INFORMATION_SIZE;
  return WmiCompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, KV_WMI_PORT_INFORMATION_SIZE, IO_NO_INCREMENT);
}

NTSTATUS KvWmiSetBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex, ULONG BufferSize,
                       PUCHAR Buffer) {
  UNREFERENCED_PARAMETER(InstanceIndex);
  UNREFERENCED_PARAMETER(BufferSize);
  UNREFERENCED_PARAMETER(Buffer);
  return KvWmiRefuseSet(DeviceObject, Irp, GuidIndex);
}

NTSTATUS KvWmiSetItem(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex, ULONG DataItemId,
                      ULONG BufferSize, PUCHAR Buffer) {
  UNREFERENCED_PARAMETER(InstanceIndex);
  UNREFERENCED_PARAMETER(DataItemId);
  UNREFERENCED_PARAMETER(BufferSize);
  UNREFERENCED_PARAMETER(Buffer);
  return KvWmiRefuseSet(DeviceObject, Irp, GuidIndex);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvDispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  PKV_DEVICE_EXTENSION extension = KvExtensionOf(DeviceObject);
  // The control device is not the function device: its requests succeed without reaching the
  // library.
  if (extension->ExtensionTag != KV_DEVICE_EXTENSION_TAG) return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);

  SYSCTL_IRP_DISPOSITION disposition = IrpProcessed;
  status = WmiSystemControl(&extension->WmiLibInfo, DeviceObject, Irp, &disposition);
  // With IrpProcessed the library has completed the request. With IrpNotCompleted it has filled
  // the request but left completion here. Every other disposition passes the request down
  // unchanged.
  switch (disposition) {
    case IrpProcessed:
      break;
    case IrpNotCompleted:
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      break;
    case IrpNotWmi:
    case IrpForward:
    default:
      IoSkipCurrentIrpStackLocation(Irp);
      status = IoCallDriver(extension->LowerDevice, Irp);
      break;
  }
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return status;
}
