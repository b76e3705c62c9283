// Fixture of the transport tests: a minimal function device of the touch driver attached above a COM
// port with a simulated controller, as AddDevice leaves it for the transport, with a small filter
// between the two that passes every request down and, when told, refuses the internal basic-settings
// requests, fails reads, holds a read before passing it on, and notes how deep the stack was at each read.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvtest.h"
#include "serial_stack.h"
#include "sim_port.h"
#include "sysroot.h"

namespace kvtest {

// What the filter does and saw; reset by the fixture.
struct FilterState {
  PDEVICE_OBJECT lower = nullptr;
  std::atomic<bool> refuseBasic{false};
  std::atomic<NTSTATUS> failReadsWith{STATUS_SUCCESS};  // STATUS_SUCCESS: reads pass
  std::atomic<int> failReads{0};                         // reads still to fail; negative: all
  std::atomic<ULONG> reads{0};
  std::atomic<std::uintptr_t> lowestRead{UINTPTR_MAX};
  std::atomic<std::uintptr_t> highestRead{0};
  std::mutex gateLock;
  std::function<void()> onRead;  // runs at the next read's dispatch, once
  std::function<NTSTATUS(PIRP)> takeRead;  // takes the next read instead of the port, once

  void ResetReads() {
    reads = 0;
    lowestRead = UINTPTR_MAX;
    highestRead = 0;
  }
  void Reset() {
    lower = nullptr;
    refuseBasic = false;
    failReadsWith = STATUS_SUCCESS;
    failReads = 0;
    ResetReads();
    std::lock_guard lock(gateLock);
    onRead = nullptr;
    takeRead = nullptr;
  }
};

inline FilterState& Filter() {
  static FilterState state;
  return state;
}

inline NTSTATUS FilterComplete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

inline NTSTATUS FilterDispatch(PDEVICE_OBJECT, PIRP irp) {
  FilterState& filter = Filter();
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL && filter.refuseBasic) {
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS || code == IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS) {
      return FilterComplete(irp, STATUS_NOT_SUPPORTED);
    }
  }
  if (location->MajorFunction == IRP_MJ_READ) {
    volatile char marker = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    ++filter.reads;
    std::uintptr_t seen = filter.lowestRead;
    while (here < seen && !filter.lowestRead.compare_exchange_weak(seen, here)) {}
    seen = filter.highestRead;
    while (here > seen && !filter.highestRead.compare_exchange_weak(seen, here)) {}
    std::function<void()> hook;
    std::function<NTSTATUS(PIRP)> take;
    {
      std::lock_guard lock(filter.gateLock);
      hook = std::exchange(filter.onRead, nullptr);
      take = std::exchange(filter.takeRead, nullptr);
    }
    if (hook) hook();
    if (take) return take(irp);
    if (filter.failReads != 0) {
      if (filter.failReads > 0) --filter.failReads;
      return FilterComplete(irp, filter.failReadsWith);
    }
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(filter.lower, irp);
}

inline NTSTATUS FilterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (UCHAR major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) driver->MajorFunction[major] = FilterDispatch;
  return STATUS_SUCCESS;
}

inline NTSTATUS TouchEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

inline USHORT ModelCodeOf(kvsim::Family family) {
  switch (family) {
    case kvsim::Family::Atik: return KV_MODEL_CODE_ATIK;
    case kvsim::Family::Ross: return KV_MODEL_CODE_ROSS;
    case kvsim::Family::Lyra: return KV_MODEL_CODE_LYRA;
    case kvsim::Family::Nash: return KV_MODEL_CODE_NASH;
    default: return KV_MODEL_CODE_VEGA;
  }
}

inline std::string DriverLogText() {
  std::ifstream file(kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class TransportTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    Filter().Reset();
  }

  // Runs in TearDown once the device is stopped, while the extension still exists: tests release what
  // they attached to it.
  virtual void BeforeExtensionFreed() {}

  void TearDown() override {
    if (extension_) {
      if (extension_->RunState == KV_RUN_RUNNING) {
        KvStopDevice(&ext(), closeIrp_);
      } else if (open_) {
        KvCloseComPort(&ext(), closeIrp_);
      }
      EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext().RemoveLock).empty()) << "the read loop kept its reference";
      KvCancelAutoRepeat(&ext());
      KvCancelTouchTimers(&ext());
      KeFlushQueuedDpcs();
      KvFailPendingWaits(&ext());
      KvFlushResponses(&ext());
      BeforeExtensionFreed();
      IoFreeIrp(ext().ReadIrp);
      IoFreeIrp(closeIrp_);
      IoDetachDevice(filter_);
      IoDeleteDevice(fdo_);
      IoDetachDevice(stack_->Pdo());
      IoDeleteDevice(filter_);
      extension_.reset();
    }
    stack_.reset();
    KeFlushQueuedDpcs();
    if (touchDriver_) kvplat::km::UnloadDriver(touchDriver_);
    if (filterDriver_) kvplat::km::UnloadDriver(filterDriver_);
    EXPECT_EQ(kvplat::km::LiveIrps(), 0u) << "requests were not freed";
    Filter().Reset();
    KmTest::TearDown();
  }

  // The stack on COM<comNumber> and the device above it; the port not yet open.
  void Build(kvsim::ControllerConfig controller, kvplat::serial::ControllerPdoConfig pdo = {},
             ULONG comNumber = 3, USHORT modelCode = 0) {
    ASSERT_EQ(kvplat::km::LoadDriver(FilterEntry, u"kvtestfilter", &filterDriver_), STATUS_SUCCESS);
    ASSERT_EQ(kvplat::km::LoadDriver(TouchEntry, u"kvcomtch", &touchDriver_), STATUS_SUCCESS);
    stack_ = kvplat::serial::SerialStack::WithSimulator(comNumber, controller, std::move(pdo));
    ASSERT_NE(stack_, nullptr);
    stack_->Port().SetRecording(true);
    stack_->Enumerator().SetRecording(true);

    ASSERT_EQ(IoCreateDevice(filterDriver_, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &filter_), STATUS_SUCCESS);
    Filter().lower = IoAttachDeviceToDeviceStack(filter_, stack_->Pdo());
    filter_->Flags &= ~DO_DEVICE_INITIALIZING;
    ASSERT_EQ(IoCreateDevice(touchDriver_, 0, nullptr, FILE_DEVICE_MOUSE, 0, FALSE, &fdo_), STATUS_SUCCESS);

    extension_ = MakeExtension();
    KV_DEVICE_EXTENSION& e = ext();
    KvInitProtocol(&e);
    KvInitTouchProcessing(&e);
    KvInitControlWaits(&e);
    e.ExtensionTag = KV_DEVICE_EXTENSION_TAG;
    e.ModelCode = modelCode != 0 ? modelCode : ModelCodeOf(controller.family);
    e.FunctionDevice = fdo_;
    e.Pdo = stack_->Pdo();
    e.LowerDevice = IoAttachDeviceToDeviceStack(fdo_, filter_);
    e.RunState = KV_RUN_STOPPED;
    IoInitializeRemoveLock(&e.RemoveLock, KV_POOL_TAG, 0, 0);
    KeInitializeSpinLock(&e.ReadStopLock);
    KeInitializeEvent(&e.ReadStopped, SynchronizationEvent, FALSE);
    e.ReadIrp = IoAllocateIrp(fdo_->StackSize, FALSE);
    closeIrp_ = IoAllocateIrp(fdo_->StackSize, FALSE);
    fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    KvSetButtonMap(&e, e.TouchMainButton);
  }

  // IRP_MJ_CREATE down the stack, on the request the close later uses.
  void Open() {
    IoReuseIrp(closeIrp_, STATUS_SUCCESS);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(closeIrp_);
    RtlZeroMemory(next, sizeof(*next));
    next->MajorFunction = IRP_MJ_CREATE;
    ASSERT_EQ(KvForwardAndWait(ext().LowerDevice, closeIrp_, FALSE), STATUS_SUCCESS);
    IoReuseIrp(closeIrp_, STATUS_SUCCESS);
    open_ = true;
  }

  // The port setup of the device-information query, with the clock moving.
  BOOLEAN SetUpPort() {
    return RunOnWorker(clock(), [this] { return KvSetupComPort(&ext()); });
  }

  // The start sequence's end: running, and the read loop started.
  NTSTATUS StartLoop() {
    ext().RunState = KV_RUN_RUNNING;
    return KvStartReadLoop(&ext());
  }

  bool LoopHoldsReference() { return !kvplat::km::RemoveLockReferences(&ext().RemoveLock).empty(); }

  KV_DEVICE_EXTENSION& ext() { return *extension_; }
  kvplat::serial::SerialPort& Port() { return stack_->Port(); }
  kvplat::serial::ControllerPdo& Enumerator() { return stack_->Enumerator(); }
  void Sim(const std::function<void(kvsim::Controller&)>& fn) { stack_->Simulator()->Access(fn); }

  std::unique_ptr<kvplat::serial::SerialStack> stack_;
  PIRP closeIrp_ = nullptr;
  bool open_ = false;  // the port is open on closeIrp_; a test that closes it clears this

 private:
  PDRIVER_OBJECT filterDriver_ = nullptr;
  PDRIVER_OBJECT touchDriver_ = nullptr;
  PDEVICE_OBJECT filter_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::unique_ptr<KV_DEVICE_EXTENSION> extension_;
};

}  // namespace kvtest
