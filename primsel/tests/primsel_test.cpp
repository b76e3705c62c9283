// kvprimsel in the test process: wWinMain on the test thread against the USB stand-in, while a helper
// thread plays the user (touches, Esc, the clock); message boxes answered by a hook, the prompt read
// through the window layer without a presenter.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "kvshared.h"
#include "primsel.h"
#include "stub_rig.h"

namespace {

using kvusbstub::Value32;

constexpr std::uint32_t kDeviceIdCode = 0x223C40;
constexpr std::int32_t kStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001);
constexpr std::int32_t kStatusDeviceNotConnected = static_cast<std::int32_t>(0xC000009D);
constexpr wchar_t kParametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters";
constexpr int kWidth = 1281;  // odd sizes: the text's place is truncated toward zero
constexpr int kHeight = 801;

std::string Name(int number) { return std::string(KV_API_VEGA_USB) + std::to_string(number); }

// Polls a state another thread brings about; false after a few seconds of real time.
bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The message boxes the tool showed, answered OK; with Hold, a box waits until Release.
class Boxes {
 public:
  struct Shown {
    kvwin32::MessageBoxRequest request;
    DWORD thread = 0;
  };
  int Answer(const kvwin32::MessageBoxRequest& request) {
    std::unique_lock guard(lock_);
    shown_.push_back({request, GetCurrentThreadId()});
    changed_.notify_all();
    changed_.wait(guard, [&] { return !held_; });
    return IDOK;
  }
  void Hold() { held_ = true; }
  void Release() {
    std::lock_guard guard(lock_);
    held_ = false;
    changed_.notify_all();
  }
  bool AwaitCount(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return shown_.size() >= count; });
  }
  std::vector<Shown> All() {
    std::lock_guard guard(lock_);
    return shown_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  bool held_ = false;
};

class PrimselTest : public ::testing::Test {
 protected:
  kvusbstub::UsbStub& usb() { return rig_.usb(); }
  kvplat::ScopedVirtualClock& clock() { return rig_.clock(); }

  void AddController(int number, LONG id) {
    kvusbstub::DeviceConfig config;
    config.apiName = KV_API_VEGA_USB;
    config.number = number;
    config.values[kDeviceIdCode] = Value32(static_cast<std::uint32_t>(id));
    ASSERT_TRUE(usb().AddDevice(config));
  }

  // wWinMain on this thread while user runs on another; a user that fails ends the run by closing the
  // prompt, so that the test does not hang.
  int Run(const std::function<bool()>& user) {
    std::thread player([&] {
      if (!user()) {
        ADD_FAILURE() << "the user's steps did not come about";
        PostMessageW(FindWindowA("KVPRIMSEL", "Korvanta"), WM_CLOSE, 0, 0);
      }
    });
    const int code = wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT);
    player.join();
    return code;
  }

  // The user's steps.
  static HWND Prompt() {
    HWND window = nullptr;
    Eventually([&] { return (window = FindWindowA("KVPRIMSEL", "Korvanta")) != nullptr; });
    return window;
  }
  bool Waiting(std::initializer_list<int> numbers) {
    for (int number : numbers)
      if (!usb().AwaitPendingWaits(Name(number), 1)) return false;
    return Prompt() != nullptr;
  }
  static bool PressEsc() { return PostMessageW(Prompt(), WM_KEYUP, VK_ESCAPE, 0) != FALSE; }
  // The selecting worker waits 1000 ms after its box before it closes the prompt.
  bool PassCloseDelay() {
    kvplat::WaitForTimedWaiters(1);
    clock().AdvanceMs(1000);
    return true;
  }
  bool Select(int number, std::initializer_list<std::uint32_t> codes) {
    const std::size_t before = boxes_.All().size();
    for (std::uint32_t code : codes) {
      if (!usb().AwaitPendingWaits(Name(number), 1)) return false;
      usb().Touch(Name(number), code);
    }
    return boxes_.AwaitCount(before + 1) && PassCloseDelay();
  }

  static std::optional<DWORD> MainDeviceIdValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"MainDeviceID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
  }
  std::optional<std::uint32_t> SentMainDeviceId(int number) {
    auto value = usb().GetValue(Name(number), KV_CODE_SET_MAIN_DEVICE_ID);
    if (!value || value->bytes.size() != 4) return std::nullopt;
    std::uint32_t id = 0;
    std::memcpy(&id, value->bytes.data(), 4);
    return id;
  }
  // True when every request the device received was a touch-event wait.
  bool OnlyWaits(int number) {
    for (const auto& entry : usb().Log(Name(number)))
      if (entry.code != KV_CODE_WAIT_TOUCH_EVENT) return false;
    return true;
  }

  kvprimseltest::StubRig rig_;
  kvwin32::ScopedMonitors monitors_{{{RECT{0, 0, kWidth, kHeight}, true}, {RECT{kWidth, 0, kWidth + 800, 600}, false}}};
  Boxes boxes_;
  kvwin32::ScopedMessageBoxHook hook_{[this](const kvwin32::MessageBoxRequest& r) { return boxes_.Answer(r); }};
};

TEST_F(PrimselTest, ThePromptCoversThePrimaryMonitorInWhiteWithTheTextInItsMiddle) {
  std::optional<kvwin32::PlainWindowState> window;
  std::optional<kvwin32::PlainWindowState> text;
  EXPECT_EQ(Run([&] {
              // Shown with its text and the cursor hidden: the prompt is complete.
              HWND prompt = Prompt();
              if (!Eventually([&] {
                    window = kvwin32::PlainWindowStateOf(prompt);
                    text = kvwin32::PlainWindowStateOf(GetDlgItem(prompt, 2));
                    return window && text && window->visible && window->cursorHidden;
                  }))
                return false;
              return PressEsc();
            }),
            0);
  ASSERT_TRUE(window && text);
  EXPECT_EQ(window->className, "KVPRIMSEL");
  EXPECT_EQ(window->text, "Korvanta");
  EXPECT_EQ(window->style & WS_POPUPWINDOW, WS_POPUPWINDOW);
  EXPECT_TRUE(window->topmost);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->background, 0xFFFFFFu);
  EXPECT_TRUE(window->cursorHidden);
  EXPECT_EQ(window->rect.left, 0);
  EXPECT_EQ(window->rect.top, 0);
  EXPECT_EQ(window->rect.right, kWidth);
  EXPECT_EQ(window->rect.bottom, kHeight);
  EXPECT_TRUE(text->isStatic);
  EXPECT_EQ(text->text, "Please Touch on the Main Display");
  EXPECT_EQ(text->style & (WS_CHILD | WS_VISIBLE | SS_CENTER), WS_CHILD | WS_VISIBLE | SS_CENTER);
  EXPECT_EQ(text->rect.left, kWidth / 2 - 150);
  EXPECT_EQ(text->rect.top, kHeight / 2 - 10);
  EXPECT_EQ(text->rect.right - text->rect.left, 300);
  EXPECT_EQ(text->rect.bottom - text->rect.top, 20);
  EXPECT_FALSE(IsWindow(FindWindowA("KVPRIMSEL", "Korvanta"))) << "destroyed at the end";
}

// A press selects nothing; the lift, or an event of the second contact, selects the controller: one box
// from the worker, the id in the registry and sent to every controller.
TEST_F(PrimselTest, ATouchOnAControllerSelectsItAndEveryControllerIsToldItsId) {
  AddController(0, 10);
  AddController(1, 11);
  AddController(3, 0);
  const struct {
    std::initializer_list<std::uint32_t> codes;
    LONG id;
  } cases[] = {{{1, 0}, 31}, {{2}, 32}, {{3}, 33}};
  std::size_t boxesBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    usb().SetValue(Name(3), kDeviceIdCode, Value32(static_cast<std::uint32_t>(c.id)));
    EXPECT_EQ(Run([&] { return Waiting({0, 1, 3}) && Select(3, c.codes); }), 0);
    const auto shown = boxes_.All();
    ASSERT_EQ(shown.size(), boxesBefore + 1);
    const auto& box = shown.back();
    EXPECT_EQ(box.request.text, "Main Device ID is : " + std::to_string(c.id));
    EXPECT_EQ(box.request.caption, "Korvanta");
    EXPECT_EQ(box.request.owner, nullptr);
    EXPECT_EQ(box.request.type & 0xF, static_cast<UINT>(MB_OK));
    EXPECT_NE(box.thread, GetCurrentThreadId());
    EXPECT_EQ(MainDeviceIdValue(), static_cast<DWORD>(c.id));
    for (int number : {0, 1, 3}) EXPECT_EQ(SentMainDeviceId(number), static_cast<std::uint32_t>(c.id)) << number;
    EXPECT_EQ(mainDeviceId.load(), c.id);
    boxesBefore = shown.size();
  }
}

TEST_F(PrimselTest, EscBeforeAnyTouchRecordsNothing) {
  for (bool withControllers : {false, true}) {
    SCOPED_TRACE(withControllers);
    if (withControllers) {
      AddController(0, 10);
      AddController(1, 11);
    }
    EXPECT_EQ(Run([&] { return (withControllers ? Waiting({0, 1}) : Prompt() != nullptr) && PressEsc(); }), 0);
    EXPECT_TRUE(boxes_.All().empty());
    EXPECT_EQ(MainDeviceIdValue(), std::nullopt);
    if (withControllers) {
      for (int number : {0, 1}) {
        EXPECT_TRUE(OnlyWaits(number)) << number;
        EXPECT_EQ(SentMainDeviceId(number), std::nullopt);
        EXPECT_TRUE(Eventually([&] { return usb().Closes(Name(number)) == 1; })) << number;
      }
    }
  }
}

TEST_F(PrimselTest, ASecondInstanceEndsAtOnceWithOne) {
  AddController(0, 10);
  HANDLE first = CreateMutexW(nullptr, FALSE, L"KVPRIMSEL_MUTEX");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT), 1);
  EXPECT_EQ(usb().Opens(Name(0)), 0u);
  EXPECT_EQ(FindWindowA("KVPRIMSEL", nullptr), nullptr);
  CloseHandle(first);
}

TEST_F(PrimselTest, WithoutTheDriversKeyTheIdIsStillSent) {
  AddController(0, 21);
  AddController(1, 22);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kParametersKey), ERROR_SUCCESS);
  EXPECT_EQ(Run([&] { return Waiting({0, 1}) && Select(1, {0}); }), 0);
  ASSERT_EQ(boxes_.All().size(), 1u);
  EXPECT_EQ(boxes_.All()[0].request.text, "Main Device ID is : 22");
  EXPECT_EQ(MainDeviceIdValue(), std::nullopt);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int number : {0, 1}) EXPECT_EQ(SentMainDeviceId(number), 22u) << number;
}

TEST_F(PrimselTest, AnUnreadableDeviceIdShowsMinusOneAndStoresNothing) {
  AddController(0, 21);
  AddController(1, 22);
  ASSERT_TRUE(usb().FailCode(Name(1), kDeviceIdCode, kStatusUnsuccessful));
  EXPECT_EQ(Run([&] { return Waiting({0, 1}) && Select(1, {0}); }), 0);
  ASSERT_EQ(boxes_.All().size(), 1u);
  EXPECT_EQ(boxes_.All()[0].request.text, "Main Device ID is : -1");
  EXPECT_EQ(MainDeviceIdValue(), std::nullopt);
  for (int number : {0, 1}) EXPECT_EQ(SentMainDeviceId(number), std::nullopt) << number;
}

// A wait that fails at once, and one failed by an unplug while it is pending, are no touch: the prompt
// stays, and a touch on another controller still selects it.
TEST_F(PrimselTest, FailedWaitsSelectNothing) {
  AddController(0, 20);
  AddController(1, 21);
  AddController(3, 23);
  ASSERT_TRUE(usb().FailCode(Name(0), KV_CODE_WAIT_TOUCH_EVENT, kStatusDeviceNotConnected));
  bool stayed = false;
  EXPECT_EQ(Run([&] {
              if (!Waiting({1, 3}) || !usb().RemoveDevice(Name(1))) return false;
              auto prompt = kvwin32::PlainWindowStateOf(Prompt());
              stayed = prompt && prompt->visible && boxes_.All().empty();
              return Select(3, {0});
            }),
            0);
  EXPECT_TRUE(stayed);
  ASSERT_EQ(boxes_.All().size(), 1u);
  EXPECT_EQ(boxes_.All()[0].request.text, "Main Device ID is : 23");
  EXPECT_EQ(MainDeviceIdValue(), 23u);
  EXPECT_EQ(SentMainDeviceId(0), 23u) << "the worker whose wait failed at once still tells its controller";
  EXPECT_EQ(SentMainDeviceId(3), 23u);
  EXPECT_EQ(usb().Closes(Name(0)), 1u);
  EXPECT_EQ(usb().Closes(Name(3)), 1u);
}

// Esc while the selecting worker's box is open: the run ends without waiting for that worker beyond
// 1000 ms; once the box is answered, the worker records the id and closes its device with quitEvent
// still open (Shutdown left it and the worker handles to it).
TEST_F(PrimselTest, AWorkerStillShowingItsBoxWhenTheRunEndsFinishesSafely) {
  AddController(0, 40);
  AddController(1, 41);
  boxes_.Hold();
  EXPECT_EQ(Run([&] {
              if (!Waiting({0, 1})) return false;
              usb().Touch(Name(0), 0);
              if (!boxes_.AwaitCount(1) || !PressEsc()) return false;
              kvplat::WaitForTimedWaiters(1);  // Shutdown's wait for the workers
              clock().AdvanceMs(1000);
              return true;
            }),
            0);
  ASSERT_EQ(workerCount, 2) << "the worker handles are kept while one runs";
  ASSERT_NE(quitEvent, nullptr);
  EXPECT_EQ(WaitForSingleObject(workerThreads[1], INFINITE), WAIT_OBJECT_0) << "the other worker ended on quitEvent";
  EXPECT_EQ(WaitForSingleObject(workerThreads[0], 0), WAIT_TIMEOUT) << "the selecting one still shows its box";

  boxes_.Release();
  PassCloseDelay();
  EXPECT_EQ(WaitForSingleObject(workerThreads[0], INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(usb().Closes(Name(0)), 1u);
  EXPECT_EQ(MainDeviceIdValue(), 40u);
  for (int number : {0, 1}) EXPECT_EQ(SentMainDeviceId(number), 40u) << number;
  for (int i = 0; i < workerCount; ++i) CloseHandle(workerThreads[i]);
  CloseHandle(quitEvent);
}

}  // namespace
