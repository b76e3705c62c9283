// The serial enumerator stand-in: the controller's PDO, its identity and its own answers.
#include <gtest/gtest.h>

#include "iomanager.h"
#include "kvshared.h"
#include "serial_stack.h"
#include "serial_test_util.h"

namespace kvplat::serial::test {
namespace {

class EnumTest : public km::KmTest {
 protected:
  void TearDown() override {
    stack_.reset();
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::LiveIrps(), 0u) << "requests were not freed";
    KmTest::TearDown();
  }

  void Build(kvsim::Family family, ControllerPdoConfig pdo = {}) {
    stack_ = SerialStack::WithSimulator(3, kvsim::ControllerConfig::For(family), std::move(pdo));
    ASSERT_NE(stack_, nullptr);
  }

  std::u16string Property(DEVICE_REGISTRY_PROPERTY property) {
    WCHAR buffer[128] = {};
    ULONG length = 0;
    EXPECT_EQ(IoGetDeviceProperty(stack_->Pdo(), property, sizeof buffer, buffer, &length), STATUS_SUCCESS);
    return std::u16string(buffer);
  }

  std::unique_ptr<SerialStack> stack_;
};

TEST_F(EnumTest, InstancePathNamesTheSerialControllerAndItsModel) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT6000");
  EXPECT_EQ(stack_->Enumerator().InstancePath(), u"SERENUM\\ZRT6000\\4&2A7F1C3&0&0003");
  EXPECT_EQ(Property(DevicePropertyHardwareID), u"SERENUM\\ZRT6000");

  // The interface name the touch driver registers: the model number at positions 11-14 after the prefix.
  GUID cls{KV_INTERFACE_CLASS_A.Data1, KV_INTERFACE_CLASS_A.Data2, KV_INTERFACE_CLASS_A.Data3, {}};
  std::copy(std::begin(KV_INTERFACE_CLASS_A.Data4), std::end(KV_INTERFACE_CLASS_A.Data4), cls.Data4);
  UNICODE_STRING link{};
  ASSERT_EQ(IoRegisterDeviceInterface(stack_->Pdo(), &cls, nullptr, &link), STATUS_SUCCESS);
  std::u16string name(link.Buffer, link.Length / sizeof(WCHAR));
  RtlFreeUnicodeString(&link);
  ASSERT_GT(name.size(), 19u);
  EXPECT_EQ(name.substr(4, 8), u"SERENUM#");
  EXPECT_EQ(name.substr(4 + 8, 3), u"ZRT");
  EXPECT_EQ(name.substr(4 + 11, 4), u"6000");
}

TEST_F(EnumTest, ModelNumberFollowsTheSimulatedFamilyUnlessGiven) {
  Build(kvsim::Family::Lyra);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT6500");
  stack_.reset();
  ControllerPdoConfig pdo;
  pdo.modelNumber = 1234;
  Build(kvsim::Family::Vega, pdo);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT1234");
}

struct ClassCase {
  const char16_t* setupClass;
};

class EnumSetupClass : public EnumTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(EnumSetupClass, IsTheClassNameProperty) {
  ControllerPdoConfig pdo;
  pdo.setupClass = GetParam();
  Build(kvsim::Family::Vega, pdo);
  EXPECT_EQ(Property(DevicePropertyClassName), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Enum, EnumSetupClass, ::testing::Values(kSetupClassMouse, kSetupClassHid));

TEST_F(EnumTest, HardwareKeyValuesAreKeptWithThePdo) {
  ControllerPdoConfig pdo;
  pdo.hardwareValues[u"TabletPC"] = 1;
  Build(kvsim::Family::Vega, pdo);
  EXPECT_EQ(stack_->Enumerator().HardwareKeyValue(u"tabletpc"), 1u);
  EXPECT_FALSE(stack_->Enumerator().HardwareKeyValue(u"CalibOffset").has_value());
  stack_->Enumerator().SetHardwareKeyValue(u"CalibOffset", 4);
  EXPECT_EQ(stack_->Enumerator().HardwareKeyValue(u"CalibOffset"), 4u);
  EXPECT_EQ(ControllerPdo::FromDevice(stack_->Pdo()), &stack_->Enumerator());
  EXPECT_EQ(ControllerPdo::FromDevice(stack_->Port().Device()), nullptr);
}

// ---- The enumerator's own answers ----------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  ULONG code;
  ULONG outputLength;
  std::function<void(ControllerPdo&)> configure;
  NTSTATUS status;
  std::vector<UCHAR> output;
  bool reachesPort;
};

std::vector<UCHAR> Wide(const std::u16string& text) {
  std::vector<UCHAR> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

const AnswerCase kAnswerCases[] = {
    {"PortName", IOCTL_SERENUM_GET_PORT_NAME, 128, nullptr, STATUS_SUCCESS, Wide(u"COM3"), false},
    {"PortNameShortBuffer", IOCTL_SERENUM_GET_PORT_NAME, 6, nullptr, STATUS_BUFFER_TOO_SMALL, {}, false},
    {"PortNameSilent", IOCTL_SERENUM_GET_PORT_NAME, 128, [](ControllerPdo& p) { p.SetAnswerPortName(false); },
     STATUS_INVALID_PARAMETER, {}, true},
    {"BaudRateFixedNo", IOCTL_KVBUS_BAUD_RATE_FIXED, 4, nullptr, STATUS_SUCCESS, BytesOf(ULONG{0}), false},
    {"BaudRateFixedYes", IOCTL_KVBUS_BAUD_RATE_FIXED, 4, [](ControllerPdo& p) { p.SetBaudRateFixed(1u); },
     STATUS_SUCCESS, BytesOf(ULONG{1}), false},
    {"BaudRateFixedSilent", IOCTL_KVBUS_BAUD_RATE_FIXED, 4, [](ControllerPdo& p) { p.SetBaudRateFixed(std::nullopt); },
     STATUS_INVALID_PARAMETER, {}, true},
    {"BaudRate", IOCTL_KVBUS_BAUD_RATE, 4, [](ControllerPdo& p) { p.SetBaudRate(9600u); }, STATUS_SUCCESS,
     BytesOf(ULONG{9600}), false},
    {"BaudRateSilentByDefault", IOCTL_KVBUS_BAUD_RATE, 4, nullptr, STATUS_INVALID_PARAMETER, {}, true},
    {"BaudRateShortBuffer", IOCTL_KVBUS_BAUD_RATE, 2, [](ControllerPdo& p) { p.SetBaudRate(9600u); },
     STATUS_BUFFER_TOO_SMALL, {}, false},
};

class EnumAnswers : public EnumTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EnumAnswers, AnswerOrPassToThePort) {
  const AnswerCase& c = GetParam();
  Build(kvsim::Family::Vega);
  if (c.configure) c.configure(stack_->Enumerator());
  IoctlResult result = SyncIoctl(stack_->Pdo(), c.code, {}, c.outputLength);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.output, c.output);
  auto portCodes = stack_->Port().IoctlCodes();
  EXPECT_EQ(std::count(portCodes.begin(), portCodes.end(), c.code), c.reachesPort ? 1 : 0);
  auto requests = stack_->Enumerator().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().code, c.code);
  EXPECT_EQ(requests.back().answered, !c.reachesPort);
}

INSTANTIATE_TEST_SUITE_P(Enum, EnumAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnumTest, SerialRequestsPassToThePort) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(SyncIoctl(stack_->Pdo(), IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200}), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(stack_->Port().BaudRate(), 19200u);
  IoctlResult basic = SyncIoctl(stack_->Pdo(), IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, 44, true);
  EXPECT_EQ(basic.status, STATUS_SUCCESS);
  EXPECT_EQ(basic.output.size(), 44u);
  EXPECT_EQ(stack_->Port().IoctlCodes(),
            (std::vector<ULONG>{IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS}));
}

TEST_F(EnumTest, ExclusiveOpenHoldsThroughThePdo) {
  Build(kvsim::Family::Vega);
  DirectRequest first(stack_->Pdo(), IRP_MJ_CREATE);
  first.Call();
  EXPECT_EQ(first.Wait(), STATUS_SUCCESS);
  DirectRequest second(stack_->Pdo(), IRP_MJ_CREATE);
  second.Call();
  EXPECT_EQ(second.Wait(), STATUS_ACCESS_DENIED);
  DirectRequest close(stack_->Pdo(), IRP_MJ_CLOSE);
  close.Call();
  EXPECT_EQ(close.Wait(), STATUS_SUCCESS);
  EXPECT_FALSE(stack_->Port().IsOpen());
}

TEST_F(EnumTest, PnpRequestsAreAnsweredByThePdo) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(km::SendPnpRequest(stack_->Pdo(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(km::SendPnpRequest(stack_->Pdo(), IRP_MN_QUERY_PNP_DEVICE_STATE), STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(stack_->Port().Requests().empty());
}

TEST_F(EnumTest, StacksShareTheirDrivers) {
  Build(kvsim::Family::Vega);
  auto second = SerialStack::WithSimulator(4, kvsim::ControllerConfig::For(kvsim::Family::Nash), {}, stack_->Drivers());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Port().Device()->DriverObject, stack_->Port().Device()->DriverObject);
  EXPECT_EQ(SyncIoctl(second->Pdo(), IOCTL_SERENUM_GET_PORT_NAME, {}, 128).output, Wide(u"COM4"));
  EXPECT_EQ(second->Enumerator().HardwareId(), u"SERENUM\\ZRT5000");
  // A port number can be taken once.
  EXPECT_EQ(SerialStack::WithSimulator(4, kvsim::ControllerConfig::For(kvsim::Family::Nash), {}, stack_->Drivers()),
            nullptr);
}

}  // namespace
}  // namespace kvplat::serial::test
