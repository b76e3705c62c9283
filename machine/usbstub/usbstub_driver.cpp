// kvusbstub: the dispatch routines of the USB kinds' control devices: open and close, named
// parameters from the device's table, and WaitTouchEvent with the one-second store of the newest event.
//
// Cancellation follows the cancel-routine protocol: whoever takes the request's cancel routine back
// completes it; a request whose routine already runs is left to it, its list entry re-initialised.
#include <cstring>

#include "usbstub_internal.h"

namespace {

// Code indexes (code = 0x223C00 + 4 x index) a driver of the USB kinds knows, as inclusive ranges.
struct USB_STUB_INDEX_RANGE {
  ULONG First;
  ULONG Last;
};
// Indexes inside these ranges are known without configuration. For example, WaitTouchEvent at
// 0x223C48 is index 18 and falls in {0, 61}. Indexes 62 to 64 are unknown unless the table holds a
// value for them.
constexpr USB_STUB_INDEX_RANGE UsbStubKnownIndexes[] = {
    {0, 61}, {65, 72}, {74, 76}, {78, 80}, {82, 82}, {105, 107}, {112, 115}, {119, 119},
};
// These three codes are indexes 21, 105 and 114, so all of them lie inside the known ranges.
// UsbStubDefaultAnswerLength uses them to size the answer of a never-configured read.
constexpr ULONG USB_STUB_RELOAD_CALIB_POINTS = 0x223C54;  // the 204-byte calibration point set
constexpr ULONG USB_STUB_CALIB_OFFSET = 0x223DA4;         // one-byte answer
constexpr ULONG USB_STUB_ACT_DEVICE_ID = 0x223DC8;         // one-byte answer

// Pended waits are linked through Tail.Overlay.ListEntry, so this recovers the IRP from a link
// taken off TouchEventWaits or a local list.
PIRP IrpFromEntry(PLIST_ENTRY Entry) { return CONTAINING_RECORD(Entry, IRP, Tail.Overlay.ListEntry); }

// System time in 100 ns units, the same scale as USB_STUB_EVENT_LIFETIME and StoredEventTime.
LONGLONG Now() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

// Returns Status so that a dispatch path can complete and return in one statement. The IRP must
// not be touched after this call.
NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// Caller holds Extension->Lock. Moves every wait whose cancel routine could be taken back onto Taken.
VOID TakeWaitsLocked(PUSB_STUB_EXTENSION Extension, PLIST_ENTRY Taken) {
  // Empties TouchEventWaits completely.
  while (!IsListEmpty(&Extension->TouchEventWaits)) {
    PLIST_ENTRY entry = RemoveHeadList(&Extension->TouchEventWaits);
    if (IoSetCancelRoutine(IrpFromEntry(entry), nullptr) != nullptr) {
      InsertTailList(Taken, entry);
    } else {
      // A null result means the cancel routine already owns the IRP and will call RemoveEntryList
      // on it. A self-linked entry makes that removal harmless after this list has moved on.
      InitializeListHead(entry);
    }
  }
}

// A WaitTouchEvent request: the kept event at once, or queued.
NTSTATUS WaitTouchEvent(PUSB_STUB_EXTENSION Extension, PIRP Irp, ULONG OutputLength) {
  // Every answer is a 4-byte code, so a shorter output buffer fails at once.
  if (OutputLength < sizeof(ULONG)) return CompleteWith(Irp, STATUS_INVALID_BUFFER_SIZE, 0);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->Lock, &oldIrql);
  // Once UsbStubFailPendingWaits has run, no new wait is queued.
  if (Extension->Removed) {
    KeReleaseSpinLock(&Extension->Lock, oldIrql);
    return CompleteWith(Irp, STATUS_CANCELLED, 0);
  }
  // An event only answers while it is younger than one second. Stored at t and asked for at t +
  // 0.5 s (5,000,000 units), it is returned. At t + 1 s or later it is dropped.
  if (Extension->StoredEventCode != USB_STUB_NO_EVENT && Now() - Extension->StoredEventTime < USB_STUB_EVENT_LIFETIME) {
    const ULONG code = Extension->StoredEventCode;
    // An event is consumed by one wait, so the next wait pends.
    Extension->StoredEventCode = USB_STUB_NO_EVENT;
    KeReleaseSpinLock(&Extension->Lock, oldIrql);
    RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, &code, sizeof(code));
    return CompleteWith(Irp, STATUS_SUCCESS, sizeof(code));
  }
  // An expired event is cleared, so it cannot answer a later wait.
  Extension->StoredEventCode = USB_STUB_NO_EVENT;
  // Stored before the cancel routine is installed, because that routine reads the extension from
  // here.
  Irp->Tail.Overlay.DriverContext[0] = Extension;
  IoSetCancelRoutine(Irp, UsbStubCancelTouchEventWait);
  // If the IRP was cancelled before the routine was set, the routine is taken back and the IRP
  // completed here. If it cannot be taken back, the cancel routine is running; it blocks on Lock
  // until the insertion below, then removes the entry.
  if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
    KeReleaseSpinLock(&Extension->Lock, oldIrql);
    return CompleteWith(Irp, STATUS_CANCELLED, 0);
  }
  // Must precede queuing, because another path may complete the IRP as soon as the lock is
  // released.
  IoMarkIrpPending(Irp);
  InsertTailList(&Extension->TouchEventWaits, &Irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&Extension->Lock, oldIrql);
  return STATUS_PENDING;
}

// A named parameter: a write stores the input, a read returns the stored bytes.
NTSTATUS Parameter(PUSB_STUB_EXTENSION Extension, PIRP Irp, ULONG Index, ULONG InputLength, ULONG OutputLength) {
  // Index is below USB_STUB_CODE_COUNT. Known codes reach at most index 119, and configured ones
  // passed the table bounds check in dispatch.
  PUCHAR buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->Lock, &oldIrql);
  USB_STUB_PARAMETER* parameter = &Extension->Parameters[Index];
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  // Input takes precedence: a request with both buffers stores the input and returns 0 bytes.
  if (InputLength > 0) {
    // An oversized input fails and leaves the stored value unchanged.
    if (InputLength > USB_STUB_MAX_BUFFER) {
      status = STATUS_INVALID_BUFFER_SIZE;
    } else {
      RtlCopyMemory(parameter->Bytes, buffer, InputLength);
      parameter->Length = InputLength;
      parameter->Stored = TRUE;
    }
  } else if (OutputLength > 0 && parameter->Stored) {
    ULONG length = parameter->Length;
    // The read length is the minimum of Length, a nonzero AnswerLength and OutputLength. For
    // example, Length 8, AnswerLength 1 and OutputLength 4 give 1 byte.
    if (parameter->AnswerLength != 0 && parameter->AnswerLength < length) length = parameter->AnswerLength;
    if (length > OutputLength) length = OutputLength;
    RtlCopyMemory(buffer, parameter->Bytes, length);
    information = length;
  } else if (OutputLength > 0) {
    // Never configured: its value 0, as many bytes as the code answers.
    ULONG length = UsbStubDefaultAnswerLength(USB_STUB_CODE_BASE + 4 * Index);
    // CalibOffset with a 4-byte buffer gets 1 zero byte. The calibration point set with a 100-byte
    // buffer gets 100 zero bytes.
    if (length > OutputLength) length = OutputLength;
    RtlZeroMemory(buffer, length);
    information = length;
  }
  // A request with no input and no output, or a read of nothing, succeeds with 0 bytes.
  KeReleaseSpinLock(&Extension->Lock, oldIrql);
  return CompleteWith(Irp, status, information);
}

}  // namespace

BOOLEAN UsbStubKnownCode(ULONG Code) {
  // Unaligned codes, such as 0x223C49, and codes below the base are never known. 0x223D20 gives
  // index 72, which lies in {65, 72}.
  if (Code < USB_STUB_CODE_BASE || (Code & 3) != 0) return FALSE;
  const ULONG index = (Code - USB_STUB_CODE_BASE) / 4;
  for (const USB_STUB_INDEX_RANGE& range : UsbStubKnownIndexes)
    if (index >= range.First && index <= range.Last) return TRUE;
  return FALSE;
}

ULONG UsbStubDefaultAnswerLength(ULONG Code) {
  switch (Code) {
    case USB_STUB_RELOAD_CALIB_POINTS:
      return USB_STUB_MAX_BUFFER;
    case USB_STUB_CALIB_OFFSET:
    case USB_STUB_ACT_DEVICE_ID:
      return 1;
    default:
      return sizeof(ULONG);
  }
}

// Cleanup shares the create and close handler, which completes it with success and changes no
// counter.
NTSTATUS UsbStubDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  UNREFERENCED_PARAMETER(RegistryPath);
  DriverObject->MajorFunction[IRP_MJ_CREATE] = UsbStubDispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = UsbStubDispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = UsbStubDispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = UsbStubDispatchDeviceControl;
  return STATUS_SUCCESS;
}

NTSTATUS UsbStubDispatchCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PUSB_STUB_EXTENSION>(DeviceObject->DeviceExtension);
  const UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->Lock, &oldIrql);
  NTSTATUS status = STATUS_SUCCESS;
  switch (major) {
    case IRP_MJ_CREATE:
      // A removed device opens no more.
      if (extension->Removed) {
        status = STATUS_NO_SUCH_DEVICE;
      } else {
        ++extension->Opens;
      }
      break;
    case IRP_MJ_CLOSE:
      ++extension->Closes;
      break;
    default:  // IRP_MJ_CLEANUP: the I/O manager has cancelled the file's requests already
      break;
  }
  KeReleaseSpinLock(&extension->Lock, oldIrql);
  return CompleteWith(Irp, status, 0);
}

NTSTATUS UsbStubDispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PUSB_STUB_EXTENSION>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Value starts at zero, so input shorter than 4 bytes fills only the low bytes.
  USB_STUB_LOG_ENTRY entry{code, FALSE, 0, Now()};
  if (inputLength > 0) {
    entry.HasValue = TRUE;
    RtlCopyMemory(&entry.Value, Irp->AssociatedIrp.SystemBuffer, inputLength < sizeof(ULONG) ? inputLength : sizeof(ULONG));
  }
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->Lock, &oldIrql);
  ++extension->Requests;
  // The log is a ring. LogCount 300 writes slot 300 % 256 = 44, overwriting the oldest entry.
  extension->Log[extension->LogCount++ % USB_STUB_LOG_SIZE] = entry;
  // Removed, configured and failStatus are copied under the lock; the checks after the release use
  // these copies.
  const BOOLEAN removed = extension->Removed;
  // A code the table was given a value for is known too; a code set to fail fails, the wait too.
  const BOOLEAN inTable = code >= USB_STUB_CODE_BASE && code < USB_STUB_CODE_BASE + 4 * USB_STUB_CODE_COUNT &&
                          (code & 3) == 0;
  const BOOLEAN configured = inTable && extension->Parameters[(code - USB_STUB_CODE_BASE) / 4].Stored;
  const NTSTATUS failStatus = inTable ? extension->Parameters[(code - USB_STUB_CODE_BASE) / 4].FailStatus : STATUS_SUCCESS;
  KeReleaseSpinLock(&extension->Lock, oldIrql);
  // After removal every request fails here, including a wait, before WaitTouchEvent's own Removed
  // check.
  if (removed) return CompleteWith(Irp, STATUS_UNSUCCESSFUL, 0);
  // A configured code outside the known ranges, such as index 200, passes this check.
  if (!UsbStubKnownCode(code) && !configured) return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  // Only in-table codes can carry a FailStatus. WaitTouchEvent is index 18, so it can be set to
  // fail as well.
  if (failStatus != STATUS_SUCCESS) return CompleteWith(Irp, failStatus, 0);
  if (code == USB_STUB_WAIT_TOUCH_EVENT) return WaitTouchEvent(extension, Irp, outputLength);
  return Parameter(extension, Irp, (code - USB_STUB_CODE_BASE) / 4, inputLength, outputLength);
}

VOID UsbStubCancelTouchEventWait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  // The cancel spin lock is released before Extension->Lock is taken, so the two locks are never
  // held together here.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto* extension = static_cast<PUSB_STUB_EXTENSION>(Irp->Tail.Overlay.DriverContext[0]);
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->Lock, &oldIrql);
  // The entry is either still on TouchEventWaits or was self-linked by TakeWaitsLocked.
  // RemoveEntryList is valid in both cases.
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&extension->Lock, oldIrql);
  CompleteWith(Irp, STATUS_CANCELLED, 0);
}

VOID UsbStubSignalTouchEvent(PUSB_STUB_EXTENSION Extension, ULONG Code) {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->Lock, &oldIrql);
  if (Extension->Removed) {
    KeReleaseSpinLock(&Extension->Lock, oldIrql);
    return;
  }
  // An event is kept only when no wait is pending. Otherwise every pending wait receives it and
  // nothing is kept.
  if (IsListEmpty(&Extension->TouchEventWaits)) {
    Extension->StoredEventCode = Code;
    Extension->StoredEventTime = Now();
  } else {
    Extension->StoredEventCode = USB_STUB_NO_EVENT;
    TakeWaitsLocked(Extension, &taken);
  }
  KeReleaseSpinLock(&Extension->Lock, oldIrql);
  // Completion runs outside the lock. Each buffer holds at least 4 bytes, as checked when the wait
  // was queued.
  while (!IsListEmpty(&taken)) {
    PIRP irp = IrpFromEntry(RemoveHeadList(&taken));
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &Code, sizeof(Code));
    CompleteWith(irp, STATUS_SUCCESS, sizeof(Code));
  }
}

VOID UsbStubFailPendingWaits(PUSB_STUB_EXTENSION Extension) {
  PAGED_CODE();
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->Lock, &oldIrql);
  // Set under the same lock as the wait list, so a WaitTouchEvent arriving later sees Removed and
  // is not queued.
  Extension->Removed = TRUE;
  Extension->StoredEventCode = USB_STUB_NO_EVENT;
  TakeWaitsLocked(Extension, &taken);
  KeReleaseSpinLock(&Extension->Lock, oldIrql);
  while (!IsListEmpty(&taken)) CompleteWith(IrpFromEntry(RemoveHeadList(&taken)), STATUS_CANCELLED, 0);
}
