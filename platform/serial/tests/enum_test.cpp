// The serial enumerator stand-in: the controller's PDO, its identity, its hardware key and its own answers.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "devregkey.h"
#include "iomanager.h"
#include "kvshared.h"
#include "ob.h"
#include "registry.h"
#include "regstore.h"
#include "serial_stack.h"
#include "serial_test_util.h"

namespace kvplat::serial::test {
namespace {

// Each test builds one stack on port 3 (COM3) through Build and tears it down before checking for
// leaked requests.
class EnumTest : public km::KmTest {
 protected:
  void TearDown() override {
    // The stack goes first and queued DPCs are flushed, so requests still completing are freed
    // before LiveIrps counts them.
    stack_.reset();
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::LiveIrps(), 0u) << "requests were not freed";
    KmTest::TearDown();
  }

  void Build(kvsim::Family family, ControllerPdoConfig pdo = {}) {
    stack_ = SerialStack::WithSimulator(3, kvsim::ControllerConfig::For(family), std::move(pdo));
    ASSERT_NE(stack_, nullptr);
    // Recording is switched on for both port and enumerator so tests can read Requests and
    // IoctlCodes; an unrecorded stack keeps no log.
    stack_->Port().SetRecording(true);
    stack_->Enumerator().SetRecording(true);
  }

  std::u16string Property(DEVICE_REGISTRY_PROPERTY property) {
    // Zeroed so the string is terminated; only the text up to the first zero is returned, which
    // for a multi-string property is its first string.
    WCHAR buffer[128] = {};
    ULONG length = 0;
    EXPECT_EQ(IoGetDeviceProperty(stack_->Pdo(), property, sizeof buffer, buffer, &length), STATUS_SUCCESS);
    return std::u16string(buffer);
  }

  // The name of the interface the touch driver registers on the PDO; empty when it cannot be registered.
  std::u16string InterfaceName() {
    // Builds the class GUID from KV_INTERFACE_CLASS_A, copying its Data4 bytes separately.
    GUID cls{KV_INTERFACE_CLASS_A.Data1, KV_INTERFACE_CLASS_A.Data2, KV_INTERFACE_CLASS_A.Data3, {}};
    std::copy(std::begin(KV_INTERFACE_CLASS_A.Data4), std::end(KV_INTERFACE_CLASS_A.Data4), cls.Data4);
    UNICODE_STRING link{};
    if (!NT_SUCCESS(IoRegisterDeviceInterface(stack_->Pdo(), &cls, nullptr, &link))) return {};
    // The link's Length is in bytes, hence divided by sizeof(WCHAR); the copy is taken before the
    // link's buffer is freed.
    std::u16string name(link.Buffer, link.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&link);
    return name;
  }

  std::unique_ptr<SerialStack> stack_;
};

TEST_F(EnumTest, InstancePathNamesTheSerialControllerAndItsModel) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT6000");
  EXPECT_EQ(stack_->Enumerator().InstancePath(), u"SERENUM\\ZRT6000\\4&2A7F1C3&0&0003");
  EXPECT_EQ(Property(DevicePropertyHardwareID), u"SERENUM\\ZRT6000");

  // The interface name the touch driver registers: the model number at positions 11-14 after the prefix.
  const std::u16string name = InterfaceName();
  // After the first four characters, "SERENUM#" takes indices 4-11, "ZRT" 12-14 and "6000" 15-18,
  // so more than 19 characters are required.
  ASSERT_GT(name.size(), 19u);
  EXPECT_EQ(name.substr(4, 8), u"SERENUM#");
  EXPECT_EQ(name.substr(4 + 8, 3), u"ZRT");
  EXPECT_EQ(name.substr(4 + 11, 4), u"6000");
}

// An Atik is known by its USB identity only: it is enumerated under the maker's USB vendor id and its
// product number, which the interface name carries where a USB controller's does.
TEST_F(EnumTest, AnAtikIsEnumeratedUnderItsUsbIdentity) {
  Build(kvsim::Family::Atik);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"USB\\VID_2F7A&PID_0010");
  EXPECT_EQ(stack_->Enumerator().InstancePath(), u"USB\\VID_2F7A&PID_0010\\4&2A7F1C3&0&0003");
  EXPECT_EQ(Property(DevicePropertyHardwareID), u"USB\\VID_2F7A&PID_0010");
  EXPECT_EQ(Property(DevicePropertyEnumeratorName), u"USB");

  const std::u16string name = InterfaceName();
  // Four leading characters plus the 22 of "USB#VID_2F7A&PID_0010#" make 26.
  ASSERT_GT(name.size(), 26u);
  EXPECT_EQ(name.substr(4, 22), u"USB#VID_2F7A&PID_0010#");
}

TEST_F(EnumTest, ModelNumberFollowsTheSimulatedFamilyUnlessGiven) {
  Build(kvsim::Family::Lyra);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT6500");
  // The first stack is released so the second Build can take port 3 again.
  stack_.reset();
  ControllerPdoConfig pdo;
  pdo.modelNumber = 1234;
  Build(kvsim::Family::Vega, pdo);
  EXPECT_EQ(stack_->Enumerator().HardwareId(), u"SERENUM\\ZRT1234");
}

struct ClassCase {
  const char16_t* setupClass;
};

// The parameter is the setup class the PDO is created with.
class EnumSetupClass : public EnumTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(EnumSetupClass, IsTheClassNameProperty) {
  ControllerPdoConfig pdo;
  pdo.setupClass = GetParam();
  Build(kvsim::Family::Vega, pdo);
  EXPECT_EQ(Property(DevicePropertyClassName), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Enum, EnumSetupClass, ::testing::Values(kSetupClassMouse, kSetupClassHid),
                         [](const auto& info) {
                           // Narrows each char16_t to char to form the test name, which suits the
                           // ASCII class names used here.
                           std::string name;
                           for (const char16_t* c = info.param; *c; ++c) name += static_cast<char>(*c);
                           return name;
                         });

TEST_F(EnumTest, PdoIsKnownByItsDeviceObject) {
  Build(kvsim::Family::Vega);
  // FromDevice answers with the ControllerPdo only for its own PDO, and null for the port's device
  // object.
  EXPECT_EQ(ControllerPdo::FromDevice(stack_->Pdo()), &stack_->Enumerator());
  EXPECT_EQ(ControllerPdo::FromDevice(stack_->Port().Device()), nullptr);
}

// ---- The hardware key ------------------------------------------------------------------------------------------

class EnumHardwareKeyTest : public EnumTest {
 protected:
  void TearDown() override {
    // Checked before the base teardown so every key opened by Read, Write or a test is known to be
    // closed.
    EXPECT_EQ(km::OpenHandleCount(km::HandleKind::Key), 0u) << "registry handles left open";
    EnumTest::TearDown();
  }

  static UNICODE_STRING Str(std::u16string_view text) {
    // UNICODE_STRING lengths are in bytes and count no terminating zero; the result points into
    // text, which must outlive it.
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
  }

  struct Stored {
    NTSTATUS status;
    ULONG type = 0;
    ULONG value = 0;
  };

  // A value as a driver reads it: through the PDO's hardware key.
  Stored Read(std::u16string_view name) {
    HANDLE key = nullptr;
    // On a failed open the status is returned with type and value left at 0.
    Stored stored{IoOpenDeviceRegistryKey(stack_->Pdo(), PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key)};
    if (!NT_SUCCESS(stored.status)) return stored;
    UNICODE_STRING text = Str(name);
    // Aligned for the header, with 64 bytes of room for data; zeroed so a failed query reads type
    // 0.
    alignas(KEY_VALUE_PARTIAL_INFORMATION) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 64] = {};
    ULONG length = 0;
    stored.status = ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    ZwClose(key);
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    stored.type = info->Type;
    // The value is taken only when the data is exactly a ULONG, so a value of another size reports
    // its type but value 0.
    if (NT_SUCCESS(stored.status) && info->DataLength == sizeof(ULONG)) std::memcpy(&stored.value, info->Data, sizeof(ULONG));
    return stored;
  }

  void Write(std::u16string_view name, ULONG type, const void* data, ULONG size) {
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(stack_->Pdo(), PLUGPLAY_REGKEY_DEVICE, KEY_WRITE, &key), STATUS_SUCCESS);
    UNICODE_STRING text = Str(name);
    EXPECT_EQ(ZwSetValueKey(key, &text, 0, type, const_cast<void*>(data), size), STATUS_SUCCESS);
    ZwClose(key);
  }

  void BuildWithValues() {
    ControllerPdoConfig pdo;
    pdo.hardwareValues[u"TabletPC"] = 1;
    pdo.hardwareValues[u"CalibOffset"] = 7;
    Build(kvsim::Family::Vega, pdo);
  }
};

TEST_F(EnumHardwareKeyTest, ValuesThePdoIsCreatedWithAreDwordsInItsHardwareKey) {
  BuildWithValues();
  for (const auto& [name, expected] : {std::pair{u"TabletPC", 1u}, std::pair{u"CalibOffset", 7u}}) {
    SCOPED_TRACE(testing::Message() << expected);
    const Stored stored = Read(name);
    EXPECT_EQ(stored.status, STATUS_SUCCESS);
    EXPECT_EQ(stored.type, REG_DWORD);
    EXPECT_EQ(stored.value, expected);
  }

  // Read both at once on the key's handle, with the names in another case.
  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(stack_->Pdo(), PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key), STATUS_SUCCESS);
  ULONG tabletPc = 0;
  ULONG calibOffset = 0;
  // The third, all-zero entry ends the table; DIRECT stores each DWORD into its EntryContext, and
  // REQUIRED makes a missing value fail the whole call, so lower- and upper-case names show lookup
  // ignores case.
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(u"tabletpc");
  table[0].EntryContext = &tabletPc;
  table[1].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[1].Name = const_cast<PWSTR>(u"CALIBOFFSET");
  table[1].EntryContext = &calibOffset;
  // With RTL_REGISTRY_HANDLE the path argument carries the open key handle, hence the cast.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr, nullptr),
            STATUS_SUCCESS);
  ZwClose(key);
  EXPECT_EQ(tabletPc, 1u);
  EXPECT_EQ(calibOffset, 7u);

  // HardwareKeyValue also finds names in any case.
  EXPECT_EQ(stack_->Enumerator().HardwareKeyValue(u"tabletpc"), 1u);
  EXPECT_EQ(stack_->Enumerator().HardwareKeyValue(u"CalibOffset"), 7u);
}

TEST_F(EnumHardwareKeyTest, SetHardwareKeyValueChangesWhatIsRead) {
  BuildWithValues();
  ControllerPdo& pdo = stack_->Enumerator();
  EXPECT_EQ(pdo.SetHardwareKeyValue(u"tabletpc", 0), STATUS_SUCCESS);
  // A name not yet in the key is added as a new REG_DWORD.
  EXPECT_EQ(pdo.SetHardwareKeyValue(u"MaxSpeed", 3), STATUS_SUCCESS);
  EXPECT_EQ(Read(u"TabletPC").value, 0u);
  EXPECT_EQ(Read(u"CalibOffset").value, 7u);
  const Stored added = Read(u"MaxSpeed");
  EXPECT_EQ(added.status, STATUS_SUCCESS);
  EXPECT_EQ(added.type, REG_DWORD);
  EXPECT_EQ(added.value, 3u);
  EXPECT_EQ(pdo.HardwareKeyValue(u"TabletPC"), 0u);

  // The key is the only copy: what others write there is what the PDO answers.
  const ULONG written = 9;
  Write(u"CalibOffset", REG_DWORD, &written, sizeof written);
  EXPECT_EQ(pdo.HardwareKeyValue(u"CalibOffset"), 9u);
  const char16_t text[] = u"1";
  // A REG_SZ value, even "1", is not answered as a number.
  Write(u"TabletPC", REG_SZ, text, sizeof text);
  EXPECT_FALSE(pdo.HardwareKeyValue(u"TabletPC").has_value()) << "not a REG_DWORD";
}

TEST_F(EnumHardwareKeyTest, PdoWithoutValuesHasNone) {
  Build(kvsim::Family::Vega);
  for (const char16_t* name : {u"TabletPC", u"CalibOffset"}) {
    // A name absent from the key reads as STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(Read(name).status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(stack_->Enumerator().HardwareKeyValue(name).has_value());
  }
}

TEST_F(EnumHardwareKeyTest, ValueTheKeyRefusesFailsTheWrite) {
  // One character over the key's longest value name: creating a stack with it fails outright, and
  // setting it later fails and leaves nothing readable.
  const std::u16string tooLong(kMaxRegValueNameLength + 1, u'x');
  ControllerPdoConfig pdo;
  pdo.hardwareValues[tooLong] = 1;
  EXPECT_EQ(SerialStack::WithSimulator(3, kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo), nullptr)
      << "a PDO whose values are not in its key was created";
  Build(kvsim::Family::Vega);
  EXPECT_FALSE(NT_SUCCESS(stack_->Enumerator().SetHardwareKeyValue(tooLong, 1)));
  EXPECT_FALSE(stack_->Enumerator().HardwareKeyValue(tooLong).has_value());
}

// ---- The enumerator's own answers ----------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  ULONG code;
  // Size of the output buffer sent with the request.
  ULONG outputLength;
  // Optional setup applied to the PDO before the request; null leaves its defaults.
  std::function<void(ControllerPdo&)> configure;
  NTSTATUS status;
  std::vector<UCHAR> output;
  // True when the enumerator passes the request to the port instead of answering it.
  bool reachesPort;
};

std::vector<UCHAR> Wide(const std::u16string& text) {
  // Includes the terminating zero: "COM3" gives (4 + 1) * 2 = 10 bytes.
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
  // No input; the output length decides between a full answer and STATUS_BUFFER_TOO_SMALL.
  IoctlResult result = SyncIoctl(stack_->Pdo(), c.code, {}, c.outputLength);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.output, c.output);
  auto portCodes = stack_->Port().IoctlCodes();
  // An answered request must never appear in the port's log; a passed one exactly once.
  EXPECT_EQ(std::count(portCodes.begin(), portCodes.end(), c.code), c.reachesPort ? 1 : 0);
  auto requests = stack_->Enumerator().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().code, c.code);
  // The enumerator logs every request, marking it answered when it did not pass it on.
  EXPECT_EQ(requests.back().answered, !c.reachesPort);
}

INSTANTIATE_TEST_SUITE_P(Enum, EnumAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnumTest, SerialRequestsPassToThePort) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(SyncIoctl(stack_->Pdo(), IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200}), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(stack_->Port().BaudRate(), 19200u);
  // 44 bytes is sizeof(SERIAL_BASIC_SETTINGS), the previous settings the port returns.
  IoctlResult basic = SyncIoctl(stack_->Pdo(), IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, 44, true);
  EXPECT_EQ(basic.status, STATUS_SUCCESS);
  EXPECT_EQ(basic.output.size(), 44u);
  // Exactly these two codes in this order: the enumerator sends nothing else to the port.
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
  // The port allows one open at a time, and the second create through the PDO is refused.
  EXPECT_EQ(second.Wait(), STATUS_ACCESS_DENIED);
  DirectRequest close(stack_->Pdo(), IRP_MJ_CLOSE);
  close.Call();
  EXPECT_EQ(close.Wait(), STATUS_SUCCESS);
  // Closing through the PDO closes the port itself.
  EXPECT_FALSE(stack_->Port().IsOpen());
}

TEST_F(EnumTest, PnpRequestsAreAnsweredByThePdo) {
  Build(kvsim::Family::Vega);
  EXPECT_EQ(km::SendPnpRequest(stack_->Pdo(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // Start succeeds and the device-state query is refused by the PDO, with neither reaching the
  // port.
  EXPECT_EQ(km::SendPnpRequest(stack_->Pdo(), IRP_MN_QUERY_PNP_DEVICE_STATE), STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(stack_->Port().Requests().empty());
}

// A stack nobody records keeps no log of the requests it sees (the machine's stacks, on busy lines).
TEST_F(EnumTest, AFreshStackKeepsNoLog) {
  // Port 5 gives COM5; this stack never turns recording on.
  auto stack = SerialStack::WithSimulator(5, kvsim::ControllerConfig::For(kvsim::Family::Vega), {});
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(SyncIoctl(stack->Pdo(), IOCTL_SERENUM_GET_PORT_NAME, {}, 128).output, Wide(u"COM5"));
  EXPECT_EQ(SyncIoctl(stack->Pdo(), IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200}), 0).status, STATUS_SUCCESS);
  EXPECT_TRUE(stack->Enumerator().Requests().empty());
  EXPECT_TRUE(stack->Port().Requests().empty());
}

TEST_F(EnumTest, StacksShareTheirDrivers) {
  Build(kvsim::Family::Vega);
  // Built on the first stack's drivers, so both ports share one driver object; Nash gives model
  // 5000.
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
