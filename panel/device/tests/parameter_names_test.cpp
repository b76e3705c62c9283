// The named-parameter table against the serial driver's codes, and the lookup's message box.
#include <cstring>
#include <set>
#include <string>

#include "device_test_support.h"
#include "kvshared.h"

namespace kvpaneltest {
namespace {

// The serial driver's index of each name (code = 0x223C00 + 4 x index), in the table's row order,
// written out from the driver's list of codes rather than taken from the panel's table.
struct DriverCode {
  // The name as the driver lists it, which must match the panel's row at the same position.
  const char* name;
  // Position in the driver's list; Device_Id's 16 gives 0x223C00 + 64 = 0x223C40.
  DWORD index;
};
// Indexes are not in row order: BuildNumber (32) sits third and JitterThreshold (39) before
// RebuildInterpolationTable (20), so a row moved in the panel's table fails the name check below.
constexpr DriverCode kDriverCodes[] = {
    {"MajorVersion", 0},          {"MinorVersion", 1},
    {"BuildNumber", 32},          {"Cal_Left_X", 2},
    {"Cal_Left_Y", 3},            {"Cal_Right_X", 4},
    {"Cal_Right_Y", 5},           {"Last_Raw_X", 6},
    {"Last_Raw_Y", 7},            {"Button", 8},
    {"BeepMode", 9},              {"Packet_Error", 10},
    {"Pen_Down", 11},             {"Pen_Up", 12},
    {"Rotate", 13},               {"Calib_X", 14},
    {"Calib_Y", 15},              {"Device_Id", 16},
    {"Just_Pressed", 17},         {"Portrait", 19},
    {"JitterThreshold", 39},      {"RebuildInterpolationTable", 20},
    {"ReloadCalibPoints", 21},    {"DisableInterpolation", 22},
    {"RotateDegsCCW", 23},        {"BeepFrequency", 24},
    {"BeepDuration", 25},         {"SoundType", 26},
    {"OperationMode", 27},        {"LongClickMode", 28},
    {"RightClickTimeout", 29},    {"RightClickAreaWidth", 30},
    {"RightClickAreaHeight", 31}, {"MultiMonitor", 37},
    {"X_Offset", 35},             {"X_ScaleFactor", 33},
    {"Y_Offset", 36},             {"Y_ScaleFactor", 34},
    {"MultiMonCalibMode", 38},    {"SaveCalibToEEPROM", 40},
    {"EEPROM", 41},               {"ProductNumber", 42},
    {"DevelopmentNumber", 43},    {"BaudRate", 45},
    {"FirmwareJitterConfig", 46}, {"FirmwareSSDConfig", 48},
    {"FirmwareZConfig", 47},      {"FirmwarePenupConfig", 49},
    {"FirmwareDigitalFilterConfig", 50}, {"FirmwareOuter", 60},
    {"FirmwareAdjoin", 61},       {"ADCBits", 51},
    {"EEPROMNotSupported", 52},   {"CustomActiveRegion", 53},
    {"CustomActiveRegionLeft", 56}, {"CustomActiveRegionRight", 57},
    {"CustomActiveRegionTop", 54}, {"CustomActiveRegionButtom", 55},
    {"ActualScreenWidth", 58},    {"ActualScreenHeight", 59},
    {"DoubleClickTimeout", 66},   {"DoubleClickDist", 65},
    {"DoubleClickEnable", 67},    {"XMinOffset", 68},
    {"XMaxOffset", 69},           {"YMinOffset", 70},
    {"YMaxOffset", 71},           {"RefScreenOrientation", 80},
    {"SmoothingEnable", 74},      {"SmoothingNumber", 76},
    {"SmoothingOffset", 75},      {"EnableDevice", 72},
    {"Last_Raw_X1", 78},          {"Last_Raw_Y1", 79},
    {"SetFeature", 82},           {"CalibOffset", 105},
    {"EdgeOffset", 106},          {"MonitorID", 107},
    {"CalibInit", 112},           {"DeviceDet", 113},
    {"ActDeviceID", 114},         {"HalBeep", 115},
};
// One entry per row, so the loops below cover the whole table and no more.
static_assert(std::size(kDriverCodes) == KorvantaParameterCount);

TEST_F(DeviceAccessTest, EveryNameOfTheTableGivesTheSerialDriversCode) {
  std::set<std::string> names;
  for (int row = 0; row < KorvantaParameterCount; ++row) {
    SCOPED_TRACE(kDriverCodes[row].name);
    // A null name before the count is reached would mean the table ends early; ASSERT stops the
    // test instead of reading on.
    ASSERT_NE(KorvantaParameterNames[row].name, nullptr);
    EXPECT_STREQ(KorvantaParameterNames[row].name, kDriverCodes[row].name);
    DWORD code = 0;
    // translateParameterName returns 1 and writes the code when the name matches exactly.
    ASSERT_EQ(translateParameterName(kDriverCodes[row].name, &code), 1);
    EXPECT_EQ(code, KV_CONTROL_CODE_BASE + 4 * kDriverCodes[row].index);
    names.insert(kDriverCodes[row].name);
  }
  // The table ends with one null-named row, which loops over the table use to stop.
  EXPECT_EQ(KorvantaParameterNames[KorvantaParameterCount].name, nullptr);
  // The set drops duplicates, so equal sizes prove no name appears twice.
  EXPECT_EQ(names.size(), std::size_t(KorvantaParameterCount));
  EXPECT_TRUE(boxes().empty());
}

// The wait-for-touch and interface-open requests are issued by code rather than by name, so no row
// may carry either code.
TEST_F(DeviceAccessTest, TheCodesByNumberAreNotInTheTable) {
  // Walks to the null-named terminator rather than by count.
  for (const KorvantaParameterName* row = KorvantaParameterNames; row->name; ++row) {
    EXPECT_NE(row->code, IOCTL_WAIT_TOUCH_EVENT) << row->name;
    EXPECT_NE(row->code, IOCTL_INTERFACE_OPEN) << row->name;
  }
  EXPECT_EQ(IOCTL_WAIT_TOUCH_EVENT, KV_CODE_WAIT_TOUCH_EVENT);
  EXPECT_EQ(IOCTL_INTERFACE_OPEN, KV_CODE_INTERFACE_OPEN);
}

// Names written to the serial driver through the panel reach the parameter the driver keeps for them.
TEST_F(DeviceAccessTest, WritesByNameReachTheSerialDriversParameters) {
  struct Case {
    const char* name;
    const char* field;
    DWORD value;
  };
  // DoubleClickEnable maps to the driver's "DoubleClick enable"; the other names are the same in
  // the driver.
  const Case cases[] = {
      {"BeepMode", "BeepMode", 4},
      {"OperationMode", "OperationMode", 3},
      {"XMaxOffset", "XMaxOffset", 12},
      {"DoubleClickEnable", "DoubleClick enable", 1},
      {"CalibOffset", "CalibOffset", 9},
  };
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 1u);
  KorvantaDevice* device = manager->devices[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device->setParameter(c.name, c.value), 1);
    // Each write is read back straight from the driver's stored field, not through the panel.
    EXPECT_EQ(rig().SerialField("KVSVega_API0", c.field), c.value);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DeviceAccessTest, ANameDifferingInCaseIsRefusedWithABoxAndNoRequest) {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_VEGA_USB;
  // Presets OperationMode (0x223C00 + 4 x 27 = 0x223C6C) to 2, so a write of 1 getting through
  // would show.
  config.values[0x223C6C] = kvusbstub::Value32(2);
  ASSERT_TRUE(usb().AddDevice(config));
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 1u);
  const std::size_t requests = usb().Requests("KVUVega_API0");

  DWORD value = 77;
  // Lookup is case-sensitive: the miss returns 0 and leaves the output at its preset 77.
  EXPECT_EQ(manager->devices[0]->getParameter("operationmode", &value), 0);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(manager->devices[0]->setParameter("OPERATIONMODE", DWORD(1)), 0);
  // A failed lookup sends no request to the device.
  EXPECT_EQ(usb().Requests("KVUVega_API0"), requests);
  EXPECT_EQ(usb().GetValue("KVUVega_API0", 0x223C6C)->bytes, kvusbstub::Value32(2).bytes);

  // One box per refused name, in call order.
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].text, "cannot translate [operationmode]");
  EXPECT_EQ(boxes()[0].caption, "Error");
  EXPECT_EQ(boxes()[0].type, MB_OK | MB_ICONINFORMATION);
  // The box has no owner window.
  EXPECT_EQ(boxes()[0].owner, nullptr);
  EXPECT_EQ(boxes()[1].text, "cannot translate [OPERATIONMODE]");
}

TEST_F(DeviceAccessTest, AnUnknownNameLeavesTheCodeAsItWas) {
  // 0x1234 is a preset that a failed lookup must not overwrite.
  DWORD code = 0x1234;
  EXPECT_EQ(translateParameterName("NoSuchParameter", &code), 0);
  // The lookup alone shows its box, with no device involved.
  EXPECT_EQ(code, 0x1234u);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "cannot translate [NoSuchParameter]");
}

}  // namespace
}  // namespace kvpaneltest
