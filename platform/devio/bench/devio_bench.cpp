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
  kvplat::ScopedSystemRoot root;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  kvdeviotest::HelperProcess echo(DEVIO_TEST_SERVER, {"echo"}, root.path(), fds[1]);
  ::close(fds[1]);
  if (echo.ReadLine() != "ready") {
    state.SkipWithError("the echo helper did not start");
    ::close(fds[0]);
    return;
  }
  std::uint8_t message[kvdeviotest::kEchoSize] = {};
  for (auto _ : state) {
    if (::send(fds[0], message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) break;
    std::size_t got = 0;
    while (got < sizeof message) {
      const ssize_t n = ::recv(fds[0], message + got, sizeof message - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(message);
  }
  ::close(fds[0]);
  echo.Finish();
}
BENCHMARK(BM_UnixSocketRoundTrip)->UseRealTime();

}  // namespace
