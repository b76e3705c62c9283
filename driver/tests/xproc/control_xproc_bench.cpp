// A named-parameter read of the touch driver's control device from another process (DeviceIoControl
// through the device server, synchronous), against a plain Unix-socket round trip of the same message
// size between the same two processes' kinds (the transport's floor).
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

void BM_DriverParameterReadAcrossProcesses(benchmark::State& state) {
  kvplat::ScopedSystemRoot root;
  kvdeviotest::HelperProcess machine(KVCOMTCH_TEST_SERVER, {}, root.path());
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
  for (auto _ : state) {
    if (!DeviceIoControl(h, kBeepFreqCode, nullptr, 0, &value, sizeof value, &bytes, nullptr)) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  CloseHandle(h);
  machine.Finish();
}
BENCHMARK(BM_DriverParameterReadAcrossProcesses)->UseRealTime();

void BM_PlainUnixSocketRoundTrip(benchmark::State& state) {
  kvdeviotest::PlainUnixSocketRoundTrip(state, DEVIO_TEST_SERVER);
}
BENCHMARK(BM_PlainUnixSocketRoundTrip)->UseRealTime();

}  // namespace
