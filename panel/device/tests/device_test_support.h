// Shared by the device access tests: the rig with message boxes recorded, and a way to wait for the
// worker threads' reports.
#pragma once

#include <condition_variable>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceAccess.h"
#include "device_rig.h"

namespace kvpaneltest {

// Touch events the worker threads reported, through the manager's event callback.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<KorvantaDevice*, DWORD>> events;
  int failures = 0;

  static Reports& Get() {
    static Reports reports;
    return reports;
  }
  void Clear() {
    std::lock_guard guard(lock);
    events.clear();
    failures = 0;
  }
  static void OnEvent(KorvantaDevice* device, DWORD code) {
    Reports& r = Get();
    {
      std::lock_guard guard(r.lock);
      r.events.emplace_back(device, code);
    }
    r.changed.notify_all();
  }
  static void OnFailure(void*) {
    Reports& r = Get();
    {
      std::lock_guard guard(r.lock);
      ++r.failures;
    }
    r.changed.notify_all();
  }
  // True once at least count events (or failures) were reported; false after a few seconds.
  bool AwaitEvents(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, [&] { return events.size() >= count; });
  }
  std::pair<KorvantaDevice*, DWORD> LastEvent() {
    std::lock_guard guard(lock);
    return events.empty() ? std::pair<KorvantaDevice*, DWORD>{} : events.back();
  }
  bool AwaitFailures(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return failures >= count; });
  }
  std::size_t EventCount() {
    std::lock_guard guard(lock);
    return events.size();
  }
};

class DeviceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<DeviceRig>();
    Reports::Get().Clear();
    handlesAtStart_ = kvwin32::OpenHandleCount();
  }
  void TearDown() override {
    delete DeviceManager;
    DeviceManager = nullptr;
    if (window_) DestroyWindow(window_);
    kvwin32::ResetDeviceNotificationsForTest();
    // A terminated worker leaves the event of its last request behind, as a terminated thread does.
    if (!handlesMayLeak_) {
      EXPECT_EQ(kvwin32::OpenHandleCount(), handlesAtStart_) << "handles were left open";
    }
    rig_.reset();
  }

  DeviceRig& rig() { return *rig_; }
  void AllowLeakedHandles() { handlesMayLeak_ = true; }
  kvusbstub::UsbStub& usb() { return rig_->usb(); }
  const std::vector<kvwin32::MessageBoxRequest>& boxes() const { return boxes_; }

  // Touches until a worker reports one event more than before (a touch made before the worker's first
  // wait is dropped as one kept from before it started; the next touch is reported).
  static bool TouchUntilReported(const std::function<void()>& touch) {
    const std::size_t before = Reports::Get().EventCount();
    for (int attempt = 0; attempt < 20; ++attempt) {
      touch();
      if (Reports::Get().AwaitEvents(before + 1, std::chrono::milliseconds(250))) return true;
    }
    return false;
  }

  // A window to register notifications with.
  HWND Window() {
    if (!window_) window_ = kvwin32::CreateLocalWindow("TDeviceTest", "", [](HWND, UINT, WPARAM, LPARAM) { return 0; });
    return window_;
  }

  // The manager of the program, with the test's event callback, and every device's failure callback.
  KorvantaDeviceManager* MakeManager() {
    DeviceManager = new KorvantaDeviceManager;
    DeviceManager->eventCallback = Reports::OnEvent;
    for (KorvantaDevice* device : DeviceManager->devices) device->failureCallback = Reports::OnFailure;
    return DeviceManager;
  }

 private:
  std::unique_ptr<DeviceRig> rig_;
  std::vector<kvwin32::MessageBoxRequest> boxes_;
  kvwin32::ScopedMessageBoxHook hook_{[this](const kvwin32::MessageBoxRequest& request) {
    boxes_.push_back(request);
    return IDOK;
  }};
  HWND window_ = nullptr;
  bool handlesMayLeak_ = false;
  std::size_t handlesAtStart_ = 0;
};

}  // namespace kvpaneltest
