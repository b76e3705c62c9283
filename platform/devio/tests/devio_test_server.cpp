// The other process of the cross-process device tests, driven line by line through stdin/stdout.
//
//   devio_test_server serve [uid]   loads the test driver, runs the device server (peers of the given uid
//                                   only, when one is given), prints "ready", then answers commands:
//                                   "complete <value>", "pending", "wait-pending <n>",
//                                   "complete-when-pending <value>" (completes the first request the
//                                   driver keeps the moment it has it), "remove",
//                                   "wait-log <entry>" (until the driver logged it), "log", "quit"
//   devio_test_server echo          answers each 21-byte message on descriptor 3 with the same bytes
//                                   (the plain socket round trip the benchmark compares with)
//   devio_test_server client [name code]
//                                   opens the test device (or the named one), leaves one request pending
//                                   (IOCTL_DEVIO_PEND, or the code given, with a 4-byte output), prints
//                                   "pending", then waits to be killed
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devio_test_driver.h"
#include "devserver.h"
#include "windows.h"

namespace {

int Serve(int argc, char** argv) {
  kvplat::devio::DeviceServer::Options options;
  if (argc > 2) options.allowedUid = static_cast<uid_t>(std::stoul(argv[2]));
  if (!kvdeviotest::LoadDriver()) {
    std::cout << "error driver" << std::endl;
    return 1;
  }
  kvplat::devio::DeviceServer server(options);
  if (!server.Start()) {
    std::cout << "error " << server.error() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::vector<std::string> log;
  auto takeLog = [&log] {
    for (auto& entry : kvdeviotest::TakeLog()) log.push_back(std::move(entry));
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "complete") {
      std::uint32_t value = 0;
      in >> value;
      std::cout << kvdeviotest::CompletePending(value) << std::endl;
    } else if (command == "complete-when-pending") {
      std::uint32_t value = 0;
      in >> value;
      while (kvdeviotest::PendingCount() == 0) std::this_thread::yield();
      std::cout << kvdeviotest::CompletePending(value) << std::endl;
    } else if (command == "pending") {
      std::cout << kvdeviotest::PendingCount() << std::endl;
    } else if (command == "wait-pending") {
      int n = 0;
      in >> n;
      while (kvdeviotest::PendingCount() < n) std::this_thread::yield();
      std::cout << "ok" << std::endl;
    } else if (command == "remove") {
      kvdeviotest::RemoveDevice();
      std::cout << "ok" << std::endl;
    } else if (command == "wait-log") {
      std::string entry;
      in >> entry;
      for (takeLog(); std::find(log.begin(), log.end(), entry) == log.end(); takeLog()) std::this_thread::yield();
      std::cout << "ok" << std::endl;
    } else if (command == "log") {
      takeLog();
      std::string joined;
      for (const auto& entry : log) joined += (joined.empty() ? "" : ",") + entry;
      log.clear();
      std::cout << joined << std::endl;
    } else if (command == "quit") {
      break;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  server.Stop();
  return 0;
}

int Client(int argc, char** argv) {
  const std::string name = argc > 3 ? argv[2] : kvdeviotest::kDeviceName;
  const DWORD code = argc > 3 ? static_cast<DWORD>(std::stoul(argv[3], nullptr, 0)) : kvdeviotest::IOCTL_DEVIO_PEND;
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::cout << "error " << GetLastError() << std::endl;
    return 1;
  }
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint32_t value = 0;
  if (DeviceIoControl(h, code, nullptr, 0, &value, 4, nullptr, &ov) ||
      GetLastError() != ERROR_IO_PENDING) {
    std::cout << "error " << GetLastError() << std::endl;
    return 1;
  }
  std::cout << "pending" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int Echo() {
  std::cout << "ready" << std::endl;
  std::uint8_t message[kvdeviotest::kEchoSize];
  while (true) {
    std::size_t got = 0;
    while (got < sizeof message) {
      const ssize_t n = ::read(3, message + got, sizeof message - got);
      if (n <= 0) return 0;
      got += static_cast<std::size_t>(n);
    }
    if (::write(3, message, sizeof message) != static_cast<ssize_t>(sizeof message)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve(argc, argv);
  if (mode == "client") return Client(argc, argv);
  if (mode == "echo") return Echo();
  std::cerr << "usage: devio_test_server serve [uid] | client [name code] | echo" << std::endl;
  return 2;
}
