/*
 * Attaches to a bare device extension as both a connected mouse class and an enabled HID report
 * queue, then gathers what the driver's delivery code hands on. The constructor points the
 * extension's connection fields at a private class device whose DeviceExtension is the recorder,
 * so the static ServiceCallback can find its recorder again. PostReads leaves read IRPs pending,
 * and their completion routine ReadDone sorts each served report. Stage queues unpaired reports,
 * and Take drains the queue into the same lists and hands everything over. The destructor cancels
 * and frees what is left and disconnects the class.
 */
#include "delivery_recorder.h"

#include <gtest/gtest.h>

#include "path_harness.h"
namespace kvtest {

// Enabled is set under the queue's spin lock, as the HID class's first read would set it; without
// it a put is refused and the report is lost.
DeliveryRecorder::DeliveryRecorder(KV_DEVICE_EXTENSION& extension) : extension_(extension) {
  classDevice_.DeviceExtension = this;
  extension_.MouseConnectData.ClassDeviceObject = &classDevice_;
  extension_.MouseConnectData.ClassService = reinterpret_cast<PVOID>(&DeliveryRecorder::ServiceCallback);
  extension_.MouseConnected = 1;
  KIRQL irql;
  KeAcquireSpinLock(&extension_.ReportQueue.Lock, &irql);
  extension_.ReportQueue.Enabled = 1;
  KeReleaseSpinLock(&extension_.ReportQueue.Lock, irql);
}

// Pending reads are cancelled first so that each IRP is completed through ReadDone before
// IoFreeIrp frees it; the flush then frees any records no read took.
DeliveryRecorder::~DeliveryRecorder() {
  KvReportQueueCancelReads(&extension_.ReportQueue);
  KvReportQueueFlush(&extension_.ReportQueue);
  for (const auto& read : reads_) IoFreeIrp(read->irp);
  extension_.MouseConnectData = CONNECT_DATA{};
  extension_.MouseConnected = 0;
}

// Runs once per call from the driver with a batch of samples. It checks that the call comes at
// DISPATCH_LEVEL and that each coordinate is a multiple of 16, then shifts each back by 4 (65536
// becomes 4096) before recording it. It reports the whole batch as consumed.
VOID DeliveryRecorder::ServiceCallback(PDEVICE_OBJECT DeviceObject, PMOUSE_INPUT_DATA InputDataStart,
                                       PMOUSE_INPUT_DATA InputDataEnd, PULONG InputDataConsumed) {
  auto* self = static_cast<DeliveryRecorder*>(DeviceObject->DeviceExtension);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL) << "the mouse class service callback runs at DISPATCH_LEVEL";
  for (PMOUSE_INPUT_DATA input = InputDataStart; input != InputDataEnd; ++input) {
    MOUSE_INPUT_DATA sample = *input;
    EXPECT_EQ(sample.LastX & 0xF, 0) << "X not scaled by 16: " << sample.LastX;
    EXPECT_EQ(sample.LastY & 0xF, 0) << "Y not scaled by 16: " << sample.LastY;
    sample.LastX >>= 4;
    sample.LastY >>= 4;
    self->delivered_.mouse.push_back(sample);
  }
  *InputDataConsumed = static_cast<ULONG>(InputDataEnd - InputDataStart);
}

// Only a successful completion counts as a served read and has its buffer sorted; a cancelled read
// is just marked done. Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the IRP
// stays allocated until the destructor frees it.
NTSTATUS DeliveryRecorder::ReadDone(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* read = static_cast<Read*>(Context);
  read->done = true;
  if (Irp->IoStatus.Status == STATUS_SUCCESS) {
    EXPECT_EQ(Irp->IoStatus.Information, KV_REPORT_LENGTH);
    read->owner->delivered_.servedReads++;
    read->owner->Sort(read->buffer);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Each read is a one-location IRP. The completion routine is set and then that location is made
// current, so parameters and routine sit in the same slot when KvHidReadReport is called directly.
// The Read is stored in reads_ before the call so it outlives a failed assertion. Each call must
// pend, which fails if a report was already queued.
void DeliveryRecorder::PostReads(ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    auto read = std::make_unique<Read>(Read{this, IoAllocateIrp(1, FALSE), {}, false});
    ASSERT_NE(read->irp, nullptr);
    PIRP irp = read->irp;
    IoSetCompletionRoutine(irp, ReadDone, read.get(), TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_HID_READ_REPORT;
    stack->Parameters.DeviceIoControl.OutputBufferLength = KV_REPORT_LENGTH;
    irp->UserBuffer = read->buffer.data();
    Read* posted = read.get();
    reads_.push_back(std::move(read));
    ASSERT_EQ(KvHidReadReport(&extension_, irp), STATUS_PENDING) << "a report was waiting";
    ASSERT_FALSE(posted->done);
  }
}

// Record i carries X = i, Y = 0 and status byte 0, so a test can tell the order in which records
// come out.
void DeliveryRecorder::Stage(ULONG count, UCHAR reportId) {
  for (ULONG i = 0; i < count; ++i) {
    PKV_REPORT_RECORD record = KvAllocateReport(reportId, 0, static_cast<LONG>(i), 0);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(KvReportQueuePut(&extension_.ReportQueue, record), STATUS_SUCCESS);
  }
}

// A report whose first byte is the mouse report id goes to mouseReports; any other id goes to
// reports.
void DeliveryRecorder::Sort(const Report& report) {
  (report[0] == KV_REPORT_ID_MOUSE ? delivered_.mouseReports : delivered_.reports).push_back(report);
}

// TakeQueuedReport yields the oldest queued record until none is left. Each record is copied,
// freed and sorted after the reports already served by reads, so the lists keep put order.
// delivered_ is then moved out and reset for the next Take.
Delivered DeliveryRecorder::Take() {
  PKV_REPORT_QUEUE queue = &extension_.ReportQueue;
  for (;;) {
    PKV_REPORT_RECORD record = TakeQueuedReport(queue);
    if (!record) break;
    Report report;
    std::copy(std::begin(record->Report), std::end(record->Report), report.begin());
    KvFreeReport(record);
    Sort(report);
  }
  Delivered taken = std::move(delivered_);
  delivered_ = Delivered{};
  return taken;
}

}  // namespace kvtest
