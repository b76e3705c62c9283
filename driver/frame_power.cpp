// Power requests of the function device: the return to D0 restarts a started device through a work item,
// D1 to D3 stop it with the COM port left open and RTS cleared.
#include "kvcomtch.h"

#include "serialio.h"

namespace {

struct KV_POWER_UP_CONTEXT {
  PKV_DEVICE_EXTENSION DeviceExtension;
  PIO_WORKITEM WorkItem;
};

// D0 after the lower drivers powered up: the restart runs on a work item holding a remove-lock reference.
NTSTATUS KvPowerUp(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, POWER_STATE State) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, KvSyncCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = PoCallDriver(DeviceExtension->LowerDevice, Irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = Irp->IoStatus.Status;
  }
  if (NT_SUCCESS(status) && NT_SUCCESS(Irp->IoStatus.Status)) {
    PoSetPowerState(DeviceExtension->FunctionDevice, DevicePowerState, State);
    if (NT_SUCCESS(IoAcquireRemoveLock(&DeviceExtension->RemoveLock, DeviceExtension))) {
      PIO_WORKITEM item = IoAllocateWorkItem(DeviceExtension->FunctionDevice);
      auto* context = static_cast<KV_POWER_UP_CONTEXT*>(
          ExAllocatePoolWithTag(NonPagedPool, sizeof(KV_POWER_UP_CONTEXT), KV_POOL_TAG));
      if (item != nullptr && context != nullptr) {
        context->DeviceExtension = DeviceExtension;
        context->WorkItem = item;
        IoQueueWorkItem(item, KvPowerUpWorker, DelayedWorkQueue, context);
      } else {
        if (item != nullptr) IoFreeWorkItem(item);
        if (context != nullptr) ExFreePoolWithTag(context, KV_POOL_TAG);
        IoReleaseRemoveLock(&DeviceExtension->RemoveLock, DeviceExtension);
      }
    }
  }
  Irp->IoStatus.Status = status;
  IoReleaseRemoveLock(&DeviceExtension->RemoveLock, Irp);
  PoStartNextPowerIrp(Irp);
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

// RTS cleared on the port beneath; TRUE when the port took it. IRQL: PASSIVE_LEVEL.
BOOLEAN KvClearRts(PKV_DEVICE_EXTENSION DeviceExtension) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  PIRP request = IoBuildDeviceIoControlRequest(IOCTL_SERIAL_CLR_RTS, DeviceExtension->LowerDevice, nullptr, 0,
                                               nullptr, 0, FALSE, &event, &ioStatus);
  if (request == nullptr) return FALSE;
  NTSTATUS status = IoCallDriver(DeviceExtension->LowerDevice, request);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return NT_SUCCESS(status);
}

// D1, D2 or D3: the device stops (the read ends, the port stays open), RTS is cleared with a pause.
NTSTATUS KvPowerDown(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, POWER_STATE State) {
  KvCancelAutoRepeat(DeviceExtension);
  KvCloseCommands(DeviceExtension);
  KvFrameStopDevice(DeviceExtension, nullptr);
  if (KvClearRts(DeviceExtension)) {
    LARGE_INTEGER pause;
    pause.QuadPart = -150LL * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  PoSetPowerState(DeviceExtension->FunctionDevice, DevicePowerState, State);
  IoReleaseRemoveLock(&DeviceExtension->RemoveLock, Irp);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IoCopyCurrentIrpStackLocationToNext(Irp);
  PoStartNextPowerIrp(Irp);
  return PoCallDriver(DeviceExtension->LowerDevice, Irp);
}

}  // namespace

// IRQL: PASSIVE_LEVEL (the function device is power-pageable).
NTSTATUS KvDispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (extension->ExtensionTag != KV_DEVICE_EXTENSION_TAG) {
    PoStartNextPowerIrp(Irp);
    return KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
  }

  NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
  if (!NT_SUCCESS(status)) {
    PoStartNextPowerIrp(Irp);
    return KvCompleteLockFailed(Irp, status);
  }

  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState &&
      stack->Parameters.Power.State.DeviceState != extension->DevicePowerState) {
    const POWER_STATE state = stack->Parameters.Power.State;
    extension->DevicePowerState = state.DeviceState;
    if (state.DeviceState == PowerDeviceD0) return KvPowerUp(extension, Irp, state);
    return KvPowerDown(extension, Irp, state);
  }

  // System power, query power, a set-power to the current device state.
  PoStartNextPowerIrp(Irp);
  IoSkipCurrentIrpStackLocation(Irp);
  status = PoCallDriver(extension->LowerDevice, Irp);
  IoReleaseRemoveLock(&extension->RemoveLock, Irp);
  return status;
}

// The restart on return to D0, for a device that had been started and not stopped since, and whose COM
// port the driver still holds open (KvStartDevice checks that under its lock). IRQL: PASSIVE_LEVEL.
VOID KvPowerUpWorker(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* context = static_cast<KV_POWER_UP_CONTEXT*>(Context);
  PKV_DEVICE_EXTENSION extension = context->DeviceExtension;
  if (ReadUCharAcquire(&extension->Started) == 1 && ReadUCharAcquire(&extension->Removed) == 0 &&
      ReadULongAcquire(&extension->RunState) == KV_RUN_STOPPED) {
    KvStartDevice(extension, nullptr);
  }
  IoFreeWorkItem(context->WorkItem);
  ExFreePoolWithTag(context, KV_POOL_TAG);
  IoReleaseRemoveLock(&extension->RemoveLock, extension);
}
