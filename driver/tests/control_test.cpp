// Control device: the gate, the read and write of every generic parameter, the codes with their own
// handling and the calibration point set, driven through the I/O manager.
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "control_fixture.h"
#include "km_fixture.h"
#include "kvtest.h"
#include "testing.h"

namespace {

using kvtest::AsU32;
using kvtest::U32;
using Bytes = std::vector<UCHAR>;

// The per-port key under the services root. Port 3 matches the ComNumber set in SetUp, so a
// write's save lands here.
constexpr const char16_t* kPort3 = u"kvcomtch\\Parameters\\3";

// A one-entry query table; the zeroed second entry ends it. DIRECT stores into value, REQUIRED
// fails when the value is missing, and TYPECHECK with REG_DWORD rejects any other type. Any
// failure gives nullopt, which compares unequal to every expected number.
std::optional<ULONG> ReadDword(const char16_t* path, const char16_t* name) {
  ULONG value = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, nullptr, nullptr))) return std::nullopt;
  return value;
}

// True only when the key exists under the services root; the value names inside it are not
// examined.
bool KeyExists(const char16_t* path) {
  return NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
}

// Each test gets a fresh extension, with protocol and touch processing initialised, and a control
// device opened on it. No controller is attached, so no request waits on one.
class ControlTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    extension_ = kvtest::MakeExtension();
    KvInitProtocol(extension_.get());
    KvInitTouchProcessing(extension_.get());
    ext().ModelCode = KV_MODEL_CODE_VEGA;
    ext().ComNumber = 3;
    ext().Started = 1;
    ext().CurrentBlock = nullptr;  // the gate makes block 0 current
    ext().EEPROMNotSupported = 1;  // no controller behind this device: no EEPROM header writes here
    ASSERT_NO_FATAL_FAILURE(device_.Create(extension_.get()));
  }
  void TearDown() override {
    device_.Destroy();
    // Timers are cancelled and queued DPCs flushed after the control device is gone, so none of
    // them runs after the fixture frees the extension.
    KvCancelTouchTimers(extension_.get());
    KeFlushQueuedDpcs();
    KvFlushResponses(extension_.get());
    KmTest::TearDown();
  }

  KV_DEVICE_EXTENSION& ext() { return *extension_; }
  kvtest::ControlDevice& device() { return device_; }

  struct Result {
    NTSTATUS status;
    Bytes output;
  };
  // Requests here never wait on a controller, so each one must already be complete when Send
  // returns. The index is added to the failure message to identify the code.
  Result Call(ULONG index, const Bytes& input, ULONG outputLength) {
    auto request = device_.Send(index, input, outputLength);
    EXPECT_TRUE(request->Done()) << "index " << index;
    return {request->Status().Status, request->Output()};
  }

 private:
  std::unique_ptr<KV_DEVICE_EXTENSION> extension_;
  kvtest::ControlDevice device_;
};

// ---- Read and write of every generic parameter ---------------------------------------------------

struct GenericCase {
  ULONG index;
  const char* name;
  // Returns a reference, so the test can both preset the field and check what a write left in it.
  std::function<ULONG&(KV_DEVICE_EXTENSION&)> field;
  const char16_t* savedAs;  // the per-port registry value, nullptr: memory only
};

// With no sub-devices the gate makes block 0 current, so block fields are read and written through
// block 0.
ULONG& Block0(KV_DEVICE_EXTENSION& e, ULONG KV_CALIB_BLOCK::*member) { return e.CalibBlocks[0].*member; }

// Codes 30 and 31 share RightButtonOffset and its registry value. Entries with a null savedAs are
// checked in memory only, although every write still creates the per-port key.
const GenericCase kGeneric[] = {
    {0, "MajorVersion", [](auto& e) -> ULONG& { return e.MajorVersion; }, nullptr},
    {1, "MinorVersion", [](auto& e) -> ULONG& { return e.MinorVersion; }, nullptr},
    {2, "Cal_Left_X", [](auto& e) -> ULONG& { return Block0(e, &KV_CALIB_BLOCK::Cal_Left_X); }, nullptr},
    {3, "Cal_Left_Y", [](auto& e) -> ULONG& { return Block0(e, &KV_CALIB_BLOCK::Cal_Left_Y); }, nullptr},
    {4, "Cal_Right_X", [](auto& e) -> ULONG& { return Block0(e, &KV_CALIB_BLOCK::Cal_Right_X); }, nullptr},
    {9, "BeepMode", [](auto& e) -> ULONG& { return e.BeepMode; }, u"BeepMode"},
    {11, "Pen_Down", [](auto& e) -> ULONG& { return e.PenDown; }, nullptr},
    {23, "RotateDegsCCW", [](auto& e) -> ULONG& { return e.RelRotationDegCCW; }, u"RelRotationDegCCW"},
    {24, "BeepFrequency", [](auto& e) -> ULONG& { return e.BeepFreq; }, u"BeepFreq"},
    {26, "SoundType", [](auto& e) -> ULONG& { return e.BeepType; }, u"BeepType"},
    {27, "OperationMode", [](auto& e) -> ULONG& { return e.OperationMode; }, u"OperationMode"},
    {28, "LongClickMode", [](auto& e) -> ULONG& { return e.RightButtonEnable; }, u"RightButton enable"},
    {29, "RightClickTimeout", [](auto& e) -> ULONG& { return e.RightButtonTimeout; }, u"RightButton Timeout"},
    {30, "RightClickAreaWidth", [](auto& e) -> ULONG& { return e.RightButtonOffset; }, u"RightButton Offset"},
    {31, "RightClickAreaHeight", [](auto& e) -> ULONG& { return e.RightButtonOffset; }, u"RightButton Offset"},
    {32, "BuildNumber", [](auto& e) -> ULONG& { return e.BuildNumber; }, nullptr},
    {33, "X_ScaleFactor", [](auto& e) -> ULONG& { return e.XSCALE; }, u"XSCALE"},
    {34, "Y_ScaleFactor", [](auto& e) -> ULONG& { return e.YSCALE; }, u"YSCALE"},
    {35, "X_Offset", [](auto& e) -> ULONG& { return e.XOFFSET; }, u"XOFFSET"},
    {36, "Y_Offset", [](auto& e) -> ULONG& { return e.YOFFSET; }, u"YOFFSET"},
    {37, "MultiMonitor", [](auto& e) -> ULONG& { return e.MultiMonitorMode; }, u"MultiMonitorMode"},
    {38, "MultiMonCalibMode", [](auto& e) -> ULONG& { return e.MultiMonCalibMode; }, nullptr},
    {39, "JitterThreshold", [](auto& e) -> ULONG& { return e.JitterEnable; }, u"JitterEnable"},
    {41, "EEPROM", [](auto& e) -> ULONG& { return e.EnableEEPROM; }, u"EnableEEPROM"},
    {43, "DevelopmentNumber", [](auto& e) -> ULONG& { return e.DevelopmentNumber; }, nullptr},
    {51, "ADCBits", [](auto& e) -> ULONG& { return Block0(e, &KV_CALIB_BLOCK::ADbit); }, nullptr},
    {52, "EEPROMNotSupported", [](auto& e) -> ULONG& { return e.EEPROMNotSupported; }, nullptr},
    {53, "CustomActiveRegion", [](auto& e) -> ULONG& { return e.CustomActiveScreenRect; }, nullptr},
    {54, "CustomActiveRegionTop", [](auto& e) -> ULONG& { return e.ActiveScreenRectTop; }, nullptr},
    {55, "CustomActiveRegionButtom", [](auto& e) -> ULONG& { return e.ActiveScreenRectBottom; }, nullptr},
    {56, "CustomActiveRegionLeft", [](auto& e) -> ULONG& { return e.ActiveScreenRectLeft; }, nullptr},
    {57, "CustomActiveRegionRight", [](auto& e) -> ULONG& { return e.ActiveScreenRectRight; }, nullptr},
    {58, "ActualScreenWidth", [](auto& e) -> ULONG& { return e.ActualScreenWidth; }, nullptr},
    {59, "ActualScreenHeight", [](auto& e) -> ULONG& { return e.ActualScreenHeight; }, nullptr},
    {65, "DoubleClickDist", [](auto& e) -> ULONG& { return e.DoubleClickOffset; }, u"DoubleClick offset"},
    {66, "DoubleClickTimeout", [](auto& e) -> ULONG& { return e.DoubleClickTimeout; }, u"DoubleClick timeout"},
    {67, "DoubleClickEnable", [](auto& e) -> ULONG& { return e.DoubleClickEnable; }, u"DoubleClick enable"},
    {68, "XMinOffset", [](auto& e) -> ULONG& { return e.XMinOffset; }, u"XMinOffset"},
    {69, "XMaxOffset", [](auto& e) -> ULONG& { return e.XMaxOffset; }, u"XMaxOffset"},
    {70, "YMinOffset", [](auto& e) -> ULONG& { return e.YMinOffset; }, u"YMinOffset"},
    {71, "YMaxOffset", [](auto& e) -> ULONG& { return e.YMaxOffset; }, u"YMaxOffset"},
    {73, "ModelCode", [](auto& e) -> ULONG& { return e.ModelCode; }, nullptr},
    {74, "SmoothingEnable", [](auto& e) -> ULONG& { return e.SmoothingEnable; }, u"Smoothing enable"},
    {75, "SmoothingOffset", [](auto& e) -> ULONG& { return e.SmoothingOffset; }, u"Smoothing offset"},
    {76, "SmoothingNumber", [](auto& e) -> ULONG& { return e.SmoothingPoints; }, u"Smoothing points"},
    {80, "RefScreenOrientation", [](auto& e) -> ULONG& { return Block0(e, &KV_CALIB_BLOCK::RefScreenOrientation); },
     nullptr},
    {82, "SetFeature", [](auto& e) -> ULONG& { return e.CurrentSample.TouchRegion; }, u"Touch Region"},
    {84, "TouchMode", [](auto& e) -> ULONG& { return e.CurrentSample.TouchMode; }, u"Touch Mode"},
    {91, "ContactID", [](auto& e) -> ULONG& { return e.CurrentSample.ContactId; }, nullptr},
    {108, "JitterThresholdValue", [](auto& e) -> ULONG& { return e.JitterThreshold; }, u"JitterThreshold"},
};

class GenericTest : public ControlTest, public ::testing::WithParamInterface<GenericCase> {};

// The length pairs in an order where nothing is saved before the first write.
TEST_P(GenericTest, LengthPairs) {
  const GenericCase& c = GetParam();
  ULONG& field = c.field(ext());
  field = 0x1234;

  // With no input and no output the request succeeds, returns nothing and changes nothing.
  auto r = Call(c.index, {}, 0);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(r.output.empty());
  r = Call(c.index, {}, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.output, U32(0x1234));
  // Two output bytes are neither zero nor four, so the request fails and no data is returned.
  r = Call(c.index, {}, 2);
  EXPECT_EQ(r.status, STATUS_INVALID_BUFFER_SIZE);
  EXPECT_TRUE(r.output.empty());
  // A two-byte input is refused and leaves the field as it was.
  r = Call(c.index, {1, 2}, 0);
  EXPECT_EQ(r.status, STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(field, 0x1234u);
  EXPECT_FALSE(KeyExists(kPort3)) << "saved without a write";

  r = Call(c.index, U32(7), 0);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(r.output.empty());
  EXPECT_EQ(field, 7u);
  EXPECT_TRUE(KeyExists(kPort3)) << "a write saves the per-port set";
  // Only entries with a registry name have their saved value checked; the key itself is checked
  // for every entry.
  if (c.savedAs) {
    EXPECT_EQ(ReadDword(kPort3, c.savedAs), 7u);
  }

  // Both 4: the output copy overwrites the shared buffer first, so the old value is stored again.
  r = Call(c.index, U32(9), 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.output, U32(7));
  EXPECT_EQ(field, 7u);

  // A wrong output length still lets the write through.
  r = Call(c.index, U32(11), 8);
  // The status reports the output length error even though the field, and the registry where
  // saved, now hold 11.
  EXPECT_EQ(r.status, STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(field, 11u);
  if (c.savedAs) {
    EXPECT_EQ(ReadDword(kPort3, c.savedAs), 11u);
  }
}

INSTANTIATE_TEST_SUITE_P(Every, GenericTest, ::testing::ValuesIn(kGeneric),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Gate ------------------------------------------------------------------------------------------

TEST_F(ControlTest, GateClosedWhileStoppedOrRemoved) {
  struct Case {
    const char* name;
    std::function<void(KV_DEVICE_EXTENSION&)> close;
  };
  const Case cases[] = {
      {"stopped", [](auto& e) { e.Started = 0; }},
      {"surprise removed", [](auto& e) { e.SurpriseRemoved = 1; }},
      {"removed", [](auto& e) { e.Removed = 1; }},
  };
  for (const Case& c : cases) {
    // The conditions are reset on each pass so that only the case's own condition closes the gate.
    ext().Started = 1;
    ext().SurpriseRemoved = ext().Removed = 0;
    c.close(ext());
    // Code 9 writes BeepMode, so a value still at 5 shows that the refused write did not land.
    ext().BeepMode = 5;
    EXPECT_EQ(Call(9, U32(1), 0).status, STATUS_UNSUCCESSFUL) << c.name;
    // Code 119 otherwise succeeds as an unknown code, so its failure here comes from the gate
    // alone.
    EXPECT_EQ(Call(119, U32(1), 0).status, STATUS_UNSUCCESSFUL) << c.name;
    EXPECT_EQ(ext().BeepMode, 5u) << c.name;
  }
}

TEST_F(ControlTest, RemovedControlDeviceFailsWithoutTouchingTheExtension) {
  // With the control device marked removed and its extension pointer cleared, the request must
  // fail before reaching the extension.
  device().control()->ControlRemoved = 1;
  device().control()->DeviceExtension = nullptr;
  EXPECT_EQ(Call(9, {}, 4).status, STATUS_UNSUCCESSFUL);
  device().control()->DeviceExtension = &ext();
}

TEST_F(ControlTest, FunctionDeviceRequestsFail) {
  const ULONG tag = KV_DEVICE_EXTENSION_TAG;
  // Restoring ExtensionTag afterwards shows that these first four bytes are the tag the dispatch
  // checks.
  std::memcpy(device().control(), &tag, sizeof(tag));  // the device object now looks like a function device
  EXPECT_EQ(Call(9, {}, 4).status, STATUS_UNSUCCESSFUL);
  device().control()->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
}

TEST_F(ControlTest, GatePrintsTheCodeAndMakesBlockZeroCurrent) {
  kvplat::km::ClearDbgPrintOutput();
  EXPECT_EQ(Call(9, {}, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(ext().CurrentBlock, &ext().CalibBlocks[0]);
  const std::string printed = kvplat::km::DbgPrintOutput();
  // The first line differs from the second, because the second has a space after the 9; so both
  // the entry line and the completion line with status 0x0 must be printed.
  EXPECT_NE(printed.find("Control Code : 9\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Control Code : 9 [OK] 0x0\n"), std::string::npos) << printed;
}

// ---- Codes with their own handling ------------------------------------------------------------------

struct SpecialCase {
  const char* name;
  ULONG index;
  Bytes input;
  ULONG outputLength;
  std::function<void(KV_DEVICE_EXTENSION&)> before;
  NTSTATUS status;
  // An empty Bytes expects the request to return no data at all.
  std::optional<Bytes> output;  // expected output bytes (their count is the byte count)
  std::function<void(KV_DEVICE_EXTENSION&)> check;
};

// The value's four bytes in host order, cut to count bytes or padded with zeros. First(7, 204) is
// U32(7) followed by 200 zero bytes.
Bytes First(ULONG value, size_t count) {
  Bytes all = U32(value);
  all.resize(count);
  return all;
}

// Code 25 scales by 1000 each way: a write of 150000 keeps 150, 999 keeps 0, and a kept 150 reads
// as 150000. CoordinateRange gives 0x1000 in each half.
const SpecialCase kSpecial[] = {
    {"UnknownCodeSucceedsWithNoData", 119, U32(5), 4, {}, STATUS_SUCCESS, Bytes{}, {}},
    {"CodeWithoutEffect", 14, U32(5), 4, {}, STATUS_SUCCESS, Bytes{}, {}},
    {"RightClickAreaHeightFollowsWidth", 30, U32(40), 0, [](auto& e) { e.RightButtonOffset = 30; }, STATUS_SUCCESS,
     Bytes{}, [](auto& e) { EXPECT_EQ(e.RightButtonOffset, 40u); }},
    {"DeviceIdMovesTheSave", 16, U32(7), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // Changing the device ID moves the port number, so the per-port set is saved under key 7
       // and nothing is written under key 3.
       EXPECT_EQ(e.ComNumber, 7u);
       EXPECT_TRUE(KeyExists(u"kvcomtch\\Parameters\\7"));
       EXPECT_FALSE(KeyExists(kPort3));
     }},
    {"LastRawXVega", 6, {}, 4, [](auto& e) { e.CurrentSample.RawX[0] = 1234; }, STATUS_SUCCESS, U32(1234), {}},
    {"LastRawXNeedsFourBytes", 6, {}, 8, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"LastRawXAtikScaledToTenBits", 6, {},
     4,
     [](auto& e) {
       // A raw 2048 in a range of 4096 scales to ten bits as 2048 * 1024 / 4096 = 512.
       e.ModelCode = KV_MODEL_CODE_ATIK;
       e.XRange = 4096;
       e.CurrentSample.RawX[0] = 2048;
     },
     STATUS_SUCCESS, U32(512), {}},
    {"LastRawY1RossWithoutRangeUses2047", 79, {},
     4,
     [](auto& e) {
       // With no Y range, 2047 is the range, so a raw 2047 gives 2047 * 1024 / 2047 = 1024.
       e.ModelCode = KV_MODEL_CODE_ROSS;
       e.YRange = 0;
       e.CurrentSample.RawY[1] = 2047;
     },
     STATUS_SUCCESS, U32(1024), {}},
    {"ButtonTwoSetsTheMainButton", 8, U32(2), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // Button 2 maps the primary press to the right button directly and requests no swap; the
       // choice is saved as Touch MainButton.
       EXPECT_EQ(e.TouchMainButton, 2u);
       EXPECT_EQ(e.SwapRequest, 0u);
       EXPECT_EQ(e.PrimaryDown, MOUSE_RIGHT_BUTTON_DOWN);
       EXPECT_EQ(ReadDword(kPort3, u"Touch MainButton"), 2u);
     }},
    {"ButtonOneRequestsTheSwap", 8, U32(1), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) { EXPECT_EQ(e.SwapRequest, 1u); }},
    {"RotateReadsWithoutWriting", 13, U32(6), 4, [](auto& e) { e.CalibBlocks[0].Rotate = 3; }, STATUS_SUCCESS,
     U32(3), [](auto& e) { EXPECT_EQ(e.CalibBlocks[0].Rotate, 3u); }},
    {"RotateWriteSavesTheBlock", 13, U32(6), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // Block fields are saved under a subkey named for the block index: here 3\0.
       EXPECT_EQ(e.CalibBlocks[0].Rotate, 6u);
       EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\0", u"Rotate"), 6u);
     }},
    {"RotateWithoutBuffers", 13, {}, 0, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{}, {}},
    {"JustPressedReadsZero", 17, {}, 4, {}, STATUS_SUCCESS, U32(0), {}},
    {"DisableInterpolation", 22, {}, 0,
     [](auto& e) {
       // Nine points and interpolation are preset so that a result of zero for both shows the code
       // cleared them.
       e.InterpolationOn = 1;
       e.CalibBlocks[0].CalibPoints = 9;
     },
     STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       EXPECT_EQ(e.InterpolationOn, 0u);
       EXPECT_EQ(e.CalibBlocks[0].CalibPoints, 0);
     }},
    {"BeepDurationWrite", 25, U32(150000), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) { EXPECT_EQ(e.BeepTime, 150u); }},
    {"BeepDurationWriteBelowAMillisecond", 25, U32(999), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) { EXPECT_EQ(e.BeepTime, 0u); }},
    {"BeepDurationRead", 25, {}, 4, [](auto& e) { e.BeepTime = 150; }, STATUS_SUCCESS, U32(150000), {}},
    {"SaveCalibToEepromWithoutInput", 40, {}, 0, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"SaveCalibToEepromWithoutEeprom", 40, U32(1), 0, [](auto& e) { e.EEPROMNotSupported = 1; },
     STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"ProductNumberVegaDefault", 42, {}, 4, {}, STATUS_SUCCESS,
     U32((static_cast<ULONG>(KV_MODEL_NUMBER_VEGA) << 16) | 6), {}},
    {"ProductNumberLyraHasNoDefault", 42, {}, 4, [](auto& e) { e.ModelCode = KV_MODEL_CODE_LYRA; }, STATUS_SUCCESS,
     U32(0), {}},
    {"FirmwareCodeOnAtik", 46, {}, 4, [](auto& e) { e.ModelCode = KV_MODEL_CODE_ATIK; }, STATUS_NOT_SUPPORTED,
     Bytes{}, {}},
    {"FirmwareReadKeptValue", 47, {}, 4, [](auto& e) { e.FirmwareZConfig = 0x1234; }, STATUS_SUCCESS, U32(0x1234),
     {}},
    {"FirmwareWrongOutput", 47, {}, 2, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{}, {}},
    {"EnableDevicePenReports", 72, U32(3), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // A write of 3 sets the report enable and also turns reporting on with type 1 and device
       // type 2, of which only the device type is checked in the registry.
       EXPECT_EQ(e.TouchReportEnable, 3u);
       EXPECT_EQ(e.TouchReporting, 1u);
       EXPECT_EQ(e.TouchReportType, 1u);
       EXPECT_EQ(e.TouchDeviceType, 2u);
       EXPECT_EQ(ReadDword(kPort3, u"Touch Device Type"), 2u);
     }},
    {"TouchReportTypeClamped", 77, U32(5), 0, [](auto& e) { e.TouchReporting = 1; }, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // An out-of-range type of 5 gives type 0 and turns reporting off, although reporting was on
       // before.
       EXPECT_EQ(e.TouchReportType, 0u);
       EXPECT_EQ(e.TouchReporting, 0u);
     }},
    {"CoordinateRange", 86, {}, 4, {}, STATUS_SUCCESS, U32(0x10001000), {}},
    {"CoordinateRangeWithoutOutput", 86, {}, 0, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"TouchScreenSizeRead", 87, {}, 4, {}, STATUS_SUCCESS, U32((12000u << 16) | 9000u), {}},
    {"TouchScreenSizeWriteSignExtends", 87, U32(0xFFFF0010), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // The high half 0xFFFF is sign-extended into the width as 0xFFFFFFFF, and the low half
       // 0x0010 becomes the height.
       EXPECT_EQ(e.TouchScreenWidth, 0xFFFFFFFFu);
       EXPECT_EQ(e.TouchScreenHeight, 0x10u);
     }},
    {"LastRawXYHoldsYTwice", 89, {}, 4,
     [](auto& e) {
       // X is set to 100 but never appears; both halves hold Y: 200 * 0x10001 = (200 << 16) | 200.
       e.CurrentSample.RawX[0] = 100;
       e.CurrentSample.RawY[0] = 200;
     },
     STATUS_SUCCESS, U32(200 * 0x10001), {}},
    {"LastPointXY", 90, {}, 4,
     [](auto& e) {
       // The point comes back with Y in the high half and X in the low half.
       e.ContactSamples[0].LastX = 100;
       e.ContactSamples[0].LastY = 200;
     },
     STATUS_SUCCESS, U32((200u << 16) + 100), {}},
    {"MainButtonAppliesTheMap", 94, U32(2), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) { EXPECT_EQ(e.PrimaryDown, MOUSE_RIGHT_BUTTON_DOWN); }},
    {"RawCommandNeedsFiveBytes", 98, {1, 2, 3, 4}, 0, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{}, {}},
    {"RawResponseNeedsFiveBytes", 99, {}, 4, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{}, {}},
    {"CalibOffsetWriteOf15", 105, U32(15), 0, {}, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // The offset goes into both the extension and block 0, yet this write saves nothing to the
       // registry.
       EXPECT_EQ(e.CalibOffset, 15u);
       EXPECT_EQ(e.CalibBlocks[0].CalibOffset, 15u);
       EXPECT_FALSE(KeyExists(kPort3));
     }},
    {"CalibOffsetWriteOf16", 105, U32(16), 0, {}, STATUS_INVALID_PARAMETER, Bytes{},
     [](auto& e) { EXPECT_EQ(e.CalibOffset, 2u); }},
    {"CalibOffsetReadsOneByte", 105, {}, 4, {}, STATUS_SUCCESS, Bytes{2}, {}},
    {"CalibInitWithoutOutput", 112, {}, 0, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"CalibInitShortOutput", 112, {}, 2, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{}, {}},
    {"CalibInitOneBlock", 112, {}, 4, {}, STATUS_SUCCESS, U32(1), {}},
    {"CalibInitSubDevices", 112, {}, 8, [](auto& e) { e.DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES; }, STATUS_SUCCESS,
     U32(0), {}},
    {"DeviceDetWithoutBuffers", 113, {}, 0, [](auto& e) { e.DetectEnable = 1; }, STATUS_SUCCESS, Bytes{},
     [](auto& e) { EXPECT_EQ(e.DetectEnable, 1u); }},
    {"DeviceDetWriteSavesNothing", 113, U32(0), 0, [](auto& e) { e.DetectEnable = 1; }, STATUS_SUCCESS, Bytes{},
     [](auto& e) {
       // The detection flag is cleared in memory only; no per-port key is written.
       EXPECT_EQ(e.DetectEnable, 0u);
       EXPECT_FALSE(KeyExists(kPort3));
     }},
    {"ActDeviceIdWithoutSubDevices", 114, {}, 4, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"ActDeviceIdReadsOneByte", 114, {}, 4,
     [](auto& e) {
       // Block 3 is made current by hand, so the one-byte read returns its index.
       e.DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
       e.CurrentBlockIndex = 3;
       e.CurrentBlock = &e.CalibBlocks[3];
     },
     STATUS_SUCCESS, Bytes{3}, {}},
    {"HalBeepShort", 115, {}, 3, {}, STATUS_NOT_SUPPORTED, Bytes{}, {}},
    {"HalBeep", 115, {}, 4, {}, STATUS_SUCCESS, U32(1), {}},
    {"WaitTouchEventShortOutput", 18, {}, 2, [](auto& e) { KvSignalTouchEvent(&e, 1); }, STATUS_INVALID_BUFFER_SIZE,
     Bytes{}, [](auto& e) { EXPECT_EQ(e.StoredEventCode, 1u) << "the stored code stays for a proper wait"; }},
    {"WaitRawPacketShortOutput", 81, {}, 4, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{},
     [](auto& e) { EXPECT_TRUE(IsListEmpty(&e.RawPacketWaits)); }},
    {"WaitRawPacket1WithoutBuffer", 97, {}, 0, {}, STATUS_INVALID_BUFFER_SIZE, Bytes{},
     [](auto& e) { EXPECT_TRUE(IsListEmpty(&e.RawPacket1Waits)); }},
};

class SpecialTest : public ControlTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialTest, Handles) {
  const SpecialCase& c = GetParam();
  if (c.before) c.before(ext());
  const Result r = Call(c.index, c.input, c.outputLength);
  EXPECT_EQ(r.status, c.status);
  // Output bytes are compared only when the case sets them.
  if (c.output) {
    EXPECT_EQ(r.output, *c.output);
  }
  if (c.check) c.check(ext());
}

INSTANTIATE_TEST_SUITE_P(Codes, SpecialTest, ::testing::ValuesIn(kSpecial),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, CalRightYWriteCommitsTheBlock) {
  // Valid is cleared so that a 1 afterwards shows the write committed the block.
  ext().CalibBlocks[0].Valid = 0;
  ASSERT_EQ(Call(5, U32(3900), 0).status, STATUS_SUCCESS);
  const KV_CALIB_BLOCK& block = ext().CalibBlocks[0];
  EXPECT_EQ(block.Cal_Right_Y, 3900u);
  EXPECT_EQ(block.Valid, 1u);
  // The checksum is taken for the Vega family, matching the model code set in SetUp.
  EXPECT_EQ(block.CheckSUM, KvCalibChecksum(KvFamilyVega, &block));
  EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\0", u"Cal_Right_Y"), 3900u);
  EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\0", u"Valid"), 1u);
  EXPECT_TRUE(KeyExists(kPort3));
  EXPECT_EQ(Call(5, {}, 4).output, U32(3900));
}

// ---- Calibration point set --------------------------------------------------------------------------

Bytes PointSet(LONG count, size_t pairs) {
  // A signed count followed by pairs x = 100 + i, y = -200 - i; the pair count is independent of
  // the count. PointSet(4, 4) is 36 bytes, with pairs (100,-200) through (103,-203).
  Bytes bytes(4 + 8 * pairs);
  std::memcpy(bytes.data(), &count, 4);
  for (size_t i = 0; i < pairs; ++i) {
    const LONG x = static_cast<LONG>(100 + i);
    const LONG y = static_cast<LONG>(-200 - static_cast<LONG>(i));
    std::memcpy(bytes.data() + 4 + 8 * i, &x, 4);
    std::memcpy(bytes.data() + 8 + 8 * i, &y, 4);
  }
  return bytes;
}

class CalibPointsTest : public ControlTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(CalibPointsTest, WriteStoresSavesAndReadsBack) {
  const LONG count = GetParam();
  // The rotation and calibration offset in effect at the time of the write are copied into the
  // block.
  ext().RelRotationDegCCW = 90;
  ext().CalibOffset = 4;
  ASSERT_EQ(Call(21, PointSet(count, count), 0).status, STATUS_SUCCESS);
  const KV_CALIB_BLOCK& block = ext().CalibBlocks[0];
  EXPECT_EQ(block.CalibPoints, count);
  EXPECT_EQ(block.X[count - 1], 100 + count - 1);
  EXPECT_EQ(block.Y[count - 1], -200 - (count - 1));
  EXPECT_EQ(block.RefScreenOrientation, 90u);
  EXPECT_EQ(block.CalibOffset, 4u);
  EXPECT_EQ(block.Valid, 1u);
  EXPECT_EQ(ext().InterpolationOn, 1u);
  EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\0", u"CalibPoints"), static_cast<ULONG>(count));
  EXPECT_TRUE(KeyExists(kPort3));

  Bytes expected = PointSet(count, count);
  // 204 bytes is 4 + 25 * 8, room for the largest grid; pairs beyond the count read back as zeros.
  expected.resize(204);
  const Result read = Call(21, {}, 204);
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(read.output, expected);

  // Writing the 204 bytes read restores the block after another calibration.
  ASSERT_EQ(Call(21, PointSet(4, 4), 0).status, STATUS_SUCCESS);
  ASSERT_EQ(Call(21, read.output, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Call(21, {}, 204).output, expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, CalibPointsTest, ::testing::Values(4, 9, 16, 25),
                         [](const auto& info) { return "Points" + std::to_string(info.param); });

TEST_F(ControlTest, CalibPointsOtherCountStoredWithoutPoints) {
  // X[0] is preset to 55; it must survive because a count of 7 stores no pairs.
  ext().CalibBlocks[0].X[0] = 55;
  ASSERT_EQ(Call(21, PointSet(7, 7), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 7);
  EXPECT_EQ(ext().CalibBlocks[0].X[0], 55);
  EXPECT_EQ(ext().CalibBlocks[0].Valid, 1u);
  EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\0", u"CalibPoints"), 7u);
  const Result read = Call(21, {}, 204);
  EXPECT_EQ(read.output, First(7, 204)) << "no pairs for a count that is no grid";
}

TEST_F(ControlTest, CalibPointsShortInputChangesNothing) {
  struct Case {
    const char* name;
    Bytes input;
  };
  // Nine points need 4 + 72 bytes but get 68, and twenty-five need 204 but get 4.
  const Case cases[] = {
      {"under four bytes", {9, 0, 0}},
      {"nine points with eight pairs", PointSet(9, 8)},
      {"twenty-five points with the count only", PointSet(25, 0)},
  };
  // The block's starting Valid is kept so each refused write can be shown to leave it unchanged.
  const ULONG valid = ext().CalibBlocks[0].Valid;
  for (const Case& c : cases) {
    EXPECT_EQ(Call(21, c.input, 0).status, STATUS_INVALID_BUFFER_SIZE) << c.name;
    EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 0) << c.name;
    EXPECT_EQ(ext().CalibBlocks[0].Valid, valid) << c.name;
    EXPECT_FALSE(KeyExists(kPort3)) << c.name;
  }
}

TEST_F(ControlTest, CalibPointsReadNeedsExactly204Bytes) {
  // Only an output of exactly 204 bytes is accepted. Unlike the generic codes, even zero output
  // with no input is refused.
  for (ULONG length : {0u, 200u, 208u}) EXPECT_EQ(Call(21, {}, length).status, STATUS_INVALID_BUFFER_SIZE) << length;
}

TEST_F(ControlTest, CalibPointsWorkOnTheCurrentSubDevice) {
  ext().DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
  // Block 2 is made current, so the point set goes to block 2, leaves block 0 alone and is saved
  // under subkey 3\2.
  ext().CurrentBlockIndex = 2;
  ext().CurrentBlock = &ext().CalibBlocks[2];
  ASSERT_EQ(Call(21, PointSet(4, 4), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ext().CalibBlocks[2].CalibPoints, 4);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 0);
  EXPECT_EQ(ReadDword(u"kvcomtch\\Parameters\\3\\2", u"CalibPoints"), 4u);
}

}  // namespace
