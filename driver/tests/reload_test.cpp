// The device's hardware key (TabletPC, CalibOffset), the choice between mouse and touch reports, and the
// reload of the settings at every start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devregkey.h"
#include "iomanager.h"
#include "kvtest.h"
#include "store_km_fixture.h"

namespace {

namespace fs = std::filesystem;

// Port 3's parameter key. SetUp gives the extension ComNumber 3, so every reload in these tests
// reads and creates its keys below this one.
const char16_t kPort3[] = u"kvcomtch\\Parameters\\3";

// A value for the hardware key: none, or its type and bytes.
struct Stored {
  // The registry type stored with the bytes. Cases pair REG_DWORD with data of other sizes, and
  // other types with DWORD-sized data, so that type and size are each shown to matter.
  ULONG type;
  std::vector<UCHAR> data;
};
// Little-endian, as a REG_DWORD's bytes lie in the store: Dword(0x01020304) gives {4, 3, 2, 1}.
std::vector<UCHAR> Dword(ULONG value) {
  return {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
          static_cast<UCHAR>(value >> 24)};
}

// A loaded driver object and two devices: pdo_ is marked as a PDO and has a hardware key, notPdo_
// is not marked and serves as a device whose hardware key cannot be opened.
class Reload : public kvplat::km::StoreKmTest {
 protected:
  void SetUp() override {
    StoreKmTest::SetUp();
    // The entry point does nothing; the load only makes a driver object for the service name
    // "kvcomtch" that the devices can belong to.
    ASSERT_EQ(kvplat::km::LoadDriver([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"kvcomtch",
                                     &driver_),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &pdo_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &notPdo_), STATUS_SUCCESS);
    kvplat::km::MarkAsPdo(pdo_, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
    // The extension gets what a reload reads from it: the PDO whose hardware key it opens, the
    // driver, and the port number that picks Parameters\3.
    e->Pdo = pdo_;
    e->DriverObject = driver_;
    e->ComNumber = 3;
    KeInitializeSpinLock(&e->BlockLock);
  }
  // The devices are deleted before the driver they were created on is unloaded, the reverse of
  // SetUp's order.
  void TearDown() override {
    IoDeleteDevice(notPdo_);
    IoDeleteDevice(pdo_);
    kvplat::km::UnloadDriver(driver_);
    StoreKmTest::TearDown();
  }

  // Writes a value into the PDO's hardware key (none: removes it).
  void SetHardwareValue(const char16_t* name, const std::optional<Stored>& value) {
    // The key is opened and closed on each call, so each case sees only what this call wrote.
    HANDLE key = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoOpenDeviceRegistryKey(pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key));
    UNICODE_STRING text = Str(name);
    if (value)
      EXPECT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &text, 0, value->type, const_cast<UCHAR*>(value->data.data()),
                                              static_cast<ULONG>(value->data.size())));
    else
      ZwDeleteValueKey(key, &text);
    // The delete's status is not checked: the first case may remove a value that was never
    // written.
    ZwClose(key);
  }

  // RtlCreateRegistryKey makes one level at a time, so the service, Parameters and port-3 keys
  // come first; that lets a path one level below port 3, such as a block key, be created here too.
  static void WriteDword(const char16_t* path, const char16_t* name, ULONG value) {
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kPort3));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path));
    ASSERT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path, name, REG_DWORD, &value, 4));
  }

  static bool KeyExists(const char16_t* path) {
    return NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
  }

  // The error code of each record in the system error log, in the log's order; a log that cannot
  // be read fails an expectation and gives no codes.
  static std::vector<std::uint32_t> ErrorLogCodes() {
    std::vector<std::uint32_t> codes;
    auto log = kvplat::SystemRegistry()->ErrorLog();
    EXPECT_TRUE(log.ok());
    if (log.ok())
      for (const auto& record : *log) codes.push_back(record.errorCode);
    return codes;
  }

  // The whole debug log file as bytes; a file that does not exist gives an empty string.
  static std::string LogContents() {
    std::ifstream in(kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT notPdo_ = nullptr;
  std::unique_ptr<KV_DEVICE_EXTENSION> e = kvtest::MakeExtension();
};

// A REG_SZ "1" in UTF-16 with its terminator, a value that would read as 1 if the type were
// ignored; kEight's first four bytes would also read as 1 if a longer REG_DWORD were cut to four
// bytes.
const std::vector<UCHAR> kText = {'1', 0, 0, 0};
const std::vector<UCHAR> kEight = {1, 0, 0, 0, 0, 0, 0, 0};

// A four-byte REG_DWORD is returned as stored, with no range check (7 comes back as 7); a missing
// value, another type or another size gives 2; a hardware key that cannot be opened gives 0.
TEST_F(Reload, TabletPCFromTheHardwareKey) {
  const struct {
    std::optional<Stored> stored;
    ULONG expected;
  } cases[] = {
      {std::nullopt, 2},          {Stored{REG_DWORD, Dword(0)}, 0}, {Stored{REG_DWORD, Dword(1)}, 1},
      {Stored{REG_DWORD, Dword(7)}, 7}, {Stored{REG_SZ, kText}, 2},      {Stored{REG_DWORD, kEight}, 2},
      {Stored{REG_DWORD, {1, 0}}, 2},   {Stored{REG_BINARY, Dword(1)}, 2},
  };
  // The cases share one key and one value name; each case overwrites or removes what the one
  // before left.
  for (const auto& c : cases) {
    SetHardwareValue(u"TabletPC", c.stored);
    EXPECT_EQ(c.expected, KvReadTabletPC(pdo_)) << c.expected;
  }
  // A device whose hardware key cannot be opened.
  EXPECT_EQ(0u, KvReadTabletPC(notPdo_));
}

// Port 3 stores CalibOffset 2. A hardware DWORD from 0 to 15 replaces it; 16, 0xFFFFFFFF, another
// type or another size leave the port's 2.
TEST_F(Reload, HardwareKeyCalibOffsetReplacesThePortsFrom0To15) {
  WriteDword(kPort3, u"CalibOffset", 2);
  const struct {
    std::optional<Stored> stored;
    ULONG expected;
  } cases[] = {
      {std::nullopt, 2},
      {Stored{REG_DWORD, Dword(0)}, 0},
      {Stored{REG_DWORD, Dword(15)}, 15},
      {Stored{REG_DWORD, Dword(16)}, 2},
      {Stored{REG_DWORD, Dword(0xFFFFFFFF)}, 2},
      {Stored{REG_SZ, kText}, 2},
      {Stored{REG_DWORD, {5, 0}}, 2},
      {Stored{REG_DWORD, kEight}, 2},
  };
  for (const auto& c : cases) {
    SetHardwareValue(u"CalibOffset", c.stored);
    EXPECT_EQ(STATUS_SUCCESS, KvReloadSettings(e.get()));
    EXPECT_EQ(c.expected, e->CalibOffset) << c.expected;
  }
  // An unopenable key reads as 0xFFFFFFFF, which the reload rejects like any value above 15, so
  // the port's 2 stays.
  EXPECT_EQ(0xFFFFFFFFu, KvReadDeviceCalibOffset(notPdo_));
  e->Pdo = notPdo_;
  KvReloadSettings(e.get());
  EXPECT_EQ(2u, e->CalibOffset);
}

// TabletPC 0 always gives 0 in these cases; otherwise 6.1 gives 0, from 6.2 on the cases follow
// Touch Device Type (2 gives 1, 1 gives 0), and before 6.1 they follow Touch Report Type.
TEST_F(Reload, TouchReportingByTabletPCVersionAndSettings) {
  const struct {
    ULONG tabletPC, major, minor;
    bool versionKnown;
    ULONG reportType, deviceType, expected;
  } cases[] = {
      {0, 10, 0, true, 1, 2, 0},  // mouse whatever the rest says
      {0, 6, 0, true, 1, 1, 0},
      {2, 6, 1, true, 1, 2, 0},   // 6.1: never
      {2, 6, 2, true, 0, 2, 1},   // 6.2 and later: the pen collection
      {2, 6, 2, true, 1, 1, 0},
      {2, 10, 0, true, 0, 2, 1},
      {1, 6, 3, true, 0, 2, 1},
      {2, 6, 0, true, 1, 2, 1},   // before 6.1: "Touch Report Type"
      {2, 6, 0, true, 0, 2, 0},
      {2, 5, 1, true, 1, 1, 1},
      {2, 0, 0, false, 1, 2, 1},  // no version query: 0.0
      {2, 0, 0, false, 0, 2, 0},
  };
  for (const auto& c : cases) {
    kvplat::km::OsVersion version;
    version.major = c.major;
    version.minor = c.minor;
    kvplat::km::SetOsVersion(version);
    kvplat::km::SetRtlGetVersionAvailable(c.versionKnown);
    e->TabletPC = c.tabletPC;
    e->TouchReportType = c.reportType;
    e->TouchDeviceType = c.deviceType;
    // Preset to 7, a value no case expects, so each passing case shows that the decision wrote the
    // field.
    e->TouchReporting = 7;
    KvDecideTouchReporting(e.get());
    EXPECT_EQ(c.expected, e->TouchReporting)
        << c.tabletPC << " " << c.major << "." << c.minor << " " << c.reportType << " " << c.deviceType;
  }
}

// The parameter load makes the decision itself: TabletPC 2 and a stored Touch Device Type of 2
// give TouchReporting 1 with no direct call of KvDecideTouchReporting.
TEST_F(Reload, TheLoadDecidesTouchReportingFromTheLoadedSettings) {
  WriteDword(kPort3, u"Touch Device Type", 2);
  e->TabletPC = 2;
  KvLoadParameters(e.get(), 3);
  EXPECT_EQ(1u, e->TouchReporting);
}

// At DbgLevel 0 no log file is made; at 1 each decision appends one CRLF-ended line, "Mouse" for
// TabletPC 0 and the chosen value in parentheses otherwise.
TEST_F(Reload, TouchReportingLinesInTheLog) {
  e->DbgLevel = 0;
  KvDecideTouchReporting(e.get());
  EXPECT_FALSE(fs::exists(kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt"));

  e->DbgLevel = 1;
  e->TabletPC = 0;
  KvDecideTouchReporting(e.get());
  e->TabletPC = 2;
  e->TouchDeviceType = 2;
  KvDecideTouchReporting(e.get());
  EXPECT_EQ("Load touch device setting : Mouse\r\nLoad touch device setting : (1)\r\n", LogContents());
}

// The reload picks the set by ComNumber: with 5 it reads XSCALE from Parameters\5, creates that
// port's block key 0, and never creates port 3's key.
TEST_F(Reload, LoadsTheSetOfTheDevicesPort) {
  e->ComNumber = 5;
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch"));
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters"));
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters\\5"));
  ULONG scale = 2048;
  RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"kvcomtch\\Parameters\\5", u"XSCALE", REG_DWORD, &scale, 4);
  e->XSCALE = 1;
  EXPECT_EQ(STATUS_SUCCESS, KvReloadSettings(e.get()));
  EXPECT_EQ(2048u, e->XSCALE);
  EXPECT_TRUE(KeyExists(u"kvcomtch\\Parameters\\5\\0"));
  EXPECT_FALSE(KeyExists(kPort3));
}

// Without the sub-devices flag only block 0 loads: block 4's stored CalibPoints stays unread and
// no key 1 is created. With the flag all five blocks load and keys 0 to 3 are created.
TEST_F(Reload, LoadsBlockZeroOrAllFiveBlocks) {
  WriteDword(u"kvcomtch\\Parameters\\3\\4", u"CalibPoints", 9);
  KvReloadSettings(e.get());
  EXPECT_EQ(0, e->CalibBlocks[4].CalibPoints);
  EXPECT_FALSE(KeyExists(u"kvcomtch\\Parameters\\3\\1"));

  WriteDword(kPort3, u"DriverFlags", KV_DRIVER_FLAG_SUB_DEVICES);
  KvReloadSettings(e.get());
  EXPECT_EQ(9, e->CalibBlocks[4].CalibPoints);
  for (const char16_t* key : {u"kvcomtch\\Parameters\\3\\0", u"kvcomtch\\Parameters\\3\\1",
                              u"kvcomtch\\Parameters\\3\\2", u"kvcomtch\\Parameters\\3\\3"})
    EXPECT_TRUE(KeyExists(key));
}

// With five sub-devices the block in use stays current and the index follows it; without, block 0.
TEST_F(Reload, CurrentBlockAtARestart) {
  const struct {
    bool subDevices;
    int currentBefore;  // -1: none
    ULONG indexBefore, expectedBlock, expectedIndex;
  } cases[] = {
      {true, 3, 0, 3, 3}, {true, -1, 2, 0, 0}, {true, 0, 2, 0, 0}, {true, 4, 4, 4, 4},
      {false, 3, 3, 0, 0}, {false, -1, 0, 0, 0},
  };
  // Each case rewrites DriverFlags and the current block before reloading. With sub-devices the
  // index follows the pointer (pointer 3, index 0 gives 3, 3), and a null pointer gives block 0;
  // without them both cases end at block 0, index 0.
  for (const auto& c : cases) {
    WriteDword(kPort3, u"DriverFlags", c.subDevices ? KV_DRIVER_FLAG_SUB_DEVICES : 0);
    e->CurrentBlock = c.currentBefore < 0 ? nullptr : &e->CalibBlocks[c.currentBefore];
    e->CurrentBlockIndex = c.indexBefore;
    KvReloadSettings(e.get());
    EXPECT_EQ(&e->CalibBlocks[c.expectedBlock], e->CurrentBlock) << c.subDevices << " " << c.currentBefore;
    EXPECT_EQ(c.expectedIndex, e->CurrentBlockIndex) << c.subDevices << " " << c.currentBefore;
  }
}

// FwCalibActive stays 1 only for variant 1, a controller that is not limited and block 0 with 4
// points; 9 or 0 points, a limited controller, or variant 0 clear it.
TEST_F(Reload, FirmwareCalibrationFollowsTheCurrentBlockUnlessLimited) {
  const struct {
    ULONG variant, limited;
    ULONG points, expected;
  } cases[] = {{1, 0, 4, 1}, {1, 0, 9, 0}, {1, 0, 0, 0}, {1, 1, 4, 0}, {0, 0, 4, 0}};
  for (const auto& c : cases) {
    WriteDword(u"kvcomtch\\Parameters\\3\\0", u"CalibPoints", c.points);
    e->FwCalibVariant = c.variant;
    e->LimitedController = c.limited;
    // Set to 1 before each reload, so a 0 afterwards shows the reload cleared it.
    e->FwCalibActive = 1;
    KvReloadSettings(e.get());
    EXPECT_EQ(c.expected, e->FwCalibActive) << c.variant << c.limited << " " << c.points;
  }
}

// EepromLoaded alone sets block 0's Valid. With Error Logging 1 each reload adds exactly one
// error-log record, whose code differs by outcome; with 0 it adds none.
TEST_F(Reload, EepromResultMarksTheBlockAndGoesToTheErrorLog) {
  const struct {
    UCHAR eepromLoaded;
    ULONG errorLogging, valid;
    std::vector<std::uint32_t> codes;
  } cases[] = {
      {1, 1, 1, {0x4005001F}},
      {0, 1, 0, {0x4005001E}},
      {1, 0, 1, {}},
      {0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the codes compared come from this reload alone.
    ASSERT_EQ(kvplat::SystemRegistry()->ClearErrorLog(), kvplat::RegStatus::Ok);
    WriteDword(kPort3, u"Error Logging", c.errorLogging);
    e->EepromLoaded = c.eepromLoaded;
    KvReloadSettings(e.get());
    EXPECT_EQ(c.valid, e->CalibBlocks[0].Valid) << int{c.eepromLoaded} << c.errorLogging;
    EXPECT_EQ(c.codes, ErrorLogCodes()) << int{c.eepromLoaded} << c.errorLogging;
  }
}

// A stored 9 or 25 points switches interpolation on; 0 points leaves the field as it was, whether
// 0 or 1.
TEST_F(Reload, PointsSwitchInterpolationOnButNeverOff) {
  const struct {
    ULONG points, before, after;
  } cases[] = {{9, 0, 1}, {25, 0, 1}, {0, 1, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    WriteDword(u"kvcomtch\\Parameters\\3\\0", u"CalibPoints", c.points);
    e->InterpolationOn = c.before;
    KvReloadSettings(e.get());
    EXPECT_EQ(c.after, e->InterpolationOn) << c.points << " " << c.before;
  }
}

// The parameter load fails for want of memory: the set keeps its values, the rest of the reload runs.
TEST_F(Reload, FailedParameterLoadKeepsTheSet) {
  WriteDword(kPort3, u"XSCALE", 2048);
  WriteDword(u"kvcomtch\\Parameters\\3\\0", u"CalibPoints", 4);
  e->XSCALE = 77;
  // Only the first allocation with the driver's tag fails; later ones, such as the block load's,
  // succeed, which is why block 0 still gets its 4 points while XSCALE keeps 77.
  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_EQ(STATUS_SUCCESS, KvReloadSettings(e.get()));
  EXPECT_EQ(77u, e->XSCALE);
  EXPECT_EQ(4, e->CalibBlocks[0].CalibPoints);
}

}  // namespace
