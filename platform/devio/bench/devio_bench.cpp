// A named-parameter read across processes (DeviceIoControl of a 4-byte value through the device
// server, synchronous) against the transport's floor: a plain Unix-socket round trip of the same
// message size between the same two kinds of process.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "devio_test_driver.h"
#include "helper_process.h"
#include "plain_round_trip.h"
#include "sysroot.h"
#include "windows.h"

namespace {

void BM_ParameterReadAcrossProcesses(benchmark::State& state) {
  kvplat::ScopedSystemRoot root;
  kvdeviotest::HelperProcess server(DEVIO_TEST_SERVER, {"serve"}, root.path());
  if (server.ReadLine() != "ready") {
    state.SkipWithError("the device server did not start");
    return;
  }
  HANDLE h = CreateFileA(kvdeviotest::kDeviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the test device did not open");
    return;
  }
  std::uint32_t value = 0;
  DWORD bytes = 0;
  for (auto _ : state) {
    if (!DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_VALUE, nullptr, 0, &value, sizeof value, &bytes, nullptr)) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  CloseHandle(h);
  server.Finish();
}
BENCHMARK(BM_ParameterReadAcrossProcesses)->UseRealTime();

void BM_UnixSocketRoundTrip(benchmark::State& state) {
  kvdeviotest::PlainUnixSocketRoundTrip(state, DEVIO_TEST_SERVER);
}
BENCHMARK(BM_UnixSocketRoundTrip)->UseRealTime();

}  // namespace
