// The frame tests' fixture: the driver loaded through the I/O manager, controllers simulated on serial
// stacks handed to the PnP manager, the mouse class stand-in above a device when a test wants it, and
// helpers to reach a device's extension and the driver's log.
//
// Everything that starts or stops a controller runs through Drive: the start talks to the simulated
// controller and the stops wait for the device-change detection thread, all on the virtual clock, which
// Drive moves a millisecond at a time until the work is done.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvcomtch.h"
#include "mouclass.h"
#include "regstore.h"
#include "serial_stack.h"
#include "sysroot.h"

namespace kvtest {

inline kvsim::Family SimFamily(USHORT modelNumber) {
  switch (modelNumber) {
    case KV_MODEL_NUMBER_NASH: return kvsim::Family::Nash;
    case KV_MODEL_NUMBER_LYRA: return kvsim::Family::Lyra;
    case KV_MODEL_NUMBER_ROSS: return kvsim::Family::Ross;
    case KV_MODEL_NUMBER_ATIK: return kvsim::Family::Atik;
    default: return kvsim::Family::Vega;
  }
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class FrameTest : public kvplat::km::KmTest {
 protected:
  // Runs work on a worker thread while this thread moves the virtual clock a millisecond at a time,
  // until the work is done; returns its result.
  template <typename Work>
  auto Drive(Work work) {
    auto result = std::async(std::launch::async, work);
    clock().AdvanceUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }

  void SetUp() override {
    KmTest::SetUp();
    KvResetFrameState();
    KvResetOsVersionFlags();
    ASSERT_EQ(kvplat::km::LoadDriver(&DriverEntry, u"kvcomtch", &driver_), STATUS_SUCCESS);
    drivers_ = std::make_shared<kvplat::serial::SerialDrivers>();
  }

  void TearDown() override {
    // The mouse classes close their handles (which stops the devices); they go after the devices, whose
    // timers may still deliver to them until the removal.
    Drive([&] {
      for (auto& mouse : mice_) mouse->Close();
      return 0;
    });
    for (auto& stack : stacks_) {
      if (stack && stack->Pdo()->AttachedDevice != nullptr) {
        Drive([&] { return kvplat::km::RemoveDevice(stack->Pdo()); });
      }
    }
    mice_.clear();
    stacks_.clear();
    drivers_.reset();
    kvplat::km::UnloadDriver(driver_);
    KeFlushQueuedDpcs();
    kvplat::km::FlushWorkItems();
    EXPECT_EQ(kvplat::km::RunningSystemThreads(), 0u) << "a detection thread outlived its device";
    EXPECT_EQ(kvplat::km::LiveIrps(), 0u);
    EXPECT_EQ(kvplat::km::LivePoolBlocks(KV_POOL_TAG), 0u);
    KvResetFrameState();
    KmTest::TearDown();
  }

  // A controller on COM<com>, not yet added.
  kvplat::serial::SerialStack& Stack(ULONG com, USHORT modelNumber = KV_MODEL_NUMBER_VEGA,
                                     const std::u16string& setupClass = kvplat::serial::kSetupClassMouse) {
    kvplat::serial::ControllerPdoConfig pdo;
    pdo.modelNumber = modelNumber;
    pdo.setupClass = setupClass;
    stacks_.push_back(kvplat::serial::SerialStack::WithSimulator(
        com, kvsim::ControllerConfig::For(SimFamily(modelNumber)), pdo, drivers_));
    return *stacks_.back();
  }

  // A controller added and started by the PnP manager.
  PKV_DEVICE_EXTENSION Start(ULONG com, USHORT modelNumber = KV_MODEL_NUMBER_VEGA) {
    kvplat::serial::SerialStack& stack = Stack(com, modelNumber);
    EXPECT_EQ(Drive([&] { return kvplat::km::StartDevice(stack.Pdo(), driver_); }), STATUS_SUCCESS);
    return Ext(stack);
  }

  static PKV_DEVICE_EXTENSION Ext(kvplat::serial::SerialStack& stack) {
    PDEVICE_OBJECT fdo = stack.Pdo()->AttachedDevice;
    return fdo == nullptr ? nullptr : static_cast<PKV_DEVICE_EXTENSION>(fdo->DeviceExtension);
  }

  // The mouse class stand-in above the device, connected (not yet opened).
  kvplat::classes::MouseClass& Mouse(PKV_DEVICE_EXTENSION extension) {
    mice_.push_back(kvplat::classes::MouseClass::Create(extension->FunctionDevice));
    EXPECT_EQ(mice_.back()->Connect(), STATUS_SUCCESS);
    return *mice_.back();
  }

  NTSTATUS Open(kvplat::classes::MouseClass& mouse) {
    return Drive([&] { return mouse.Open(); });
  }
  NTSTATUS Close(kvplat::classes::MouseClass& mouse) {
    return Drive([&] { return mouse.Close(); });
  }

  // A device power request, then the power-up work item it may have queued.
  NTSTATUS Power(kvplat::serial::SerialStack& stack, DEVICE_POWER_STATE state) {
    return Drive([&] {
      const NTSTATUS status = kvplat::km::SetDevicePower(stack.Pdo(), state);
      kvplat::km::FlushWorkItems();
      return status;
    });
  }

  NTSTATUS Pnp(kvplat::serial::SerialStack& stack, UCHAR minor) {
    return Drive([&] { return kvplat::km::SendPnpRequest(stack.Pdo(), minor); });
  }

  // The control device's name as programs open it.
  static std::u16string ControlName(const char* api, ULONG number) {
    return u"\\\\.\\" + Wide(api) + Wide(std::to_string(number));
  }

  // IRP_MJ_CREATE straight to the function device, with a file object named Name; its status.
  static NTSTATUS SendCreate(PKV_DEVICE_EXTENSION extension, PCWSTR Name) {
    FILE_OBJECT file = {};
    RtlInitUnicodeString(&file.FileName, Name);
    file.DeviceObject = extension->FunctionDevice;
    PIRP irp = IoAllocateIrp(extension->FunctionDevice->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = &file;
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
        TRUE, TRUE);
    IoCallDriver(extension->FunctionDevice, irp);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
  }
  NTSTATUS CreateNamed(PKV_DEVICE_EXTENSION extension, PCWSTR Name) {
    return Drive([&] { return SendCreate(extension, Name); });
  }

  static void SetPortValue(ULONG com, PCWSTR name, ULONG value) {
    const std::u16string path = u"kvcomtch\\Parameters\\" + Wide(std::to_string(com));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path.c_str()));
    RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path.c_str(), name, REG_DWORD, &value, sizeof(value));
  }

  // A per-port value as stored now; nullopt when missing.
  static std::optional<ULONG> PortValue(ULONG com, PCWSTR name) {
    const std::u16string path = u"kvcomtch\\Parameters\\" + Wide(std::to_string(com));
    ULONG value = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = &value;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path.c_str(), table, nullptr, nullptr))) return std::nullopt;
    return value;
  }

  static std::string LogText() {
    std::ifstream file(kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Whether the device's read loop runs (it holds the remove-lock reference tagged ReadIrp meanwhile).
  static bool Reading(PKV_DEVICE_EXTENSION extension) {
    for (const auto& [tag, count] : kvplat::km::RemoveLockReferences(&extension->RemoveLock)) {
      if (tag == extension->ReadIrp && count > 0) return true;
    }
    return false;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers_;
  std::vector<std::unique_ptr<kvplat::serial::SerialStack>> stacks_;
  std::vector<std::unique_ptr<kvplat::classes::MouseClass>> mice_;
};

}  // namespace kvtest
