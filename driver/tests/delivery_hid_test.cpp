// The HID requests: descriptors (read back through the report-descriptor parser), strings, attributes,
// the buffer-size boundary of every request, and the feature reports.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "delivery_fixture.h"
#include "hidparse.h"
#include "sysroot.h"

namespace kvtest {
namespace {

using kvplat::classes::HidDescriptorSummary;
using kvplat::classes::SummarizeHidDescriptor;

class HidRequestTest : public DeliveryTest {
 protected:
  // 512 bytes exceeds every descriptor length in the table (99, 209, 237), so the whole descriptor
  // comes back.
  std::vector<UCHAR> ReportDescriptor() {
    Reply reply = Call(IOCTL_HID_GET_REPORT_DESCRIPTOR, nullptr, 0, 512);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    return reply.output;
  }
  Reply GetString(ULONG id, ULONG length) {
    // The string id travels as the value of the input pointer itself, with a ULONG-sized input
    // length.
    return Call(IOCTL_HID_GET_STRING, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(id)), sizeof(ULONG), length);
  }
  Reply SetFeature(std::vector<UCHAR> report) {
    return Call(IOCTL_HID_SET_FEATURE, report.data(), static_cast<ULONG>(report.size()), 0);
  }
  // The id is placed as the first output byte, where the driver reads which feature to return.
  Reply GetFeature(UCHAR id, ULONG length) { return Call(IOCTL_HID_GET_FEATURE, nullptr, 0, length, {id}); }
  // Runs a request that may wait for the controller on a worker thread while the clock moves.
  template <typename Work>
  Reply OnWorker(Work work) {
    // A feature-1 request can wait for the controller, whose answer arrives only as the virtual
    // clock moves; RunOnWorker runs the request on a thread while it advances the clock.
    return RunOnWorker(clock(), work);
  }
};

// ---- Report descriptor -------------------------------------------------------------------------------------

struct DescriptorCase {
  ULONG tabletPC;
  ULONG deviceType;
  ULONG length;
  int collections;
  // The contact-count feature is expected for device types 0 and 1 but not for type 2.
  bool hasContactFeature;  // feature 3 (touch screen only)
};

class ReportDescriptorTest : public HidRequestTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(ReportDescriptorTest, HasTheCollectionsOfTheSettingAndReportsOfTheirSizes) {
  const DescriptorCase& c = GetParam();
  KvTabletPC = c.tabletPC;
  ext()->TouchDeviceType = c.deviceType;

  Reply device = Call(IOCTL_HID_GET_DEVICE_DESCRIPTOR, nullptr, 0, 9);
  ASSERT_EQ(device.status, STATUS_SUCCESS);
  // The last two bytes carry the report-descriptor length, low byte first. For example, 237 gives
  // 0xED, 0x00.
  EXPECT_EQ(device.output, (std::vector<UCHAR>{0x09, 0x21, 0x01, 0x00, 0x00, 0x01, 0x22,
                                               static_cast<UCHAR>(c.length & 0xFF), static_cast<UCHAR>(c.length >> 8)}));

  Reply exact = Call(IOCTL_HID_GET_REPORT_DESCRIPTOR, nullptr, 0, c.length);
  ASSERT_EQ(exact.status, STATUS_SUCCESS);
  ASSERT_EQ(exact.information, c.length);
  // One byte short fails, so the driver checks the full length rather than copying what fits.
  EXPECT_EQ(Call(IOCTL_HID_GET_REPORT_DESCRIPTOR, nullptr, 0, c.length - 1).status, STATUS_BUFFER_TOO_SMALL);

  const HidDescriptorSummary summary = SummarizeHidDescriptor(exact.output);
  // balanced means every collection the parser opened was also closed; error says where it failed
  // if not.
  ASSERT_TRUE(summary.balanced) << summary.error;
  EXPECT_EQ(summary.applicationCollections, c.collections);
  EXPECT_EQ(summary.InputLength(1), KV_REPORT_LENGTH);
  EXPECT_EQ(summary.FeatureLength(1), KV_REPORT_LENGTH);
  EXPECT_EQ(summary.InputLength(2), KV_REPORT_LENGTH);
  // Without a tablet setting only reports 1 and 2 exist. With one, input report 3 and the 3-byte
  // feature 4 are added.
  if (c.tabletPC == 0) {
    EXPECT_EQ(summary.InputLength(3), 0u);
    EXPECT_EQ(summary.FeatureLength(4), 0u);
  } else {
    EXPECT_EQ(summary.InputLength(3), KV_REPORT_LENGTH);
    EXPECT_EQ(summary.FeatureLength(3), c.hasContactFeature ? 2u : 0u);
    EXPECT_EQ(summary.FeatureLength(4), 3u);
  }
}

// Tablet setting 0 gives 99 bytes and 2 collections for any device type. With a tablet setting,
// device types 0 and 1 give 237 bytes and type 2 gives 209, each with 4 collections.
INSTANTIATE_TEST_SUITE_P(Table, ReportDescriptorTest,
                         ::testing::Values(DescriptorCase{0, 1, 99, 2, false}, DescriptorCase{0, 2, 99, 2, false},
                                           DescriptorCase{2, 1, 237, 4, true}, DescriptorCase{1, 0, 237, 4, true},
                                           DescriptorCase{2, 2, 209, 4, false}),
                         [](const auto& info) {
                           return "TabletPC" + std::to_string(info.param.tabletPC) + "DeviceType" +
                                  std::to_string(info.param.deviceType);
                         });

TEST_F(HidRequestTest, StartPatchesScreenSizeAndUnitIntoTouchAndPenCollections) {
  KvTabletPC = 2;
  ext()->TouchScreenUnit = 0x1211;  // only the low byte is used
  ext()->TouchScreenWidth = 0x2EE0;
  ext()->TouchScreenHeight = 0x1A2B;

  // Offsets below are written as 99 plus an offset, 99 being the length of the descriptor with no
  // tablet setting.
  std::vector<UCHAR> touch = ReportDescriptor();
  ASSERT_EQ(touch.size(), 237u);
  EXPECT_EQ(touch[99 + 55], 0x33) << "patched before the device started";
  EXPECT_EQ(touch[99 + 15], 0x32);

  KvOsIsWin8 = 1;
  KvPatchReportDescriptors(ext());
  touch = ReportDescriptor();
  const struct {
    ULONG offset;
    UCHAR value;
  } touchBytes[] = {{15, 0x03}, {55, 0x11}, {59, 0xE0}, {60, 0x2E}, {77, 0x11}, {81, 0x2B}, {82, 0x1A}};
  for (const auto& b : touchBytes) EXPECT_EQ(touch[99 + b.offset], b.value) << "touch byte " << b.offset;

  ext()->TouchDeviceType = 2;
  // The same patch seen in the device-type-2 descriptor, where unit, width and height sit at other
  // offsets and byte 15 still holds 0x32.
  std::vector<UCHAR> pen = ReportDescriptor();
  ASSERT_EQ(pen.size(), 209u);
  const struct {
    ULONG offset;
    UCHAR value;
  } penBytes[] = {{41, 0x11}, {45, 0xE0}, {46, 0x2E}, {63, 0x11}, {67, 0x2B}, {68, 0x1A}, {15, 0x32}};
  for (const auto& b : penBytes) EXPECT_EQ(pen[99 + b.offset], b.value) << "pen byte " << b.offset;
  EXPECT_TRUE(SummarizeHidDescriptor(pen).balanced);
}

TEST_F(HidRequestTest, LastDeviceStartedDecidesThePatches) {
  KvTabletPC = 1;
  // The patches are global rather than per device: the last call, made with other, decides what
  // ext()'s descriptor shows.
  KV_DEVICE_EXTENSION other{};
  other.TouchScreenUnit = 0x13;
  other.TouchScreenWidth = 500;
  other.TouchScreenHeight = 400;
  ext()->TouchScreenWidth = 1000;
  KvPatchReportDescriptors(ext());
  KvPatchReportDescriptors(&other);
  std::vector<UCHAR> touch = ReportDescriptor();
  EXPECT_EQ(touch[99 + 55], 0x13);
  // The two bytes are recombined low byte first: 500 is stored as 0xF4, 0x01.
  EXPECT_EQ(touch[99 + 59] | (touch[99 + 60] << 8), 500);
  EXPECT_EQ(touch[99 + 81] | (touch[99 + 82] << 8), 400);
}

// Each extension has every patched byte equal, 0x11 for a and 0x22 for b. A thread alternates
// patches from a and b while 2000 builds check that width and height bytes match the unit byte. A
// mix of the two patches, or of patched and unpatched bytes, would fail.
TEST_F(HidRequestTest, DescriptorIsNeverSeenHalfPatched) {
  KvTabletPC = 2;
  KV_DEVICE_EXTENSION a{};
  a.TouchScreenUnit = 0x11;
  a.TouchScreenWidth = 0x1111;
  a.TouchScreenHeight = 0x1111;
  KV_DEVICE_EXTENSION b{};
  b.TouchScreenUnit = 0x22;
  b.TouchScreenWidth = 0x2222;
  b.TouchScreenHeight = 0x2222;
  std::atomic<bool> stop{false};
  std::thread patcher([&] {
    for (int i = 0; !stop; ++i) KvPatchReportDescriptors(i % 2 ? &a : &b);
  });
  for (int i = 0; i < 2000; ++i) {
    UCHAR buffer[237];
    ASSERT_EQ(KvBuildReportDescriptor(ext(), buffer, sizeof buffer), 237u);
    const UCHAR unit = buffer[99 + 55];
    // A descriptor not yet patched still has 0x33 at the unit offset, and its size bytes are then
    // expected as 0.
    const UCHAR size = unit == 0x33 ? 0x00 : unit;  // 0x33: not patched yet
    ASSERT_EQ(buffer[99 + 77], unit);
    for (ULONG offset : {59u, 60u, 81u, 82u}) ASSERT_EQ(buffer[99 + offset], size) << "offset " << offset;
  }
  stop = true;
  patcher.join();
}

// ---- Strings, attributes, other codes ------------------------------------------------------------------------

struct StringCase {
  ULONG id;
  std::u16string text;  // without the terminating zero; empty: 0 bytes
};

class HidStringTest : public HidRequestTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(HidStringTest, FitsOrFailsTooSmall) {
  const StringCase& c = GetParam();
  // Expected bytes include the zero terminator. For example, "0" gives (1+1)*2 = 4 bytes, while
  // empty text gives 0 bytes.
  const ULONG bytes = c.text.empty() ? 0 : static_cast<ULONG>((c.text.size() + 1) * sizeof(char16_t));
  Reply reply = GetString(c.id, bytes);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  ASSERT_EQ(reply.information, bytes);
  if (bytes) {
    std::u16string text(c.text.size() + 1, u'\0');
    std::memcpy(text.data(), reply.output.data(), bytes);
    EXPECT_EQ(text, c.text + u'\0');
    EXPECT_EQ(GetString(c.id, bytes - 1).status, STATUS_BUFFER_TOO_SMALL);
    // The high word carries a language id, which the driver drops before looking up the string.
    EXPECT_EQ(GetString(c.id | 0x04090000, bytes).status, STATUS_SUCCESS) << "the language id is ignored";
  } else {
    // An empty string fits even a 0-byte buffer.
    EXPECT_EQ(GetString(c.id, 0).status, STATUS_SUCCESS);
  }
}

// Ids 14 to 16 have text, while 17 and 0 return an empty string.
INSTANTIATE_TEST_SUITE_P(Table, HidStringTest,
                         ::testing::Values(StringCase{14, u"Korvanta"}, StringCase{15, u"Resistive Touch Screen"},
                                           StringCase{16, u"0"}, StringCase{17, u""}, StringCase{0, u""}),
                         [](const auto& info) { return "String" + std::to_string(info.param.id); });

// A larger buffer still yields 46 bytes, the string's exact size.
TEST_F(HidRequestTest, ProductStringIs46Bytes) { EXPECT_EQ(GetString(15, 100).information, 46u); }

TEST_F(HidRequestTest, AttributesCarryVendorAndModelCode) {
  ext()->ModelCode = KV_MODEL_CODE_LYRA;
  Reply reply = Call(IOCTL_HID_GET_DEVICE_ATTRIBUTES, nullptr, 0, 40);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  // Asked for 40 bytes, the driver returns exactly the 32-byte attributes structure.
  ASSERT_EQ(reply.information, 32u);
  HID_DEVICE_ATTRIBUTES attributes;
  std::memcpy(&attributes, reply.output.data(), sizeof attributes);
  EXPECT_EQ(attributes.Size, 32u);
  EXPECT_EQ(attributes.VendorID, KV_USB_VENDOR_ID);
  EXPECT_EQ(attributes.ProductID, KV_MODEL_CODE_LYRA);
  EXPECT_EQ(attributes.VersionNumber, 0);
}

struct BoundaryCase {
  const char* name;
  ULONG code;
  ULONG needed;
};

class HidBoundaryTest : public HidRequestTest, public ::testing::WithParamInterface<BoundaryCase> {};

// A buffer one byte short fails with no bytes reported. An exact buffer succeeds with all of its
// bytes.
TEST_P(HidBoundaryTest, OneByteShortFailsTooSmallAndExactFits) {
  const BoundaryCase& c = GetParam();
  Reply shortReply = Call(c.code, nullptr, 0, c.needed - 1);
  EXPECT_EQ(shortReply.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortReply.information, 0u);
  Reply exact = Call(c.code, nullptr, 0, c.needed);
  EXPECT_EQ(exact.status, STATUS_SUCCESS);
  EXPECT_EQ(exact.information, c.needed);
}

// The 99-byte report descriptor applies because SetUp sets KvTabletPC to 0.
INSTANTIATE_TEST_SUITE_P(Table, HidBoundaryTest,
                         ::testing::Values(BoundaryCase{"DeviceDescriptor", IOCTL_HID_GET_DEVICE_DESCRIPTOR, 9},
                                           BoundaryCase{"ReportDescriptor", IOCTL_HID_GET_REPORT_DESCRIPTOR, 99},
                                           BoundaryCase{"Attributes", IOCTL_HID_GET_DEVICE_ATTRIBUTES, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidRequestTest, OtherCodesAreNotSupported) {
  // Write, activate, deactivate and an unassigned code all give STATUS_NOT_SUPPORTED.
  for (ULONG code : {IOCTL_HID_WRITE_REPORT, IOCTL_HID_ACTIVATE_DEVICE, IOCTL_HID_DEACTIVATE_DEVICE, 0x0B0FFFu}) {
    EXPECT_EQ(Call(code, nullptr, 0, 16).status, STATUS_NOT_SUPPORTED) << std::hex << code;
  }
}

// ---- Feature reports -----------------------------------------------------------------------------------------

// Feature 1 over a simulated controller: it refuses a frame whose checksum is wrong, so an answer shows
// that the driver added the right one.
TEST_F(HidRequestTest, FeatureOneSendsACommandAndGetsItsResponse) {
  ConnectController(kvsim::Family::Vega);
  EXPECT_EQ(OnWorker([&] { return SetFeature({1, 0xF5, 0, 0, 0, 7}); }).status, STATUS_SUCCESS);
  ASSERT_FALSE(port().Writes().empty());
  // The frame written to the port is the five command bytes followed by KvChecksum of those five
  // bytes; the report id is not sent.
  EXPECT_EQ(port().Writes().back(), (std::vector<UCHAR>{0xF5, 0, 0, 0, 7, KvChecksum(std::vector<UCHAR>{0xF5, 0, 0, 0, 7}.data())}));
  Reply echo = OnWorker([&] { return GetFeature(1, 6); });
  ASSERT_EQ(echo.status, STATUS_SUCCESS);
  EXPECT_EQ(echo.output, (std::vector<UCHAR>{1, 0xF5, 0, 0, 0, 7}));

  EXPECT_EQ(OnWorker([&] { return SetFeature({1, 0xF6, 0, 0, 0, 0}); }).status, STATUS_SUCCESS);
  Reply jitter = OnWorker([&] { return GetFeature(1, 8); });
  ASSERT_EQ(jitter.status, STATUS_SUCCESS);
  // An 8-byte buffer gets 6 bytes back, so the reply is sized to the response, not to the buffer.
  EXPECT_EQ(jitter.information, 6u);
  EXPECT_EQ(jitter.output, (std::vector<UCHAR>{1, 0xF6, 0, 0, 0, 7}));
}

TEST_F(HidRequestTest, FeatureOneFailsWithoutAnAnswer) {
  ConnectController(kvsim::Family::Atik);
  // The set succeeds once the command is sent; whether the controller answered shows only in the
  // get that follows.
  EXPECT_EQ(OnWorker([&] { return SetFeature({1, 0xF6, 0, 0, 0, 0}); }).status, STATUS_SUCCESS);
  EXPECT_EQ(OnWorker([&] { return GetFeature(1, 6); }).status, STATUS_UNSUCCESSFUL) << "a refusal";
  EXPECT_EQ(OnWorker([&] { return GetFeature(1, 6); }).status, STATUS_UNSUCCESSFUL) << "no response in time";
  // After the command engine is closed, a new command cannot be sent and the set itself fails.
  KvCloseCommands(ext());
  EXPECT_EQ(OnWorker([&] { return SetFeature({1, 0xF6, 0, 0, 0, 0}); }).status, STATUS_UNSUCCESSFUL)
      << "a command that could not be sent";
}

struct FeatureBoundaryCase {
  const char* name;
  bool set;
  UCHAR id;
  ULONG needed;
};

class FeatureBoundaryTest : public HidRequestTest, public ::testing::WithParamInterface<FeatureBoundaryCase> {};

TEST_P(FeatureBoundaryTest, ShortReportFailsTooSmallAndEmptyReportToo) {
  const FeatureBoundaryCase& c = GetParam();
  ConnectController(kvsim::Family::Vega);
  if (c.set) {
    // One byte short of the feature's size, with the id in the first byte.
    std::vector<UCHAR> report(c.needed - 1, 0);
    report[0] = c.id;
    EXPECT_EQ(SetFeature(report).status, STATUS_BUFFER_TOO_SMALL);
    // A set with no input at all fails the same way.
    EXPECT_EQ(Call(IOCTL_HID_SET_FEATURE, nullptr, 0, 0).status, STATUS_BUFFER_TOO_SMALL);
    report.push_back(0);
    // For feature 1, 0xF6 is the command byte the Vega tests above send successfully.
    if (c.id == 1) report[1] = 0xF6;
    EXPECT_EQ(OnWorker([&] { return SetFeature(report); }).status, STATUS_SUCCESS);
  } else {
    if (c.id == 1) {
      // A get of feature 1 needs a command sent first, so there is a response to return.
      ASSERT_EQ(OnWorker([&] { return SetFeature({1, 0xF6, 0, 0, 0, 0}); }).status, STATUS_SUCCESS);
    }
    // With needed equal to 1, one short would be 0 bytes, which the zero-length call below already
    // covers.
    if (c.needed > 1) {
      EXPECT_EQ(GetFeature(c.id, c.needed - 1).status, STATUS_BUFFER_TOO_SMALL);
    }
    EXPECT_EQ(Call(IOCTL_HID_GET_FEATURE, nullptr, 0, 0).status, STATUS_BUFFER_TOO_SMALL);
    Reply exact = OnWorker([&] { return GetFeature(c.id, c.needed); });
    EXPECT_EQ(exact.status, STATUS_SUCCESS);
    EXPECT_EQ(exact.information, c.needed);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FeatureBoundaryTest,
                         ::testing::Values(FeatureBoundaryCase{"SetCommand", true, 1, 6},
                                           FeatureBoundaryCase{"SetDeviceMode", true, 4, 3},
                                           FeatureBoundaryCase{"GetResponse", false, 1, 6},
                                           FeatureBoundaryCase{"GetContactCount", false, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidRequestTest, UnknownFeatureIdsSetNothingAndGetNotSupported) {
  ConnectController(kvsim::Family::Vega);
  // Unknown id 7 is accepted, but nothing is written to the port.
  EXPECT_EQ(SetFeature({7, 1, 2}).status, STATUS_SUCCESS);
  EXPECT_TRUE(port().Writes().empty());
  // Feature 4 can be set, as in DeviceModeTest, but not read.
  EXPECT_EQ(GetFeature(4, 3).status, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(GetFeature(9, 8).status, STATUS_NOT_SUPPORTED);
}

struct ContactCountCase {
  ULONG modelCode;
  UCHAR expected;
};

class ContactCountTest : public HidRequestTest, public ::testing::WithParamInterface<ContactCountCase> {};

TEST_P(ContactCountTest, FollowsTheFamily) {
  ext()->ModelCode = GetParam().modelCode;
  Reply reply = GetFeature(3, 2);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  // Atik and Ross give 2, Lyra 12, and Vega, Nash and model code 0 give 1.
  EXPECT_EQ(reply.output, (std::vector<UCHAR>{3, GetParam().expected}));
}

INSTANTIATE_TEST_SUITE_P(Table, ContactCountTest,
                         ::testing::Values(ContactCountCase{KV_MODEL_CODE_ATIK, 2}, ContactCountCase{KV_MODEL_CODE_ROSS, 2},
                                           ContactCountCase{KV_MODEL_CODE_LYRA, 12}, ContactCountCase{KV_MODEL_CODE_VEGA, 1},
                                           ContactCountCase{KV_MODEL_CODE_NASH, 1}, ContactCountCase{0, 1}),
                         [](const auto& info) {
                           switch (info.param.modelCode) {
                             case KV_MODEL_CODE_ATIK: return std::string("Atik");
                             case KV_MODEL_CODE_ROSS: return std::string("Ross");
                             case KV_MODEL_CODE_LYRA: return std::string("Lyra");
                             case KV_MODEL_CODE_VEGA: return std::string("Vega");
                             case KV_MODEL_CODE_NASH: return std::string("Nash");
                             default: return "Model" + std::to_string(info.param.modelCode);
                           }
                         });

struct DeviceModeCase {
  ULONG tabletPC;
  ULONG reportType;
  ULONG before;
  UCHAR mode;
  ULONG after;
};

class DeviceModeTest : public HidRequestTest, public ::testing::WithParamInterface<DeviceModeCase> {};

// TouchReporting changes only with a nonzero tablet setting and report type 1. Mode 0 then clears
// it and any other mode sets it to 1; otherwise the old value stays.
TEST_P(DeviceModeTest, DecidesTouchReportingOnlyForATabletWithTouchReports) {
  const DeviceModeCase& c = GetParam();
  KvTabletPC = c.tabletPC;
  ext()->TouchReportType = c.reportType;
  ext()->TouchReporting = c.before;
  ASSERT_EQ(SetFeature({4, c.mode, 0}).status, STATUS_SUCCESS);
  EXPECT_EQ(ext()->TouchReporting, c.after);
}

// Mode 2 under tablet setting 2 gives 1, not 2. Tablet setting 0 with report type 0 keeps a prior
// 1.
INSTANTIATE_TEST_SUITE_P(Table, DeviceModeTest,
                         ::testing::Values(DeviceModeCase{2, 1, 0, 1, 1}, DeviceModeCase{1, 1, 1, 0, 0},
                                           DeviceModeCase{2, 1, 0, 2, 1}, DeviceModeCase{0, 1, 0, 1, 0},
                                           DeviceModeCase{2, 0, 0, 1, 0}, DeviceModeCase{0, 0, 1, 0, 1}),
                         [](const auto& info) {
                           const DeviceModeCase& c = info.param;
                           return "TabletPC" + std::to_string(c.tabletPC) + "ReportType" + std::to_string(c.reportType) +
                                  "Reporting" + std::to_string(c.before) + "Mode" + std::to_string(c.mode);
                         });

TEST_F(HidRequestTest, DeviceModeIsLoggedAboveDbgLevel1) {
  kvplat::ScopedSystemRoot root;
  // The log path is resolved under the scoped system root, so the test writes nowhere outside it.
  const auto log = kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt";
  const struct {
    ULONG dbgLevel;
    std::vector<UCHAR> report;
    const char* expected;  // nullptr: no line
  } cases[] = {
      {2, {4, 1, 0}, "[0x04][0x01][0x00]\r\nUpdate touch device setting : Touch (1)\r\n"},
      {3, {4, 0, 7, 9}, "[0x04][0x00][0x07][0x09]\r\nUpdate touch device setting : Mouse (0)\r\n"},
      {1, {4, 1, 0}, nullptr},
  };
  for (const auto& c : cases) {
    // The log is removed before each case, so only that case's output is read. A missing file
    // reads back as empty text.
    std::filesystem::remove(log);
    ext()->DbgLevel = c.dbgLevel;
    ASSERT_EQ(SetFeature(c.report).status, STATUS_SUCCESS);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (c.expected) {
      EXPECT_NE(text.str().find(c.expected), std::string::npos) << text.str();
    } else {
      // At DbgLevel 1 nothing is written, so the file is never created.
      EXPECT_TRUE(text.str().empty()) << text.str();
    }
  }
}

}  // namespace
}  // namespace kvtest
