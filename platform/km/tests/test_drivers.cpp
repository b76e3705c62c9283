// The test drivers.
#include "test_drivers.h"

#include <cstring>
#include <map>

namespace kvtest {
namespace {

constexpr ULONG KV_TAG = PoolTag("KVT2");

// Minor codes without a case are logged as OTHER.
const char* PnpName(UCHAR minor) {
  switch (minor) {
    case IRP_MN_START_DEVICE: return "START";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE";
    case IRP_MN_STOP_DEVICE: return "STOP";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_QUERY_PNP_DEVICE_STATE: return "QUERY_PNP_DEVICE_STATE";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    default: return "OTHER";
  }
}

// Other major codes are logged by number, for example "MJ3" for IRP_MJ_READ.
std::string MajorName(UCHAR major) {
  switch (major) {
    case IRP_MJ_CREATE: return "CREATE";
    case IRP_MJ_CLEANUP: return "CLEANUP";
    case IRP_MJ_CLOSE: return "CLOSE";
    default: return "MJ" + std::to_string(major);
  }
}

// ---- Bus driver ----------------------------------------------------------------------------------------------

struct PdoExtension {
  KSPIN_LOCK lock;
  // At most one request is parked at a time. BusLaterDpc takes it and clears the field.
  PIRP later;  // guarded by lock
  KTIMER timer;
  KDPC dpc;
};

// A synchronization event that BusDeviceControl sets each time it parks an echo for later, reached
// through BusRequestWaiting.
KEVENT g_busRequestWaiting;

// The request is taken and the field cleared under the lock, so only one path completes it. A run
// that finds nothing returns at once. The echo completes with Information set to the input length.
VOID BusLaterDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* ext = static_cast<PdoExtension*>(context);
  KeAcquireSpinLockAtDpcLevel(&ext->lock);
  PIRP irp = ext->later;
  ext->later = nullptr;
  KeReleaseSpinLockFromDpcLevel(&ext->lock);
  if (!irp) return;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = stack->Parameters.DeviceIoControl.InputBufferLength;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS BusComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Log().Add(std::string("bus:") + PnpName(stack->MinorFunction));
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_CAPABILITIES:
      // The bus reports the device as removable. The function driver adds SurpriseRemovalOK on the
      // way back up.
      stack->Parameters.DeviceCapabilities.Capabilities->Removable = 1;
      return BusComplete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      // The device state flags go back in IoStatus.Information.
      return BusComplete(irp, STATUS_SUCCESS, PNP_DEVICE_NOT_DISABLEABLE);
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      return BusComplete(irp, STATUS_SUCCESS);
    default: {
      // Minor codes the bus does not handle are completed with the status they arrived with,
      // unchanged.
      const NTSTATUS status = irp->IoStatus.Status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
  }
}

NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp) {
  // PoStartNextPowerIrp is called before the power request completes.
  PoStartNextPowerIrp(irp);
  return BusComplete(irp, STATUS_SUCCESS);
}

NTSTATUS BusDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_ECHO:
      return BusComplete(irp, STATUS_SUCCESS, inLength);  // the system buffer holds the input already
    case IOCTL_TEST_ECHO_LATER: {
      auto* ext = static_cast<PdoExtension*>(device->DeviceExtension);
      KIRQL old;
      KeAcquireSpinLock(&ext->lock, &old);
      IoMarkIrpPending(irp);
      ext->later = irp;
      LARGE_INTEGER due;
      // -10 × 10,000 = -100,000, a relative due time of 10 ms.
      due.QuadPart = -10 * 10'000;
      KeSetTimer(&ext->timer, due, &ext->dpc);
      KeReleaseSpinLock(&ext->lock, old);
      // The event is set only after the lock is released and the timer armed, so a test that waits
      // on it finds the request already parked.
      KeSetEvent(&g_busRequestWaiting, IO_NO_INCREMENT, FALSE);
      return STATUS_PENDING;
    }
    default:
      return BusComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS BusCreateClose(PDEVICE_OBJECT, PIRP irp) { return BusComplete(irp, STATUS_SUCCESS); }

// Reads return 0xAB bytes, into the system buffer of a buffered request or the caller's buffer.
NTSTATUS BusRead(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  // A buffered request uses the system buffer. Otherwise the fill goes into the caller's buffer.
  PVOID buffer = irp->AssociatedIrp.SystemBuffer ? irp->AssociatedIrp.SystemBuffer : irp->UserBuffer;
  RtlFillMemory(buffer, length, 0xAB);
  return BusComplete(irp, STATUS_SUCCESS, length);
}

// ---- Function driver ----------------------------------------------------------------------------------------

struct ControlExtension;

struct FdoExtension {
  // Dispatch routines read the first ULONG of any extension to tell an FDO (100) from the control
  // device (101). The tag must stay the first field of both structs.
  ULONG ExtensionTag;  // 100
  PDEVICE_OBJECT Self;
  PDEVICE_OBJECT LowerDevice;
  PDEVICE_OBJECT Pdo;
  IO_REMOVE_LOCK RemoveLock;
  UNICODE_STRING InterfaceName;
  KSPIN_LOCK QueueLock;  // guards Queued
  PIRP Queued;
  ControlExtension* Control;
  PVOID Scratch;  // a 'KVT2' block freed at removal
};

struct ControlExtension {
  ULONG ExtensionTag;  // 101
  // Non-zero once RemoveControlDevice runs, after which control requests fail with
  // STATUS_UNSUCCESSFUL.
  ULONG ControlRemoved;
  FdoExtension* DeviceExtension;
  PDEVICE_OBJECT ControlDevice;
};

// Maps each PDO to the FDO that AddDevice attached to it. The entry is erased when the FDO is
// removed.
std::map<PDEVICE_OBJECT, PDEVICE_OBJECT>& FdoOfPdo() {
  static std::map<PDEVICE_OBJECT, PDEVICE_OBJECT> map;
  return map;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// This records the IRQL the completion ran at and wakes ForwardAndWait. Returning
// STATUS_MORE_PROCESSING_REQUIRED keeps the request with this driver, which completes it again.
NTSTATUS ForwardCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  {
    std::lock_guard guard(Log().lock);
    Log().lastCompletionIrql = KeGetCurrentIrql();
  }
  UNREFERENCED_PARAMETER(irp);
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for it to come back; returns the lower driver's final status.
NTSTATUS ForwardAndWait(FdoExtension* ext, PIRP irp) {
  // The routine waits on an event, so it must be called below DISPATCH_LEVEL.
  PAGED_CODE();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // The stack location is copied rather than skipped, because a completion routine needs the next
  // location set up.
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUE arguments run the routine on success, on error and on cancel.
  IoSetCompletionRoutine(irp, ForwardCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->LowerDevice, irp);
  // If the lower driver did not return STATUS_PENDING, the status it returned is already final and
  // no wait is needed.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

VOID QueueCancel(PDEVICE_OBJECT device, PIRP irp) {
  // The cancel spin lock is released first, before the queue lock is taken, so the two locks are
  // never held together here.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* ext = static_cast<FdoExtension*>(device->DeviceExtension);
  KIRQL old;
  KeAcquireSpinLock(&ext->QueueLock, &old);
  // The queue slot is cleared only if it still holds this request.
  if (ext->Queued == irp) ext->Queued = nullptr;
  KeReleaseSpinLock(&ext->QueueLock, old);
  Complete(irp, STATUS_CANCELLED);
  // This releases the remove lock that FdoDeviceControl acquired when it queued the request.
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
}

NTSTATUS FdoDeviceControl(FdoExtension* ext, PIRP irp) {
  // Each request holds the remove lock while this driver works on it. Once removal has begun, the
  // acquire fails and the request is completed with that status.
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_FORWARD_WAIT:
    case IOCTL_TEST_FORWARD_WAIT_LATER: {
      // The lower device answers the echo, at once or later; its result becomes ours.
      stack->Parameters.DeviceIoControl.IoControlCode =
          stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_TEST_FORWARD_WAIT ? IOCTL_TEST_ECHO
                                                                                     : IOCTL_TEST_ECHO_LATER;
      status = ForwardAndWait(ext, irp);
      // After the forwarded wait the request is back with this driver, which completes it with the
      // lower driver's status and Information.
      Complete(irp, status, irp->IoStatus.Information);
      break;
    }
    case IOCTL_TEST_QUEUE: {
      KIRQL old;
      KeAcquireSpinLock(&ext->QueueLock, &old);
      // Only one request is queued at a time. A second gets STATUS_DEVICE_BUSY.
      if (ext->Queued) {
        KeReleaseSpinLock(&ext->QueueLock, old);
        status = Complete(irp, STATUS_DEVICE_BUSY);
        break;
      }
      IoSetCancelRoutine(irp, QueueCancel);
      // The cancel routine is set before Cancel is checked. If cancellation came first and the
      // routine could still be cleared, the request is completed here and QueueCancel never runs.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&ext->QueueLock, old);
        status = Complete(irp, STATUS_CANCELLED);
        break;
      }
      IoMarkIrpPending(irp);
      ext->Queued = irp;
      KeReleaseSpinLock(&ext->QueueLock, old);
      return STATUS_PENDING;  // the remove lock is held until the request completes
    }
    default:
      // Other control codes pass down unchanged.
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(ext->LowerDevice, irp);
      break;
  }
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS ControlDeviceControl(ControlExtension* ext, PIRP irp) {
  if (ext->ControlRemoved) return Complete(irp, STATUS_UNSUCCESSFUL);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_ECHO:
      return Complete(irp, STATUS_SUCCESS, stack->Parameters.DeviceIoControl.InputBufferLength);
    // The next three codes complete a request and return a status that disagree with each other:
    // it is completed twice, completed with STATUS_PENDING returned and not marked, or marked
    // pending with STATUS_SUCCESS returned.
    case IOCTL_TEST_COMPLETE_TWICE:
      Complete(irp, STATUS_SUCCESS);
      return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TEST_PENDING_UNMARKED:
      Complete(irp, STATUS_SUCCESS);
      return STATUS_PENDING;
    case IOCTL_TEST_MARKED_NOT_PENDING:
      IoMarkIrpPending(irp);
      Complete(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    case IOCTL_TEST_HOLD: {
      // The held request stays pending with its pointer in the log, and it is not completed in
      // this driver.
      IoMarkIrpPending(irp);
      std::lock_guard guard(Log().lock);
      Log().heldIrp = irp;
      return STATUS_PENDING;
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  // The first field of both extension types is the tag, which picks between the control device and
  // the FDO.
  const ULONG tag = *static_cast<ULONG*>(device->DeviceExtension);
  if (tag == 101) return ControlDeviceControl(static_cast<ControlExtension*>(device->DeviceExtension), irp);
  return FdoDeviceControl(static_cast<FdoExtension*>(device->DeviceExtension), irp);
}

NTSTATUS DispatchPassDown(PDEVICE_OBJECT device, PIRP irp) {
  const ULONG tag = *static_cast<ULONG*>(device->DeviceExtension);
  // The control device rejects reads. An FDO passes them down under its remove lock.
  if (tag == 101) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  auto* ext = static_cast<FdoExtension*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  IoSkipCurrentIrpStackLocation(irp);
  status = IoCallDriver(ext->LowerDevice, irp);
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  const ULONG tag = *static_cast<ULONG*>(device->DeviceExtension);
  // The prefix separates opens and closes of the control device from those of the FDO.
  Log().Add(std::string(tag == 101 ? "ctl:" : "fdo:") + MajorName(IoGetCurrentIrpStackLocation(irp)->MajorFunction));
  return Complete(irp, STATUS_SUCCESS);
}

void RemoveControlDevice(FdoExtension* ext) {
  ControlExtension* control = ext->Control;
  // A null Control means there is no control device, either because it was never created or
  // because it was already removed, so a second call does nothing.
  if (!control) return;
  // ControlRemoved is set before the link and device are deleted, so a request that still reaches
  // the control extension fails.
  control->ControlRemoved = 1;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\KvTest0");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(control->ControlDevice);
  ext->Control = nullptr;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  const ULONG tag = *static_cast<ULONG*>(device->DeviceExtension);
  if (tag == 101) return Complete(irp, STATUS_UNSUCCESSFUL);
  auto* ext = static_cast<FdoExtension*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const UCHAR minor = stack->MinorFunction;
  Log().Add(std::string("fdo:") + PnpName(minor));
  switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      // Start and device-state requests go down first and are completed with the bus's
      // Information, for example PNP_DEVICE_NOT_DISABLEABLE.
      status = ForwardAndWait(ext, irp);
      Complete(irp, status, irp->IoStatus.Information);
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = ForwardAndWait(ext, irp);
      // SurpriseRemovalOK is set only after the bus has filled in the capabilities successfully.
      if (NT_SUCCESS(status)) stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
      Complete(irp, status);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      IoSetDeviceInterfaceState(&ext->InterfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(ext->LowerDevice, irp);
      break;
    // The request goes down before teardown. IoReleaseRemoveLockAndWait then waits for every
    // outstanding acquisition, a queued request included, before the device's resources are freed.
    case IRP_MN_REMOVE_DEVICE: {
      IoSetDeviceInterfaceState(&ext->InterfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(ext->LowerDevice, irp);
      IoReleaseRemoveLockAndWait(&ext->RemoveLock, irp);
      RemoveControlDevice(ext);
      RtlFreeUnicodeString(&ext->InterfaceName);
      ExFreePoolWithTag(ext->Scratch, KV_TAG);
      FdoOfPdo().erase(ext->Pdo);
      IoDetachDevice(ext->LowerDevice);
      IoDeleteDevice(device);
      // The return comes before the common IoReleaseRemoveLock, since this request's acquisition
      // was already released by the wait.
      return status;
    }
    default:
      // These state-change minor codes are marked successful before going down. Other minor codes
      // keep the status they arrived with.
      if (minor == IRP_MN_STOP_DEVICE || minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE ||
          minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(ext->LowerDevice, irp);
      break;
  }
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<FdoExtension*>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
    // PowerDeviceD0 has the value 1, so subtracting 1 logs D0 for it, D3 for PowerDeviceD3, and so
    // on.
    Log().Add("fdo:SET_POWER D" + std::to_string(stack->Parameters.Power.State.DeviceState - 1));
    PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
  }
  // The next power request is started before this one is passed down with PoCallDriver.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(ext->LowerDevice, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo;
  NTSTATUS status = IoCreateDevice(driver, sizeof(FdoExtension), nullptr, FILE_DEVICE_SERIAL_MOUSE_PORT, 0, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
  ext->ExtensionTag = 100;
  ext->Self = fdo;
  ext->Pdo = pdo;
  KeInitializeSpinLock(&ext->QueueLock);
  IoInitializeRemoveLock(&ext->RemoveLock, KV_TAG, 0, 0);
  status = IoRegisterDeviceInterface(pdo, &kTestInterface, nullptr, &ext->InterfaceName);
  // If the interface cannot be registered, the FDO is deleted and AddDevice fails with that
  // status.
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(fdo);
    return status;
  }
  // A 32-byte block with the driver tag, which is freed when the device is removed.
  ext->Scratch = ExAllocatePoolWithTag(NonPagedPoolNx, 32, KV_TAG);
  ext->LowerDevice = IoAttachDeviceToDeviceStack(fdo, pdo);
  IoSetDeviceInterfaceState(&ext->InterfaceName, TRUE);

  PDEVICE_OBJECT control;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\KvTest0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\KvTest0");
  // If the control device cannot be created, Control stays as IoCreateDevice left it and the FDO
  // is added anyway.
  if (NT_SUCCESS(IoCreateDevice(driver, sizeof(ControlExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &control))) {
    auto* cext = static_cast<ControlExtension*>(control->DeviceExtension);
    cext->ExtensionTag = 101;
    cext->DeviceExtension = ext;
    cext->ControlDevice = control;
    ext->Control = cext;
    IoCreateSymbolicLink(&link, &name);
    control->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  // Buffered I/O is why reads and echoes through the FDO arrive with a system buffer.
  fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  // The FDO is recorded only after it is fully initialized, so FunctionDeviceOf never returns a
  // device that is half set up.
  FdoOfPdo()[pdo] = fdo;
  return STATUS_SUCCESS;
}

}  // namespace

TestLog& Log() {
  static TestLog log;
  return log;
}

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // The event must be initialized before any echo can be parked and set it.
  KeInitializeEvent(&g_busRequestWaiting, SynchronizationEvent, FALSE);
  driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
  driver->MajorFunction[IRP_MJ_POWER] = BusPower;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BusDeviceControl;
  driver->MajorFunction[IRP_MJ_READ] = BusRead;
  driver->MajorFunction[IRP_MJ_CREATE] = BusCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = BusCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = BusCreateClose;
  return STATUS_SUCCESS;
}

NTSTATUS FunctionDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // Each UTF-16 code unit of the path, Length / 2 of them, is narrowed to one char for the log.
  Log().Add("entry:" + std::string(registryPath->Buffer, registryPath->Buffer + registryPath->Length / 2));
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_READ] = DispatchPassDown;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = [](PDRIVER_OBJECT) { Log().Add("unload"); };
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT CreatePdo(PDRIVER_OBJECT bus, const std::u16string& instancePath) {
  PDEVICE_OBJECT pdo = nullptr;
  // On failure the function returns nullptr and no device is created.
  if (!NT_SUCCESS(IoCreateDevice(bus, sizeof(PdoExtension), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo)))
    return nullptr;
  auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
  KeInitializeSpinLock(&ext->lock);
  KeInitializeTimer(&ext->timer);
  // The DPC gets the extension as its context, which BusLaterDpc casts back.
  KeInitializeDpc(&ext->dpc, BusLaterDpc, ext);
  kvplat::km::MarkAsPdo(pdo, instancePath);
  kvplat::km::SetDeviceProperty(pdo, DevicePropertyClassName, u"Mouse");
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return pdo;
}

PKEVENT BusRequestWaiting() { return &g_busRequestWaiting; }

bool CompleteQueued(PDEVICE_OBJECT fdo, NTSTATUS status) {
  auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
  KIRQL old;
  KeAcquireSpinLock(&ext->QueueLock, &old);
  PIRP irp = ext->Queued;
  if (irp) {
    // The request is taken only if its cancel routine can still be cleared. Otherwise cancellation
    // is in progress and QueueCancel completes it, so the function returns false.
    if (IoSetCancelRoutine(irp, nullptr))
      ext->Queued = nullptr;
    else
      irp = nullptr;  // the cancel routine owns it
  }
  KeReleaseSpinLock(&ext->QueueLock, old);
  if (!irp) return false;
  Complete(irp, status);
  // This releases the remove lock held since the request was queued.
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return true;
}

PDEVICE_OBJECT FunctionDeviceOf(PDEVICE_OBJECT pdo) {
  auto it = FdoOfPdo().find(pdo);
  return it == FdoOfPdo().end() ? nullptr : it->second;
}

PIO_REMOVE_LOCK RemoveLockOf(PDEVICE_OBJECT fdo) { return &static_cast<FdoExtension*>(fdo->DeviceExtension)->RemoveLock; }

std::u16string InterfaceNameOf(PDEVICE_OBJECT fdo) {
  auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
  // The length is in bytes, so Length / 2 gives the number of UTF-16 code units.
  return std::u16string(ext->InterfaceName.Buffer, ext->InterfaceName.Length / 2);
}

}  // namespace kvtest
