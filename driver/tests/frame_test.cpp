// The driver frame: entry, device creation, Plug and Play, power, open/close/write/flush, through the
// I/O manager on simulated serial stacks with the real transport, protocol, delivery, control device
// and detection beneath and beside it.
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "frame_fixture.h"
#include "hidclass.h"
#include "wmitest.h"

namespace kvtest {
namespace {

using kvplat::km::LookupDevice;

// Control code for a touch-event wait: the tests below see it stay pending until a touch reaches
// the controller, and end with STATUS_CANCELLED when cancelled or torn down.
constexpr ULONG kWaitTouchEvent = KvControlCode(18);
constexpr ULONG kFirmwareJitter = KvControlCode(46);  // read from the controller with a command

// Copy of KV_INTERFACE_CLASS_A with each field spelled out. The tests compare interface-listener
// classes with it and count the enabled interfaces of that class.
const GUID kVegaInterfaceClass = {KV_INTERFACE_CLASS_A.Data1, KV_INTERFACE_CLASS_A.Data2, KV_INTERFACE_CLASS_A.Data3,
                                  {KV_INTERFACE_CLASS_A.Data4[0], KV_INTERFACE_CLASS_A.Data4[1],
                                   KV_INTERFACE_CLASS_A.Data4[2], KV_INTERFACE_CLASS_A.Data4[3],
                                   KV_INTERFACE_CLASS_A.Data4[4], KV_INTERFACE_CLASS_A.Data4[5],
                                   KV_INTERFACE_CLASS_A.Data4[6], KV_INTERFACE_CLASS_A.Data4[7]}};

// The device's interface link, which opens the function device.
std::u16string InterfaceLink(PKV_DEVICE_EXTENSION extension) {
  // Length is in bytes and the buffer need not be terminated, so the character count is Length /
  // sizeof(WCHAR). For example, a Length of 40 gives 20 characters.
  return std::u16string(extension->InterfaceName.Buffer, extension->InterfaceName.Length / sizeof(WCHAR));
}

// ---- Model code ----------------------------------------------------------------------------------------

TEST(FrameModelCode, InterfaceNamesGiveTheirFamilies) {
  // Each name maps to the family code KvGetModelCode should return. The lowercase
  // "serenum#zrt5000" and "VID_2f7a" rows show that case is ignored. The PID_9999 and
  // VID_3C1B&PID_0001 rows show that a known vendor alone gives no family.
  const struct {
    const char16_t* name;  // from the fifth character of the interface name on
    USHORT code;
  } cases[] = {
      {u"SERENUM#ZRT6000#4&1&0&0003#{guid}", KV_MODEL_CODE_VEGA},
      {u"serenum#zrt5000#x", KV_MODEL_CODE_NASH},
      {u"SERENUM#ZRT6500#x", KV_MODEL_CODE_LYRA},
      {u"SERENUM#ZRT3000#x", KV_MODEL_CODE_ROSS},
      {u"SERENUM#ZRT2500#x", KV_MODEL_CODE_UNKNOWN},  // only the four serial numbers count
      {u"SERENUM#ZRT1234#x", KV_MODEL_CODE_UNKNOWN},
      {u"USB#ZRT6500#x", KV_MODEL_CODE_LYRA},
      {u"HID#VID_2F7A&PID_0001#x", KV_MODEL_CODE_VEGA},
      {u"USB#VID_2f7a&PID_0010#x", KV_MODEL_CODE_ATIK},
      {u"USB#VID_2F7A&PID_0012#x", KV_MODEL_CODE_ROSS_SUB},
      {u"USB#VID_2F7A&PID_0051#x", KV_MODEL_CODE_SHARED_USB},
      {u"USB#VID_2F7A&PID_9999#x", KV_MODEL_CODE_UNKNOWN},
      {u"USB#VID_3C1B&PID_0100#x", KV_MODEL_CODE_RANA},
      {u"USB#VID_3C1B&PID_0001#x", KV_MODEL_CODE_UNKNOWN},
      {u"ACPI#PNP0501#x", KV_MODEL_CODE_UNKNOWN},
      {u"SERENUM#ZRT60", KV_MODEL_CODE_UNKNOWN},  // too short: no read beyond the name
      {u"", KV_MODEL_CODE_UNKNOWN},
  };
  for (const auto& c : cases) {
    const std::u16string name = c.name;
    // The length is passed in characters with no terminator. This lets the truncated
    // "SERENUM#ZRT60" row check that the lookup stays inside the given count. Narrowing each
    // character to char names the failing row in the message.
    EXPECT_EQ(KvGetModelCode(name.c_str(), static_cast<ULONG>(name.size())), c.code)
        << std::string(name.begin(), name.end());
  }
}

// ---- AddDevice and the start through the PnP manager --------------------------------------------------

TEST_F(FrameTest, AVegaStartsThroughThePnpManagerAndReads) {
  // Raised before the start, as in each test here that reads the log afterwards.
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_EQ(ext->Started, 1);
  EXPECT_EQ(ext->ComNumber, 1u);
  // The rate, version and build are what the start read from the simulated controller in the query
  // logged as "Get Device Info ... 1".
  EXPECT_EQ(ext->BaudRate, 19200u);
  EXPECT_EQ(ext->MajorVersion, 2u);
  EXPECT_EQ(ext->MinorVersion, 4u);
  EXPECT_EQ(ext->BuildNumber, 1u);
  EXPECT_TRUE(Reading(ext));
  EXPECT_NE(ext->DetectThread, nullptr);
  EXPECT_TRUE(stacks_[0]->Port().IsOpen());
  const std::string log = LogText();
  // One find over the joined text checks both that these lines exist and that they are adjacent.
  // The port is opened right after the start is entered.
  EXPECT_NE(log.find("PNP IRP Function : 0 [START]\r\n{IRP_MN_START_DEVICE}\r\nStarting Device ... [ENTER]\r\n"
                     "Open COM Port ... 0x00000000\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Get Device Info ... 1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Start reading ... 1\r\n"), std::string::npos);
  EXPECT_NE(log.find("Start device change detection\r\n"), std::string::npos);
  EXPECT_NE(log.find("Starting Device ... [LEAVE] (1)\r\nPNP IRP Function : 0 [END] 0\r\n"), std::string::npos)
      << log;
  const GUID vegaClass = kVegaInterfaceClass;
  // Exactly one interface of the Vega class is enabled once the start completes.
  EXPECT_EQ(kvplat::km::EnabledInterfaces(vegaClass).size(), 1u);
}

// A program that hears of the controller's interface and writes a parameter at once (as the control
// panel's rebuild does) finds the device started: the write is acknowledged, and it holds over the
// settings the start loaded from the registry.
TEST_F(FrameTest, AWriteMadeAtTheInterfaceArrivalHoldsOverTheSettingsTheStartLoads) {
  // The registry holds 1 for this parameter; the write made on arrival sends 0. That makes it
  // possible to tell which value won.
  constexpr ULONG kDoubleClickEnable = KvControlCode(67);
  SetPortValue(1, u"DoubleClick enable", 1);
  std::vector<std::pair<bool, NTSTATUS>> writes;  // (arrival, status of the write made on it)
  const GUID vegaClass = kVegaInterfaceClass;
  // The listener hears every interface arrival and removal of any class, so it filters to the Vega
  // class. It opens control device number 0 and writes while the start is still enabling the
  // interface.
  const int listener = kvplat::km::AddInterfaceListener([&](const GUID& interfaceClass, const std::u16string&, bool arrival) {
    if (interfaceClass != vegaClass) return;
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = kvplat::km::OpenDevice(ControlName(KV_API_VEGA_SERIAL, 0), &file);
    if (NT_SUCCESS(status)) {
      // Wait blocks until the request completes, so the status recorded below is the final one.
      status = kvplat::km::SendDeviceIoControl(file, kDoubleClickEnable, {0, 0, 0, 0}, 0)->Wait();
      kvplat::km::CloseDevice(file);
    }
    writes.emplace_back(arrival, status);
  });
  PKV_DEVICE_EXTENSION ext = Start(1);
  // Removed right after the start, so arrivals or removals from later teardown never reach a
  // listener whose captured locals are gone.
  kvplat::km::RemoveInterfaceListener(listener);
  ASSERT_NE(ext, nullptr);
  const std::vector<std::pair<bool, NTSTATUS>> expected = {{true, STATUS_SUCCESS}};
  // Exactly one call, an arrival, with a successful write. The device was already able to serve
  // the control request when the interface appeared.
  EXPECT_EQ(writes, expected);
  // The write's 0 replaced both the loaded 1 in the extension and the stored registry value. So
  // the registry load happened before the arrival, and the write was saved back.
  EXPECT_EQ(ext->DoubleClickEnable, 0u);
  EXPECT_EQ(PortValue(1, u"DoubleClick enable"), 0u);
}

// One stack per family on its own COM port. After AddDevice alone, each case checks the extension
// defaults, and for known families the named control device and its back-links. Then it starts the
// device.
TEST_F(FrameTest, EachFamilyGetsItsControlDeviceNamesAndEepromFlags) {
  const struct {
    USHORT model;
    const char* api;  // nullptr: no control device
    // Expected value of EEPROMNotSupported right after AddDevice. Only the Ross row expects 1.
    ULONG eepromNotSupported;
  } cases[] = {
      {KV_MODEL_NUMBER_VEGA, "KVSVega_API", 0},
      {KV_MODEL_NUMBER_NASH, "KVSNash_API", 0},
      {KV_MODEL_NUMBER_LYRA, "KVSLyra_API", 0},
      {KV_MODEL_NUMBER_ROSS, "KVSRoss_API", 1},
      {1234, nullptr, 0},
  };
  ULONG com = 1;
  for (const auto& c : cases) {
    // Stack(com, model) builds a simulated serial stack reporting that model number. The
    // post-increment gives ports 1 to 5 in table order.
    kvplat::serial::SerialStack& stack = Stack(com++, c.model);
    ASSERT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_SUCCESS);
    PKV_DEVICE_EXTENSION ext = Ext(stack);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->ExtensionTag, KV_DEVICE_EXTENSION_TAG);
    EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
    // com was incremented after Stack, so com - 1 is the port this case was built on.
    EXPECT_EQ(ext->ComNumber, com - 1);
    EXPECT_EQ(ext->HidMode, 0u);
    EXPECT_EQ(ext->StoredEventCode, KV_NO_TOUCH_EVENT);
    EXPECT_EQ(ext->CommandTimeout, 200u);
    // After AddDevice, buffered I/O and pageable power are set and the initializing flag is
    // cleared. The mask ignores any other flags.
    EXPECT_EQ(ext->FunctionDevice->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE | DO_DEVICE_INITIALIZING),
              DO_BUFFERED_IO | DO_POWER_PAGABLE);
    if (c.api == nullptr) {
      EXPECT_EQ(ext->ModelCode, KV_MODEL_CODE_UNKNOWN);
      EXPECT_EQ(ext->ControlDevice, nullptr);
      EXPECT_EQ(ext->ControlExtension, nullptr);
    } else {
      EXPECT_EQ(ext->EEPROMNotSupported, c.eepromNotSupported) << c.api;
      // EnableEEPROM starts as the complement of EEPROMNotSupported: 1 - 1 = 0 for Ross, 1 - 0 = 1
      // for the rest.
      EXPECT_EQ(ext->EnableEEPROM, 1 - c.eepromNotSupported) << c.api;
      // Each family's first device gets number 0. Both the DosDevices link and the Device name
      // must resolve to the control device the extension holds.
      PDEVICE_OBJECT control = LookupDevice(u"\\DosDevices\\" + Wide(c.api) + u"0");
      ASSERT_NE(control, nullptr) << c.api;
      EXPECT_EQ(control, ext->ControlDevice);
      EXPECT_EQ(LookupDevice(u"\\Device\\" + Wide(c.api) + u"0"), control);
      EXPECT_EQ(control->DeviceType, FILE_DEVICE_UNKNOWN);
      EXPECT_EQ(control->Flags & DO_DEVICE_INITIALIZING, 0u);
      auto* controlExt = static_cast<PKV_CONTROL_EXTENSION>(control->DeviceExtension);
      EXPECT_EQ(controlExt->ExtensionTag, KV_CONTROL_EXTENSION_TAG);
      EXPECT_EQ(controlExt->ControlRemoved, 0u);
      EXPECT_EQ(controlExt->DeviceExtension, ext);
      EXPECT_EQ(controlExt->ControlDevice, control);
    }
    // The device starts either way; the reload at start takes EnableEEPROM from the registry (default 1).
    ASSERT_EQ(Pnp(stack, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
    // True for Ross too, whose AddDevice value was 0.
    EXPECT_EQ(ext->EnableEEPROM, 1u);
  }
}

// The output mode is fixed at AddDevice, before any start. The HID setup class gives HidMode 1,
// and the mouse setup class gives 0.
TEST_F(FrameTest, SetupClassDecidesTheOutputMode) {
  kvplat::serial::SerialStack& hid = Stack(1, KV_MODEL_NUMBER_VEGA, kvplat::serial::kSetupClassHid);
  kvplat::serial::SerialStack& mouse = Stack(2, KV_MODEL_NUMBER_VEGA, kvplat::serial::kSetupClassMouse);
  ASSERT_EQ(KvAddDevice(driver_, hid.Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(KvAddDevice(driver_, mouse.Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(Ext(hid)->HidMode, 1u);
  EXPECT_EQ(Ext(mouse)->HidMode, 0u);
}

// Seventeen Vegas on COM 1 to 17. The first sixteen take slots 0 to 15 of the Vega row of
// KvControlSlots. The seventeenth is still named with number 16, although that number marks no
// slot.
TEST_F(FrameTest, SeventeenthVegaGetsNumberSixteenAndAFreedNumberIsReused) {
  std::vector<PKV_DEVICE_EXTENSION> exts;
  auto add = [&](ULONG com) {
    kvplat::serial::SerialStack& stack = Stack(com);
    EXPECT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_SUCCESS);
    return Ext(stack);
  };
  // stacks_[i] holds COM i + 1 and control number i.
  for (ULONG com = 1; com <= 17; ++com) exts.push_back(add(com));
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(exts[i]->ControlNumber, i);
  EXPECT_EQ(exts[16]->ControlNumber, 16u);
  EXPECT_NE(LookupDevice(u"\\DosDevices\\KVSVega_API16"), nullptr);
  EXPECT_NE(LookupDevice(u"\\Device\\KVSVega_API16"), nullptr);
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(KvControlSlots[KvControlVega][i], 1);

  // Number 16 frees nothing; number 3 returns to the pool and the next Vega gets it.
  ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stacks_[16]->Pdo()); }), STATUS_SUCCESS);
  // Removing stacks_[16] (number 16) deletes its control device but leaves all sixteen slots
  // marked.
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API16"), nullptr);
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(KvControlSlots[KvControlVega][i], 1);
  // stacks_[3] is COM 4, holding number 3. Its removal clears that slot.
  ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stacks_[3]->Pdo()); }), STATUS_SUCCESS);
  EXPECT_EQ(KvControlSlots[KvControlVega][3], 0);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API3"), nullptr);
  // COM 18 gets the lowest free slot, 3, rather than a new number.
  EXPECT_EQ(add(18)->ControlNumber, 3u);
}

// The slot freed at removal is the one recorded at AddDevice, not one looked up from the current
// ModelCode.
TEST_F(FrameTest, RemovalFreesTheNumberItWasGivenWhateverTheModelCodeSaysLater) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  ext->ModelCode = KV_MODEL_CODE_NASH;  // as a control-device write may do
  ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stacks_[0]->Pdo()); }), STATUS_SUCCESS);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr);
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  // The Nash slot stays 0, so the removal released nothing from the family the changed code names.
  EXPECT_EQ(KvControlSlots[KvControlNash][0], 0);
}

// Nothing of a failed AddDevice stays: no device on the stack, no interface, no control device or number.
TEST_F(FrameTest, AddDeviceFailuresLeaveNothingBehind) {
  // One stack is reused for every failure below. Each failure must return the driver to the same
  // empty state.
  kvplat::serial::SerialStack& stack = Stack(1);
  // Baseline of the driver's live blocks under its tag, taken before any AddDevice. The leak check
  // compares against it instead of against zero.
  const size_t driverBlocks = kvplat::km::LivePoolBlocks(KV_POOL_TAG);  // the registry path's copy
  auto expectNothingLeft = [&](const char* what) {
    EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr) << what;
    EXPECT_TRUE(kvplat::km::EnabledInterfaces(kVegaInterfaceClass).empty()) << what;
    EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr) << what;
    EXPECT_EQ(KvControlSlots[KvControlVega][0], 0) << what;
    // No device object of any kind stays on the driver.
    EXPECT_EQ(driver_->DeviceObject, nullptr) << what;
    EXPECT_EQ(kvplat::km::LivePoolBlocks(KV_POOL_TAG), driverBlocks) << what;
  };

  // Not a PDO: the interface cannot be registered.
  EXPECT_EQ(KvAddDevice(driver_, stack.Port().Device()), STATUS_INVALID_DEVICE_REQUEST);
  // The port's own device object is not a PDO, so AddDevice refuses it before attaching anything.
  EXPECT_EQ(stack.Port().Device()->AttachedDevice, nullptr);
  expectNothingLeft("not a PDO");

  // Every request allocation of AddDevice fails in turn: the read request's failure fails AddDevice,
  // the others (the COM number query) are survived.
  bool readRequestFailed = false;
  // The nth "Irp " allocation fails for n = 1 to 4. Whichever n hits the read request fails
  // AddDevice with STATUS_INSUFFICIENT_RESOURCES. Any other n lets AddDevice succeed, and the
  // device is removed so the next round starts clean.
  for (ULONG n = 1; n <= 4; ++n) {
    kvplat::km::FailNthPoolAllocation(n, PoolTag("Irp "));
    const NTSTATUS status = KvAddDevice(driver_, stack.Pdo());
    // 0 turns the injected failure off before anything else allocates.
    kvplat::km::FailNthPoolAllocation(0);
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
      readRequestFailed = true;
      expectNothingLeft("read request");
    } else {
      ASSERT_EQ(status, STATUS_SUCCESS);
      ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stack.Pdo()); }), STATUS_SUCCESS);
      expectNothingLeft("removed");
    }
  }
  // At least one of the four rounds must have hit the read request, or the failure path was never
  // taken.
  EXPECT_TRUE(readRequestFailed);

  // The attach fails (the stack's top is gone): the error-log entry, STATUS_DEVICE_NOT_CONNECTED.
  UNICODE_STRING goneName;
  // A PDO is built on the bus driver and then deleted while a reference keeps its object readable.
  // This lets AddDevice be handed a device whose stack can no longer be attached to.
  RtlInitUnicodeString(&goneName, u"\\Device\\KvGonePdo");
  PDEVICE_OBJECT gone = nullptr;
  ASSERT_EQ(IoCreateDevice(stack.Drivers()->bus.Object(), 0, &goneName, FILE_DEVICE_UNKNOWN, 0, FALSE, &gone),
            STATUS_SUCCESS);
  kvplat::km::MarkAsPdo(gone, u"SERENUM\\ZRT6000\\gone");
  gone->Flags &= ~DO_DEVICE_INITIALIZING;
  ObReferenceObject(gone);
  IoDeleteDevice(gone);
  // The attach failure is returned as STATUS_DEVICE_NOT_CONNECTED, and nothing is attached or
  // created.
  EXPECT_EQ(KvAddDevice(driver_, gone), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(gone->AttachedDevice, nullptr);
  EXPECT_EQ(driver_->DeviceObject, nullptr);
  // Drops the reference taken before IoDeleteDevice. It is the last use of the gone device.
  ObDereferenceObject(gone);
  auto errors = kvplat::SystemRegistry()->ErrorLog();
  ASSERT_TRUE(errors.ok());
  // The error log holds exactly one entry, written for the failed attach.
  ASSERT_EQ(errors.value().size(), 1u);
  EXPECT_EQ(errors.value()[0].errorCode, 0xC005001Cu);
  EXPECT_EQ(errors.value()[0].finalStatus, static_cast<std::int32_t>(STATUS_DEVICE_NOT_CONNECTED));

  // A control-device name already taken: served without a control device, the number given back.
  PDEVICE_OBJECT squatter = nullptr;
  // Another device takes the Vega number-0 control name first, so creating the control device
  // fails.
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\KVSVega_API0");
  ASSERT_EQ(IoCreateDevice(stack.Drivers()->bus.Object(), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter),
            STATUS_SUCCESS);
  // Adds and starts the device through the PnP manager. Ext(stack) below finds the extension this
  // created.
  ASSERT_EQ(Drive([&] { return kvplat::km::StartDevice(stack.Pdo(), driver_); }), STATUS_SUCCESS);
  EXPECT_EQ(Ext(stack)->ControlDevice, nullptr);
  // The number is given back to the pool when its control device cannot be created.
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  EXPECT_EQ(Ext(stack)->RunState, KV_RUN_RUNNING);
  IoDeleteDevice(squatter);
}

// ---- Start and stop ---------------------------------------------------------------------------------

TEST_F(FrameTest, StartWhileRunningAbortsAndChangesNothing) {
  // A second START_DEVICE on a running device must be logged as aborted and touch nothing else.
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  // Saved to prove the second start created no new detection thread.
  PKTHREAD thread = ext->DetectThread;

  EXPECT_EQ(Pnp(*stacks_[0], IRP_MN_START_DEVICE), STATUS_SUCCESS);
  const std::string log = LogText();
  // One ABORT and one LEAVE (from the first start) across two START_DEVICE requests.
  EXPECT_EQ(Count(log, "Starting Device ... [ABORT]\r\n"), 1u);
  EXPECT_EQ(Count(log, "Starting Device ... [LEAVE] (1)\r\n"), 1u);
  EXPECT_EQ(Count(log, "{IRP_MN_START_DEVICE}\r\n"), 2u);
  EXPECT_EQ(Count(log, "Start device change detection\r\n"), 1u);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_EQ(ext->DetectThread, thread);
  EXPECT_TRUE(Reading(ext));
}

// A PnP stop keeps the port open and clears Started. The following start meets a port that refuses
// a second open.
TEST_F(FrameTest, StopThenStartReopensThePortLeftOpen) {
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];

  ASSERT_EQ(Drive([&] { return kvplat::km::StopDevice(stack.Pdo()); }), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 0);
  // The stop leaves the port open, unlike a close through the mouse class.
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_FALSE(Reading(ext));
  EXPECT_EQ(ext->DetectThread, nullptr);
  // The detection thread has ended; no system thread remains.
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);

  // The port refuses the first open (it is still open), the driver closes it and opens it again.
  ASSERT_EQ(Drive([&] { return kvplat::km::RestartDevice(stack.Pdo()); }), STATUS_SUCCESS);
  // The refused open is logged with its failing status, followed by a close and a successful
  // retry, in that order.
  const std::string log = LogText();
  EXPECT_NE(log.find("Open COM Port ... 0xC0000022\r\nClose COM port\r\nOpen COM Port ... 0x00000000\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_TRUE(Reading(ext));
  EXPECT_NE(ext->DetectThread, nullptr);
  // The restart started detection a second time.
  EXPECT_EQ(Count(log, "Start device change detection\r\n"), 2u);
}

// With the port disconnected, every open fails. The start still reports success to the PnP manager
// but leaves the device stopped.
TEST_F(FrameTest, BothOpensRefusedLeaveTheDeviceStoppedAndTheNextStartTriesAgain) {
  SetPortValue(1, u"DbgLevel", 2);
  kvplat::serial::SerialStack& stack = Stack(1);
  stack.Port().Disconnect();
  EXPECT_EQ(Drive([&] { return kvplat::km::StartDevice(stack.Pdo(), driver_); }), STATUS_SUCCESS);
  PKV_DEVICE_EXTENSION ext = Ext(stack);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 0);
  EXPECT_EQ(ext->DetectThread, nullptr);
  std::string log = LogText();
  // Both the first open and the retry after the close fail, which makes two failing opens and two
  // closes.
  EXPECT_EQ(Count(log, "Open COM Port ... 0xC000009D\r\n"), 2u);
  EXPECT_EQ(Count(log, "Close COM port\r\n"), 2u);
  EXPECT_EQ(Count(log, "Starting Device ... [LEAVE] (0)\r\n"), 1u);

  // The mouse class's open tries anew, and still succeeds itself.
  kvplat::classes::MouseClass& mouse = Mouse(ext);
  // The mouse class's open runs the start again, which makes two more failed opens. The create
  // itself still succeeds.
  EXPECT_EQ(Open(mouse), STATUS_SUCCESS);
  log = LogText();
  EXPECT_EQ(Count(log, "Open COM Port ... 0xC000009D\r\n"), 4u);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(Close(mouse), STATUS_SUCCESS);
}

// A create must carry no file name, and it needs the mouse class connected. With both conditions
// met, a create starts the device, and the last close stops it and closes the port.
TEST_F(FrameTest, CreateChecksItsNameAndTheMouseClassThenStartsAndCloseStops) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  // A create with a non-empty file name is refused with STATUS_ACCESS_DENIED.
  EXPECT_EQ(CreateNamed(ext, u"name"), STATUS_ACCESS_DENIED);
  PFILE_OBJECT file = nullptr;
  // An open through the interface link before the mouse class is connected fails with
  // STATUS_UNSUCCESSFUL.
  EXPECT_EQ(Drive([&] { return kvplat::km::OpenDevice(InterfaceLink(ext), &file); }), STATUS_UNSUCCESSFUL);

  // The mouse class connected: its open starts the device (it runs already: the start aborts).
  kvplat::classes::MouseClass& mouse = Mouse(ext);
  ASSERT_EQ(Open(mouse), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);

  // The close stops the device and closes the port; Started stays 1.
  EXPECT_EQ(Close(mouse), STATUS_SUCCESS);
  // The close stops the device. Started stays 1, unlike after a PnP stop.
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 1);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_FALSE(Reading(ext));
  EXPECT_EQ(ext->DetectThread, nullptr);

  // The next open starts it again, opening the port; a touch reaches the mouse class.
  ASSERT_EQ(Open(mouse), STATUS_SUCCESS);
  // After the close the port is closed, so this start must open it again.
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_TRUE(Reading(ext));
  EXPECT_NE(ext->DetectThread, nullptr);
  // A touch at the centre. Advancing the virtual clock 50 ms lets the read loop deliver it to the
  // mouse class.
  stack.Simulator()->Access([](kvsim::Controller& c) { c.TouchDown(0, {0.5, 0.5}); });
  clock().AdvanceMs(50);
  EXPECT_FALSE(mouse.Records().empty());
}

// Each case stores corners that are equal in pairs (X both 0, Y both 7). The start replaces them
// with a quarter and three quarters of 2^ADbit. For example, 12 bits gives 4096, so the corners
// are 1024 and 3072; 10 bits gives 1024, so they are 256 and 768.
TEST_F(FrameTest, DefaultTwoPointCornersAtStart) {
  const struct {
    ULONG adbit;
    ULONG left;
    ULONG right;
  } cases[] = {{12, 1024, 3072}, {10, 256, 768}};
  ULONG com = 1;
  for (const auto& c : cases) {
    // Block 0 of this port's parameters, under the services key.
    const std::u16string block = u"kvcomtch\\Parameters\\" + Wide(std::to_string(com)) + u"\\0";
    // EnableEEPROM is set to 0 for each port before its start.
    SetPortValue(com, u"EnableEEPROM", 0);
    // The block key is created before its values are written into it.
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(block.c_str()));
    for (auto [name, value] : {std::pair<PCWSTR, ULONG>{u"ADbit", c.adbit}, {u"Cal_Left_X", 0}, {u"Cal_Right_X", 0},
                               {u"Cal_Left_Y", 7}, {u"Cal_Right_Y", 7}}) {
      // Each value is written as a REG_DWORD of four bytes.
      RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, block.c_str(), name, REG_DWORD, &value, sizeof(value));
    }
    PKV_DEVICE_EXTENSION ext = Start(com++);
    EXPECT_EQ(ext->CurrentBlock->Cal_Left_X, c.left);
    EXPECT_EQ(ext->CurrentBlock->Cal_Right_X, c.right);
    EXPECT_EQ(ext->CurrentBlock->Cal_Left_Y, c.left);
    EXPECT_EQ(ext->CurrentBlock->Cal_Right_Y, c.right);
    // The output range stays 4096 whatever ADbit is.
    EXPECT_EQ(ext->OutputRange, 4096u);
    EXPECT_EQ(ext->PenDown, 0u);
  }
}

// ---- Power ----------------------------------------------------------------------------------------------

TEST_F(FrameTest, D3ThenD0RestartsAStartedDeviceOnTheOpenPort) {
  // Going to D3 stops a started device but keeps the port open with RTS dropped. Returning to D0
  // restarts it on that same open port.
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];

  const kvplat::Time100ns before = clock().Now();
  ASSERT_EQ(Power(stack, PowerDeviceD3), STATUS_SUCCESS);
  // Handling D3 takes at least 150 ms of virtual time.
  EXPECT_GE(clock().Now() - before, 150 * kvplat::kTicksPerMs);
  EXPECT_EQ(ext->DevicePowerState, PowerDeviceD3);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(Reading(ext));
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_FALSE(stack.Port().Rts());
  // The state the function device has recorded with the power manager follows each transition.
  EXPECT_EQ(kvplat::km::RecordedDevicePowerState(ext->FunctionDevice), PowerDeviceD3);
  EXPECT_EQ(ext->DetectThread, nullptr);

  ASSERT_EQ(Power(stack, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(kvplat::km::RecordedDevicePowerState(ext->FunctionDevice), PowerDeviceD0);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(Reading(ext));
  EXPECT_NE(ext->DetectThread, nullptr);
  const std::string log = LogText();
  // The restart did not open the port again, but read the device information anew.
  EXPECT_EQ(Count(log, "Open COM Port"), 1u);
  // Each start, whether the first one or the power restart, runs the device-information query
  // once.
  EXPECT_EQ(Count(log, "Get Device Info ... 1\r\n"), 2u) << log;
  EXPECT_EQ(Count(log, "Starting Device ... [LEAVE] (1)\r\n"), 2u);
}

// Two devices on COM 1 and 2. The first is PnP-stopped (Started 0, port open). The second is
// closed through the mouse class (Started 1, port closed). Neither restarts on D0.
TEST_F(FrameTest, D0DoesNotRestartAfterAStopOrAClose) {
  // After IRP_MN_STOP_DEVICE: Started is 0.
  PKV_DEVICE_EXTENSION stopped = Start(1);
  // stacks_[0] is COM 1, the device that was just started.
  ASSERT_EQ(Drive([&] { return kvplat::km::StopDevice(stacks_[0]->Pdo()); }), STATUS_SUCCESS);
  // After a close: Started stays 1, but the port is closed.
  PKV_DEVICE_EXTENSION closed = Start(2);
  kvplat::classes::MouseClass& mouse = Mouse(closed);
  ASSERT_EQ(Open(mouse), STATUS_SUCCESS);
  ASSERT_EQ(Close(mouse), STATUS_SUCCESS);
  // Started stays 1 here, so the missing restart below comes from the closed port, not from the
  // flag.
  EXPECT_EQ(closed->Started, 1);

  // Each stack goes to D3 and back to D0.
  for (auto& stack : stacks_) {
    ASSERT_EQ(Power(*stack, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(Power(*stack, PowerDeviceD0), STATUS_SUCCESS);
  }
  EXPECT_EQ(stopped->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(closed->RunState, KV_RUN_STOPPED);
  // The stopped device's port stays open, and the closed device's port stays closed.
  EXPECT_TRUE(stacks_[0]->Port().IsOpen());
  EXPECT_FALSE(stacks_[1]->Port().IsOpen());
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);
}

// ---- Removal -----------------------------------------------------------------------------------------

TEST_F(FrameTest, SurpriseRemovalThenRemoveTearsDownOnceAndDeletesEverything) {
  // A surprise removal with no handle on the stack goes straight on to the remove. The teardown
  // runs once and ends the pending wait.
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  PFILE_OBJECT control = nullptr;
  ASSERT_EQ(kvplat::km::OpenDevice(ControlName("KVSVega_API", 0), &control), STATUS_SUCCESS);
  // A touch wait on the control device stays pending while no touch comes.
  auto wait = kvplat::km::SendDeviceIoControl(control, kWaitTouchEvent, {}, 4);
  EXPECT_FALSE(wait->Done());
  EXPECT_EQ(kvplat::km::RemoveLockReferences(&ext->RemoveLock).size(), 2u);  // the read loop and the wait

  Drive([&] {
    kvplat::km::SurpriseRemoveDevice(stack.Pdo());
    return 0;
  });
  // The teardown failed the wait and closed the port; the remove followed at once (no handle on the stack).
  EXPECT_TRUE(wait->Done());
  // The teardown completed the pending wait with STATUS_CANCELLED.
  EXPECT_EQ(wait->Status().Status, STATUS_CANCELLED);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr);
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  EXPECT_TRUE(kvplat::km::EnabledInterfaces(kVegaInterfaceClass).empty());
  const std::string log = LogText();
  // The remove is logged once and detection is stopped once, so the teardown did not run again at
  // the remove.
  EXPECT_EQ(Count(log, "{IRP_MN_REMOVE_DEVICE}\r\n"), 1u);
  EXPECT_EQ(Count(log, "Stop device change detection\r\n"), 1u);
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);

  // A request through the handle opened before the removal.
  auto late = kvplat::km::SendDeviceIoControl(control, KvControlCode(0), {}, 4);
  // A request through a control handle opened before the removal completes at once with
  // STATUS_UNSUCCESSFUL.
  EXPECT_TRUE(late->Done());
  EXPECT_EQ(late->Status().Status, STATUS_UNSUCCESSFUL);
  kvplat::km::CloseDevice(control);
}

// A pended wait holds a reference on the function device until it completes, whoever completes it.
TEST_F(FrameTest, ControlRequestsHoldTheFunctionDeviceUntilTheyComplete) {
  // Each pending wait must appear among the remove-lock references, tagged by its IRP, until it
  // completes. This holds whether it is cancelled or satisfied by a touch.
  PKV_DEVICE_EXTENSION ext = Start(1);
  PFILE_OBJECT control = nullptr;
  ASSERT_EQ(kvplat::km::OpenDevice(ControlName("KVSVega_API", 0), &control), STATUS_SUCCESS);
  // Scans the remove-lock references for one tagged with this request's IRP.
  auto holds = [&](const kvplat::km::IoRequestPtr& request) {
    for (const auto& [tag, count] : kvplat::km::RemoveLockReferences(&ext->RemoveLock)) {
      if (tag == request->Irp()) return true;
    }
    return false;
  };

  auto cancelled = kvplat::km::SendDeviceIoControl(control, kWaitTouchEvent, {}, 4);
  ASSERT_FALSE(cancelled->Done());
  EXPECT_TRUE(holds(cancelled));
  // Cancel returns true when it ended the wait, and the wait then reports STATUS_CANCELLED.
  EXPECT_TRUE(cancelled->Cancel());
  EXPECT_EQ(cancelled->Status().Status, STATUS_CANCELLED);

  auto touched = kvplat::km::SendDeviceIoControl(control, kWaitTouchEvent, {}, 4);
  ASSERT_FALSE(touched->Done());
  EXPECT_TRUE(holds(touched));
  // A touch on the controller completes the second wait with success.
  stacks_[0]->Simulator()->Access([](kvsim::Controller& c) { c.TouchDown(0, {0.3, 0.3}); });
  clock().AdvanceMs(50);
  EXPECT_TRUE(touched->Done());
  EXPECT_EQ(touched->Status().Status, STATUS_SUCCESS);

  // Only the read loop's reference is left; a request completed at once holds none afterwards.
  auto read = Drive([&] { return kvplat::km::SendDeviceIoControl(control, kFirmwareJitter, {}, 4); });
  // The firmware read completes within the send, with nothing left pending.
  EXPECT_TRUE(read->Done());
  const auto references = kvplat::km::RemoveLockReferences(&ext->RemoveLock);
  ASSERT_EQ(references.size(), 1u);
  // The one reference left is the read loop's, tagged with ReadIrp.
  EXPECT_EQ(references[0].first, ext->ReadIrp);
  kvplat::km::CloseDevice(control);
}

// The teardown of a surprise removal waits for a start in progress (here the mouse class's open), which
// leaves nothing running behind it.
TEST_F(FrameTest, TeardownWaitsForAStartInProgress) {
  // The start is begun by a create without a PnP start, so it runs on its own thread where the
  // test can hold it.
  kvplat::serial::SerialStack& stack = Stack(1);
  ASSERT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_SUCCESS);
  PKV_DEVICE_EXTENSION ext = Ext(stack);
  // The mouse class must be connected for the create to be accepted and to start the device.
  Mouse(ext);

  // The start stands in the device-information query while the clock stands still.
  auto start = std::async(std::launch::async, [&] { return SendCreate(ext, u""); });
  // Spins until the start reaches KV_RUN_STARTING. It also stops if the create finished first, so
  // it cannot hang.
  while (ReadULongAcquire(&ext->RunState) != KV_RUN_STARTING &&
         start.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  // If the create ended without starting, the clock is advanced until its thread is done, so the
  // test can fail without leaving it blocked.
  if (ReadULongAcquire(&ext->RunState) != KV_RUN_STARTING) {
    while (start.wait_for(std::chrono::seconds(0)) != std::future_status::ready) clock().AdvanceMs(1);
    FAIL() << "the create did not start the device";
  }
  // Waits until one waiter stands on the virtual clock, the start's query, before the removal
  // begins.
  kvplat::WaitForTimedWaiters(1);
  auto removal = std::async(std::launch::async, [&] { kvplat::km::SurpriseRemoveDevice(stack.Pdo()); });
  // The clock advances 1 ms at a time until both the removal and the start have returned. The
  // teardown waits on the start, and the start waits on the clock.
  while (removal.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
         start.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    clock().AdvanceMs(1);
  }
  // The interrupted create still reports success.
  EXPECT_EQ(start.get(), STATUS_SUCCESS);
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
  EXPECT_FALSE(stack.Port().IsOpen());
  // The start left no thread running behind it.
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);
}

// After a surprise removal's teardown no start begins: not from a return to D0, nor from a create while
// an open handle holds the removal back.
TEST_F(FrameTest, NoStartFollowsTheTeardown) {
  // A handle open through the interface link holds the remove back after the surprise removal.
  // This leaves a window for D0 and create to try a start.
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  Mouse(ext);
  PFILE_OBJECT handle = nullptr;
  ASSERT_EQ(Drive([&] { return kvplat::km::OpenDevice(InterfaceLink(ext), &handle); }), STATUS_SUCCESS);

  Drive([&] {
    kvplat::km::SurpriseRemoveDevice(stack.Pdo());
    return 0;
  });
  // Still attached: the open handle keeps the remove from following.
  ASSERT_NE(stack.Pdo()->AttachedDevice, nullptr);
  // The teardown has already run: stopped, port closed, no threads.
  EXPECT_EQ(ext->SurpriseRemoved, 1);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);

  ASSERT_EQ(Power(stack, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(Power(stack, PowerDeviceD0), STATUS_SUCCESS);
  // A create succeeds but starts nothing after the teardown.
  EXPECT_EQ(CreateNamed(ext, u""), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);

  mice_.clear();
  Drive([&] {
    // Closing the last handle lets the held-back remove run, which detaches the device.
    kvplat::km::CloseDevice(handle);  // the remove follows
    return 0;
  });
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
}

// A removal after a PnP stop or a power-down (the port left open, the device stopped) closes the port.
TEST_F(FrameTest, RemovalClosesAPortLeftOpen) {
  // COM 1 is PnP-stopped and COM 2 is powered down. Both leave the port open with the device
  // stopped.
  Start(1);
  Start(2);
  ASSERT_EQ(Drive([&] { return kvplat::km::StopDevice(stacks_[0]->Pdo()); }), STATUS_SUCCESS);
  ASSERT_EQ(Power(*stacks_[1], PowerDeviceD3), STATUS_SUCCESS);
  // Each stack's port is open before its removal and closed after it.
  for (auto& stack : stacks_) {
    ASSERT_TRUE(stack->Port().IsOpen());
    ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stack->Pdo()); }), STATUS_SUCCESS);
    EXPECT_FALSE(stack->Port().IsOpen());
  }
}

// HID mode through the HID class stand-in: the reads it keeps pending bring touch reports, and the
// teardown completes the ones left pending, so that the removal does not wait for them.
TEST_F(FrameTest, HidModeDeviceServesReadsAndTheTeardownEndsThem) {
  kvplat::serial::SerialStack& stack = Stack(1, KV_MODEL_NUMBER_VEGA, kvplat::serial::kSetupClassHid);
  ASSERT_EQ(Drive([&] { return kvplat::km::StartDevice(stack.Pdo(), driver_); }), STATUS_SUCCESS);
  PKV_DEVICE_EXTENSION ext = Ext(stack);
  ASSERT_EQ(ext->HidMode, 1u);
  auto hid = kvplat::classes::HidClass::Create(ext->FunctionDevice);
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  // Two reads are kept pending at all times.
  ASSERT_EQ(hid->StartReads(2), STATUS_SUCCESS);

  stack.Simulator()->Access([](kvsim::Controller& c) { c.TouchDown(0, {0.5, 0.5}); });
  clock().AdvanceMs(50);
  const auto reports = hid->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].status, STATUS_SUCCESS);
  // Both reads are outstanding again after the report, so each completed read was sent again.
  EXPECT_EQ(hid->OutstandingReads(), 2);

  Drive([&] {
    kvplat::km::SurpriseRemoveDevice(stack.Pdo());
    return 0;
  });
  // The teardown completed both pending reads, which let the removal detach without waiting for
  // them.
  EXPECT_EQ(hid->OutstandingReads(), 0);
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
  // The last report is a cancelled read, from the teardown.
  EXPECT_EQ(hid->Reports().back().status, STATUS_CANCELLED);
  hid.reset();
}

// ---- Capabilities, write, WMI ------------------------------------------------------------------------

TEST_F(FrameTest, CapabilitiesFollowUartWaitWake) {
  // "UART Wait Wake" 0 leaves the wake states unspecified. A value of 1 reports wake from S3
  // through D1. Every other capability checked here is the same for both.
  const struct {
    ULONG waitWake;
    SYSTEM_POWER_STATE systemWake;
    DEVICE_POWER_STATE deviceWake;
  } cases[] = {{0, PowerSystemUnspecified, PowerDeviceUnspecified}, {1, PowerSystemSleeping3, PowerDeviceD1}};
  ULONG com = 1;
  for (const auto& c : cases) {
    // Set before the start so that the start's registry load sees it.
    SetPortValue(com, u"UART Wait Wake", c.waitWake);
    Start(com);
    DEVICE_CAPABILITIES caps = {};
    caps.Size = sizeof(caps);
    // Sent to the PDO, so the query passes through the driver's function device on its way.
    ASSERT_EQ(kvplat::km::SendPnpRequest(stacks_.back()->Pdo(), IRP_MN_QUERY_CAPABILITIES,
                                         [&](PIO_STACK_LOCATION stack) {
                                           stack->Parameters.DeviceCapabilities.Capabilities = &caps;
                                         }),
              STATUS_SUCCESS);
    EXPECT_EQ(caps.Removable, 1u);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    // The AND equals 1 only when each of the four wake flags is 1.
    EXPECT_EQ(caps.WakeFromD0 & caps.WakeFromD1 & caps.WakeFromD2 & caps.WakeFromD3, 1u);
    EXPECT_EQ(caps.SystemWake, c.systemWake);
    EXPECT_EQ(caps.DeviceWake, c.deviceWake);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // Every sleeping state through shutdown maps to D3.
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3);
    ++com;
  }
}

// Writes complete within IoCallDriver, so the event is never waited on. A negative byte offset is
// refused, yet Information still reports all 10 bytes in both cases.
TEST_F(FrameTest, WriteCompletesAtOnceAndRefusesANegativeOffset) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  const struct {
    LONGLONG offset;
    NTSTATUS status;
  } cases[] = {{0, STATUS_SUCCESS}, {-1, STATUS_INVALID_PARAMETER}};
  for (const auto& c : cases) {
    UCHAR data[10] = {};
    LARGE_INTEGER offset;
    offset.QuadPart = c.offset;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    // A synchronous FSD write of 10 bytes at the case's offset. The I/O manager fills ioStatus on
    // completion.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, ext->FunctionDevice, data, sizeof(data), &offset, &event,
                                            &ioStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(ext->FunctionDevice, irp), c.status);
    EXPECT_EQ(ioStatus.Status, c.status);
    EXPECT_EQ(ioStatus.Information, 10u);
  }
}

// The port-information block registered with WMI is 20 zero bytes. Queries return it, and both
// change requests are refused. The removal deregisters the device.
TEST_F(FrameTest, WmiPortInformationIsTwentyZeroBytesAndReadOnly) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  PDEVICE_OBJECT fdo = ext->FunctionDevice;
  const auto registered = kvplat::km::WmiRegisteredDevices();
  EXPECT_NE(std::find(registered.begin(), registered.end(), fdo), registered.end());

  // A 19-byte buffer is one short. The reply gives 20 as the size needed.
  kvplat::km::WmiReply small = kvplat::km::SendWmiQueryAllData(fdo, KvMousePortInformationGuid, 19);
  EXPECT_EQ(small.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.information, 20u);

  // A 20-byte single-instance query returns the block, all zeros.
  kvplat::km::WmiReply block =
      kvplat::km::SendWmiRequest(fdo, IRP_MN_QUERY_SINGLE_INSTANCE, KvMousePortInformationGuid, 20);
  EXPECT_EQ(block.status, STATUS_SUCCESS);
  EXPECT_EQ(block.data, std::vector<UCHAR>(20, 0));

  // Both the whole-instance and single-item changes are refused as read-only, even when 24 bytes
  // of data are offered.
  for (UCHAR minor : {IRP_MN_CHANGE_SINGLE_INSTANCE, IRP_MN_CHANGE_SINGLE_ITEM}) {
    kvplat::km::WmiReply set =
        kvplat::km::SendWmiRequest(fdo, minor, KvMousePortInformationGuid, 24, std::vector<UCHAR>(24, 1));
    EXPECT_EQ(set.status, STATUS_WMI_READ_ONLY);
  }

  ASSERT_EQ(Drive([&] { return kvplat::km::RemoveDevice(stacks_[0]->Pdo()); }), STATUS_SUCCESS);
  const auto after = kvplat::km::WmiRegisteredDevices();
  // The removal took the function device off the WMI registrations.
  EXPECT_EQ(std::find(after.begin(), after.end(), fdo), after.end());
}

// ---- The storm ----------------------------------------------------------------------------------------

// Start, stop, power, open and close, then surprise removal or removal, in a seeded random order, with
// control-device requests (waits and their cancels, commands to the controller) and touches running
// meanwhile on other threads. The fixture's checks follow: nothing left in pool, no request left, no
// thread alive; the layer reports a request completed twice or a remove-lock misuse as a failure, and
// the virtual clock's watchdog a hang.
TEST_F(FrameTest, RandomStormEndsCleanly) {
  // Three seeded runs, each on its own COM port numbered after the seed (7, 11, 23). The same seed
  // always gives the same step order.
  for (unsigned seed : {7u, 11u, 23u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const ULONG com = seed;
    PKV_DEVICE_EXTENSION ext = Start(com);
    kvplat::serial::SerialStack& stack = *stacks_.back();
    kvplat::classes::MouseClass& mouse = Mouse(ext);
    PFILE_OBJECT control = nullptr;
    // The control device is opened by this device's own number rather than 0.
    ASSERT_EQ(kvplat::km::OpenDevice(ControlName("KVSVega_API", ext->ControlNumber), &control), STATUS_SUCCESS);

    std::atomic<bool> stop{false};
    // Requester thread cycling by n % 3. On 1 it reads the firmware value; on 2 it sends code 0;
    // on 0 it sends a touch wait and cancels it at once.
    std::thread requester([&] {
      unsigned n = 0;
      while (!stop) {
        switch (++n % 3) {
          case 0: {
            auto wait = kvplat::km::SendDeviceIoControl(control, kWaitTouchEvent, {}, 4);
            wait->Cancel();
            break;
          }
          case 1:
            kvplat::km::SendDeviceIoControl(control, kFirmwareJitter, {}, 4);
            break;
          default:
            kvplat::km::SendDeviceIoControl(control, KvControlCode(0), {}, 4);
            break;
        }
        std::this_thread::yield();
      }
    });
    // Track the state so that case 0 alternates stop and restart, and case 2 alternates open and
    // close. Each request then matches the device's current state.
    bool opened = false;
    bool stopped = false;
    for (int step = 0; step < 10; ++step) {
      // A touch or a lift, delivered while the next step runs.
      stack.Simulator()->Access([&](kvsim::Controller& c) {
        // Even steps touch at x = 0.1 * (step % 8 + 1): step 0 at 0.1, step 6 at 0.7, step 8 at
        // 0.1 again. Odd steps lift.
        if (step % 2 == 0) {
          c.TouchDown(0, {0.1 * (step % 8 + 1), 0.5});
        } else {
          c.Lift(0);
        }
      });
      // Picks one of five actions: stop or restart, a D3/D0 cycle, a mouse open or close, a PnP
      // start while in any state, or a touch wait left pending for the teardown to end.
      switch (random() % 5) {
        case 0:
          Drive([&] {
            return stopped ? kvplat::km::RestartDevice(stack.Pdo()) : kvplat::km::StopDevice(stack.Pdo());
          });
          stopped = !stopped;
          break;
        case 1:
          Power(stack, PowerDeviceD3);
          Power(stack, PowerDeviceD0);
          break;
        case 2:
          Drive([&] { return opened ? mouse.Close() : mouse.Open(); });
          opened = !opened;
          break;
        case 3:
          Pnp(stack, IRP_MN_START_DEVICE);
          break;
        default:
          kvplat::km::SendDeviceIoControl(control, kWaitTouchEvent, {}, 4);
          break;
      }
      // At most one system thread, the detection thread, runs at any step.
      EXPECT_LE(kvplat::km::RunningSystemThreads(), 1u);
    }

    Drive([&] {
      // A mouse handle still open is closed first. The removal kind is then chosen from the same
      // random sequence.
      if (opened) mouse.Close();
      if (random() % 2 == 0) {
        kvplat::km::SurpriseRemoveDevice(stack.Pdo());
      } else {
        kvplat::km::RemoveDevice(stack.Pdo());
      }
      return 0;
    });
    // Whichever kind of removal ran, the device is detached from the PDO.
    EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
    // The requester is stopped only after the removal, so its requests overlap the teardown.
    stop = true;
    requester.join();
    mice_.clear();
    // After the removal, the control handle still answers, but only with STATUS_UNSUCCESSFUL.
    EXPECT_EQ(kvplat::km::SendDeviceIoControl(control, KvControlCode(0), {}, 4)->Status().Status,
              STATUS_UNSUCCESSFUL);
    kvplat::km::CloseDevice(control);
    EXPECT_FALSE(stack.Port().IsOpen());
    EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u);
  }
}

}  // namespace
}  // namespace kvtest
