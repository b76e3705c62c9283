/*
 * Tests the in-process window table: windows made with CreateLocalWindow, posting through the
 * owning thread's queue, direct and cross-thread sends, lookup by class and title, and the
 * RemoteWindows transport that takes handles this table does not know. Each test's window records
 * every message it gets in seen_ and answers wParam + 1.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "window_table.h"
#include "winuser.h"

namespace {

struct Seen {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

class WindowCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer wParam + 1 shows from a send's result that it reached this proc: 41 gives 42.
    hwnd_ = kvwin32::CreateLocalWindow("TTestClass", "Test Window", [this](HWND, UINT m, WPARAM w, LPARAM l) {
      seen_.push_back({m, w, l});
      return static_cast<LRESULT>(w + 1);
    });
  }
  void TearDown() override { DestroyWindow(hwnd_); }

  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

  HWND hwnd_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(WindowCoreTest, PostedMessagesArriveInOrderThroughTheQueue) {
  ASSERT_TRUE(PostMessageA(hwnd_, WM_USER + 70, 1, 2));
  ASSERT_TRUE(PostMessageA(hwnd_, WM_DEVICECHANGE, 0x8000, 0));
  // Posting only queues; nothing runs until the queue is read.
  EXPECT_TRUE(seen_.empty());
  Pump();
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].msg, WM_USER + 70);
  EXPECT_EQ(seen_[0].l, 2);
  EXPECT_EQ(seen_[1].msg, static_cast<UINT>(WM_DEVICECHANGE));
}

TEST_F(WindowCoreTest, SendCallsAtOnceAndReturnsTheResult) {
  EXPECT_EQ(SendMessageA(hwnd_, WM_DISPLAYCHANGE, 41, 0), 42);
  ASSERT_EQ(seen_.size(), 1u);
}

TEST_F(WindowCoreTest, SendFromAnotherThreadRunsOnTheOwningThread) {
  LRESULT result = 0;
  std::thread worker([&] { result = SendMessageA(hwnd_, WM_USER, 9, 0); });
  MSG msg;
  // The sent message is served while this thread looks at its queue; the quit message ends the wait.
  while (seen_.empty()) PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  worker.join();
  // The worker's send returned the proc's answer, 9 + 1.
  EXPECT_EQ(result, 10);
}

TEST_F(WindowCoreTest, PostFromAnotherThreadIsQueuedForTheOwner) {
  std::thread worker([&] { PostMessageA(hwnd_, WM_INPUT, 3, 4); });
  worker.join();
  // Joined before reading, so the message is already queued and GetMessageA returns without
  // blocking.
  EXPECT_TRUE(seen_.empty());
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_INPUT));
  DispatchMessageA(&msg);
  ASSERT_EQ(seen_.size(), 1u);
}

TEST_F(WindowCoreTest, QuitEndsGetMessage) {
  PostQuitMessage(5);
  MSG msg;
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  // The code given to PostQuitMessage comes back as the wParam of the message that ends
  // GetMessageA.
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(WindowCoreTest, DestroyedWindowGetsNothing) {
  PostMessageA(hwnd_, WM_USER, 0, 0);
  // Destroying the window drops its queued message, and later posts and sends to its handle fail.
  DestroyWindow(hwnd_);
  EXPECT_FALSE(IsWindow(hwnd_));
  Pump();
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(PostMessageA(hwnd_, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageA(hwnd_, WM_USER, 0, 0), 0);
}

TEST_F(WindowCoreTest, FindsWindowsByClassAndTitleWithoutCase) {
  EXPECT_EQ(FindWindowA("ttestclass", nullptr), hwnd_);
  EXPECT_EQ(FindWindowA(nullptr, "TEST WINDOW"), hwnd_);
  EXPECT_EQ(FindWindowA("TTestClass", ""), nullptr);
  EXPECT_EQ(FindWindowA("TOther", nullptr), nullptr);
  char title[5];
  // With 5 bytes, the title is cut to "Test" plus the null, and 4 is returned.
  EXPECT_EQ(GetWindowTextA(hwnd_, title, sizeof title), 4);
  EXPECT_STREQ(title, "Test");
}

TEST_F(WindowCoreTest, RemoteTransportGetsUnknownHandlesAndHearsOfLocalWindows) {
  struct Remote : kvwin32::RemoteWindows {
    bool Post(HWND, UINT msg, WPARAM, LPARAM) override {
      posted.push_back(msg);
      return true;
    }
    std::optional<LRESULT> Send(HWND, UINT, WPARAM, LPARAM) override { return 77; }
    HWND Find(const char*, const char*) override { return reinterpret_cast<HWND>(1); }
    void Published(const kvwin32::WindowInfo& w) override { published.push_back(w.title); }
    void Withdrawn(HWND) override { ++withdrawn; }
    std::vector<UINT> posted;
    std::vector<std::string> published;
    int withdrawn = 0;
  } remote;
  // While a transport is set, handles unknown here go to its Post and Send, and a lookup with no
  // local match asks its Find. Local windows created and destroyed are reported to Published and
  // Withdrawn.
  kvwin32::SetRemoteWindows(&remote);
  HWND foreign = reinterpret_cast<HWND>(1);
  EXPECT_TRUE(PostMessageA(foreign, WM_USER + 1, 0, 0));
  EXPECT_EQ(SendMessageA(foreign, WM_USER, 0, 0), 77);
  EXPECT_EQ(FindWindowA("TRightButton", ""), foreign);
  HWND local = kvwin32::CreateLocalWindow("TLocal", "Local", [](HWND, UINT, WPARAM, LPARAM) { return 0; });
  // hwnd_ was created before the transport was set, so only "Local" is published and withdrawn.
  DestroyWindow(local);
  kvwin32::SetRemoteWindows(nullptr);
  EXPECT_EQ(remote.posted, std::vector<UINT>{WM_USER + 1});
  EXPECT_EQ(remote.published, std::vector<std::string>{"Local"});
  EXPECT_EQ(remote.withdrawn, 1);
  // These reach hwnd_ directly; the sent message returns the proc's answer, 1 + 1 = 2.
  EXPECT_TRUE(kvwin32::DeliverPostedMessage(hwnd_, WM_USER + 2, 0, 0));
  EXPECT_EQ(kvwin32::DeliverSentMessage(hwnd_, WM_USER, 1, 0), 2);
}

}  // namespace
