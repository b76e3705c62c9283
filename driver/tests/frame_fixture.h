// The frame tests' fixture: the driver loaded through the I/O manager, controllers on simulated serial
// stacks handed to the PnP manager, and helpers to reach a device's extension and its log.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvcomtch.h"
#include "seams_for_frame.h"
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

class FrameTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    kvseam::frame::Reset();
    KvResetFrameState();
    KvResetOsVersionFlags();
    ASSERT_EQ(kvplat::km::LoadDriver(&DriverEntry, u"kvcomtch", &driver_), STATUS_SUCCESS);
    drivers_ = std::make_shared<kvplat::serial::SerialDrivers>();
  }

  void TearDown() override {
    for (auto& stack : stacks_) {
      if (stack && stack->Pdo()->AttachedDevice != nullptr) kvplat::km::RemoveDevice(stack->Pdo());
    }
    stacks_.clear();
    drivers_.reset();
    kvplat::km::UnloadDriver(driver_);
    KeFlushQueuedDpcs();
    kvplat::km::FlushWorkItems();
    EXPECT_EQ(kvseam::frame::DetectThreadsRunning(), 0u);
    EXPECT_EQ(kvplat::km::LiveIrps(), 0u);
    EXPECT_EQ(kvplat::km::LivePoolBlocks(KV_POOL_TAG), 0u);
    kvseam::frame::Reset();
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
    EXPECT_EQ(kvplat::km::StartDevice(stack.Pdo(), driver_), STATUS_SUCCESS);
    return Ext(stack);
  }

  static PKV_DEVICE_EXTENSION Ext(kvplat::serial::SerialStack& stack) {
    PDEVICE_OBJECT fdo = stack.Pdo()->AttachedDevice;
    return fdo == nullptr ? nullptr : static_cast<PKV_DEVICE_EXTENSION>(fdo->DeviceExtension);
  }

  // The device's interface link, which opens the function device.
  static std::u16string InterfaceLink(PKV_DEVICE_EXTENSION extension) {
    return std::u16string(extension->InterfaceName.Buffer, extension->InterfaceName.Length / sizeof(WCHAR));
  }

  static void SetPortValue(ULONG com, PCWSTR name, ULONG value) {
    const std::string number = std::to_string(com);
    const std::u16string path = u"kvcomtch\\Parameters\\" + std::u16string(number.begin(), number.end());
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters"));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path.c_str()));
    RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path.c_str(), name, REG_DWORD, &value, sizeof(value));
  }

  // A device power request; the virtual clock runs meanwhile (the power-down pauses 150 ms).
  NTSTATUS Power(kvplat::serial::SerialStack& stack, DEVICE_POWER_STATE state) {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    std::thread requester([&] {
      status = kvplat::km::SetDevicePower(stack.Pdo(), state);
      done = true;
    });
    while (!done) {
      clock().AdvanceMs(10);
      std::this_thread::yield();
    }
    requester.join();
    kvplat::km::FlushWorkItems();
    return status;
  }

  // IRP_MJ_CREATE straight to the function device, with a file object named Name.
  static NTSTATUS CreateNamed(PKV_DEVICE_EXTENSION extension, PCWSTR Name) {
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

  PDRIVER_OBJECT driver_ = nullptr;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers_;
  std::vector<std::unique_ptr<kvplat::serial::SerialStack>> stacks_;
};

}  // namespace kvtest
