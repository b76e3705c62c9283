// The HID class's side of a device's report queue, for harnesses that stand in for the class driver
// (tests, benchmarks, fuzz targets): takes the oldest queued report record, or none.
#pragma once

#include "kvcomtch.h"

namespace kvtest {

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

}  // namespace kvtest
