// The delivery tests' device and the command-engine stand-in.
#include "delivery_fixture.h"

#include <cstring>

namespace kvtest {

FakeCommandEngine& CommandEngine() {
  static FakeCommandEngine engine;
  return engine;
}

namespace {

constexpr char16_t kDeviceName[] = u"\\Device\\KvDeliveryTest";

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
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = KvDispatchInternalIoctl;
  return STATUS_SUCCESS;
}

}  // namespace

void DeliveryTest::SetUp() {
  KmTest::SetUp();
  CommandEngine().Reset();
  KvResetOsVersionFlags();
  KvResetReportDescriptors();
  ASSERT_EQ(kvplat::km::LoadDriver(DeliveryDriverEntry, u"kvcomtch", &driver_), STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  ASSERT_EQ(IoCreateDevice(driver_, sizeof(KV_DEVICE_EXTENSION), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo_),
            STATUS_SUCCESS);
  auto* extension = ext();
  KvInitDefaults(extension);
  extension->ExtensionTag = KV_DEVICE_EXTENSION_TAG;
  extension->FunctionDevice = fdo_;
  extension->HidMode = 1;
  extension->ModelCode = KV_MODEL_CODE_VEGA;
  IoInitializeRemoveLock(&extension->RemoveLock, KV_POOL_TAG, 0, 0);
  KvReportQueueInit(&extension->ReportQueue, &extension->RemoveLock);
  fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  ASSERT_EQ(kvplat::km::OpenDevice(kDeviceName, &file_), STATUS_SUCCESS);
}

void DeliveryTest::TearDown() {
  if (fdo_) {
    KvReportQueueCancelReads(&ext()->ReportQueue);
    KvReportQueueFlush(&ext()->ReportQueue);
    EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).empty()) << "a remove-lock reference was left";
  }
  if (file_) kvplat::km::CloseDevice(file_);
  if (fdo_) IoDeleteDevice(fdo_);
  if (driver_) kvplat::km::UnloadDriver(driver_);
  KvResetReportDescriptors();
  KvResetOsVersionFlags();
  KmTest::TearDown();
}

Reply DeliveryTest::Call(ULONG code, PVOID input, ULONG inputLength, ULONG outputLength, std::vector<UCHAR> output) {
  output.resize(outputLength);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, fdo_, input, inputLength, output.empty() ? nullptr : output.data(),
                                           outputLength, TRUE, &event, &iosb);
  Reply reply;
  if (!irp) return reply;
  const NTSTATUS status = IoCallDriver(fdo_, irp);
  if (status == STATUS_PENDING) {
    ADD_FAILURE() << "the request stayed pending";
    return reply;
  }
  reply.status = iosb.Status;
  reply.information = iosb.Information;
  output.resize(std::min<std::size_t>(output.size(), iosb.Information));
  reply.output = std::move(output);
  return reply;
}

kvplat::km::IoRequestPtr DeliveryTest::Read(ULONG length) {
  return kvplat::km::SendDeviceIoControl(file_, IOCTL_HID_READ_REPORT, {}, length, true);
}

NTSTATUS DeliveryTest::Put(UCHAR id, UCHAR byte1, LONG x, LONG y) {
  PKV_REPORT_RECORD record = KvAllocateReport(id, byte1, x, y);
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  return KvReportQueuePut(&ext()->ReportQueue, record);
}

}  // namespace kvtest

// ---- The command engine beneath the feature requests ----------------------------------------------------
UCHAR KvChecksum(const UCHAR Bytes[5]) {
  UCHAR sum = 0;
  for (int i = 0; i < 5; ++i) sum = static_cast<UCHAR>(sum + Bytes[i]);
  return static_cast<UCHAR>(~sum);
}

BOOLEAN KvSendCommand(PKV_DEVICE_EXTENSION, const UCHAR* Frame, PUCHAR Response, ULONG FrameLength) {
  auto& engine = kvtest::CommandEngine();
  engine.sent.emplace_back(Frame, Frame + FrameLength);
  engine.sentWithResponse.push_back(Response != nullptr);
  return engine.sendResult;
}

BOOLEAN KvWaitResponse(PKV_DEVICE_EXTENSION, PUCHAR Buffer) {
  auto& engine = kvtest::CommandEngine();
  ++engine.waits;
  if (engine.responses.empty()) return FALSE;
  const auto response = engine.responses.front();
  engine.responses.pop_front();
  if (response[0] == 0xAA) return FALSE;
  std::memcpy(Buffer, response.data(), response.size());
  return TRUE;
}
