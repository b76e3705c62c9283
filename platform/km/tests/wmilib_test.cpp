// The WMI library with a small provider: a device with one read-only block of five ULONGs, attached on top
// of a device that completes whatever system-control request reaches it.
#include <cstring>
#include <string>
#include <vector>

#include "iomanager.h"
#include "km_fixture.h"
#include "wmitest.h"

namespace kvplat::km {
namespace {

// {3B0A61D2-5C47-4E89-A1F3-7D2C9E84B650}
constexpr GUID kBlockGuid = {0x3B0A61D2, 0x5C47, 0x4E89, {0xA1, 0xF3, 0x7D, 0x2C, 0x9E, 0x84, 0xB6, 0x50}};
// {3B0A61D2-5C47-4E89-A1F3-7D2C9E84B651}
constexpr GUID kOtherGuid = {0x3B0A61D2, 0x5C47, 0x4E89, {0xA1, 0xF3, 0x7D, 0x2C, 0x9E, 0x84, 0xB6, 0x51}};

// Five 4-byte ULONGs, 20 bytes; the cases below use 19, 24 and 32 around it.
constexpr ULONG kBlockSize = 5 * sizeof(ULONG);

// Both devices use this extension; Provider tells the upper device from the lower, and each
// touches only its own counters.
struct TestExtension {
  BOOLEAN Provider;             // the upper device, a WMI provider
  PDEVICE_OBJECT LowerDevice;
  WMILIB_CONTEXT WmiLibInfo;
  ULONG ReportedSize;           // when non-zero, the size the query callback reports instead of the block's
  ULONG RequestsSeen;           // the lower device: system-control requests that reached it
  ULONG RegInfoQueries;
};

// One entry for kBlockGuid with one instance; GuidIndex 0 in the callbacks refers to it.
WMIGUIDREGINFO g_guidList[] = {{&kBlockGuid, 1, 0}};
UNICODE_STRING g_registryPath = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kvWmi");

TestExtension* ExtensionOf(PDEVICE_OBJECT device) { return static_cast<TestExtension*>(device->DeviceExtension); }

// Counts its calls so a test can show registration information comes from here; the lower device
// is named as the instance PDO.
NTSTATUS TestQueryRegInfo(PDEVICE_OBJECT DeviceObject, PULONG RegFlags, PUNICODE_STRING, PUNICODE_STRING* RegistryPath,
                          PUNICODE_STRING, PDEVICE_OBJECT* Pdo) {
  TestExtension* ext = ExtensionOf(DeviceObject);
  ++ext->RegInfoQueries;
  *RegFlags = WMIREG_FLAG_INSTANCE_PDO;
  *RegistryPath = &g_registryPath;
  *Pdo = ext->LowerDevice;
  return STATUS_SUCCESS;
}

NTSTATUS TestQueryBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG, ULONG,
                        PULONG InstanceLengthArray, ULONG BufferAvail, PUCHAR Buffer) {
  if (GuidIndex != 0) return WmiCompleteRequest(DeviceObject, Irp, STATUS_WMI_GUID_NOT_FOUND, 0, IO_NO_INCREMENT);
  // A short buffer completes with the size it needs as the length, so a caller with 19 bytes
  // learns it needs 20.
  if (BufferAvail < kBlockSize)
    return WmiCompleteRequest(DeviceObject, Irp, STATUS_BUFFER_TOO_SMALL, kBlockSize, IO_NO_INCREMENT);
  const ULONG words[5] = {1, 2, 3, 4, 5};
  std::memcpy(Buffer, words, kBlockSize);
  *InstanceLengthArray = kBlockSize;
  // A non-zero ReportedSize makes the callback claim more than it wrote: with a 24-byte buffer and
  // 32 claimed, the test expects BUFFER_TOO_SMALL with information 32.
  const ULONG reported = ExtensionOf(DeviceObject)->ReportedSize;
  return WmiCompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, reported ? reported : kBlockSize, IO_NO_INCREMENT);
}

// Writes to the block are refused as read-only, writes to any other index as an unknown GUID.
NTSTATUS TestSetBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG, ULONG, PUCHAR) {
  return WmiCompleteRequest(DeviceObject, Irp, GuidIndex == 0 ? STATUS_WMI_READ_ONLY : STATUS_WMI_GUID_NOT_FOUND, 0,
                            IO_NO_INCREMENT);
}

NTSTATUS TestDispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  TestExtension* ext = ExtensionOf(DeviceObject);
  // The lower device completes with whatever status the IRP already carries; the status is read
  // first because the IRP must not be touched after IoCompleteRequest.
  if (!ext->Provider) {
    ++ext->RequestsSeen;
    const NTSTATUS status = Irp->IoStatus.Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
  }
  SYSCTL_IRP_DISPOSITION disposition;
  NTSTATUS status = WmiSystemControl(&ext->WmiLibInfo, DeviceObject, Irp, &disposition);
  // IrpProcessed means the request is already completed; IrpNotCompleted leaves completion to this
  // routine; the other two forward it.
  switch (disposition) {
    case IrpProcessed:
      break;
    case IrpNotCompleted:
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      break;
    case IrpNotWmi:
    case IrpForward:
      // Skipping hands the lower device this same stack location, so no completion routine runs on
      // the way back.
      IoSkipCurrentIrpStackLocation(Irp);
      status = IoCallDriver(ext->LowerDevice, Irp);
      break;
  }
  return status;
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = TestDispatchSystemControl;
  return STATUS_SUCCESS;
}

class WmiLibTest : public KmTest {
 protected:
  // lower_ plays the PDO and provider_ is attached above it; the attach result becomes
  // LowerDevice, which both forwarding and the registration callback use.
  void SetUp() override {
    KmTest::SetUp();
    ASSERT_EQ(LoadDriver(TestDriverEntry, u"kvWmi", &driver_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, sizeof(TestExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower_),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, sizeof(TestExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &provider_),
              STATUS_SUCCESS);
    TestExtension* ext = ExtensionOf(provider_);
    ext->Provider = TRUE;
    ext->LowerDevice = IoAttachDeviceToDeviceStack(provider_, lower_);
    ext->WmiLibInfo.GuidCount = 1;
    ext->WmiLibInfo.GuidList = g_guidList;
    ext->WmiLibInfo.QueryWmiRegInfo = TestQueryRegInfo;
    ext->WmiLibInfo.QueryWmiDataBlock = TestQueryBlock;
    ext->WmiLibInfo.SetWmiDataBlock = TestSetBlock;
    // Cleared only once both devices are set up, marking them ready for requests.
    lower_->Flags &= ~DO_DEVICE_INITIALIZING;
    provider_->Flags &= ~DO_DEVICE_INITIALIZING;
  }

  // Devices go first so that the IRP count is checked after nothing can still hold one.
  void TearDown() override {
    DeleteDevices();
    EXPECT_EQ(LiveIrps(), 0u);
    KmTest::TearDown();
  }

  // The null check lets a test delete the devices itself without TearDown repeating it;
  // IoDetachDevice takes lower_ and detaches the provider attached to it.
  void DeleteDevices() {
    if (!driver_) return;
    IoDetachDevice(lower_);
    IoDeleteDevice(provider_);
    IoDeleteDevice(lower_);
    UnloadDriver(driver_);
    driver_ = nullptr;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr;
  PDEVICE_OBJECT provider_ = nullptr;
};

// The bytes the query callback writes, for comparing against replies.
std::vector<UCHAR> BlockBytes() {
  const ULONG words[5] = {1, 2, 3, 4, 5};
  std::vector<UCHAR> bytes(kBlockSize);
  std::memcpy(bytes.data(), words, kBlockSize);
  return bytes;
}

TEST_F(WmiLibTest, RequestsForTheProviderReachItsCallbacks) {
  struct Case {
    const char* name;
    UCHAR minor;
    const GUID* guid;
    ULONG bufferSize;
    ULONG reportedSize;  // what the query callback claims to have used (0: the block's size)
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<UCHAR> data;
  };
  // Change-item and method requests have no callback in WmiLibInfo and are refused, while
  // enable-events succeeds without a function-control callback.
  const Case cases[] = {
      {"query, one byte short", IRP_MN_QUERY_ALL_DATA, &kBlockGuid, kBlockSize - 1, 0, STATUS_BUFFER_TOO_SMALL,
       kBlockSize, {}},
      {"query, exact buffer", IRP_MN_QUERY_ALL_DATA, &kBlockGuid, kBlockSize, 0, STATUS_SUCCESS, kBlockSize,
       BlockBytes()},
      {"query one instance, larger buffer", IRP_MN_QUERY_SINGLE_INSTANCE, &kBlockGuid, 64, 0, STATUS_SUCCESS,
       kBlockSize, BlockBytes()},
      {"callback claims more than the buffer holds", IRP_MN_QUERY_ALL_DATA, &kBlockGuid, 24, 32,
       STATUS_BUFFER_TOO_SMALL, 32, {}},
      {"set block", IRP_MN_CHANGE_SINGLE_INSTANCE, &kBlockGuid, kBlockSize, 0, STATUS_WMI_READ_ONLY, 0, {}},
      {"set item without a callback", IRP_MN_CHANGE_SINGLE_ITEM, &kBlockGuid, 8, 0, STATUS_INVALID_DEVICE_REQUEST,
       0, {}},
      {"method without a callback", IRP_MN_EXECUTE_METHOD, &kBlockGuid, 8, 0, STATUS_INVALID_DEVICE_REQUEST, 0, {}},
      {"another block", IRP_MN_QUERY_ALL_DATA, &kOtherGuid, kBlockSize, 0, STATUS_WMI_GUID_NOT_FOUND, 0, {}},
      {"enable events without function control", IRP_MN_ENABLE_EVENTS, &kBlockGuid, 0, 0, STATUS_SUCCESS, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every case, so a 0 after the 32 case restores the block's own size.
    ExtensionOf(provider_)->ReportedSize = c.reportedSize;
    const WmiReply reply = SendWmiRequest(provider_, c.minor, *c.guid, c.bufferSize);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.information, c.information);
    EXPECT_EQ(reply.data, c.data);
  }
  // Covers the unknown GUID too: it is answered by the provider, not forwarded.
  EXPECT_EQ(ExtensionOf(lower_)->RequestsSeen, 0u) << "nothing for the provider goes down the stack";
  EXPECT_EQ(SendWmiQueryAllData(provider_, kBlockGuid, kBlockSize).data, BlockBytes());
}

TEST_F(WmiLibTest, RegistrationInformationComesFromTheCallback) {
  // Answered through TestQueryRegInfo exactly once, without reaching the lower device.
  const WmiReply reply = SendWmiRequest(provider_, IRP_MN_REGINFO, kBlockGuid, 0);
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(ExtensionOf(provider_)->RegInfoQueries, 1u);
  EXPECT_EQ(ExtensionOf(lower_)->RequestsSeen, 0u);
}

TEST_F(WmiLibTest, RequestsForOthersGoDownTheStack) {
  struct Case {
    const char* name;
    UCHAR minor;
    bool forLower;
  };
  // The first request is addressed to lower_ as its provider, so the library forwards it; the test
  // treats minor 0x0A as not a WMI request; each one bumps the lower device's counter by one.
  const Case cases[] = {
      {"another provider", IRP_MN_QUERY_ALL_DATA, true},
      {"not a WMI request", 0x0A, false},
  };
  ULONG seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WmiReply reply = SendWmiRequest(provider_, c.minor, kBlockGuid, kBlockSize, {}, c.forLower ? lower_ : nullptr);
    EXPECT_EQ(reply.status, STATUS_NOT_SUPPORTED) << "the lower device leaves the status as it found it";
    EXPECT_EQ(ExtensionOf(lower_)->RequestsSeen, ++seen);
  }
}

TEST_F(WmiLibTest, RegistrationsAreRecordedUntilReset) {
  // Registering a device twice is refused, and so is deregistering one never registered; the list
  // keeps the order in which devices registered.
  EXPECT_EQ(IoWMIRegistrationControl(provider_, WMIREG_ACTION_REGISTER), STATUS_SUCCESS);
  EXPECT_EQ(IoWMIRegistrationControl(provider_, WMIREG_ACTION_REGISTER), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoWMIRegistrationControl(lower_, WMIREG_ACTION_DEREGISTER), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoWMIRegistrationControl(lower_, WMIREG_ACTION_REGISTER), STATUS_SUCCESS);
  EXPECT_EQ(WmiRegisteredDevices(), (std::vector<PDEVICE_OBJECT>{provider_, lower_}));
  EXPECT_EQ(IoWMIRegistrationControl(provider_, WMIREG_ACTION_DEREGISTER), STATUS_SUCCESS);
  EXPECT_EQ(WmiRegisteredDevices(), std::vector<PDEVICE_OBJECT>{lower_});

  // Devices are deleted before the reset; after it no registration remains.
  DeleteDevices();
  ResetForTest();
  EXPECT_TRUE(WmiRegisteredDevices().empty());
}

}  // namespace
}  // namespace kvplat::km
