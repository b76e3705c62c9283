// A named-parameter read and write of the touch driver's control device from another process
// (DeviceIoControl through the device server, synchronous; a write saves the port's values), against a
// plain Unix-socket round trip of the same message size between the same two processes' kinds (the
// transport's floor).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "devio_test_driver.h"
#include "helper_process.h"
#include "plain_round_trip.h"
#include "kvshared.h"
#include "sysroot.h"
#include "windows.h"

namespace {

constexpr DWORD kBeepFreqCode = 0x223C00 + 4 * 24;

// Sends the named-parameter request over and over to COM1 of a machine with state.range(0) simulated
// controllers: a read (the value comes back), or a write (the driver stores the value and saves its 47
// per-port values to the registry).
void DriverParameterRequestAcrossProcesses(benchmark::State& state, bool write) {
  kvplat::ScopedSystemRoot root;
  kvdeviotest::HelperProcess machine(KVCOMTCH_TEST_SERVER, {std::to_string(state.range(0))}, root.path());
  if (machine.ReadLine() != "ready") {
    state.SkipWithError("the machine side did not start");
    return;
  }
  const std::string name = std::string("\\\\.\\") + KV_API_VEGA_SERIAL + "0";
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the control device did not open");
    return;
  }
  std::uint32_t value = 0;
  DWORD bytes = 0;
  if (write && !DeviceIoControl(h, kBeepFreqCode, nullptr, 0, &value, sizeof value, &bytes, nullptr))
    state.SkipWithError("the read of the current value failed");
  for (auto _ : state) {
    const BOOL ok = write ? DeviceIoControl(h, kBeepFreqCode, &value, sizeof value, nullptr, 0, &bytes, nullptr)
                          : DeviceIoControl(h, kBeepFreqCode, nullptr, 0, &value, sizeof value, &bytes, nullptr);
    if (!ok) {
      state.SkipWithError("the request failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  CloseHandle(h);
  machine.Finish();
}

void BM_DriverParameterReadAcrossProcesses(benchmark::State& state) {
  DriverParameterRequestAcrossProcesses(state, false);
}
BENCHMARK(BM_DriverParameterReadAcrossProcesses)->ArgName("controllers")->Arg(2)->Arg(16)->UseRealTime();

void BM_DriverParameterWriteAcrossProcesses(benchmark::State& state) {
  DriverParameterRequestAcrossProcesses(state, true);
}
BENCHMARK(BM_DriverParameterWriteAcrossProcesses)->ArgName("controllers")->Arg(2)->UseRealTime();

void BM_PlainUnixSocketRoundTrip(benchmark::State& state) {
  kvdeviotest::PlainUnixSocketRoundTrip(state, DEVIO_TEST_SERVER);
}
BENCHMARK(BM_PlainUnixSocketRoundTrip)->UseRealTime();

}  // namespace
