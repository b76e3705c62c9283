// The transport's floor for the cross-process benchmarks: a plain Unix-socket round trip of a device
// request's size between the benchmark and the echo helper of devio_test_server.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "devio_test_driver.h"
#include "helper_process.h"
#include "sysroot.h"

namespace kvdeviotest {

inline void PlainUnixSocketRoundTrip(benchmark::State& state, const char* echoServer) {
  kvplat::ScopedSystemRoot root;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  HelperProcess echo(echoServer, {"echo"}, root.path(), fds[1]);
  ::close(fds[1]);
  if (echo.ReadLine() != "ready") {
    state.SkipWithError("the echo helper did not start");
    ::close(fds[0]);
    return;
  }
  std::uint8_t message[kEchoSize] = {};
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

}  // namespace kvdeviotest
