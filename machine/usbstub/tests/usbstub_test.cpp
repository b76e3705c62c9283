// kvusbstub through the I/O manager: parameters from the table, WaitTouchEvent as the serial driver
// serves it, removal, and the device interface.
#include <cstring>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvshared.h"
#include "usbstub.h"

namespace {

using kvplat::km::CloseDevice;
using kvplat::km::OpenDevice;
using kvplat::km::SendDeviceIoControl;
using kvusbstub::DeviceConfig;
using kvusbstub::UsbStub;
using kvusbstub::Value32;

// Device-control codes in the parameter family. The tests rely only on how the stub treats each
// code, never on what the parameter means.
constexpr ULONG kProductNumber = 0x223CA8;
constexpr ULONG kCalibOffset = 0x223DA4;
constexpr ULONG kReloadCalibPoints = 0x223C54;
constexpr ULONG kBeepMode = 0x223C24;
constexpr ULONG kActDeviceId = 0x223DC8;
constexpr ULONG kUnknownFamilyCode = 0x223D24;  // in the family's range, but no named parameter
constexpr ULONG kDeviceId = 0x223C40;

// The four bytes of value in host memory order, the same layout Value32 stores, so expected
// outputs compare byte for byte with the stub's answers.
std::vector<UCHAR> U32(ULONG value) {
  std::vector<UCHAR> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Copies at most the first four bytes into a zeroed value, so a shorter output such as the single
// byte {3} still reads as 3 on a little-endian host.
ULONG AsU32(const std::vector<UCHAR>& bytes) {
  ULONG value = 0;
  std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
  return value;
}

// A device config named apiName plus number, with values keyed by device-control code and no
// interface class.
DeviceConfig Config(const char* apiName, int number, std::map<std::uint32_t, kvusbstub::ParameterValue> values = {}) {
  DeviceConfig config;
  config.apiName = apiName;
  config.number = number;
  config.values = std::move(values);
  return config;
}

// Each test starts with one Vega USB device, number 0, and one handle open on it. The product
// number is configured as a full 4-byte value, and the calibration offset with answer length 1, so
// reads of it return only its first byte.
class UsbStubTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    stub_ = std::make_unique<UsbStub>();
    DeviceConfig config = Config(KV_API_VEGA_USB, 0, {{kProductNumber, Value32(0x17700006)}, {kCalibOffset, Value32(9, 1)}});
    ASSERT_TRUE(stub_->AddDevice(config));
    ASSERT_EQ(OpenDevice(u"\\\\.\\KVUVega_API0", &file_), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Tests that close the handle themselves set file_ to null so it is not closed a second time
    // here.
    if (file_) CloseDevice(file_);
    // Destroying the stub removes every remaining device and fails any wait still pending, before
    // the base fixture's own teardown runs.
    stub_.reset();
    KmTest::TearDown();
  }

  // A WaitTouchEvent with no input and the 4-byte output it needs; it pends until a touch, a
  // cancel or a removal completes it.
  kvplat::km::IoRequestPtr Wait() { return SendDeviceIoControl(file_, KV_CODE_WAIT_TOUCH_EVENT, {}, 4); }

  std::unique_ptr<UsbStub> stub_;
  PFILE_OBJECT file_ = nullptr;
};

// Every case runs on the same device in order, and some depend on earlier ones. The beep-mode
// write of 3 is read back by the next case, and the point-set write by the point-set read. An
// answer length of 1 cuts the 4 stored bytes to {9}, and an output length of 2 cuts the 204-byte
// point set to {4, 0}.
TEST_F(UsbStubTest, ParametersComeFromTheTableAndWritesStoreTheirBytes) {
  struct Case {
    const char* what;
    ULONG code;
    std::vector<UCHAR> input;
    ULONG outputLength;
    NTSTATUS status;
    std::vector<UCHAR> output;
  };
  // A full calibration point set of 204 bytes with marked first and last bytes, so a truncated or
  // shifted copy would not compare equal.
  std::vector<UCHAR> points(204, 0);
  points[0] = 4;
  points[203] = 0x5A;
  const Case cases[] = {
      {"configured value", kProductNumber, {}, 4, STATUS_SUCCESS, U32(0x17700006)},
      {"one-byte answer", kCalibOffset, {}, 4, STATUS_SUCCESS, {9}},
      {"never configured: its value 0 in full", kBeepMode, {}, 4, STATUS_SUCCESS, U32(0)},
      {"never configured, one-byte answer", kActDeviceId, {}, 4, STATUS_SUCCESS, {0}},
      {"never configured point set", kReloadCalibPoints, {}, 204, STATUS_SUCCESS, std::vector<UCHAR>(204, 0)},
      {"write", kBeepMode, U32(3), 0, STATUS_SUCCESS, {}},
      {"read back", kBeepMode, {}, 4, STATUS_SUCCESS, U32(3)},
      {"point set write", kReloadCalibPoints, points, 0, STATUS_SUCCESS, {}},
      {"point set read", kReloadCalibPoints, {}, 204, STATUS_SUCCESS, points},
      {"shorter output", kReloadCalibPoints, {}, 2, STATUS_SUCCESS, {4, 0}},
      {"too long a write", kBeepMode, std::vector<UCHAR>(205, 1), 0, STATUS_INVALID_BUFFER_SIZE, {}},
      {"outside the family", 0x220000, {}, 4, STATUS_INVALID_DEVICE_REQUEST, {}},
      {"a family code no driver knows", kUnknownFamilyCode, {}, 4, STATUS_INVALID_DEVICE_REQUEST, {}},
      {"nor written", kUnknownFamilyCode, U32(1), 0, STATUS_INVALID_DEVICE_REQUEST, {}},
      {"main device id stored", KV_CODE_SET_MAIN_DEVICE_ID, U32(7), 0, STATUS_SUCCESS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = SendDeviceIoControl(file_, c.code, c.input, c.outputLength);
    // Every request in this table completes at once; only a WaitTouchEvent with no stored event
    // pends.
    ASSERT_TRUE(request->Done());
    EXPECT_EQ(request->Status().Status, c.status);
    EXPECT_EQ(request->Output(), c.output);
  }
  // The writes are visible through the C++ API as well, including SetMainDeviceID, which is stored
  // like a parameter.
  EXPECT_EQ(stub_->GetValue("KVUVega_API0", kBeepMode)->bytes, U32(3));
  EXPECT_EQ(stub_->GetValue("KVUVega_API0", KV_CODE_SET_MAIN_DEVICE_ID)->bytes, U32(7));
}

// A value given through SetValue makes the unknown-family code answer, where the table above shows
// the same code failing without one.
TEST_F(UsbStubTest, ACodeGivenAValueIsAnsweredEvenWhenNoDriverKnowsIt) {
  ASSERT_TRUE(stub_->SetValue("KVUVega_API0", kUnknownFamilyCode, Value32(5)));
  auto request = SendDeviceIoControl(file_, kUnknownFamilyCode, {}, 4);
  EXPECT_EQ(request->Status().Status, STATUS_SUCCESS);
  EXPECT_EQ(request->Output(), U32(5));
}

// The log holds every request in order with its input value and the clock's time; waits are counted.
TEST_F(UsbStubTest, TheLogHoldsEachRequestWithItsValueAndTime) {
  LARGE_INTEGER start;
  KeQuerySystemTime(&start);
  SendDeviceIoControl(file_, kDeviceId, {}, 4);
  // The platform clock moves 250 ms between the first two requests; log times are in 100 ns units,
  // so the second entry is 250 × 10000 units later.
  clock().AdvanceMs(250);
  auto wait = Wait();
  SendDeviceIoControl(file_, KV_CODE_SET_MAIN_DEVICE_ID, U32(42), 0);
  // A one-byte input is logged zero-extended, as 3.
  SendDeviceIoControl(file_, kCalibOffset, {3}, 0);
  // A code outside the family fails but is still logged, so the log holds all five requests.
  SendDeviceIoControl(file_, 0x220000, {}, 0);
  // Only the wait is still pending; the other four requests completed at once.
  EXPECT_EQ(stub_->PendingWaits("KVUVega_API0"), 1u);

  const auto log = stub_->Log("KVUVega_API0");
  ASSERT_EQ(log.size(), 5u);
  const std::pair<ULONG, std::optional<std::uint32_t>> expected[] = {
      {kDeviceId, std::nullopt}, {KV_CODE_WAIT_TOUCH_EVENT, std::nullopt}, {KV_CODE_SET_MAIN_DEVICE_ID, 42u},
      {kCalibOffset, 3u}, {0x220000, std::nullopt}};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].code, expected[i].first) << i;
    EXPECT_EQ(log[i].value, expected[i].second) << i;
  }
  EXPECT_EQ(log[0].time, start.QuadPart);
  EXPECT_EQ(log[1].time, start.QuadPart + 250 * 10000);
  // The still-pending wait is cancelled before the test ends.
  wait->Cancel();
}

// 300 writes overflow the 256-entry log, so the oldest 44 (values 0 to 43) drop and the log runs
// from 44 to 299. An unknown device name gives an empty log rather than a failure.
TEST_F(UsbStubTest, TheLogKeepsTheNewestRequests) {
  for (ULONG n = 0; n < 300; ++n) SendDeviceIoControl(file_, kBeepMode, U32(n), 0);
  const auto log = stub_->Log("KVUVega_API0");
  ASSERT_EQ(log.size(), 256u);
  EXPECT_EQ(log.front().value, 44u);
  EXPECT_EQ(log.back().value, 299u);
  EXPECT_TRUE(stub_->Log("KVUVega_API9").empty());
}

// The stub built in SetUp creates the key, so it is present without any setup in the test itself.
TEST_F(UsbStubTest, TheUsbDriversServiceKeyExistsWhileItServes) {
  std::u16string parameters = u"kvtchdrv\\Parameters";
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, parameters.data()), STATUS_SUCCESS);
}

// Setting the status back to 0 (STATUS_SUCCESS) clears the failure, and the same write is handled
// normally again.
TEST_F(UsbStubTest, AFailedCodeFailsUntilCleared) {
  ASSERT_TRUE(stub_->FailCode("KVUVega_API0", kReloadCalibPoints, STATUS_NOT_SUPPORTED));
  EXPECT_EQ(SendDeviceIoControl(file_, kReloadCalibPoints, U32(0), 0)->Status().Status, STATUS_NOT_SUPPORTED);
  ASSERT_TRUE(stub_->FailCode("KVUVega_API0", kReloadCalibPoints, STATUS_SUCCESS));
  EXPECT_EQ(SendDeviceIoControl(file_, kReloadCalibPoints, U32(0), 0)->Status().Status, STATUS_SUCCESS);
}

// A wait set to fail completes immediately and is never queued, so no wait is left pending.
TEST_F(UsbStubTest, AWaitSetToFailFailsAtOnce) {
  ASSERT_TRUE(stub_->FailCode("KVUVega_API0", KV_CODE_WAIT_TOUCH_EVENT, STATUS_DEVICE_NOT_CONNECTED));
  auto request = Wait();
  ASSERT_TRUE(request->Done());
  EXPECT_EQ(request->Status().Status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(stub_->PendingWaits("KVUVega_API0"), 0u);
}

// One touch completes both pending waits with the same code and is not kept afterwards, so a third
// wait pends until it is cancelled.
TEST_F(UsbStubTest, ATouchCompletesEveryPendingWaitWithItsCode) {
  auto first = Wait();
  auto second = Wait();
  EXPECT_FALSE(first->Done());
  EXPECT_EQ(stub_->PendingWaits("KVUVega_API0"), 2u);
  ASSERT_TRUE(stub_->Touch("KVUVega_API0", 3));
  for (auto& request : {first, second}) {
    ASSERT_TRUE(request->Done());
    EXPECT_EQ(request->Status().Status, STATUS_SUCCESS);
    EXPECT_EQ(AsU32(request->Output()), 3u);
  }
  // Taken by the waits: the next one pends.
  auto next = Wait();
  EXPECT_FALSE(next->Done());
  next->Cancel();
  EXPECT_EQ(next->Status().Status, STATUS_CANCELLED);
}

// Two events arrive with no wait pending; only the newest (0) is kept and handed at once to the
// next wait. An event held for a full 1000 ms on the platform clock is dropped, so the later wait
// pends.
TEST_F(UsbStubTest, AnEventWithNoWaitIsKeptForOneSecondNewestFirst) {
  stub_->Touch("KVUVega_API0", 1);
  stub_->Touch("KVUVega_API0", 0);
  auto atOnce = Wait();
  ASSERT_TRUE(atOnce->Done());
  EXPECT_EQ(AsU32(atOnce->Output()), 0u);

  stub_->Touch("KVUVega_API0", 1);
  clock().AdvanceMs(1000);
  auto late = Wait();
  EXPECT_FALSE(late->Done());
  late->Cancel();
}

// An output of 2 bytes is below the 4 that the event code needs.
TEST_F(UsbStubTest, AShortWaitBufferFails) {
  auto request = SendDeviceIoControl(file_, KV_CODE_WAIT_TOUCH_EVENT, {}, 2);
  ASSERT_TRUE(request->Done());
  EXPECT_EQ(request->Status().Status, STATUS_INVALID_BUFFER_SIZE);
}

// After removal, the still-open handle gets STATUS_UNSUCCESSFUL, the link name no longer opens,
// and Touch reports the name as unknown.
TEST_F(UsbStubTest, RemovalFailsWaitsAndLaterRequestsAndTheNameGoes) {
  auto pending = Wait();
  ASSERT_TRUE(stub_->RemoveDevice("KVUVega_API0"));
  ASSERT_TRUE(pending->Done());
  EXPECT_EQ(pending->Status().Status, STATUS_CANCELLED);
  EXPECT_EQ(SendDeviceIoControl(file_, kProductNumber, {}, 4)->Status().Status, STATUS_UNSUCCESSFUL);
  PFILE_OBJECT again = nullptr;
  EXPECT_NE(OpenDevice(u"\\\\.\\KVUVega_API0", &again), STATUS_SUCCESS);
  EXPECT_FALSE(stub_->Touch("KVUVega_API0", 1));
}

// The fixture's open counts once. Adding the same API name and number again fails because that
// device already exists.
TEST_F(UsbStubTest, OpensAndClosesAreCounted) {
  EXPECT_EQ(stub_->Opens("KVUVega_API0"), 1u);
  CloseDevice(file_);
  file_ = nullptr;
  EXPECT_EQ(stub_->Closes("KVUVega_API0"), 1u);
  EXPECT_FALSE(stub_->AddDevice(Config(KV_API_VEGA_USB, 0)));
}

// A device given an interface class also registers and enables a device interface whose path opens
// the same control device. Removing the device disables the interface, so no enabled interface of
// that class remains.
TEST_F(UsbStubTest, ADeviceInterfaceOpensTheSameControlDevice) {
  DeviceConfig config = Config(KV_API_RANA_USB, 2, {{kProductNumber, Value32(0x23280001)}});
  std::array<std::uint8_t, 16> guid;
  std::memcpy(guid.data(), &KV_INTERFACE_CLASS_B, 16);
  config.interfaceClass = guid;
  config.friendlyName = "Rana touch";
  ASSERT_TRUE(stub_->AddDevice(config));
  GUID interfaceClass;
  std::memcpy(&interfaceClass, &KV_INTERFACE_CLASS_B, 16);
  const auto links = kvplat::km::EnabledInterfaces(interfaceClass);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], stub_->InterfacePath("KVURana_API2"));
  PFILE_OBJECT file = nullptr;
  ASSERT_EQ(OpenDevice(links[0], &file), STATUS_SUCCESS);
  EXPECT_EQ(AsU32(SendDeviceIoControl(file, kProductNumber, {}, 4)->Output()), 0x23280001u);
  CloseDevice(file);
  ASSERT_TRUE(stub_->RemoveDevice("KVURana_API2"));
  EXPECT_TRUE(kvplat::km::EnabledInterfaces(interfaceClass).empty());
}

}  // namespace
