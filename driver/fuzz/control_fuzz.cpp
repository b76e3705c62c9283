// Fuzz target: the control device's request handling. Random device-control requests (codes in and
// around the driver's range 0x223C00 + 4 x index, random method bits, now and then a code of random
// bits; random input and output lengths and contents) go through the I/O manager to
// KvDispatchDeviceControl of a control device whose device talks to a simulated controller of one
// family, with the read loop running, under the virtual clock, on a registry in memory.
//
// Input: byte 0 the family (index mod 5); byte 1 the set-up (bit 0 HID mode, bit 1 five sub-devices,
// bit 2 the device not started, bit 3 the firmware-calibrating variant, bit 4 no EEPROM); then
// operations, each introduced by a byte:
//   0x00-0xEF  a request: the next byte is the code index (bits 0-1 of the operation byte are the
//              code's method bits; with bit 2 set, four more bytes give the whole code instead), then
//              an input length byte and an output length byte (below 0xF0: 0 to 16; else larger), then
//              the input bytes;
//   0xF0-0xF7  a contact (bit 0, as far as the family has a second one) touches the simulated panel at
//              the point given by the next two bytes;
//   0xF8-0xFB  every contact lifts;
//   0xFC-0xFF  the clock moves by the next byte in milliseconds.
//
// Checked besides crashes, leaks and undefined behaviour: a completed request never reports more
// output bytes than its output buffer holds, a closed gate fails every request, every pended request
// ends at the teardown, and nothing (pool block, request) is left behind.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "clock.h"
#include "fuzz_check.h"
#include "iomanager.h"
#include "kvcomtch.h"
#include "kvsim/controller.h"
#include "kvtest.h"
#include "regstore.h"
#include "sim_port.h"
#include "sqlite_memory.h"
#include "sysroot.h"
#include "testing.h"

namespace {

constexpr int kMaxOperations = 48;

enum : std::uint8_t {
  kHidMode = 0x01,
  kSubDevices = 0x02,
  kNotStarted = 0x04,
  kFwCalibVariant = 0x08,
  kNoEeprom = 0x10,
};

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS ControlEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  Driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
  Driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
  Driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KvDispatchDeviceControl;
  return STATUS_SUCCESS;
}

// Reads the input front to back; past its end every byte is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return next_ >= size_; }
  std::uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
  ULONG Length() {
    const std::uint8_t b = Byte();
    return b < 0xF0 ? b % 17 : 4 + (b & 0x0F) * 64u;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// Requests are dispatched on the fuzzer's own thread (most never wait, and then no other thread is
// involved). A request may wait for the controller on the virtual clock: while one is under way, a
// helper thread moves the clock, only while the dispatching thread sleeps in a wait of the clock and no
// woken thread is still to run, straight to the next moment anything can happen (the earliest scheduled
// callback or timed wait's deadline; a millisecond when there is none). Time never moves while the
// dispatching thread runs, so every input runs the same way each time. One helper serves the process.
class ClockMover {
 public:
  // On the thread that will dispatch the requests.
  ClockMover() : thread_([this] { Run(); }) { kvplat::SetSleepFlag(&sleeping_); }
  ~ClockMover() {
    kvplat::SetSleepFlag(nullptr);
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    sleeping_.store(true);  // ends the helper's wait for a sleep
    sleeping_.notify_all();
    thread_.join();
  }

  // Returns once the dispatch routine has, and no clock step is under way.
  kvplat::km::IoRequestPtr Send(kvplat::ScopedVirtualClock& clock, PFILE_OBJECT file, ULONG code,
                                const std::vector<UCHAR>& input, ULONG outputLength) {
    {
      std::lock_guard lock(mutex_);
      clock_ = &clock;
    }
    wake_.notify_all();
    kvplat::km::IoRequestPtr request = kvplat::km::SendDeviceIoControl(file, code, input, outputLength);
    std::lock_guard lock(mutex_);  // a step under way ends first
    clock_ = nullptr;
    return request;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || clock_; });
      if (quit_) return;
      if (!sleeping_.load()) {
        // Until the dispatching thread sleeps in a wait of the clock (or the request ends without).
        lock.unlock();
        sleeping_.wait(false);
        lock.lock();
        continue;
      }
      if (kvplat::WokenWaiterCount() > 0) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        continue;
      }
      // The step holds the lock, so the dispatching thread, woken by it, leaves Send only after it.
      const kvplat::Time100ns now = clock_->Now();
      std::optional<kvplat::Time100ns> next = clock_->NextDeadline();
      if (const auto wait = kvplat::NextWaitDeadline(); wait && (!next || *wait < *next)) next = wait;
      clock_->AdvanceTo(std::max(next.value_or(now + kvplat::kTicksPerMs), now + 1));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  kvplat::ScopedVirtualClock* clock_ = nullptr;  // while a request is under way
  bool quit_ = false;
  std::atomic<bool> sleeping_{false};  // the dispatching thread sleeps in a wait of the clock
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::RecyclingSqliteMemory::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kvplat::ScopedSystemRoot root;
  static ClockMover mover;
  // The registry in memory, one for the process as the root is (a fresh one per input costs more than
  // the rest of a run under the sanitizers): nothing is written to disk.
  static kvplat::ScopedRegistryStore registry(kvplat::RegistryStore::OpenInMemory());
  if (size < 2) return 0;
  Reader in(data, size);
  const auto family = static_cast<kvsim::Family>(in.Byte() % 5);
  const std::uint8_t setup = in.Byte();

  kvplat::ScopedVirtualClock clock;
  auto e = kvtest::MakeExtension();
  KvInitProtocol(e.get());
  KvInitTouchProcessing(e.get());
  KvInitContacts(e.get());
  KvInitControlWaits(e.get());
  e->ModelCode = kvsim::FamilyModelCode(family);
  e->ComNumber = 3;
  e->Started = (setup & kNotStarted) ? 0 : 1;
  e->HidMode = (setup & kHidMode) ? 1 : 0;
  if (setup & kSubDevices) e->DriverFlags |= KV_DRIVER_FLAG_SUB_DEVICES;
  if (setup & kFwCalibVariant) e->FwCalibVariant = 1;
  if (setup & kNoEeprom) e->EEPROMNotSupported = 1;

  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.beginSettleMs = 0;
  config.keepLog = false;
  auto port = std::make_unique<kvtest::SimPort>(*e, config);
  port->readLoop = true;
  port->TickOnEvents();

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  kvplat::km::LoadDriver(ControlEntry, u"kvComTch", &driver);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\KVSVega_API0");
  IoCreateDevice(driver, sizeof(KV_CONTROL_EXTENSION), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  auto* control = static_cast<PKV_CONTROL_EXTENSION>(device->DeviceExtension);
  control->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
  control->DeviceExtension = e.get();
  control->ControlDevice = device;
  e->ControlExtension = control;
  e->ControlDevice = device;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\KVSVega_API0");
  IoCreateSymbolicLink(&link, &name);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  PFILE_OBJECT file = nullptr;
  KV_FUZZ_CHECK(kvplat::km::OpenDevice(u"\\\\.\\KVSVega_API0", &file) == STATUS_SUCCESS, "open");

  std::vector<kvplat::km::IoRequestPtr> pended;
  for (int operation = 0; operation < kMaxOperations && !in.empty(); ++operation) {
    const std::uint8_t op = in.Byte();
    if (op < 0xF0) {
      ULONG code = KvControlCode(0) + 4u * in.Byte() + (op & 3u);
      if (op & 4u) {
        code = 0;
        for (int i = 0; i < 4; ++i) code = (code << 8) | in.Byte();
      }
      const ULONG inputLength = in.Length();
      const ULONG outputLength = in.Length();
      std::vector<UCHAR> input(inputLength);
      for (UCHAR& b : input) b = in.Byte();
      auto request = mover.Send(clock, file, code, input, outputLength);
      if (!request->Done()) {
        pended.push_back(request);
        continue;
      }
      const IO_STATUS_BLOCK status = request->Status();
      KV_FUZZ_CHECK(status.Information <= outputLength, "code 0x%lX: %zu bytes out for an output buffer of %lu",
                    static_cast<unsigned long>(code), static_cast<std::size_t>(status.Information),
                    static_cast<unsigned long>(outputLength));
      if (setup & kNotStarted) {
        KV_FUZZ_CHECK(status.Status == STATUS_UNSUCCESSFUL, "code 0x%lX passed the closed gate",
                      static_cast<unsigned long>(code));
      }
    } else if (op < 0xF8) {
      const double x = in.Byte() / 255.0;
      const double y = in.Byte() / 255.0;
      port->Touch([&](kvsim::Controller& controller) { controller.TouchDown((op & 1) % controller.MaxContacts(), {x, y}); });
    } else if (op < 0xFC) {
      port->Touch([](kvsim::Controller& controller) { controller.LiftAll(); });
    } else {
      clock.AdvanceMs(in.Byte());
    }
  }

  // The teardown's order: the waits fail, the handle closes, the device goes.
  KvFailPendingWaits(e.get());
  kvplat::km::CloseDevice(file);
  for (const auto& request : pended) KV_FUZZ_CHECK(request->Done(), "a pended request outlived the teardown");
  pended.clear();
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  kvplat::km::UnloadDriver(driver);
  port.reset();
  KvCancelAutoRepeat(e.get());
  KvCancelTouchTimers(e.get());
  KvCancelContactTimers(e.get());
  KeFlushQueuedDpcs();
  kvplat::km::FlushWorkItems();
  KvFlushResponses(e.get());
  KvFreeContacts(e.get());
  KV_FUZZ_CHECK(kvplat::km::LivePoolBlocks(KV_POOL_TAG) == 0, "%zu pool blocks left",
                kvplat::km::LivePoolBlocks(KV_POOL_TAG));
  KV_FUZZ_CHECK(kvplat::km::LiveIrps() == 0, "%zu requests left", kvplat::km::LiveIrps());
  kvplat::km::ResetForTest();
  return 0;
}
