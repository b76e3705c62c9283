// The device kinds table and discovery: numbered control devices in table order with gaps, and the
// discovery by device interface.
#include <cstring>

#include "device_test_support.h"
#include "kvshared.h"

namespace kvpaneltest {
namespace {

constexpr DWORD kDeviceId = 0x223C40;

kvusbstub::DeviceConfig UsbDevice(const char* apiName, int number, DWORD deviceId) {
  kvusbstub::DeviceConfig config;
  config.apiName = apiName;
  config.number = number;
  config.values[kDeviceId] = kvusbstub::Value32(deviceId);
  return config;
}

// Copies the panel's KV_GUID byte for byte into a Win32 GUID; both are 16 bytes, so memcpy keeps
// the memory order.
GUID AsGuid(const KV_GUID& guid) {
  GUID out;
  std::memcpy(&out, &guid, sizeof(out));
  return out;
}

// Pins the eleven-row kinds table: each row's names and interface class in order, several USB rows
// sharing class A and several RS232 rows sharing class C, and every row discovered by number.
TEST(DeviceKindsTest, ElevenRowsInTableOrderWithTheirSharedClasses) {
  struct Row {
    const char* displayName;
    const char* serviceName;
    const char* apiName;
    const KV_GUID* interfaceClass;
  };
  const Row rows[] = {
      {"Korvanta Vega USB", "kvusbvega", "KVUVega_API", &KV_INTERFACE_CLASS_A},
      {"Korvanta Rana USB", "kvusbrana", "KVURana_API", &KV_INTERFACE_CLASS_B},
      {"Korvanta Vega RS232", "zrtvega", "KVSVega_API", &KV_INTERFACE_CLASS_C},
      {"Korvanta Nash RS232", "zrtnash", "KVSNash_API", &KV_INTERFACE_CLASS_D},
      {"Korvanta Vega USB Resistive Digitizer", "kvtvegapen", "KVTVegaPEN_API", &KV_INTERFACE_CLASS_E},
      {"Korvanta Kuma RS232", "zrtkuma", "KVSKuma_API", &KV_INTERFACE_CLASS_F},
      {"Korvanta Lyra USB", "kvusblyra", "KVULyra_API", &KV_INTERFACE_CLASS_A},
      {"Korvanta Lyra RS232", "zrtlyra", "KVSLyra_API", &KV_INTERFACE_CLASS_C},
      {"Korvanta Ross USB", "kvusbatik", "KVUAtik_API", &KV_INTERFACE_CLASS_A},
      {"Korvanta Ross USB", "kvusbenif", "KVURoss_API", &KV_INTERFACE_CLASS_A},
      {"Korvanta Ross RS232", "zrtenif", "KVSRoss_API", &KV_INTERFACE_CLASS_C},
  };
  KorvantaDriverManager kinds;
  ASSERT_EQ(kinds.drivers.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i + 1);
    const KorvantaDriver& kind = *kinds.drivers[i];
    EXPECT_STREQ(kind.displayName, rows[i].displayName);
    EXPECT_STREQ(kind.serviceName, rows[i].serviceName);
    EXPECT_STREQ(kind.apiName, rows[i].apiName);
    EXPECT_EQ(std::memcmp(&kind.interfaceGuid, rows[i].interfaceClass, sizeof(GUID)), 0);
    EXPECT_EQ(kind.kind, KorvantaDriver::NumberedDevices);
  }
  // The API name list goes on past the eleven rows with two names that have no row in the kinds
  // table.
  EXPECT_STREQ(KorvantaApiNames[11], "KVUVela_API");
  EXPECT_STREQ(KorvantaApiNames[12], "KVTPENVela_API");
}

TEST(DeviceKindsTest, TheGuidIsSetFromFourWordsInMemoryOrder) {
  KorvantaDriver kind("x", KorvantaDriver::InterfaceDevices);
  // The four words are laid into the GUID in memory order, so these four yield the same 16 bytes
  // as class A.
  kind.setInterfaceGuid(0x6A1E3C70, 0x4F182B4D, 0x075E319C, 0x018144A2);
  const GUID expected = AsGuid(KV_INTERFACE_CLASS_A);
  EXPECT_EQ(std::memcmp(&kind.interfaceGuid, &expected, sizeof(GUID)), 0);
}

// With no controller at all, discovery finds nothing; setParameterAll then reports 0, and after
// registerAll no device is named as the last one touched.
TEST_F(DeviceAccessTest, NoControllerGivesAnEmptyListAndNoThread) {
  KorvantaDeviceManager* manager = MakeManager();
  EXPECT_TRUE(manager->devices.empty());
  EXPECT_EQ(manager->setParameterAll("BeepMode", 1), 0);
  manager->registerAll(Window());
  EXPECT_EQ(manager->lastDevice.load(), nullptr);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DeviceAccessTest, DiscoveryFollowsTheTableThenTheNumberWithGaps) {
  // Rows 1 and 2 before the serial Vega devices, rows 5, 7 and 10 after them; numbers with gaps.
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_ROSS_USB, 0, 100)));
  // Devices are added out of order on purpose: listing follows table row first, then device number
  // within a row, not the order they were added.
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_LYRA_USB, 15, 90)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_VEGA_PEN, 4, 80)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_RANA_USB, 3, 20)));
  // Number 7 is added before number 1, yet id 10 (number 1) is listed before id 11 (number 7);
  // numbers 0, 3, 4 and 15 show that gaps do not stop the search.
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_VEGA_USB, 7, 11)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_VEGA_USB, 1, 10)));
  rig().AddSerialController(KV_API_VEGA_SERIAL, 2, 32);
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 30);

  KorvantaDeviceManager* manager = MakeManager();
  const DWORD expectedIds[] = {10, 11, 20, 30, 32, 80, 90, 100};
  const char* expectedKinds[] = {"KVUVega_API", "KVUVega_API", "KVURana_API", "KVSVega_API",
                                 "KVSVega_API", "KVTVegaPEN_API", "KVULyra_API", "KVURoss_API"};
  ASSERT_EQ(manager->devices.size(), std::size(expectedIds));
  for (std::size_t i = 0; i < std::size(expectedIds); ++i) {
    SCOPED_TRACE(i);
    KorvantaDevice* device = manager->devices[i];
    EXPECT_STREQ(device->driver->apiName, expectedKinds[i]);
    EXPECT_EQ(device->manager, manager);
    // No worker thread runs until registerAll, so a freshly discovered device holds no thread
    // handle.
    EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
    DWORD id = 0;
    // getParameter returns 1 on success, writing the device's id through the pointer.
    EXPECT_EQ(device->getParameter("Device_Id", &id), 1);
    EXPECT_EQ(id, expectedIds[i]);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DeviceAccessTest, SetParameterAllWritesEveryDeviceAndReturnsZero) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(KV_API_VEGA_USB, 0, 1)));
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 2u);
  // Both writes land, as the checks below show, yet setParameterAll returns 0.
  EXPECT_EQ(manager->setParameterAll("DoubleClickEnable", 1), 0);
  // 0x223D0C is DoubleClickEnable's code, 0x223C00 + 4 x 67.
  EXPECT_EQ(usb().GetValue("KVUVega_API0", 0x223D0C)->bytes, kvusbstub::Value32(1).bytes);
  // The serial driver keeps this parameter under a field name that differs from the panel's name.
  EXPECT_EQ(rig().SerialField("KVSVega_API0", "DoubleClick enable"), 1u);
}

TEST_F(DeviceAccessTest, InterfaceDiscoveryOpensEveryPresentInterfaceOfTheClass) {
  kvusbstub::DeviceConfig config = UsbDevice(KV_API_RANA_USB, 0, 42);
  std::array<std::uint8_t, 16> guid;
  std::memcpy(guid.data(), &KV_INTERFACE_CLASS_B, 16);
  config.interfaceClass = guid;
  config.friendlyName = "Rana touch screen";
  ASSERT_TRUE(usb().AddDevice(config));

  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 1u);  // the numbered discovery of row 2
  KorvantaDriver byInterface("Rana by interface", KorvantaDriver::InterfaceDevices);
  byInterface.interfaceGuid = AsGuid(KV_INTERFACE_CLASS_B);
  const std::size_t requests = usb().Requests("KVURana_API0");
  // enumerate returns 1 and appends one device per present interface of the class after the
  // devices already found, opening each with one InterfaceOpen request.
  EXPECT_EQ(byInterface.enumerate(manager), 1);
  ASSERT_EQ(manager->devices.size(), 2u);
  EXPECT_EQ(usb().Requests("KVURana_API0"), requests + 1);  // InterfaceOpen
  DWORD id = 0;
  EXPECT_EQ(manager->devices[1]->getParameter("Device_Id", &id), 1);
  EXPECT_EQ(id, 42u);
  // The device points back at this local row, so the manager must be deleted before byInterface
  // leaves scope.
  EXPECT_EQ(manager->devices[1]->driver, &byInterface);
  // Destroyed before the row it points to.
  delete DeviceManager;
  DeviceManager = nullptr;

  KorvantaDriver emptyClass("none", KorvantaDriver::InterfaceDevices);
  emptyClass.interfaceGuid = AsGuid(KV_INTERFACE_CLASS_F);
  KorvantaDeviceManager* other = MakeManager();
  // A class with no present interface still reports 1 and adds nothing; the one device is the Rana
  // found by number when the manager was made.
  EXPECT_EQ(emptyClass.enumerate(other), 1);
  EXPECT_EQ(other->devices.size(), 1u);

  // A discovery method other than the two named ones makes enumerate return 0.
  KorvantaDriver unknownMethod("none", 2);
  EXPECT_EQ(unknownMethod.enumerate(other), 0);
}

}  // namespace
}  // namespace kvpaneltest
