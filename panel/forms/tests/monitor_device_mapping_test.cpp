// Mapping a controller to a monitor area: the area recorded under the device's kind and Device_Id, and
// the four values written to the device, against USB stand-in devices whose reads can be made to fail.
#include <string>

#include "MonitorAreas.h"
#include "device_test_support.h"
#include "user_registry.h"
#include "kvshared.h"

namespace kvpaneltest {
namespace {

// Short for the tables below.
DWORD Code(const char* name) { return ParameterCode(name); }

const DWORD kDeviceId = Code("Device_Id");
const DWORD kVersionCodes[] = {Code("MajorVersion"), Code("MinorVersion"), Code("BuildNumber")};
const DWORD kMappingCodes[] = {Code("X_Offset"), Code("Y_Offset"), Code("X_ScaleFactor"), Code("Y_ScaleFactor")};

class MonitorDeviceMappingTest : public DeviceAccessTest {
 protected:
  void SetUp() override {
    DeviceAccessTest::SetUp();
    ResetMonitorAreas();
  }
  void TearDown() override {
    ResetMonitorAreas();
    DeviceAccessTest::TearDown();
  }

  KorvantaDevice* AddUsbDevice(DWORD deviceId, DWORD major, DWORD minor, DWORD build) {
    kvusbstub::DeviceConfig config;
    config.apiName = KV_API_VEGA_USB;
    config.values[kDeviceId] = kvusbstub::Value32(deviceId);
    config.values[kVersionCodes[0]] = kvusbstub::Value32(major);
    config.values[kVersionCodes[1]] = kvusbstub::Value32(minor);
    config.values[kVersionCodes[2]] = kvusbstub::Value32(build);
    EXPECT_TRUE(usb().AddDevice(config));
    MakeManager();
    EXPECT_EQ(DeviceManager->devices.size(), 1u);
    return DeviceManager->devices.front();
  }

  std::vector<DWORD> Written() {
    std::vector<DWORD> values;
    for (DWORD code : kMappingCodes) {
      const auto v = usb().GetValue(kDevice, code);
      values.push_back(v ? *reinterpret_cast<const DWORD*>(v->bytes.data()) : 0xDEADBEEF);
    }
    return values;
  }

  static constexpr const char* kDevice = "KVUVega_API0";
};

// A 1920 x 1080 monitor at the virtual screen's left, with a 1280 x 1024 one to its right; area 1 is
// the second, at an origin left of 0 so that the area is taken relative to the virtual screen.
std::vector<kvwin32::MonitorLayout> TwoMonitors() {
  kvwin32::MonitorLayout a, b;
  a.rect = RECT{-1920, 0, 0, 1080};
  b.rect = RECT{0, 0, 1280, 1024};
  b.primary = true;
  return {a, b};
}

TEST_F(MonitorDeviceMappingTest, DeviceIdAndVersionPickTheValueAndTheArithmetic) {
  struct Case {
    const char* what;
    DWORD deviceId, major, minor, build;
    bool failDeviceId, failVersions;
    std::vector<DWORD> want;
  } cases[] = {
      {"2.4.1 maps at 12 bits", 7, 2, 4, 1, false, false, {2458, 0, 1638, 3884}},
      {"2.4.0 maps at 10 bits", 8, 2, 4, 0, false, false, {615, 0, 410, 971}},
      {"unreadable versions count 0", 9, 2, 4, 1, false, true, {615, 0, 410, 971}},
      {"unreadable Device_Id records nothing", 10, 2, 4, 1, true, false, {2458, 0, 1638, 3884}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvwin32::ScopedMonitors monitors(TwoMonitors());
    KorvantaDevice* device = AddUsbDevice(c.deviceId, c.major, c.minor, c.build);
    if (c.failDeviceId) usb().FailCode(kDevice, kDeviceId, static_cast<std::int32_t>(0xC0000001));
    if (c.failVersions) {
      for (DWORD code : kVersionCodes) usb().FailCode(kDevice, code, static_cast<std::int32_t>(0xC0000001));
    }
    MonitorAreaCount = 0;
    EnumDisplayMonitors(nullptr, nullptr, MultiMonEnumProc, 0);
    ASSERT_EQ(MonitorAreaCount, 2);

    RecordDeviceArea(device, 1);
    WriteAreaMapping(device, 1);

    const std::string name = std::string(device->driver->serviceName) + " Device_Id " + std::to_string(c.deviceId);
    if (c.failDeviceId) {
      EXPECT_FALSE(KorvantaUserValue(name));
    } else {
      EXPECT_EQ(KorvantaUserValue(name), DWORD{1});
    }
    EXPECT_EQ(Written(), c.want);
    delete DeviceManager;
    DeviceManager = nullptr;
    ASSERT_TRUE(usb().RemoveDevice(kDevice));
  }
}

// A 1024 x 1536 monitor (ratio 0.667) above a 1024 x 768 primary: the tall one gives two stacked areas,
// and the lower of them, area 1, lies 769 pixels below the virtual screen's top (at -1536).
TEST_F(MonitorDeviceMappingTest, TheLowerOfTwoStackedAreasGetsItsOffsetFromItsTop) {
  kvwin32::MonitorLayout tall, primary;
  tall.rect = RECT{0, -1536, 1024, 0};
  primary.rect = RECT{0, 0, 1024, 768};
  primary.primary = true;
  const struct {
    DWORD build;
    std::vector<DWORD> want;
  } cases[] = {{1, {0, 1367, 4097, 1363}}, {0, {0, 342, 1024, 341}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    kvwin32::ScopedMonitors monitors({tall, primary});
    KorvantaDevice* device = AddUsbDevice(7, 2, 4, c.build);
    MonitorAreaCount = 0;
    EnumDisplayMonitors(nullptr, nullptr, MultiMonEnumProc, 0);
    ASSERT_EQ(MonitorAreaCount, 3);
    ASSERT_EQ(MonitorAreas[1].top, -767);
    ASSERT_EQ(MonitorAreas[1].bottom, 0);

    const MonitorMapping m = WriteAreaMapping(device, 1);
    EXPECT_EQ(Written(), c.want);
    EXPECT_EQ(static_cast<DWORD>(m.yOffset), c.want[1]);
    delete DeviceManager;
    DeviceManager = nullptr;
    ASSERT_TRUE(usb().RemoveDevice(kDevice));
  }
}

}  // namespace
}  // namespace kvpaneltest
