// A driver loaded in this process: its interface changes reach a window of this process through a
// publisher of this process fed by the I/O manager, as the package's in-process tests wire it.
#include <cstring>

#include "interface_probe.h"
#include "iomanager.h"
#include "km_feed.h"
#include "km_fixture.h"

namespace kvwin32 {
namespace {

constexpr GUID kClass = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};

NTSTATUS EmptyDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

// Resets notification state around KmTest's own setup and teardown so a registration from one test
// cannot reach the next.
class DevNotifyInProcessTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    testing::ResetNotificationsForTest();
  }
  void TearDown() override {
    testing::ResetNotificationsForTest();
    KmTest::TearDown();
  }
};

TEST_F(DevNotifyInProcessTest, InterfaceEnabledByADriverHereReachesAWindowHere) {
  kvplat::bus::Publisher pub;
  ASSERT_TRUE(pub.Start());
  // The feed carries the I/O manager's interface changes to the publisher, and the probe's window
  // registers for the class copied into guidBytes.
  kvplat::bus::InterfaceFeed feed(pub);
  std::array<std::uint8_t, 16> guidBytes;
  std::memcpy(guidBytes.data(), &kClass, sizeof(kClass));
  testing::InterfaceProbe probe(guidBytes);
  ASSERT_TRUE(probe.Registered());

  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(kvplat::km::LoadDriver(EmptyDriverEntry, u"kvNotifyBus", &driver), STATUS_SUCCESS);
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo), STATUS_SUCCESS);
  // Marking the device as a PDO with an instance path gives its interface the device path its
  // user-mode name is built from.
  kvplat::km::MarkAsPdo(pdo, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
  UNICODE_STRING link{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo, &kClass, nullptr, &link), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  const std::string user = "\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1e3c70-2b4d-4f18-9c31-5e07a2448101}";
  // Enabling then disabling the interface yields one arrival and then one removal, in that order.
  EXPECT_EQ(probe.Next(), "arrival " + user);
  EXPECT_EQ(probe.Next(), "removal " + user);

  RtlFreeUnicodeString(&link);
  IoDeleteDevice(pdo);
  kvplat::km::UnloadDriver(driver);
}

}  // namespace
}  // namespace kvwin32
