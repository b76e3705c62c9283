// The hardware key of a PDO: where it lives, a device that is no PDO, and the keys the layer does not keep.
#include <string>

#include "devregkey.h"
#include "iomanager.h"
#include "store_km_fixture.h"

namespace kvplat::km {
namespace {

// Where the PDO's hardware key is expected: the Enum key of the instance ID given to MarkAsPdo,
// then Device Parameters.
const char16_t kHardwareKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\SERENUM\\KVT0001\\5&1A2B&0&0000\\Device Parameters";

// Both devices belong to a bus driver with an empty entry routine; only pdo_ is marked as a PDO,
// and TearDown deletes them before unloading the driver.
class DeviceKeyTest : public StoreKmTest {
 protected:
  void SetUp() override {
    StoreKmTest::SetUp();
    ASSERT_EQ(LoadDriver([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"kvTestBus", &bus_),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &other_), STATUS_SUCCESS);
    MarkAsPdo(pdo_, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
  }
  void TearDown() override {
    IoDeleteDevice(other_);
    IoDeleteDevice(pdo_);
    UnloadDriver(bus_);
    StoreKmTest::TearDown();
  }

  PDRIVER_OBJECT bus_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT other_ = nullptr;
};

TEST_F(DeviceKeyTest, HardwareKeyIsDeviceParametersUnderTheInstanceKey) {
  // The key does not exist until IoOpenDeviceRegistryKey is first called; that call creates it.
  EXPECT_FALSE(NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kHardwareKey))));
  HANDLE key = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key));
  ZwClose(key);
  EXPECT_EQ(STATUS_SUCCESS, RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kHardwareKey)));

  // A value written by absolute path is read back through the opened handle, showing both reach
  // the same key.
  ULONG stored = 7;
  ASSERT_EQ(STATUS_SUCCESS,
            RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kHardwareKey, u"TabletPC", REG_DWORD, &stored, sizeof(stored)));
  ASSERT_EQ(STATUS_SUCCESS, IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key));
  ULONG value = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // DIRECT stores the DWORD into EntryContext and REQUIRED fails the query when the value is
  // missing; the zeroed table[1] ends the table.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(u"TabletPC");
  table[0].EntryContext = &value;
  EXPECT_EQ(STATUS_SUCCESS,
            RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr, nullptr));
  EXPECT_EQ(7u, value);

  // The access asked for is the access granted.
  UNICODE_STRING name = Str(u"TabletPC");
  EXPECT_EQ(STATUS_ACCESS_DENIED, ZwSetValueKey(key, &name, 0, REG_DWORD, &stored, sizeof(stored)));
  ZwClose(key);
}

TEST_F(DeviceKeyTest, DeviceThatIsNoPdoHasNoHardwareKey) {
  HANDLE key = nullptr;
  // A device never marked as a PDO is refused, and the handle output is set to NULL.
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoOpenDeviceRegistryKey(other_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key));
  EXPECT_EQ(nullptr, key);
}

TEST_F(DeviceKeyTest, DriverKeyIsReportedAsUnsupported) {
  ScopedFailureRecorder failures;
  HANDLE key = nullptr;
  // The driver key is not implemented; the call is reported as a failure naming the routine and
  // leaves the handle NULL.
  EXPECT_EQ(STATUS_NOT_IMPLEMENTED, IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key));
  EXPECT_TRUE(failures.Saw("IoOpenDeviceRegistryKey"));
  EXPECT_EQ(nullptr, key);
}

}  // namespace
}  // namespace kvplat::km
