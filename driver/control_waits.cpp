// Control device: the three lists of pended requests (touch-event waits and the two raw-packet waits),
// the one-second store of the newest touch event, and the teardown that closes the lists.
//
// Cancellation follows the cancel-routine protocol: whoever takes the request's cancel routine back
// (IoSetCancelRoutine to NULL) completes it. A request taken off a list whose cancel routine is already
// running gets its list entry re-initialised, so that the routine's unlink stays harmless.
#include "kvcomtch.h"

namespace {

// One of the three lists with its lock, closing status and cancel routine.
struct KV_WAIT_LIST {
  PLIST_ENTRY Head;
  PKSPIN_LOCK Lock;
  volatile NTSTATUS* Closing;
  PDRIVER_CANCEL CancelRoutine;
};

KV_WAIT_LIST TouchEventList(PKV_DEVICE_EXTENSION DeviceExtension) {
  return {&DeviceExtension->TouchEventWaits, &DeviceExtension->TouchEventLock, &DeviceExtension->TouchEventClosing,
          KvCancelTouchEventWait};
}

KV_WAIT_LIST RawPacketList(PKV_DEVICE_EXTENSION DeviceExtension, ULONG List) {
  if (List == 0) {
    return {&DeviceExtension->RawPacketWaits, &DeviceExtension->RawPacketLock, &DeviceExtension->RawPacketClosing,
            KvCancelRawPacketWait};
  }
  return {&DeviceExtension->RawPacket1Waits, &DeviceExtension->RawPacket1Lock, &DeviceExtension->RawPacket1Closing,
          KvCancelRawPacket1Wait};
}

PIRP IrpFromEntry(PLIST_ENTRY Entry) { return CONTAINING_RECORD(Entry, IRP, Tail.Overlay.ListEntry); }

LONGLONG Now() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

// Caller holds the list's lock. Queues the request, or returns STATUS_CANCELLED when it was cancelled
// before its cancel routine was set.
NTSTATUS QueueLocked(const KV_WAIT_LIST& List, PIRP Irp) {
  IoSetCancelRoutine(Irp, List.CancelRoutine);
  if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr) != nullptr) return STATUS_CANCELLED;
  // Either not cancelled, or the cancel routine already runs and will unlink and complete it.
  IoMarkIrpPending(Irp);
  InsertTailList(List.Head, &Irp->Tail.Overlay.ListEntry);
  return STATUS_PENDING;
}

// Caller holds the list's lock. Moves every request whose cancel routine could be taken back onto
// Taken; the others are left to their cancel routines.
VOID TakeAllLocked(const KV_WAIT_LIST& List, PLIST_ENTRY Taken) {
  while (!IsListEmpty(List.Head)) {
    PLIST_ENTRY entry = RemoveHeadList(List.Head);
    PIRP irp = IrpFromEntry(entry);
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
      InsertTailList(Taken, entry);
    } else {
      InitializeListHead(entry);
    }
  }
}

// Completes the requests of Taken (no lock held), each with Status; Bytes, when given, are copied to
// the request's buffer first and their length is the byte count.
// Completes a pended request and then drops the reference on the function device its dispatch took
// (KvDispatchDeviceControl): the extension stays until the request is done.
VOID CompletePended(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(Irp->Tail.Overlay.DriverContext[0]);
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  KvDereferenceFromControl(extension, Irp);
}

VOID CompleteTaken(PLIST_ENTRY Taken, NTSTATUS Status, const UCHAR* Bytes, ULONG Length) {
  while (!IsListEmpty(Taken)) {
    PIRP irp = IrpFromEntry(RemoveHeadList(Taken));
    ULONG_PTR information = 0;
    if (Bytes) {
      RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, Bytes, Length);
      information = Length;
    }
    CompletePended(irp, Status, information);
  }
}

VOID CancelFromList(PIRP Irp, const KV_WAIT_LIST& List) {
  KIRQL oldIrql;
  KeAcquireSpinLock(List.Lock, &oldIrql);
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(List.Lock, oldIrql);
  CompletePended(Irp, STATUS_CANCELLED, 0);
}

ULONG OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

}  // namespace

VOID KvInitControlWaits(PKV_DEVICE_EXTENSION DeviceExtension) {
  InitializeListHead(&DeviceExtension->TouchEventWaits);
  KeInitializeSpinLock(&DeviceExtension->TouchEventLock);
  DeviceExtension->TouchEventClosing = STATUS_SUCCESS;
  DeviceExtension->StoredEventCode = KV_NO_TOUCH_EVENT;
  DeviceExtension->StoredEventTime = 0;
  KeInitializeTimer(&DeviceExtension->EventExpiryTimer);
  KeInitializeDpc(&DeviceExtension->EventExpiryDpc, KvEventExpiryDpc, DeviceExtension);
  InitializeListHead(&DeviceExtension->RawPacketWaits);
  KeInitializeSpinLock(&DeviceExtension->RawPacketLock);
  DeviceExtension->RawPacketClosing = STATUS_SUCCESS;
  InitializeListHead(&DeviceExtension->RawPacket1Waits);
  KeInitializeSpinLock(&DeviceExtension->RawPacket1Lock);
  DeviceExtension->RawPacket1Closing = STATUS_SUCCESS;
}

NTSTATUS KvWaitTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (OutputLength(Irp) < sizeof(ULONG)) return STATUS_INVALID_BUFFER_SIZE;
  const KV_WAIT_LIST list = TouchEventList(DeviceExtension);
  KIRQL oldIrql;
  KeAcquireSpinLock(list.Lock, &oldIrql);
  NTSTATUS status = *list.Closing;
  if (status != STATUS_SUCCESS) {
    KeReleaseSpinLock(list.Lock, oldIrql);
    return status;
  }
  Irp->Tail.Overlay.DriverContext[0] = DeviceExtension;
  // A code the expiry DPC has not cleared yet but that is a second old counts as gone.
  if (DeviceExtension->StoredEventCode != KV_NO_TOUCH_EVENT &&
      Now() - DeviceExtension->StoredEventTime < KV_TOUCH_EVENT_LIFETIME) {
    const ULONG code = DeviceExtension->StoredEventCode;
    DeviceExtension->StoredEventCode = KV_NO_TOUCH_EVENT;
    KeReleaseSpinLock(list.Lock, oldIrql);
    RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, &code, sizeof(code));
    Irp->IoStatus.Information = sizeof(code);
    return STATUS_SUCCESS;
  }
  DeviceExtension->StoredEventCode = KV_NO_TOUCH_EVENT;
  status = QueueLocked(list, Irp);
  KeReleaseSpinLock(list.Lock, oldIrql);
  return status;
}

NTSTATUS KvWaitRawPacket(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG List) {
  Irp->IoStatus.Information = 0;
  if (OutputLength(Irp) < KV_RAW_PACKET_SIZE) return STATUS_INVALID_BUFFER_SIZE;
  const KV_WAIT_LIST list = RawPacketList(DeviceExtension, List);
  KIRQL oldIrql;
  KeAcquireSpinLock(list.Lock, &oldIrql);
  NTSTATUS status = *list.Closing;
  if (status == STATUS_SUCCESS) {
    Irp->Tail.Overlay.DriverContext[0] = DeviceExtension;
    status = QueueLocked(list, Irp);
  }
  KeReleaseSpinLock(list.Lock, oldIrql);
  return status;
}

VOID KvSignalTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG EventCode) {
  const KV_WAIT_LIST list = TouchEventList(DeviceExtension);
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL oldIrql;
  KeAcquireSpinLock(list.Lock, &oldIrql);
  if (*list.Closing != STATUS_SUCCESS) {
    // After the teardown nothing is stored and the timer is not armed again.
    KeReleaseSpinLock(list.Lock, oldIrql);
    return;
  }
  if (IsListEmpty(list.Head)) {
    DeviceExtension->StoredEventCode = EventCode;
    DeviceExtension->StoredEventTime = Now();
    LARGE_INTEGER due;
    due.QuadPart = -KV_TOUCH_EVENT_LIFETIME;
    KeSetTimer(&DeviceExtension->EventExpiryTimer, due, &DeviceExtension->EventExpiryDpc);
  } else {
    DeviceExtension->StoredEventCode = KV_NO_TOUCH_EVENT;
    TakeAllLocked(list, &taken);
  }
  KeReleaseSpinLock(list.Lock, oldIrql);
  const ULONG code = EventCode;
  CompleteTaken(&taken, STATUS_SUCCESS, reinterpret_cast<const UCHAR*>(&code), sizeof(code));
}

VOID KvCompleteRawPacketWaits(PKV_DEVICE_EXTENSION DeviceExtension, ULONG List, const UCHAR Packet[5]) {
  const KV_WAIT_LIST list = RawPacketList(DeviceExtension, List);
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL oldIrql;
  KeAcquireSpinLock(list.Lock, &oldIrql);
  TakeAllLocked(list, &taken);
  KeReleaseSpinLock(list.Lock, oldIrql);
  UCHAR bytes[KV_RAW_PACKET_SIZE];
  RtlCopyMemory(bytes, Packet, sizeof(bytes));
  CompleteTaken(&taken, STATUS_SUCCESS, bytes, sizeof(bytes));
}

VOID KvEventExpiryDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeferredContext);
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->TouchEventLock, &oldIrql);
  // Only a code that has lived its second goes: a newer one stored meanwhile keeps its own.
  if (extension->StoredEventCode != KV_NO_TOUCH_EVENT &&
      Now() - extension->StoredEventTime >= KV_TOUCH_EVENT_LIFETIME) {
    extension->StoredEventCode = KV_NO_TOUCH_EVENT;
  }
  KeReleaseSpinLock(&extension->TouchEventLock, oldIrql);
}

VOID KvCancelTouchEventWait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  CancelFromList(Irp, TouchEventList(static_cast<PKV_DEVICE_EXTENSION>(Irp->Tail.Overlay.DriverContext[0])));
}

VOID KvCancelRawPacketWait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  CancelFromList(Irp, RawPacketList(static_cast<PKV_DEVICE_EXTENSION>(Irp->Tail.Overlay.DriverContext[0]), 0));
}

VOID KvCancelRawPacket1Wait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  CancelFromList(Irp, RawPacketList(static_cast<PKV_DEVICE_EXTENSION>(Irp->Tail.Overlay.DriverContext[0]), 1));
}

VOID KvFailPendingWaits(PKV_DEVICE_EXTENSION DeviceExtension) {
  const KV_WAIT_LIST lists[] = {TouchEventList(DeviceExtension), RawPacketList(DeviceExtension, 0),
                                RawPacketList(DeviceExtension, 1)};
  for (const KV_WAIT_LIST& list : lists) {
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    KIRQL oldIrql;
    KeAcquireSpinLock(list.Lock, &oldIrql);
    InterlockedExchange(list.Closing, STATUS_CANCELLED);
    TakeAllLocked(list, &taken);
    KeReleaseSpinLock(list.Lock, oldIrql);
    CompleteTaken(&taken, STATUS_CANCELLED, nullptr, 0);
  }
  // The lists are closed, so no touch arms the timer again; a DPC it already queued runs to its end.
  KeCancelTimer(&DeviceExtension->EventExpiryTimer);
  KeFlushQueuedDpcs();
  KvCancelContactTimers(DeviceExtension);
}
