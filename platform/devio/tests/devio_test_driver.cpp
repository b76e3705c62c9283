// The device-I/O test driver.
#include "devio_test_driver.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "iomanager.h"
#include "testing.h"
#include "wdm.h"

namespace kvdeviotest {
namespace {

constexpr int kMaxPending = 300;  // more than a connection of the device server may keep

// Lives in the device extension that IoCreateDevice sizes for it; DevioTestDriverEntry initialises
// every field.
struct DevioExtension {
  KSPIN_LOCK Lock;  // guards Pending and Removed
  PIRP Pending[kMaxPending];
  BOOLEAN Removed;
  PDEVICE_OBJECT Self;
};

// Set only once the device is fully set up and cleared by RemoveDevice and ResetKernel; while it
// is null, Extension() returns null and the test helpers do nothing.
PDEVICE_OBJECT g_device = nullptr;
std::mutex g_logLock;  // guards g_log
std::vector<std::string> g_log;

void Log(std::string entry) {
  std::lock_guard guard(g_logLock);
  g_log.push_back(std::move(entry));
}

DevioExtension* Extension() { return g_device ? static_cast<DevioExtension*>(g_device->DeviceExtension) : nullptr; }

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// IRQL: DISPATCH_LEVEL inside the cancel spin lock on entry.
VOID DevioCancel(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* ext = static_cast<DevioExtension*>(device->DeviceExtension);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  // The slot may already be empty when TakePending cleared it; the routine still completes the
  // IRP, since it alone owns it then.
  for (auto& slot : ext->Pending)
    if (slot == irp) slot = nullptr;
  KeReleaseSpinLock(&ext->Lock, old);
  Log("cancel");
  Complete(irp, STATUS_CANCELLED);
}

// The first free slot gets the IRP; with all 300 in use it completes at once with
// STATUS_DEVICE_BUSY.
NTSTATUS DevioQueue(DevioExtension* ext, PIRP irp) {
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  PIRP* free = nullptr;
  for (auto& slot : ext->Pending)
    if (!slot) {
      free = &slot;
      break;
    }
  if (!free) {
    KeReleaseSpinLock(&ext->Lock, old);
    return Complete(irp, STATUS_DEVICE_BUSY);
  }
  IoSetCancelRoutine(irp, DevioCancel);
  // A request already cancelled whose routine can still be cleared is completed here. If clearing
  // fails, the cancel routine already owns the IRP: it is stored anyway, and DevioCancel, waiting
  // on Lock, empties the slot and completes it.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    KeReleaseSpinLock(&ext->Lock, old);
    return Complete(irp, STATUS_CANCELLED);
  }
  // Marking pending and storing happen under Lock, so TakePending and DevioCancel only ever see a
  // marked IRP.
  IoMarkIrpPending(irp);
  *free = irp;
  KeReleaseSpinLock(&ext->Lock, old);
  return STATUS_PENDING;
}

// Takes the pending requests whose cancel routine could still be cleared.
int TakePending(DevioExtension* ext, PIRP* taken) {
  int count = 0;
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  for (auto& slot : ext->Pending) {
    // Every slot is emptied; an IRP whose routine was already gone belongs to DevioCancel, which
    // completes it. taken must hold kMaxPending entries.
    if (slot && IoSetCancelRoutine(slot, nullptr)) taken[count++] = slot;
    if (slot) slot = nullptr;
  }
  KeReleaseSpinLock(&ext->Lock, old);
  return count;
}

NTSTATUS DevioDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<DevioExtension*>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Once RemoveDevice has set Removed, every request fails here before its code is looked at.
  if (ext->Removed) return Complete(irp, STATUS_DEVICE_REMOVED);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_DEVIO_ECHO:
      // With buffered I/O, input and output share SystemBuffer, so Information = inLength returns
      // the input as output: 5 bytes in and 8 out succeed with 5.
      if (outLength < inLength) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      return Complete(irp, STATUS_SUCCESS, inLength);
    case IOCTL_DEVIO_PEND:
      // CompletePending writes a 4-byte value into the buffer, so a shorter output fails before
      // queueing.
      if (outLength < sizeof(ULONG)) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
      return DevioQueue(ext, irp);
    case IOCTL_DEVIO_FAIL: {
      if (inLength < sizeof(NTSTATUS)) return Complete(irp, STATUS_INVALID_PARAMETER);
      NTSTATUS status;
      // Any status in the first 4 input bytes is returned as given, success codes included.
      std::memcpy(&status, irp->AssociatedIrp.SystemBuffer, sizeof status);
      return Complete(irp, status);
    }
    case IOCTL_DEVIO_VALUE: {
      if (outLength < sizeof(ULONG)) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
      const ULONG value = kDeviceValue;
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof value);
      return Complete(irp, STATUS_SUCCESS, sizeof value);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Records create, cleanup and close in the order they arrive for TakeLog, and completes each with
// success.
NTSTATUS DevioCreateClose(PDEVICE_OBJECT, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE: Log("create"); break;
    case IRP_MJ_CLEANUP: Log("cleanup"); break;
    case IRP_MJ_CLOSE: Log("close"); break;
    default: break;
  }
  return Complete(irp, STATUS_SUCCESS);
}

VOID DevioUnload(PDRIVER_OBJECT) { RemoveDevice(); }

}  // namespace

// The header's plain constants must match CTL_CODE, so tests that cannot include the WDK headers
// still use the codes the driver dispatches on.
static_assert(IOCTL_DEVIO_ECHO == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_DEVIO_PEND == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_DEVIO_FAIL == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_DEVIO_VALUE == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS));

namespace {

NTSTATUS DevioTestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\KvDevioTest0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\KvDevioTest0");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DevioExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = static_cast<DevioExtension*>(device->DeviceExtension);
  KeInitializeSpinLock(&ext->Lock);
  for (auto& slot : ext->Pending) slot = nullptr;
  ext->Removed = FALSE;
  ext->Self = device;
  // When the link fails, the device is deleted so that nothing stays half set up.
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = DevioCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DevioCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DevioCreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DevioDeviceControl;
  driver->DriverUnload = DevioUnload;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  // Published last, so the helpers never see a device whose extension is not yet initialised.
  g_device = device;
  return STATUS_SUCCESS;
}

}  // namespace

void ResetKernel() {
  // Cleared before the reset so Extension() does not reach a device of the discarded kernel layer.
  g_device = nullptr;
  kvplat::km::ResetForTest();
}

bool LoadDriver() {
  {
    std::lock_guard guard(g_logLock);
    // A fresh load starts with an empty log, so TakeLog shows only this driver's events.
    g_log.clear();
  }
  PDRIVER_OBJECT driver = nullptr;
  return NT_SUCCESS(kvplat::km::LoadDriver(DevioTestDriverEntry, u"KvDevioTest", &driver));
}

int CompletePending(std::uint32_t value) {
  DevioExtension* ext = Extension();
  if (!ext) return 0;
  PIRP taken[kMaxPending];
  const int count = TakePending(ext, taken);
  for (int i = 0; i < count; ++i) {
    // Each taken IRP gets the value in its SystemBuffer and Information 4, the size
    // DevioDeviceControl required of its output.
    std::memcpy(taken[i]->AssociatedIrp.SystemBuffer, &value, sizeof value);
    Complete(taken[i], STATUS_SUCCESS, sizeof value);
  }
  return count;
}

int PendingCount() {
  DevioExtension* ext = Extension();
  if (!ext) return 0;
  int count = 0;
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  for (auto* slot : ext->Pending)
    if (slot) ++count;
  KeReleaseSpinLock(&ext->Lock, old);
  return count;
}

void RemoveDevice() {
  DevioExtension* ext = Extension();
  // A second call, or a call with no device loaded, returns at once.
  if (!ext || ext->Removed) return;
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  // Set before the pending requests are taken, so later dispatches fail instead of queueing.
  ext->Removed = TRUE;
  KeReleaseSpinLock(&ext->Lock, old);
  PIRP taken[kMaxPending];
  const int count = TakePending(ext, taken);
  for (int i = 0; i < count; ++i) Complete(taken[i], STATUS_DEVICE_REMOVED);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\KvDevioTest0");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(ext->Self);
  g_device = nullptr;
}

std::vector<std::string> TakeLog() {
  std::lock_guard guard(g_logLock);
  // Returns the log and leaves it empty in one step under g_logLock.
  return std::exchange(g_log, {});
}

}  // namespace kvdeviotest
