// Plug and Play requests of the function device: start, stop, surprise removal, removal, capabilities
// and device state.
#include "kvcomtch.h"

namespace {

// The status of the lower driver is the start request's; the start's own result is not reported.
NTSTATUS KvPnpStart(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (DeviceExtension->DbgLevel > 1) KvLog("{IRP_MN_START_DEVICE}\r\n");
  const NTSTATUS status = KvForwardAndWait(DeviceExtension->LowerDevice, Irp, TRUE);
  if (NT_SUCCESS(status) && NT_SUCCESS(Irp->IoStatus.Status)) KvStartDevice(DeviceExtension, Irp);
  return KvCompleteRequest(Irp, status, 0);
}

// The read loop stops and the detection with it; the COM port stays open.
VOID KvPnpStop(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->DbgLevel > 1) KvLog("{IRP_MN_STOP_DEVICE}\r\n");
  KvAcquireStartStop(DeviceExtension);
  KvStopDetection(DeviceExtension);
  KvCancelAutoRepeat(DeviceExtension);
  KvStopReading(DeviceExtension);
  KvReleaseStartStop(DeviceExtension);
}

NTSTATUS KvPassDown(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(DeviceExtension->LowerDevice, Irp);
}

NTSTATUS KvQueryCapabilities(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  const NTSTATUS status = KvForwardAndWait(DeviceExtension->LowerDevice, Irp, TRUE);
  PDEVICE_CAPABILITIES capabilities = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceCapabilities.Capabilities;
  if (NT_SUCCESS(status) && NT_SUCCESS(Irp->IoStatus.Status) && capabilities != nullptr) {
    capabilities->Removable = 1;
    capabilities->SurpriseRemovalOK = 1;
    capabilities->WakeFromD0 = 1;
    capabilities->WakeFromD1 = 1;
    capabilities->WakeFromD2 = 1;
    capabilities->WakeFromD3 = 1;
    if (DeviceExtension->UartWaitWake != 0) {
      capabilities->SystemWake = PowerSystemSleeping3;
      capabilities->DeviceWake = PowerDeviceD1;
    } else {
      capabilities->SystemWake = PowerSystemUnspecified;
      capabilities->DeviceWake = PowerDeviceUnspecified;
    }
    capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int state = PowerSystemSleeping1; state <= PowerSystemShutdown; ++state)
      capabilities->DeviceState[state] = PowerDeviceD3;
  }
  const NTSTATUS final = Irp->IoStatus.Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return final;
}

NTSTATUS KvQueryPnpDeviceState(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  NTSTATUS status = KvForwardAndWait(DeviceExtension->LowerDevice, Irp, TRUE);
  if (status == STATUS_NOT_SUPPORTED || status == STATUS_INVALID_DEVICE_REQUEST) status = STATUS_SUCCESS;
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

// Removal: the control device goes first (no request of it reaches the function device afterwards),
// then the teardown, the request down the stack, and everything AddDevice set up. Holds the request's
// remove-lock reference until every other holder, the control-device requests included, released theirs.
NTSTATUS KvRemoveDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (DeviceExtension->DbgLevel > 1) KvLog("{IRP_MN_REMOVE_DEVICE}\r\n");
  PKV_CONTROL_EXTENSION control = DeviceExtension->ControlExtension;
  if (control != nullptr) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&control->ReferenceLock, &oldIrql);
    control->ControlRemoved = 1;
    KeReleaseSpinLock(&control->ReferenceLock, oldIrql);
  }
  if (DeviceExtension->FwCalibVariant) KvFwCalibSwitch(DeviceExtension, 1);
  WriteUCharRelease(&DeviceExtension->Removed, 1);
  if (!DeviceExtension->SurpriseRemoved) {
    KeSetEvent(&DeviceExtension->CommandDone, IO_NO_INCREMENT, FALSE);
    KvTeardown(DeviceExtension, Irp);
  }

  Irp->IoStatus.Status = STATUS_SUCCESS;
  const NTSTATUS status = KvPassDown(DeviceExtension, Irp);

  IoFreeIrp(DeviceExtension->ReadIrp);
  DeviceExtension->ReadIrp = nullptr;
  if (DeviceExtension->InterfaceName.Buffer != nullptr) {
    IoSetDeviceInterfaceState(&DeviceExtension->InterfaceName, FALSE);
    RtlFreeUnicodeString(&DeviceExtension->InterfaceName);
  }
  IoDetachDevice(DeviceExtension->LowerDevice);

  if (DeviceExtension->ControlDevice != nullptr) {
    const KV_CONTROL_FAMILY family = static_cast<KV_CONTROL_FAMILY>(DeviceExtension->ControlFamily);
    WCHAR linkNameBuffer[KV_LINK_NAME_CHARS];
    RtlStringCbPrintfW(linkNameBuffer, sizeof(linkNameBuffer), u"\\DosDevices\\%ws%u",
                       KvControlFamilies[family].ApiName, DeviceExtension->ControlNumber);
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, linkNameBuffer);
    if (DeviceExtension->ControlNumber < KV_CONTROL_NUMBERS)
      InterlockedDecrement(&KvControlSlots[family][DeviceExtension->ControlNumber]);
    IoDeleteSymbolicLink(&linkName);
    IoDeleteDevice(DeviceExtension->ControlDevice);
    DeviceExtension->ControlDevice = nullptr;
  }

  IoWMIRegistrationControl(DeviceExtension->FunctionDevice, WMIREG_ACTION_DEREGISTER);
  // A read the class driver sent after a surprise removal's teardown holds a reference too.
  KvReportQueueCancelReads(&DeviceExtension->ReportQueue);
  IoReleaseRemoveLockAndWait(&DeviceExtension->RemoveLock, Irp);
  KeFlushQueuedDpcs();
  // Nothing adds to the queues any more: what they still hold goes with the device.
  KvReportQueueFlush(&DeviceExtension->ReportQueue);
  KvFlushResponses(DeviceExtension);
  IoDeleteDevice(DeviceExtension->FunctionDevice);
  return status;
}

}  // namespace

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvDispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (extension->ExtensionTag != KV_DEVICE_EXTENSION_TAG) return KvCompleteRequest(Irp, STATUS_UNSUCCESSFUL, 0);

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) return KvCompleteLockFailed(Irp, status);

  const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
  if (extension->DbgLevel > 1) KvLogFormat("PNP IRP Function : %X [START]\r\n", minor);

  switch (minor) {
    case IRP_MN_START_DEVICE:
      status = KvPnpStart(extension, Irp);
      break;
    case IRP_MN_STOP_DEVICE:
      KvPnpStop(extension);
      Irp->IoStatus.Status = STATUS_SUCCESS;
      status = KvPassDown(extension, Irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      // The teardown is marked as begun before it waits for a start in progress; no start follows it.
      if (!extension->SurpriseRemoved) {
        KvTeardown(extension, Irp);
        WriteUCharRelease(&extension->SurpriseRemoved, 1);
      }
      Irp->IoStatus.Status = STATUS_SUCCESS;
      status = KvPassDown(extension, Irp);
      break;
    case IRP_MN_REMOVE_DEVICE:
      return KvRemoveDevice(extension, Irp);
    case IRP_MN_QUERY_CAPABILITIES:
      status = KvQueryCapabilities(extension, Irp);
      break;
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      status = KvQueryPnpDeviceState(extension, Irp);
      break;
    default:
      // Every other request goes down unchanged.
      status = KvPassDown(extension, Irp);
      break;
  }

  if (extension->DbgLevel > 1) KvLogFormat("PNP IRP Function : %X [END] %X\r\n", minor, static_cast<ULONG>(status));
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return status;
}
