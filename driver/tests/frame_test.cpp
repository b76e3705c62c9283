// The driver frame: entry, device creation, Plug and Play, power, open/close/write/flush, through the
// I/O manager on simulated serial stacks.
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "frame_fixture.h"
#include "wmitest.h"

namespace kvtest {
namespace {

using kvplat::km::LookupDevice;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- Model code --------------------------------------------------------------------------------------------

TEST(FrameModelCode, InterfaceNamesGiveTheirFamilies) {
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
    EXPECT_EQ(KvGetModelCode(name.c_str(), static_cast<ULONG>(name.size())), c.code)
        << std::string(name.begin(), name.end());
  }
}

// ---- AddDevice -----------------------------------------------------------------------------------------------

TEST_F(FrameTest, EachFamilyGetsItsControlDeviceNamesAndEepromFlags) {
  const struct {
    USHORT model;
    const char* api;  // nullptr: no control device
    ULONG eepromNotSupported;
    ULONG enableEeprom;  // after the reload at start: the registry's value (default 1) again
  } cases[] = {
      {KV_MODEL_NUMBER_VEGA, "KVSVega_API", 0, 1},
      {KV_MODEL_NUMBER_NASH, "KVSNash_API", 0, 1},
      {KV_MODEL_NUMBER_LYRA, "KVSLyra_API", 0, 1},
      {KV_MODEL_NUMBER_ROSS, "KVSRoss_API", 1, 1},
      {1234, nullptr, 0, 1},
  };
  ULONG com = 1;
  for (const auto& c : cases) {
    kvplat::serial::SerialStack& stack = Stack(com++, c.model);
    ASSERT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_SUCCESS);
    PKV_DEVICE_EXTENSION ext = Ext(stack);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->ExtensionTag, KV_DEVICE_EXTENSION_TAG);
    EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
    EXPECT_EQ(ext->ComNumber, com - 1);
    EXPECT_EQ(ext->HidMode, 0u);
    EXPECT_EQ(ext->FunctionDevice->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE | DO_DEVICE_INITIALIZING),
              DO_BUFFERED_IO | DO_POWER_PAGABLE);
    if (c.api == nullptr) {
      EXPECT_EQ(ext->ModelCode, KV_MODEL_CODE_UNKNOWN);
      EXPECT_EQ(ext->ControlDevice, nullptr);
      EXPECT_EQ(ext->ControlExtension, nullptr);
    } else {
      EXPECT_EQ(ext->EEPROMNotSupported, c.eepromNotSupported) << c.api;
      EXPECT_EQ(ext->EnableEEPROM, 1 - c.eepromNotSupported) << c.api;
      PDEVICE_OBJECT control = LookupDevice(u"\\DosDevices\\" + Wide(c.api) + u"0");
      ASSERT_NE(control, nullptr) << c.api;
      EXPECT_EQ(control, ext->ControlDevice);
      EXPECT_EQ(LookupDevice(u"\\Device\\" + Wide(c.api) + u"0"), control);
      EXPECT_EQ(control->DeviceType, FILE_DEVICE_UNKNOWN);
      EXPECT_EQ(control->Flags & DO_DEVICE_INITIALIZING, 0u);
      auto* controlExt = static_cast<PKV_CONTROL_EXTENSION>(control->DeviceExtension);
      EXPECT_EQ(controlExt->ExtensionTag, KV_CONTROL_EXTENSION_TAG);
      EXPECT_EQ(controlExt->DeviceExtension, ext);
      EXPECT_EQ(controlExt->ControlDevice, control);
    }
    // The device starts either way.
    ASSERT_EQ(kvplat::km::SendPnpRequest(stack.Pdo(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
    EXPECT_EQ(ext->EnableEEPROM, c.enableEeprom);
  }
}

TEST_F(FrameTest, SetupClassDecidesTheOutputMode) {
  kvplat::serial::SerialStack& hid = Stack(1, KV_MODEL_NUMBER_VEGA, kvplat::serial::kSetupClassHid);
  kvplat::serial::SerialStack& mouse = Stack(2, KV_MODEL_NUMBER_VEGA, kvplat::serial::kSetupClassMouse);
  ASSERT_EQ(KvAddDevice(driver_, hid.Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(KvAddDevice(driver_, mouse.Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(Ext(hid)->HidMode, 1u);
  EXPECT_EQ(Ext(mouse)->HidMode, 0u);
}

TEST_F(FrameTest, SeventeenthVegaGetsNumberSixteenAndAFreedNumberIsReused) {
  std::vector<PKV_DEVICE_EXTENSION> exts;
  auto add = [&](ULONG com) {
    kvplat::serial::SerialStack& stack = Stack(com);
    EXPECT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_SUCCESS);
    return Ext(stack);
  };
  for (ULONG com = 1; com <= 17; ++com) exts.push_back(add(com));
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(exts[i]->ControlNumber, i);
  EXPECT_EQ(exts[16]->ControlNumber, 16u);
  EXPECT_NE(LookupDevice(u"\\DosDevices\\KVSVega_API16"), nullptr);
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(KvControlSlots[KvControlVega][i], 1);

  // Number 16 frees nothing; number 3 returns to the pool and the next Vega gets it.
  ASSERT_EQ(kvplat::km::RemoveDevice(stacks_[16]->Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API16"), nullptr);
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(KvControlSlots[KvControlVega][i], 1);
  ASSERT_EQ(kvplat::km::RemoveDevice(stacks_[3]->Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(KvControlSlots[KvControlVega][3], 0);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API3"), nullptr);
  EXPECT_EQ(add(18)->ControlNumber, 3u);
}

TEST_F(FrameTest, RemovalFreesTheNumberItWasGivenWhateverTheModelCodeSaysLater) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  ext->ModelCode = KV_MODEL_CODE_NASH;  // as a control-device write may do
  ASSERT_EQ(kvplat::km::RemoveDevice(stacks_[0]->Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr);
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  EXPECT_EQ(KvControlSlots[KvControlNash][0], 0);
}

TEST_F(FrameTest, AddDeviceFailuresLeaveNothingBehind) {
  kvplat::serial::SerialStack& stack = Stack(1);

  // Not a PDO: the interface cannot be registered.
  EXPECT_EQ(KvAddDevice(driver_, stack.Port().Device()), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(stack.Port().Device()->AttachedDevice, nullptr);

  // The read request cannot be allocated.
  kvseam::frame::FailNextReadIrpAllocation();
  EXPECT_EQ(KvAddDevice(driver_, stack.Pdo()), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
  const GUID vegaClass = {KV_INTERFACE_CLASS_A.Data1, KV_INTERFACE_CLASS_A.Data2, KV_INTERFACE_CLASS_A.Data3,
                          {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};
  EXPECT_TRUE(kvplat::km::EnabledInterfaces(vegaClass).empty());
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr);
  EXPECT_EQ(driver_->DeviceObject, nullptr);

  // A control-device name already taken: served without a control device, the number given back.
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\KVSVega_API0");
  PDEVICE_OBJECT squatter = nullptr;
  ASSERT_EQ(IoCreateDevice(stack.Drivers()->bus.Object(), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter),
            STATUS_SUCCESS);
  ASSERT_EQ(kvplat::km::StartDevice(stack.Pdo(), driver_), STATUS_SUCCESS);
  EXPECT_EQ(Ext(stack)->ControlDevice, nullptr);
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  EXPECT_EQ(Ext(stack)->RunState, KV_RUN_RUNNING);
  IoDeleteDevice(squatter);
}

// ---- Start and stop ---------------------------------------------------------------------------------------

TEST_F(FrameTest, StartWhileRunningAbortsAndChangesNothing) {
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_EQ(ext->Started, 1);
  EXPECT_EQ(ext->MajorVersion, 2u);
  EXPECT_EQ(ext->MinorVersion, 4u);
  EXPECT_EQ(ext->BuildNumber, 1u);
  EXPECT_TRUE(kvseam::frame::ReadLoopActive(ext));
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 1u);

  EXPECT_EQ(kvplat::km::SendPnpRequest(stacks_[0]->Pdo(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Starting Device ... [ABORT]\r\n"), 1u);
  EXPECT_EQ(Count(log, "Starting Device ... [LEAVE] (1)\r\n"), 1u);
  EXPECT_EQ(Count(log, "PNP IRP Function : 0 [START]\r\n"), 2u);
  EXPECT_EQ(Count(log, "{IRP_MN_START_DEVICE}\r\n"), 2u);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_EQ(kvseam::frame::DetectThreadsCreated(), 1u);
}

TEST_F(FrameTest, StopThenStartReopensThePortLeftOpen) {
  SetPortValue(1, u"DbgLevel", 2);
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];

  ASSERT_EQ(kvplat::km::StopDevice(stack.Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 0);
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_FALSE(kvseam::frame::ReadLoopActive(ext));
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);

  // The port refuses the first open (it is still open), the driver closes it and opens it again.
  ASSERT_EQ(kvplat::km::RestartDevice(stack.Pdo()), STATUS_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Open COM Port ... 0xC0000022\r\nClose COM port\r\nOpen COM Port ... 0x00000000\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 1u);
  EXPECT_EQ(kvseam::frame::DetectThreadsCreated(), 2u);
}

TEST_F(FrameTest, BothOpensRefusedLeaveTheDeviceStoppedAndTheNextStartTriesAgain) {
  SetPortValue(1, u"DbgLevel", 2);
  kvplat::serial::SerialStack& stack = Stack(1);
  stack.Port().Disconnect();
  EXPECT_EQ(kvplat::km::StartDevice(stack.Pdo(), driver_), STATUS_SUCCESS);
  PKV_DEVICE_EXTENSION ext = Ext(stack);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 0);
  std::string log = LogText();
  EXPECT_EQ(Count(log, "Open COM Port ... 0xC000009D\r\n"), 2u);
  EXPECT_EQ(Count(log, "Starting Device ... [LEAVE] (0)\r\n"), 1u);

  kvseam::frame::SetMouseClassConnected(ext, true);
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(kvplat::km::OpenDevice(InterfaceLink(ext), &file), STATUS_SUCCESS);
  log = LogText();
  EXPECT_EQ(Count(log, "Open COM Port ... 0xC000009D\r\n"), 4u);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  kvplat::km::CloseDevice(file);
}

TEST_F(FrameTest, CreateChecksItsNameAndTheMouseClassThenStartsAndCloseStops) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(CreateNamed(ext, u"name"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(kvplat::km::OpenDevice(InterfaceLink(ext), &file), STATUS_UNSUCCESSFUL);

  // The mouse class connected: the create starts the device (it runs already: the start aborts).
  kvseam::frame::SetMouseClassConnected(ext, true);
  ASSERT_EQ(kvplat::km::OpenDevice(InterfaceLink(ext), &file), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);

  // The close stops the device and closes the port; Started stays 1.
  kvplat::km::CloseDevice(file);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext->Started, 1);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);

  // The next open starts it again, opening the port.
  ASSERT_EQ(kvplat::km::OpenDevice(InterfaceLink(ext), &file), STATUS_SUCCESS);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 1u);
  kvplat::km::CloseDevice(file);
}

TEST_F(FrameTest, DefaultTwoPointCornersAtStart) {
  const struct {
    ULONG adbit;
    ULONG left;
    ULONG right;
  } cases[] = {{12, 1024, 3072}, {10, 256, 768}};
  ULONG com = 1;
  for (const auto& c : cases) {
    const std::string number = std::to_string(com);
    const std::u16string block = u"kvcomtch\\Parameters\\" + std::u16string(number.begin(), number.end()) + u"\\0";
    SetPortValue(com, u"DbgLevel", 0);
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(block.c_str()));
    for (auto [name, value] : {std::pair<PCWSTR, ULONG>{u"ADbit", c.adbit}, {u"Cal_Left_X", 0}, {u"Cal_Right_X", 0},
                               {u"Cal_Left_Y", 7}, {u"Cal_Right_Y", 7}}) {
      RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, block.c_str(), name, REG_DWORD, &value, sizeof(value));
    }
    PKV_DEVICE_EXTENSION ext = Start(com++);
    EXPECT_EQ(ext->CurrentBlock->Cal_Left_X, c.left);
    EXPECT_EQ(ext->CurrentBlock->Cal_Right_X, c.right);
    EXPECT_EQ(ext->CurrentBlock->Cal_Left_Y, c.left);
    EXPECT_EQ(ext->CurrentBlock->Cal_Right_Y, c.right);
    EXPECT_EQ(ext->OutputRange, 4096u);
    EXPECT_EQ(ext->PenDown, 0u);
  }
}

// ---- Power --------------------------------------------------------------------------------------------------

TEST_F(FrameTest, D3ThenD0RestartsAStartedDeviceOnTheOpenPort) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];

  ASSERT_EQ(Power(stack, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(ext->DevicePowerState, PowerDeviceD3);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(kvseam::frame::ReadLoopActive(ext));
  EXPECT_TRUE(stack.Port().IsOpen());
  EXPECT_FALSE(stack.Port().Rts());
  EXPECT_EQ(kvplat::km::RecordedDevicePowerState(ext->FunctionDevice), PowerDeviceD3);
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);

  ASSERT_EQ(Power(stack, PowerDeviceD0), STATUS_SUCCESS);
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(kvplat::km::RecordedDevicePowerState(ext->FunctionDevice), PowerDeviceD0);
  EXPECT_EQ(ext->RunState, KV_RUN_RUNNING);
  EXPECT_TRUE(kvseam::frame::ReadLoopActive(ext));
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 1u);
}

TEST_F(FrameTest, D0DoesNotRestartAfterAStopOrAClose) {
  // After IRP_MN_STOP_DEVICE: Started is 0.
  PKV_DEVICE_EXTENSION stopped = Start(1);
  ASSERT_EQ(kvplat::km::StopDevice(stacks_[0]->Pdo()), STATUS_SUCCESS);
  // After a close: Started stays 1, but the port is closed.
  PKV_DEVICE_EXTENSION closed = Start(2);
  kvseam::frame::SetMouseClassConnected(closed, true);
  PFILE_OBJECT file = nullptr;
  ASSERT_EQ(kvplat::km::OpenDevice(InterfaceLink(closed), &file), STATUS_SUCCESS);
  kvplat::km::CloseDevice(file);

  for (auto& stack : stacks_) {
    ASSERT_EQ(Power(*stack, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(Power(*stack, PowerDeviceD0), STATUS_SUCCESS);
  }
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(stopped->RunState, KV_RUN_STOPPED);
  EXPECT_EQ(closed->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(stacks_[1]->Port().IsOpen());
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);
}

// ---- Removal --------------------------------------------------------------------------------------------------

TEST_F(FrameTest, SurpriseRemovalThenRemoveTearsDownOnceAndDeletesEverything) {
  SetPortValue(1, u"DbgLevel", 2);
  Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  PFILE_OBJECT control = nullptr;
  ASSERT_EQ(kvplat::km::OpenDevice(u"\\\\.\\KVSVega_API0", &control), STATUS_SUCCESS);
  auto wait = kvplat::km::SendDeviceIoControl(control, kvseam::frame::kWaitCode, {}, 4);
  EXPECT_FALSE(wait->Done());

  kvplat::km::SurpriseRemoveDevice(stack.Pdo());
  // The teardown failed the wait and closed the port; the remove followed at once (no handle on the stack).
  EXPECT_TRUE(wait->Done());
  EXPECT_EQ(wait->Status().Status, STATUS_DELETE_PENDING);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
  EXPECT_EQ(LookupDevice(u"\\DosDevices\\KVSVega_API0"), nullptr);
  EXPECT_EQ(KvControlSlots[KvControlVega][0], 0);
  EXPECT_EQ(Count(LogText(), "{IRP_MN_REMOVE_DEVICE}\r\n"), 1u);

  // A request through the handle opened before the removal.
  auto late = kvplat::km::SendDeviceIoControl(control, 0x223C00, {}, 4);
  EXPECT_TRUE(late->Done());
  EXPECT_EQ(late->Status().Status, STATUS_UNSUCCESSFUL);
  kvplat::km::CloseDevice(control);
}

TEST_F(FrameTest, RemovalWaitsForAControlRequestAndAStartCannotFollowTheTeardown) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  kvplat::serial::SerialStack& stack = *stacks_[0];
  kvseam::frame::SetMouseClassConnected(ext, true);
  PFILE_OBJECT fdoHandle = nullptr;
  ASSERT_EQ(kvplat::km::OpenDevice(InterfaceLink(ext), &fdoHandle), STATUS_SUCCESS);

  // The open handle holds the remove back; the teardown has run.
  kvplat::km::SurpriseRemoveDevice(stack.Pdo());
  ASSERT_NE(stack.Pdo()->AttachedDevice, nullptr);
  EXPECT_EQ(ext->SurpriseRemoved, 1);
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(stack.Port().IsOpen());

  // A later D0 or create finds the teardown begun and does not start.
  ASSERT_EQ(Power(stack, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(Power(stack, PowerDeviceD0), STATUS_SUCCESS);
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(ext->RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(stack.Port().IsOpen());
  EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);

  kvplat::km::CloseDevice(fdoHandle);  // the remove follows
  EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
}

// ---- Capabilities, device state, write, flush -------------------------------------------------------------

TEST_F(FrameTest, CapabilitiesFollowUartWaitWake) {
  const struct {
    ULONG waitWake;
    SYSTEM_POWER_STATE systemWake;
    DEVICE_POWER_STATE deviceWake;
  } cases[] = {{0, PowerSystemUnspecified, PowerDeviceUnspecified}, {1, PowerSystemSleeping3, PowerDeviceD1}};
  ULONG com = 1;
  for (const auto& c : cases) {
    SetPortValue(com, u"UART Wait Wake", c.waitWake);
    Start(com);
    DEVICE_CAPABILITIES caps = {};
    caps.Size = sizeof(caps);
    ASSERT_EQ(kvplat::km::SendPnpRequest(stacks_.back()->Pdo(), IRP_MN_QUERY_CAPABILITIES,
                                         [&](PIO_STACK_LOCATION stack) {
                                           stack->Parameters.DeviceCapabilities.Capabilities = &caps;
                                         }),
              STATUS_SUCCESS);
    EXPECT_EQ(caps.Removable, 1u);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    EXPECT_EQ(caps.WakeFromD0 & caps.WakeFromD1 & caps.WakeFromD2 & caps.WakeFromD3, 1u);
    EXPECT_EQ(caps.SystemWake, c.systemWake);
    EXPECT_EQ(caps.DeviceWake, c.deviceWake);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3);
    ++com;
  }
}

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
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, ext->FunctionDevice, data, sizeof(data), &offset, &event,
                                            &ioStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(ext->FunctionDevice, irp), c.status);
    EXPECT_EQ(ioStatus.Status, c.status);
    EXPECT_EQ(ioStatus.Information, 10u);
  }
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

TEST_F(FrameTest, WmiPortInformationIsTwentyZeroBytesAndReadOnly) {
  PKV_DEVICE_EXTENSION ext = Start(1);
  PDEVICE_OBJECT fdo = ext->FunctionDevice;
  const auto registered = kvplat::km::WmiRegisteredDevices();
  EXPECT_NE(std::find(registered.begin(), registered.end(), fdo), registered.end());

  kvplat::km::WmiReply small = kvplat::km::SendWmiQueryAllData(fdo, KvMousePortInformationGuid, 19);
  EXPECT_EQ(small.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.information, 20u);

  kvplat::km::WmiReply block = kvplat::km::SendWmiRequest(fdo, IRP_MN_QUERY_SINGLE_INSTANCE,
                                                          KvMousePortInformationGuid, 20);
  EXPECT_EQ(block.status, STATUS_SUCCESS);
  EXPECT_EQ(block.data, std::vector<UCHAR>(20, 0));

  for (UCHAR minor : {IRP_MN_CHANGE_SINGLE_INSTANCE, IRP_MN_CHANGE_SINGLE_ITEM}) {
    kvplat::km::WmiReply set =
        kvplat::km::SendWmiRequest(fdo, minor, KvMousePortInformationGuid, 24, std::vector<UCHAR>(24, 1));
    EXPECT_EQ(set.status, STATUS_WMI_READ_ONLY);
  }

  ASSERT_EQ(kvplat::km::RemoveDevice(stacks_[0]->Pdo()), STATUS_SUCCESS);
  const auto after = kvplat::km::WmiRegisteredDevices();
  EXPECT_EQ(std::find(after.begin(), after.end(), fdo), after.end());
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// Start, stop, power, open and close, then surprise removal or removal, in a seeded random order, with
// control-device requests (waits and their cancels among them) sent meanwhile from another thread. The
// fixture's checks follow: nothing left in pool, no request left, no detection thread; the layer reports
// a request completed twice or a remove-lock misuse as a failure.
TEST_F(FrameTest, RandomStormEndsCleanly) {
  for (unsigned seed : {7u}) {
    std::mt19937 random(seed);
    const ULONG com = seed;
    PKV_DEVICE_EXTENSION ext = Start(com);
    kvplat::serial::SerialStack& stack = *stacks_.back();
    kvseam::frame::SetMouseClassConnected(ext, true);
    const std::string number = std::to_string(ext->ControlNumber);
    PFILE_OBJECT control = nullptr;
    ASSERT_EQ(kvplat::km::OpenDevice(u"\\\\.\\KVSVega_API" + std::u16string(number.begin(), number.end()), &control),
              STATUS_SUCCESS);

    std::atomic<bool> stop{false};
    std::thread requester([&] {
      unsigned n = 0;
      while (!stop) {
        if (++n % 3 == 0) {
          auto wait = kvplat::km::SendDeviceIoControl(control, kvseam::frame::kWaitCode, {}, 4);
          wait->Cancel();
          wait->Wait();
        } else {
          kvplat::km::SendDeviceIoControl(control, 0x223C00, {}, 4)->Wait();
        }
        std::this_thread::yield();
      }
    });

    PFILE_OBJECT file = nullptr;
    bool stopped = false;
    for (int step = 0; step < 12; ++step) {
      switch (random() % 5) {
        case 0:
          if (stopped) {
            kvplat::km::RestartDevice(stack.Pdo());
          } else {
            kvplat::km::StopDevice(stack.Pdo());
          }
          stopped = !stopped;
          break;
        case 1:
          Power(stack, PowerDeviceD3);
          Power(stack, PowerDeviceD0);
          break;
        case 2:
          if (file == nullptr) {
            kvplat::km::OpenDevice(InterfaceLink(ext), &file);
          } else {
            kvplat::km::CloseDevice(file);
            file = nullptr;
          }
          break;
        case 3:
          kvplat::km::SendPnpRequest(stack.Pdo(), IRP_MN_START_DEVICE);
          break;
        default:
          kvplat::km::SendDeviceIoControl(control, kvseam::frame::kWaitCode, {}, 4);
          break;
      }
      EXPECT_LE(kvseam::frame::DetectThreadsRunning(), 1u);
    }

    if (random() % 2 == 0) {
      kvplat::km::SurpriseRemoveDevice(stack.Pdo());
    } else {
      kvplat::km::RemoveDevice(stack.Pdo());
    }
    if (file != nullptr) kvplat::km::CloseDevice(file);
    EXPECT_EQ(stack.Pdo()->AttachedDevice, nullptr);
    stop = true;
    requester.join();
    EXPECT_EQ(kvplat::km::SendDeviceIoControl(control, 0x223C00, {}, 4)->Status().Status, STATUS_UNSUCCESSFUL);
    kvplat::km::CloseDevice(control);
    EXPECT_FALSE(stack.Port().IsOpen());
    EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);
  }
}

}  // namespace
}  // namespace kvtest
