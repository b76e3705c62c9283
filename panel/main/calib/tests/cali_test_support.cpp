// The calibration window tests' fixture (see the header).
#include "cali_test_support.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "calib_window_test.h"
#include "clock.h"
#include "devnotify.h"
#include "pointer.h"
#include "window_table.h"

namespace kvpaneltest {
namespace {

// The touch events the workers reported, per device: how many, and the code of the newest.
struct Events {
  // Guards `seen`. Worker threads write through OnEvent, and the test thread reads through Count
  // and AwaitLift.
  std::mutex lock;
  std::condition_variable changed;
  // Keyed by device. `operator[]` in Count and AwaitLift inserts a zeroed entry for a device that
  // has reported nothing yet, so such a device reads as zero events with code 0.
  std::map<KorvantaDevice*, std::pair<std::size_t, DWORD>> seen;

  // A single instance lives for the whole process. OnEvent is stored as a plain function pointer
  // and has no fixture to reach, so SetUp clears the instance instead for each test.
  static Events& Get() {
    static Events events;
    return events;
  }
  // Runs on the device workers' threads as the manager's event callback. The lock is released
  // before notify_all, so woken waiters do not block on it at once.
  static void OnEvent(KorvantaDevice* device, DWORD code) {
    Events& e = Get();
    {
      std::lock_guard guard(e.lock);
      auto& entry = e.seen[device];
      ++entry.first;
      entry.second = code;
    }
    e.changed.notify_all();
  }
  std::size_t Count(KorvantaDevice* device) {
    std::lock_guard guard(lock);
    return seen[device].first;
  }
  // True once the device reported more than `before` events, the newest a lift (code 0), and is the
  // device touched last.
  bool AwaitLift(KorvantaDevice* device, std::size_t before, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    // The predicate is checked on entry, on each notify and at the limit. The result is false only
    // when the limit passes with the condition still unmet.
    return changed.wait_for(guard, limit, [&] {
      const auto& entry = seen[device];
      return entry.first > before && entry.second == 0 && DeviceManager->lastDevice.load() == device;
    });
  }
  void Clear() {
    std::lock_guard guard(lock);
    seen.clear();
  }
};

}  // namespace

// The rig and the single primary 1024 x 768 monitor come before Application->Initialize. The
// message box hook records every request in `boxes_` and answers IDOK, so no box waits for a user.
// The sleep flag is how Blocking learns that the GUI thread is waiting on the virtual clock.
void CaliTest::SetUp() {
  rig_ = std::make_unique<DeviceRig>();
  kvwin32::MonitorLayout monitor;
  monitor.rect = RECT{0, 0, kScreenWidth, kScreenHeight};
  monitor.primary = true;
  monitors_.emplace(std::vector<kvwin32::MonitorLayout>{monitor});
  kvwin32::ResetPointerForTest();
  Application->Initialize();
  ResetPanelGlobals();
  Events::Get().Clear();
  boxHook_ = std::make_unique<kvwin32::ScopedMessageBoxHook>([this](const kvwin32::MessageBoxRequest& request) {
    boxes_.push_back(request);
    return IDOK;
  });
  kvplat::SetSleepFlag(&guiSleeping_);
}

void CaliTest::TearDown() {
  // Cleared first, so nothing writes to `guiSleeping_` while the rest is torn down. The manager is
  // deleted before the rig that serves its devices is reset.
  kvplat::SetSleepFlag(nullptr);
  kvvcl::test::ResetApplication();
  delete DeviceManager;
  DeviceManager = nullptr;
  if (window_) DestroyWindow(window_);
  kvwin32::ResetDeviceNotificationsForTest();
  boxHook_.reset();
  monitors_.reset();
  rig_.reset();
  kvwin32::ResetPointerForTest();
  ResetPanelGlobals();
}

void CaliTest::OpenDevices(bool workers) {
  // Each call makes a new manager. The callback is set before registerAll, so the workers' first
  // events already reach Events.
  DeviceManager = new KorvantaDeviceManager;
  DeviceManager->eventCallback = Events::OnEvent;
  if (workers) {
    if (!window_) {
      // Created once per test and reused by later calls. Its procedure answers every message with
      // 0, and TearDown destroys it.
      window_ = kvwin32::CreateLocalWindow("TCaliTest", "", [](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    }
    DeviceManager->registerAll(window_);
  }
}

void CaliTest::StartVegas(int count, bool workers) {
  // Controllers are numbered from 1. The writes run under Blocking because setParameter waits on
  // the virtual clock; an ASSERT inside the lambda leaves only the lambda.
  for (int i = 0; i < count; ++i) rig_->StartSimulatedVega(static_cast<std::uint32_t>(i + 1));
  OpenDevices(workers);
  ASSERT_EQ(DeviceManager->devices.size(), static_cast<std::size_t>(count));
  for (KorvantaDevice* device : DeviceManager->devices) {
    Blocking([&] {
      ASSERT_EQ(device->setParameter("EnableDevice", DWORD(0)), 1);
      ASSERT_EQ(device->setParameter("EEPROM", DWORD(1)), 1);
    });
  }
  if (!workers) return;
  // A touch before a worker's first wait is not reported; the next one is.
  for (std::size_t i = 0; i < DeviceManager->devices.size(); ++i) {
    bool reported = false;
    // Up to 40 tries of 250 ms each, so at most about 10 s of real time per controller, always at
    // screen point (500, 400).
    for (int attempt = 0; attempt < 40 && !reported; ++attempt) {
      const std::size_t before = Events::Get().Count(Dev(i));
      rig_->TouchSimulatedAt(i, 500, 400);
      rig_->LiftSimulatedAt(i, 500, 400);
      reported = Events::Get().AwaitLift(Dev(i), before, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(reported) << "controller " << i << " never reported a touch";
  }
}

namespace {

// The screen point a finger at a client point of the window touches: on the screen, at its edge at most.
POINT ScreenPointOf(const TCalibrateForm* form, int x, int y) {
  // With Left 1000 and x 50, the point 1050 is clamped to 1023, the last column of the screen.
  return POINT{std::clamp(form->Left + x, 0, kScreenWidth - 1), std::clamp(form->Top + y, 0, kScreenHeight - 1)};
}

}  // namespace

std::pair<std::int32_t, std::int32_t> CaliTest::SimulatedRaw(TCalibrateForm* form, std::size_t i, int x, int y) {
  const POINT p = ScreenPointOf(form, x, y);
  return rig_->SimulatedRawAt(i, p.x, p.y);
}

void CaliTest::Finger(TCalibrateForm* form, std::size_t i, int x, int y) {
  const POINT p = ScreenPointOf(form, x, y);
  const int sx = p.x;
  const int sy = p.y;
  // The count is taken before the touch, so an event reported earlier cannot satisfy the wait
  // below. The wait happens only when the device has a worker thread, since without one nothing
  // reports.
  const std::size_t before = Events::Get().Count(Dev(i));
  rig_->TouchSimulatedAt(i, sx, sy);
  rig_->LiftSimulatedAt(i, sx, sy);
  if (DeviceManager->devices.at(i)->thread != INVALID_HANDLE_VALUE) {
    ASSERT_TRUE(Events::Get().AwaitLift(Dev(i), before, std::chrono::seconds(10)));
  }
}

void CaliTest::Down(TCalibrateForm* form, int x, int y) {
  kvvcl::test::UserMouse(form, kvvcl::test::MouseAction::kDown, mbLeft, x, y);
}

void CaliTest::Up(TCalibrateForm* form, int x, int y) {
  // Only the release runs under Blocking, because the window's handling of it may wait on the
  // virtual clock. The press in Down is played directly.
  Blocking([&] { kvvcl::test::UserMouse(form, kvvcl::test::MouseAction::kUp, mbLeft, x, y); });
}

void CaliTest::Touch(TCalibrateForm* form, std::size_t i, int x, int y, int holdMs) {
  Finger(form, i, x, y);
  Down(form, x, y);
  Advance(holdMs);
  Up(form, x, y);
}

void CaliTest::Key(TCalibrateForm* form, WORD key) {
  Blocking([&] { kvvcl::test::UserKey(form, key); });
}

void CaliTest::Blocking(const std::function<void()>& step) { kvpaneltest::RunWithPilot(step, guiSleeping_, *rig_); }

bool CaliTest::AwaitLastDevice(KorvantaDevice* device) {
  // The limit is 10 s of real time on steady_clock, not the rig's clock. The loop yields until a
  // worker records the device as touched last.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (DeviceManager->lastDevice.load() != device) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

void CaliTest::RunWindow(KorvantaDevice* device, int mode, const std::function<void(TCalibrateForm&)>& play,
                         std::vector<bool> answers, bool plot) {
  kvpaneltest::RunCalibrationWindow(device, mode, play, answers, plot, questions_);
}

DWORD CaliTest::Param(KorvantaDevice* device, const char* name) {
  // The value stays as set here when the read fails; the failure is recorded and the value is
  // still returned.
  DWORD value = 0xDEADBEEF;
  EXPECT_EQ(device->getParameter(name, &value), 1) << name;
  return value;
}

CalibPointSet CaliTest::PointSet(KorvantaDevice* device) {
  CalibPointSet set;
  DWORD returned = 0;
  // `returned` is not checked; only the call's result is.
  EXPECT_EQ(device->getParameter("ReloadCalibPoints", &set, sizeof set, &returned), 1);
  return set;
}

void CaliTest::WriteKnownCalibration(KorvantaDevice* device) {
  CalibPointSet set;
  set.Count = 4;
  for (int i = 0; i < 4; ++i) {
    set.Points[i][0] = kKnownPoints[i][0];
    set.Points[i][1] = kKnownPoints[i][1];
  }
  Blocking([&] {
    // 4 + 8 * 4 = 36 bytes: the count followed by four points of two 4-byte values. This is less
    // than the whole set when its point array is larger.
    ASSERT_EQ(device->setParameter("ReloadCalibPoints", &set, 4 + 8 * 4), 1);
    // The order matches kKnownCal's entries one to one.
    const char* names[5] = {"Cal_Left_X", "Cal_Left_Y", "Cal_Right_X", "Cal_Right_Y", "Rotate"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(device->setParameter(names[i], static_cast<DWORD>(kKnownCal[i])), 1);
  });
}

void CaliTest::WritePanelValue(HKEY hive, const char* name, int value) {
  TRegistry registry;
  registry.RootKey = hive;
  // The second argument creates the key when it is missing.
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
  registry.WriteInteger(name, value);
  registry.CloseKey();
}

}  // namespace kvpaneltest
