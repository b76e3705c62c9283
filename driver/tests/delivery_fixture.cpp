// The delivery tests' device and the command-engine stand-in.
#include "delivery_fixture.h"


namespace kvtest {

namespace {

// The name the device is created under and the fixture then opens by name.
constexpr char16_t kDeviceName[] = u"\\Device\\KvDeliveryTest";

// Create, cleanup and close all succeed with no data, so the fixture's handle opens and closes
// without going through the driver's own dispatch.
NTSTATUS CompleteOpenClose(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS DeliveryDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = CompleteOpenClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = CompleteOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = CompleteOpenClose;
  // Internal device control is the only entry routed into the driver itself.
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = KvDispatchInternalIoctl;
  return STATUS_SUCCESS;
}

}  // namespace

void DeliveryTest::SetUp() {
  KmTest::SetUp();
  // Global settings are reset before the device exists, so tablet, OS-flag and descriptor-patch
  // values left by another test do not carry over.
  KvResetOsVersionFlags();
  KvResetReportDescriptors();
  KvTabletPC = 0;
  ASSERT_EQ(kvplat::km::LoadDriver(DeliveryDriverEntry, u"kvcomtch", &driver_), STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  ASSERT_EQ(IoCreateDevice(driver_, sizeof(KV_DEVICE_EXTENSION), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo_),
            STATUS_SUCCESS);
  auto* extension = ext();
  // The extension is set up by hand: defaults, tag, device link and HID mode first, then the
  // remove lock, protocol, flush timer and report queue. DO_DEVICE_INITIALIZING is cleared only
  // after all of these.
  KvInitDefaults(extension);
  extension->ExtensionTag = KV_DEVICE_EXTENSION_TAG;
  extension->FunctionDevice = fdo_;
  extension->HidMode = 1;
  extension->ModelCode = KV_MODEL_CODE_VEGA;
  IoInitializeRemoveLock(&extension->RemoveLock, KV_POOL_TAG, 0, 0);
  KvInitProtocol(extension);
  KeInitializeTimer(&extension->FlushTimer);
  // The queue is bound to the remove lock. TearDown checks that no reference on that lock is left
  // once reads are cancelled and the queue is flushed.
  KvReportQueueInit(&extension->ReportQueue, &extension->RemoveLock);
  fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  ASSERT_EQ(kvplat::km::OpenDevice(kDeviceName, &file_), STATUS_SUCCESS);
}

void DeliveryTest::TearDown() {
  // The simulated port goes first, then the driver's pending responses are flushed, and only then
  // are reads cancelled and the queue emptied.
  port_.reset();
  // Each step is guarded on fdo_ because a failed ASSERT in SetUp can leave the device uncreated.
  if (fdo_) KvFlushResponses(ext());
  if (fdo_) {
    KvReportQueueCancelReads(&ext()->ReportQueue);
    KvReportQueueFlush(&ext()->ReportQueue);
    EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).empty()) << "a remove-lock reference was left";
  }
  // The handle is closed before the device is deleted, and the driver is unloaded last.
  if (file_) kvplat::km::CloseDevice(file_);
  if (fdo_) IoDeleteDevice(fdo_);
  if (driver_) kvplat::km::UnloadDriver(driver_);
  KvResetReportDescriptors();
  KvTabletPC = 0;
  KvResetOsVersionFlags();
  KmTest::TearDown();
}

Reply DeliveryTest::Call(ULONG code, PVOID input, ULONG inputLength, ULONG outputLength, std::vector<UCHAR> output) {
  // Resizing keeps the given first bytes, so a feature report's id reaches the driver inside the
  // output buffer.
  output.resize(outputLength);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, fdo_, input, inputLength, output.empty() ? nullptr : output.data(),
                                           outputLength, TRUE, &event, &iosb);
  Reply reply;
  // If no IRP could be built, the Reply keeps its default status, STATUS_PENDING.
  if (!irp) return reply;
  const NTSTATUS status = IoCallDriver(fdo_, irp);
  // Every request sent this way must complete before IoCallDriver returns; one left pending is a
  // test failure.
  if (status == STATUS_PENDING) {
    ADD_FAILURE() << "the request stayed pending";
    return reply;
  }
  reply.status = iosb.Status;
  reply.information = iosb.Information;
  // The output is trimmed to the bytes the driver reported. For example, asking for 40 bytes of
  // attributes leaves 32.
  output.resize(std::min<std::size_t>(output.size(), iosb.Information));
  reply.output = std::move(output);
  return reply;
}

kvplat::km::IoRequestPtr DeliveryTest::Read(ULONG length) {
  return kvplat::km::SendDeviceIoControl(file_, IOCTL_HID_READ_REPORT, {}, length, true);
}

NTSTATUS DeliveryTest::Put(UCHAR id, UCHAR byte1, LONG x, LONG y) {
  PKV_REPORT_RECORD record = KvAllocateReport(id, byte1, x, y);
  // When allocation fails, nothing is queued; otherwise Put returns the queue's own status.
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  return KvReportQueuePut(&ext()->ReportQueue, record);
}

SimPort& DeliveryTest::ConnectController(kvsim::Family family) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.beginSettleMs = 0;
  // The model code is set to match the simulated family, and the device is marked started before
  // the port is attached.
  ext()->ModelCode = kvsim::FamilyModelCode(family);
  ext()->Started = 1;
  port_ = std::make_unique<SimPort>(*ext(), config);
  // The read loop is switched on so the controller's responses are read back into the driver.
  port_->readLoop = true;
  return *port_;
}

}  // namespace kvtest
