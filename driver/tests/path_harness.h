// What the frame, the serial port and the HID class do around the byte-to-report path, for harnesses
// that run the path without them (tests, benchmarks, fuzz targets).
#pragma once

#include <memory>

#include "kvcomtch.h"

namespace kvtest {

// An extension as the frame leaves it for the path: defaults, the first calibration block, a 4096 output
// range, the command engine, touch processing, contact tracking and control waits, the button map, and a
// report queue open as the HID class's first read leaves it. The caller sets the model code, modes and
// connections.
// ResetPathExtension sets such an extension up afresh in place, as a fresh one (for a caller that keeps
// one allocation for many runs).
inline void ResetPathExtension(KV_DEVICE_EXTENSION* e) {
  std::destroy_at(e);
  std::construct_at(e);
  KvInitDefaults(e);
  e->CurrentBlock = &e->CalibBlocks[0];
  e->OutputRange = 4096;
  KvInitProtocol(e);
  KvInitTouchProcessing(e);
  KvInitContacts(e);
  KvInitControlWaits(e);
  KvSetButtonMap(e, e->TouchMainButton);
  KvReportQueueInit(&e->ReportQueue, nullptr);
  e->ReportQueue.Enabled = 1;
}

inline std::unique_ptr<KV_DEVICE_EXTENSION> NewPathExtension() {
  auto e = std::make_unique<KV_DEVICE_EXTENSION>();
  ResetPathExtension(e.get());
  return e;
}

// The HID class's reader: the oldest queued report record, or none.
// The caller frees the record with KvFreeReport.
inline PKV_REPORT_RECORD TakeQueuedReport(PKV_REPORT_QUEUE queue) {
  PKV_REPORT_RECORD record = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  if (!IsListEmpty(&queue->Records)) {
    record = CONTAINING_RECORD(RemoveHeadList(&queue->Records), KV_REPORT_RECORD, Link);
    queue->Count--;
  }
  KeReleaseSpinLock(&queue->Lock, irql);
  return record;
}

// The serial port's completion of the read loop's one-byte read, at DISPATCH_LEVEL as from its DPC: with
// *Byte, or as cancelled when Byte is null (the loop then ends).
inline void CompleteLoopRead(PIRP Irp, const UCHAR* Byte) {
  if (Byte != nullptr) {
    *static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer) = *Byte;
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 1;
  } else {
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
  }
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  KeLowerIrql(oldIrql);
}

}  // namespace kvtest
