// The class stand-ins over small fake drivers: a HID minidriver with canned answers and a mouse port that
// keeps the connection it was given.
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "hidclass.h"
#include "iomanager.h"
#include "km_fixture.h"
#include "mouclass.h"

namespace kvplat::classes {
namespace {

// ---- A fake HID minidriver ----------------------------------------------------------------------------------
struct CannedRead {
  NTSTATUS status;
  std::vector<UCHAR> report;
};

struct FakeMinidriver {
  NTSTATUS descriptorStatus = STATUS_SUCCESS;
  std::vector<UCHAR> reportDescriptor;
  // Each entry answers one read request synchronously with its status and report bytes, oldest
  // first.
  std::deque<CannedRead> reads;  // served at once while there are any
  PIRP pendingRead = nullptr;    // otherwise held here
  KSPIN_LOCK lock = 0;           // guards pendingRead
};
// One static instance shared by all tests; SetUp resets it so nothing carries over.
FakeMinidriver& Fake() {
  static FakeMinidriver fake;
  return fake;
}

VOID CancelHeldRead(PDEVICE_OBJECT, PIRP Irp) {
  // The I/O manager calls a cancel routine holding the cancel spin lock, so it is released before
  // the fake's own lock is taken.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  KIRQL irql;
  KeAcquireSpinLock(&Fake().lock, &irql);
  // Clears the held read only if it is this IRP, since CompleteHeldRead may already have taken it.
  if (Fake().pendingRead == Irp) Fake().pendingRead = nullptr;
  KeReleaseSpinLock(&Fake().lock, irql);
  Irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

NTSTATUS Complete(PIRP Irp, NTSTATUS status, const void* data = nullptr, ULONG length = 0) {
  // HID requests return their data in UserBuffer; Information is set to length even when nothing
  // is copied.
  if (data && length) std::memcpy(Irp->UserBuffer, data, length);
  Irp->IoStatus.Information = length;
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS MinidriverInternal(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  FakeMinidriver& fake = Fake();
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
      const auto length = static_cast<USHORT>(fake.reportDescriptor.size());
      // A 9-byte HID descriptor whose one entry gives the report descriptor's length
      // little-endian: the 25-byte descriptor from SetUp gives bytes 25 and 0.
      const UCHAR descriptor[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, static_cast<UCHAR>(length), static_cast<UCHAR>(length >> 8)};
      // A failing descriptorStatus completes with no bytes.
      return Complete(Irp, fake.descriptorStatus, descriptor, NT_SUCCESS(fake.descriptorStatus) ? 9 : 0);
    }
    case IOCTL_HID_GET_REPORT_DESCRIPTOR:
      return Complete(Irp, STATUS_SUCCESS, fake.reportDescriptor.data(), static_cast<ULONG>(fake.reportDescriptor.size()));
    case IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
      HID_DEVICE_ATTRIBUTES attributes{sizeof(HID_DEVICE_ATTRIBUTES), 0x1234, 0x5678, 1, {}};
      return Complete(Irp, STATUS_SUCCESS, &attributes, sizeof attributes);
    }
    case IOCTL_HID_READ_REPORT: {
      if (!fake.reads.empty()) {
        CannedRead read = fake.reads.front();
        fake.reads.pop_front();
        // Canned reads complete before the dispatch routine returns, so a read sent by StartReads
        // is answered within that call.
        return Complete(Irp, read.status, read.report.data(), static_cast<ULONG>(read.report.size()));
      }
      KIRQL irql;
      // fake.lock is held from setting the cancel routine until pendingRead is stored, so a
      // CancelHeldRead that starts meanwhile waits for the lock and then finds and clears this
      // IRP.
      KeAcquireSpinLock(&fake.lock, &irql);
      IoSetCancelRoutine(Irp, CancelHeldRead);
      // If the IRP was cancelled before the routine was set and the routine can be taken back, it
      // is completed here; if it cannot, the cancel routine already owns it.
      if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
        KeReleaseSpinLock(&fake.lock, irql);
        return Complete(Irp, STATUS_CANCELLED);
      }
      IoMarkIrpPending(Irp);
      fake.pendingRead = Irp;
      KeReleaseSpinLock(&fake.lock, irql);
      return STATUS_PENDING;
    }
    default:
      return Complete(Irp, STATUS_NOT_SUPPORTED);
  }
}

// Completes the held read (if its cancel routine could still be taken). True when one was completed.
bool CompleteHeldRead(NTSTATUS status, std::vector<UCHAR> report) {
  KIRQL irql;
  KeAcquireSpinLock(&Fake().lock, &irql);
  PIRP irp = std::exchange(Fake().pendingRead, nullptr);
  KeReleaseSpinLock(&Fake().lock, irql);
  // A null result from IoSetCancelRoutine means the cancel routine has the IRP and will complete
  // it, so only the routine may do so.
  if (!irp || !IoSetCancelRoutine(irp, nullptr)) return false;
  Complete(irp, status, report.data(), static_cast<ULONG>(report.size()));
  return true;
}

// ---- A fake mouse port --------------------------------------------------------------------------------------
CONNECT_DATA& PortConnection() {
  static CONNECT_DATA connect;
  return connect;
}

NTSTATUS PortInternal(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_MOUSE_CONNECT) {
    // The fake port keeps its own copy of the connect record, because the one the class sends
    // lives only for the request.
    PortConnection() = *static_cast<PCONNECT_DATA>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  }
  // Every internal request, known or not, succeeds with no data.
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS FakeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = MinidriverInternal;
  return STATUS_SUCCESS;
}

NTSTATUS FakePortEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PortInternal;
  return STATUS_SUCCESS;
}

class ClassStandInTest : public km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    // Fake() and PortConnection() are statics that outlive each test, so they are reset here.
    Fake() = FakeMinidriver{};
    PortConnection() = CONNECT_DATA{};
    // Mouse collection with report id 1: 3 button bits, 5 padding, X and Y of 16 bits.
    Fake().reportDescriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
                               0x95, 0x05, 0x81, 0x03, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xC0};
  }
  void TearDown() override {
    // Each device is deleted before the driver that owns it is unloaded.
    for (auto& [driver, device] : devices_) {
      IoDeleteDevice(device);
      km::UnloadDriver(driver);
    }
    KmTest::TearDown();
  }
  PDEVICE_OBJECT MakeDevice(PDRIVER_INITIALIZE entry) {
    PDRIVER_OBJECT driver = nullptr;
    EXPECT_EQ(km::LoadDriver(entry, u"fake", &driver), STATUS_SUCCESS);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    devices_.emplace_back(driver, device);
    return device;
  }

 private:
  std::vector<std::pair<PDRIVER_OBJECT, PDEVICE_OBJECT>> devices_;
};

TEST_F(ClassStandInTest, HidStartReadsDescriptorsAndSizesItsReads) {
  auto hid = HidClass::Create(MakeDevice(FakeEntry));
  ASSERT_TRUE(hid);
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  EXPECT_EQ(hid->ReportDescriptor(), Fake().reportDescriptor);
  // One id byte plus 3 button bits and 5 padding bits (1 byte) plus X and Y of 16 bits (4 bytes)
  // gives 6.
  EXPECT_EQ(hid->Summary().InputLength(1), 6u);
  EXPECT_EQ(hid->Attributes().ProductID, 0x5678);
  // Queued after Start, so the read sent by StartReads is answered at once and recorded before
  // StartReads returns.
  Fake().reads.push_back({STATUS_SUCCESS, {1, 2, 3, 4, 5, 6}});
  ASSERT_EQ(hid->StartReads(), STATUS_SUCCESS);
  ASSERT_EQ(hid->Reports().size(), 1u);
  EXPECT_EQ(hid->Reports()[0].report, (std::vector<UCHAR>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ClassStandInTest, HidStartRefusesWhatItCannotRead) {
  PDEVICE_OBJECT device = MakeDevice(FakeEntry);
  // Without its End Collection the descriptor is unbalanced and Start refuses it; the same object
  // then gets a failing descriptor request and returns exactly that status.
  Fake().reportDescriptor.pop_back();  // the End Collection
  auto hid = HidClass::Create(device);
  EXPECT_NE(hid->Start(), STATUS_SUCCESS);
  Fake().descriptorStatus = STATUS_NOT_SUPPORTED;
  EXPECT_EQ(hid->Start(), STATUS_NOT_SUPPORTED);
}

TEST_F(ClassStandInTest, HidReadsAreSentAgainUntilOneFails) {
  auto hid = HidClass::Create(MakeDevice(FakeEntry));
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  // No canned reads, so the one read is held by the fake as pendingRead.
  ASSERT_EQ(hid->StartReads(), STATUS_SUCCESS);
  EXPECT_EQ(hid->OutstandingReads(), 1);
  KIRQL irql;
  // The read is completed at DISPATCH_LEVEL to check the IRQL recorded for it.
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  ASSERT_TRUE(CompleteHeldRead(STATUS_SUCCESS, {1, 9, 0, 0, 0, 0}));
  KeLowerIrql(irql);
  EXPECT_EQ(hid->OutstandingReads(), 1) << "a completed read was not sent again";
  ASSERT_TRUE(CompleteHeldRead(STATUS_DEVICE_NOT_CONNECTED, {}));
  EXPECT_EQ(hid->OutstandingReads(), 0) << "a failed read was sent again";
  auto reports = hid->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].irql, DISPATCH_LEVEL);
  EXPECT_EQ(reports[1].status, STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(ClassStandInTest, HidCancelEndsEveryRead) {
  auto hid = HidClass::Create(MakeDevice(FakeEntry));
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  ASSERT_EQ(hid->StartReads(), STATUS_SUCCESS);
  // The held read goes through CancelHeldRead, which completes it with STATUS_CANCELLED and clears
  // pendingRead.
  hid->CancelReads();
  EXPECT_EQ(hid->OutstandingReads(), 0);
  EXPECT_EQ(hid->Reports().back().status, STATUS_CANCELLED);
  EXPECT_EQ(Fake().pendingRead, nullptr);
}

TEST_F(ClassStandInTest, MouseRecordsWhatThePortHandsItWithTheIrql) {
  auto mouse = MouseClass::Create(MakeDevice(FakePortEntry));
  ASSERT_EQ(mouse->Connect(), STATUS_SUCCESS);
  ASSERT_EQ(PortConnection().ClassDeviceObject, mouse->Device());
  MOUSE_INPUT_DATA data[2] = {};
  data[0].LastX = 100;
  data[1].LastX = 200;
  ULONG consumed = 0;
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  // Calls the service callback the port was given with two records at DISPATCH_LEVEL, as a port
  // would.
  reinterpret_cast<MOUSE_SERVICE_CALLBACK*>(PortConnection().ClassService)(PortConnection().ClassDeviceObject, data,
                                                                           data + 2, &consumed);
  KeLowerIrql(irql);
  EXPECT_EQ(consumed, 2u);
  auto records = mouse->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].data.LastX, 200);
  EXPECT_EQ(records[0].irql, DISPATCH_LEVEL);
  mouse->ClearRecords();
  EXPECT_TRUE(mouse->Records().empty());
}

}  // namespace
}  // namespace kvplat::classes
