// HID report records and the report queue.
//
// Reports wait in a device's queue for read requests of the HID class driver, and read requests wait on
// the same queue for reports. The queue lock guards both lists; requests are completed only after it is
// released. A pending read carries KvHidReadCancel as cancel routine: whoever clears that routine with
// IoSetCancelRoutine(NULL) first completes the request (the pairing, the teardown or the cancel routine),
// so each read is completed exactly once. A pending read also holds the device's remove lock, so that
// removal waits for a cancel routine still running.
#include "kvcomtch.h"

namespace {

// Unlinks a read request from the pending list and leaves its entry self-linked: "not on the list" for
// the cancel routine. IRQL: DISPATCH_LEVEL, holds the queue lock.
PIRP KvTakePendingRead(PKV_REPORT_QUEUE Queue) {
  PLIST_ENTRY entry = RemoveHeadList(&Queue->PendingReads);
  InitializeListHead(entry);
  return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

// The oldest record, off the queue. IRQL: DISPATCH_LEVEL, holds the queue lock.
PKV_REPORT_RECORD KvTakeRecord(PKV_REPORT_QUEUE Queue) {
  PLIST_ENTRY entry = RemoveHeadList(&Queue->Records);
  Queue->Count--;
  return CONTAINING_RECORD(entry, KV_REPORT_RECORD, Link);
}

// Completes a read request that left the pending list and drops its remove-lock reference.
VOID KvCompletePendingRead(PKV_REPORT_QUEUE Queue, PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  if (Queue->RemoveLock) IoReleaseRemoveLock(Queue->RemoveLock, Irp);
}

}  // namespace

PKV_REPORT_RECORD KvAllocateReport(UCHAR ReportId, UCHAR Byte1, LONG X, LONG Y) {
  auto record = static_cast<PKV_REPORT_RECORD>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KV_REPORT_RECORD), KV_POOL_TAG));
  if (!record) return nullptr;
  record->Report[0] = ReportId;
  record->Report[1] = Byte1;
  record->Report[2] = static_cast<UCHAR>(X & 0xFF);
  record->Report[3] = static_cast<UCHAR>((X >> 8) & 0xFF);
  record->Report[4] = static_cast<UCHAR>(Y & 0xFF);
  record->Report[5] = static_cast<UCHAR>((Y >> 8) & 0xFF);
  InitializeListHead(&record->Link);
  return record;
}

VOID KvFreeReport(PKV_REPORT_RECORD Record) { ExFreePoolWithTag(Record, KV_POOL_TAG); }

UCHAR KvReportStatus(const KV_DEVICE_EXTENSION* DeviceExtension, ULONG ContactId, BOOLEAN Down) {
  UCHAR status = static_cast<UCHAR>((ContactId & 0x0F) << 4);
  if (Down) return status | KV_STATUS_TIP | KV_STATUS_IN_RANGE;
  if (KvOsIsXp || KvOsIsWin8 || DeviceExtension->TouchDeviceType == 2) status |= KV_STATUS_IN_RANGE;
  return status;
}

VOID KvQueueReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, BOOLEAN Tip, ULONG ContactNumber,
                   LONG X, LONG Y) {
  PKV_REPORT_RECORD record =
      KvAllocateReport(ReportId, KvReportStatus(DeviceExtension, ContactNumber, Tip), X, Y);
  if (record) KvReportQueuePut(&DeviceExtension->ReportQueue, record);
}

VOID KvServeReportRead(PKV_DEVICE_EXTENSION DeviceExtension) { KvReportQueuePair(&DeviceExtension->ReportQueue); }

VOID KvReportQueueInit(PKV_REPORT_QUEUE Queue, PIO_REMOVE_LOCK RemoveLock) {
  KeInitializeSpinLock(&Queue->Lock);
  InitializeListHead(&Queue->PendingReads);
  InitializeListHead(&Queue->Records);
  Queue->Count = 0;
  Queue->Enabled = 0;
  Queue->RemoveLock = RemoveLock;
}

NTSTATUS KvReportQueuePut(PKV_REPORT_QUEUE Queue, PKV_REPORT_RECORD Record) {
  PKV_REPORT_RECORD dropped = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&Queue->Lock, &irql);
  if (!Queue->Enabled) {
    KeReleaseSpinLock(&Queue->Lock, irql);
    KvFreeReport(Record);
    return STATUS_UNSUCCESSFUL;
  }
  if (Queue->Count >= KV_REPORT_QUEUE_LIMIT) dropped = KvTakeRecord(Queue);
  InsertTailList(&Queue->Records, &Record->Link);
  Queue->Count++;
  KeReleaseSpinLock(&Queue->Lock, irql);
  if (dropped) KvFreeReport(dropped);
  return STATUS_SUCCESS;
}

VOID KvReportQueuePair(PKV_REPORT_QUEUE Queue) {
  PIRP irp = nullptr;
  PKV_REPORT_RECORD record = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&Queue->Lock, &irql);
  if (!IsListEmpty(&Queue->PendingReads) && !IsListEmpty(&Queue->Records)) {
    irp = KvTakePendingRead(Queue);
    record = KvTakeRecord(Queue);
  }
  KeReleaseSpinLock(&Queue->Lock, irql);
  if (!irp) return;

  // A cleared routine means a cancel is under way: its routine completes the request, the report is lost.
  if (IoSetCancelRoutine(irp, nullptr)) {
    RtlCopyMemory(irp->UserBuffer, record->Report, KV_REPORT_LENGTH);
    irp->IoStatus.Information = KV_REPORT_LENGTH;
    KvCompletePendingRead(Queue, irp, STATUS_SUCCESS);
  }
  KvFreeReport(record);
}

VOID KvReportQueueFlush(PKV_REPORT_QUEUE Queue) {
  LIST_ENTRY records;
  InitializeListHead(&records);
  KIRQL irql;
  KeAcquireSpinLock(&Queue->Lock, &irql);
  while (!IsListEmpty(&Queue->Records)) InsertTailList(&records, &KvTakeRecord(Queue)->Link);
  KeReleaseSpinLock(&Queue->Lock, irql);
  while (!IsListEmpty(&records)) KvFreeReport(CONTAINING_RECORD(RemoveHeadList(&records), KV_REPORT_RECORD, Link));
}

VOID KvReportQueueCancelReads(PKV_REPORT_QUEUE Queue) {
  for (;;) {
    PIRP irp = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&Queue->Lock, &irql);
    if (!IsListEmpty(&Queue->PendingReads)) irp = KvTakePendingRead(Queue);
    KeReleaseSpinLock(&Queue->Lock, irql);
    if (!irp) return;
    if (IoSetCancelRoutine(irp, nullptr)) {
      irp->IoStatus.Information = 0;
      KvCompletePendingRead(Queue, irp, STATUS_CANCELLED);
    }
  }
}

NTSTATUS KvHidReadReport(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < KV_REPORT_LENGTH) return STATUS_BUFFER_TOO_SMALL;
  PKV_REPORT_QUEUE queue = &DeviceExtension->ReportQueue;

  // The reference a pending read holds; taken before the lock, dropped again when the read is served.
  const BOOLEAN referenced = queue->RemoveLock == nullptr || NT_SUCCESS(IoAcquireRemoveLock(queue->RemoveLock, Irp));
  if (!referenced) return STATUS_DELETE_PENDING;

  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  queue->Enabled = 1;
  if (!IsListEmpty(&queue->Records)) {
    PKV_REPORT_RECORD record = KvTakeRecord(queue);
    KeReleaseSpinLock(&queue->Lock, irql);
    if (queue->RemoveLock) IoReleaseRemoveLock(queue->RemoveLock, Irp);
    RtlCopyMemory(Irp->UserBuffer, record->Report, KV_REPORT_LENGTH);
    Irp->IoStatus.Information = KV_REPORT_LENGTH;
    KvFreeReport(record);
    return STATUS_SUCCESS;
  }

  IoSetCancelRoutine(Irp, KvHidReadCancel);
  if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
    KeReleaseSpinLock(&queue->Lock, irql);
    if (queue->RemoveLock) IoReleaseRemoveLock(queue->RemoveLock, Irp);
    return STATUS_CANCELLED;
  }
  // Marked and listed in one hold of the lock: nobody can complete it before it is marked.
  IoMarkIrpPending(Irp);
  InsertTailList(&queue->PendingReads, &Irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&queue->Lock, irql);
  return STATUS_PENDING;
}

VOID KvHidReadCancel(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto extension = static_cast<PKV_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  PKV_REPORT_QUEUE queue = &extension->ReportQueue;
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  PLIST_ENTRY entry = &Irp->Tail.Overlay.ListEntry;
  if (!IsListEmpty(entry)) {
    RemoveEntryList(entry);
    InitializeListHead(entry);
  }
  KeReleaseSpinLock(&queue->Lock, irql);
  Irp->IoStatus.Information = 0;
  KvCompletePendingRead(queue, Irp, STATUS_CANCELLED);
}
