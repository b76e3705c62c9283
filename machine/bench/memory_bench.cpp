// Resident memory of the machine's stack over a long run. A simulated Vega streams touch packets through
// the serial port and enumerator stand-ins, the driver and the mouse-class stand-in (whose records are
// dropped once a second of virtual time, as the machine does); then a program's requests go to the
// driver's control device. Counters: the resident set after the first tenth of the run and at its end,
// and the growth in between per million packets or requests, which stays flat (allocator noise, far
// below what keeping a record per byte or per request would add). Run on the release preset.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <memory>

#include "iomanager.h"
#include "kvcomtch.h"
#include "mouclass.h"
#include "serial_stack.h"
#include "sysroot.h"
#include "testing.h"

namespace {

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The driver with one Vega in serial-mouse mode, started and opened by the mouse class, on a virtual
// clock of its own.
class MachineStack {
 public:
  MachineStack() {
    kvplat::km::LoadDriver(&DriverEntry, u"kvcomtch", &driver_);
    drivers_ = std::make_shared<kvplat::serial::SerialDrivers>();
    kvsim::ControllerConfig controller = kvsim::ControllerConfig::For(kvsim::Family::Vega);
    controller.keepLog = false;  // as the machine runs its simulated controllers
    stack_ = kvplat::serial::SerialStack::WithSimulator(3, controller, {}, drivers_);
    Drive([&] { return kvplat::km::StartDevice(stack_->Pdo(), driver_); });
    mouse_ = kvplat::classes::MouseClass::Create(stack_->Pdo()->AttachedDevice);
    mouse_->Connect();
    Drive([&] { return mouse_->Open(); });
  }
  ~MachineStack() {
    Drive([&] { return mouse_->Close(); });
    Drive([&] { return kvplat::km::RemoveDevice(stack_->Pdo()); });
    mouse_.reset();
    stack_.reset();
    drivers_.reset();
    kvplat::km::UnloadDriver(driver_);
    kvplat::km::ResetForTest();
  }

  // Runs work on a thread of its own while the clock moves a millisecond at a time until it is done (the
  // driver's device-change detection keeps waiting on the clock meanwhile).
  template <typename Work>
  void Drive(Work work) {
    auto result = std::async(std::launch::async, work);
    clock_.AdvanceUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    result.get();
  }

  // A finger down for `seconds` of virtual time, moving each second; 100 packets a second.
  void Stream(std::int64_t seconds) {
    for (std::int64_t s = 0; s < seconds; ++s) {
      const double x = 0.2 + 0.6 * static_cast<double>(s % 10) / 10.0;
      stack_->Simulator()->Access([x](kvsim::Controller& c) { c.TouchDown(0, {x, 0.5}); });
      clock_.AdvanceMs(1000);
      mouse_->ClearRecords();
    }
  }

 private:
  kvplat::ScopedSystemRoot root_;
  kvplat::ScopedVirtualClock clock_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers_;
  std::unique_ptr<kvplat::serial::SerialStack> stack_;
  std::unique_ptr<kvplat::classes::MouseClass> mouse_;
};

void ReportGrowth(benchmark::State& state, double early, double late, std::int64_t count) {
  state.counters["rss_early_MB"] = early;
  state.counters["rss_end_MB"] = late;
  state.counters["growth_KB_per_million"] = (late - early) * 1024.0 * 1e6 / (0.9 * static_cast<double>(count));
}

void BM_MemoryOverPackets(benchmark::State& state) {
  const std::int64_t packets = state.range(0);
  const std::int64_t seconds = packets / 100;
  for (auto _ : state) {
    MachineStack machine;
    machine.Stream(seconds / 10);
    const double early = ResidentMegabytes();
    machine.Stream(seconds - seconds / 10);
    ReportGrowth(state, early, ResidentMegabytes(), packets);
  }
  state.counters["packets"] = static_cast<double>(packets);
}
BENCHMARK(BM_MemoryOverPackets)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MemoryOverControlRequests(benchmark::State& state) {
  const std::int64_t requests = state.range(0);
  constexpr ULONG kBeepFreq = KV_CONTROL_CODE_BASE + 4 * 24;
  for (auto _ : state) {
    MachineStack machine;
    PFILE_OBJECT control = nullptr;
    kvplat::km::OpenDevice(u"\\\\.\\KVSVega_API0", &control);
    auto run = [&](std::int64_t n) {
      machine.Drive([&] {
        for (std::int64_t i = 0; i < n; ++i) kvplat::km::SendDeviceIoControl(control, kBeepFreq, {}, 4)->Wait();
        return 0;
      });
    };
    run(requests / 10);
    const double early = ResidentMegabytes();
    run(requests - requests / 10);
    ReportGrowth(state, early, ResidentMegabytes(), requests);
    kvplat::km::CloseDevice(control);
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_MemoryOverControlRequests)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
