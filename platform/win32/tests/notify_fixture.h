// What the device-notification and raw-input tests share: a window on a GUI thread of its own that runs
// a message loop, a list of what its procedure saw that the test waits on, and the bus's publisher in a
// helper process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bus_peer_process.h"
#include "sysroot.h"
#include "windows.h"
#include "../../tests/line_queue.h"

namespace kvwin32::testing {

// Lines a window procedure writes and the test reads, in order.
using Seen = kvtest::LineQueue;

// A window whose procedure runs on a thread of its own, in a GetMessage loop.
class GuiWindow {
 public:
  explicit GuiWindow(WindowProc proc) {
    std::promise<HWND> created;
    auto ready = created.get_future();
    thread_ = std::thread([this, proc = std::move(proc), &created]() mutable {
      const HWND hwnd = CreateLocalWindow("TNotifyTest", "notify test", std::move(proc));
      created.set_value(hwnd);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    hwnd_ = ready.get();
  }
  ~GuiWindow() {
    PostMessageA(hwnd_, WM_QUIT, 0, 0);
    thread_.join();
    DestroyWindow(hwnd_);
  }
  GuiWindow(const GuiWindow&) = delete;
  GuiWindow& operator=(const GuiWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

// A fresh root, fresh registrations, and the machine's publisher in a helper process.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDeviceNotificationsForTest();
    ResetRawInputForTest();
  }
  void TearDown() override {
    ResetDeviceNotificationsForTest();
    ResetRawInputForTest();
  }

  // Starts the publisher; it has said "ready" when this returns.
  void StartMachine() {
    machine_.reset();
    machine_ = std::make_unique<kvplat::bus::testing::PeerProcess>(KV_BUS_PEER, std::vector<std::string>{"publish"},
                                                                   root_.path());
    ASSERT_TRUE(machine_->Started());
    ASSERT_EQ(machine_->ReadLine().value_or("<ended>"), "ready");
  }
  // A command to the publisher and its answer.
  std::string Machine(const std::string& command) { return machine_->Command(command); }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<kvplat::bus::testing::PeerProcess> machine_;
};

}  // namespace kvwin32::testing
