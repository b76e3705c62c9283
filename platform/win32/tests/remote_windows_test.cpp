/*
 * Tests how window calls reach a window owned by another process. Each test starts a peer program
 * that is given a class, a title and the system root, prints "ready <hex handle>", and then
 * reports each message it receives as "msg <n> <wParam> <lParam>". Find, post, send, position and
 * visibility calls on the peer's handle are checked through those reports and through the peer's
 * answers. Other tests cover refused pointer-carrying messages, dead or hung peers, stale
 * registrations in the registry folder, and that folder's permissions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "peer_process.h"
#include "remote_windows.h"
#include "sysroot.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

class RemoteWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer gets this root's path, so it registers its window where this process looks for it.
    peer_.emplace(WINDOW_PEER_PATH, std::vector<std::string>{"KVPEER", "Peer Title"}, root_.path());
    const auto ready = peer_->ReadLine();
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
    // The text after "ready " is the handle in hexadecimal; for example, "ready 1a00000001" gives
    // the handle value 0x1a00000001.
    peerWindow_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ready->substr(6), nullptr, 16)));
  }

  void TearDown() override { peer_.reset(); }

  // What the peer reports next: "msg <n> <wParam> <lParam>".
  std::string NextSeen() { return peer_->ReadLine().value_or("(nothing)"); }

  // Builds the line the peer is expected to print, with the numbers in decimal; for example,
  // Seen(WM_USER + 70, 7, -3) is "msg 1094 7 -3".
  static std::string Seen(UINT msg, unsigned long long w, long long l) {
    return "msg " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l);
  }

  kvplat::ScopedSystemRoot root_;
  std::optional<kvtest::PeerProcess> peer_;
  HWND peerWindow_ = nullptr;
};

// Class and title compare without regard to case. A null argument matches any value, but an empty
// title matches only an empty title, so "KVPEER" with "" finds nothing. Prefixes such as "Peer" or
// "KVPEE" and a trailing space do not match either.
TEST_F(RemoteWindowsTest, FindWindowAcrossProcesses) {
  struct Case {
    const char* cls;
    const char* title;
    bool found;
  } cases[] = {
      {"KVPEER", "Peer Title", true},  {"kvpeer", nullptr, true},     {nullptr, "peer title", true},
      {"KVPEER", "", false},           {"KVPEER", "Peer", false},     {"KVPEE", nullptr, false},
      {"TOther", nullptr, false},      {"TRightButton", "", true},    {nullptr, "Peer Title ", false},
  };
  for (const auto& c : cases) {
    const HWND h = FindWindowA(c.cls, c.title);
    EXPECT_EQ(h != nullptr, c.found) << (c.cls ? c.cls : "(any)") << " / " << (c.title ? c.title : "(any)");
    // Only cases that name the peer's class must return the peer's handle; the "TRightButton" case
    // finds some other window.
    if (c.found && c.cls && std::string(c.cls) == "KVPEER") {
      EXPECT_EQ(h, peerWindow_);
    }
  }
  EXPECT_NE(FindWindowA("TRightButton", ""), peerWindow_);
}

TEST_F(RemoteWindowsTest, PostedMessagesReachThePeerInOrder) {
  // Both posts are queued before either report is read, so the order of the reports shows the
  // order of delivery.
  ASSERT_TRUE(PostMessageA(peerWindow_, WM_USER + 70, 7, -3));
  ASSERT_TRUE(PostMessageA(peerWindow_, WM_DISPLAYCHANGE, 0, 0));
  EXPECT_EQ(NextSeen(), Seen(WM_USER + 70, 7, -3));
  EXPECT_EQ(NextSeen(), Seen(WM_DISPLAYCHANGE, 0, 0));
}

TEST_F(RemoteWindowsTest, MessagesThatCarryPointersDoNotCross) {
  // Each of these is refused three ways: CrossesProcesses says no, the post fails and the send
  // returns 0.
  const UINT refused[] = {WM_SETTEXT, WM_GETTEXT, WM_DEVICECHANGE, WM_INPUT, WM_TIMER, WM_CREATE, 0x10000};
  for (UINT msg : refused) {
    EXPECT_FALSE(kvwin32::CrossesProcesses(msg)) << msg;
    EXPECT_FALSE(PostMessageA(peerWindow_, msg, 0, 0x1234)) << msg;
    EXPECT_EQ(SendMessageA(peerWindow_, msg, 0, 0x1234), 0) << msg;
  }
  // The peer saw none of them: the next thing it reports is this.
  ASSERT_TRUE(PostMessageA(peerWindow_, WM_USER + 6, 1, 2));
  EXPECT_EQ(NextSeen(), Seen(WM_USER + 6, 1, 2));
  for (UINT msg : {WM_NULL, WM_CLOSE, WM_DISPLAYCHANGE, WM_KEYUP, WM_USER, WM_APP, 0xC123u, 0xFFFFu}) {
    EXPECT_TRUE(kvwin32::CrossesProcesses(msg)) << msg;
  }
}

TEST_F(RemoteWindowsTest, SendReturnsThePeersAnswer) {
  // The peer's answer comes back as the send's result (21 gives 42), and the peer still reports
  // the message.
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 1, 21, 0), 42);
  EXPECT_EQ(NextSeen(), Seen(WM_USER + 1, 21, 0));
}

// The peer is handed our window's handle and sends to it while our send is waiting. Our send can
// only finish, with the peer's answer 11, if this thread serves that incoming message during its
// own wait.
TEST_F(RemoteWindowsTest, PeersSendingToEachOtherDoNotBlock) {
  // A window of ours the peer sends to while we wait for its answer.
  WNDCLASSW wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 1 ? static_cast<LRESULT>(w * 2) : DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"KVSELF";
  RegisterClassW(&wc);
  HWND self = CreateWindowExW(0, L"KVSELF", L"Self", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 4, reinterpret_cast<WPARAM>(self), 0), 11);
  DestroyWindow(self);
  UnregisterClassW(L"KVSELF", nullptr);
}

TEST_F(RemoteWindowsTest, PositionAndVisibilityOfAPeersWindow) {
  EXPECT_TRUE(SetWindowPos(peerWindow_, HWND_TOPMOST, 30, 40, 300, 200, SWP_SHOWWINDOW));
  // The peer answers WM_USER + 2 with x * 100000 + width, so x = 30 and width 300 give 3000300.
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 2, 0, 0), 30 * 100000 + 300);
  // SWP_NOMOVE keeps x at 30 while the width becomes 500, giving 3000500.
  EXPECT_TRUE(SetWindowPos(peerWindow_, nullptr, 0, 0, 500, 100, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 2, 0, 0), 30 * 100000 + 500);
  // ShowWindow returns the earlier visibility, not the new one; WM_USER + 3 asks the peer whether
  // the window is visible now.
  EXPECT_TRUE(ShowWindow(peerWindow_, SW_HIDE));  // it was visible
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 3, 0, 0), FALSE);
  EXPECT_FALSE(ShowWindow(peerWindow_, SW_SHOW));  // it was hidden
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 3, 0, 0), TRUE);
  // Values out of range are refused before they leave.
  EXPECT_FALSE(SetWindowPos(peerWindow_, HWND_TOPMOST, 0, 0, -5, 10, 0));
  EXPECT_FALSE(SetWindowPos(peerWindow_, HWND_TOPMOST, 0, 0, 5, 10, 0x8000));
}

TEST_F(RemoteWindowsTest, ADeadPeerIsNotFoundAndAnswersNothing) {
  ASSERT_NE(FindWindowA("KVPEER", nullptr), nullptr);
  peer_->Kill();
  EXPECT_FALSE(PostMessageA(peerWindow_, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 1, 1, 0), 0);
  EXPECT_FALSE(ShowWindow(peerWindow_, SW_HIDE));
  EXPECT_EQ(FindWindowA("KVPEER", nullptr), nullptr);
  // The finder removed what the dead program left behind.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kvwin32::WindowRegistryDir(), ec)) {
    // Registration files are named "<pid>-<start>.win", so no remaining name may begin with the
    // dead peer's process number and a dash.
    EXPECT_EQ(e.path().filename().string().rfind(std::to_string(peer_->pid()) + "-", 0), std::string::npos);
  }
}

TEST_F(RemoteWindowsTest, APeerThatDiesWhileAnsweringGivesZero) {
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 9, 0, 0), 0);
  EXPECT_EQ(NextSeen(), Seen(WM_USER + 9, 0, 0));
}

TEST_F(RemoteWindowsTest, AHungPeerGivesZeroAfterTheTimeout) {
  // Limits how long a send waits for a remote answer, for this scope only. The peer does not
  // answer WM_USER + 8, so the send gives up and returns 0, while the report shows the message did
  // arrive.
  kvwin32::ScopedRemoteTimeout timeout(std::chrono::milliseconds(50));
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 8, 0, 0), 0);
  EXPECT_EQ(NextSeen(), Seen(WM_USER + 8, 0, 0));
}

TEST_F(RemoteWindowsTest, StaleRegistrationsAreIgnoredAndRemoved) {
  const fs::path dir = kvwin32::WindowRegistryDir();
  // A process number no process has, and a live process (ours) with another start time.
  const std::string stems[] = {"2147483000-12345", std::to_string(getpid()) + "-1"};
  for (const auto& stem : stems) {
    const auto pidPart = std::stoull(stem.substr(0, stem.find('-')));
    char hex[32];
    // The handle carries the process number in its upper 32 bits and 1 in its lower bits; for
    // example, process 5 gives "500000001".
    std::snprintf(hex, sizeof hex, "%llx", (pidPart << 32) | 1);
    // A registration is a header line "KVWIN 1" followed by the handle, class and title separated
    // by tabs.
    std::ofstream(dir / (stem + ".win")) << "KVWIN 1\n" << hex << "\tTGhost\tGhost\n";
    // Owner-only, like the entries the privacy test requires, so only the stale process makes
    // these files unusable.
    fs::permissions(dir / (stem + ".win"), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Neither file names a live process as registered: the second names ours but with a start time
  // that does not match. The lookup skips both and deletes them, and the live peer is still found
  // afterward.
  EXPECT_EQ(FindWindowA("TGhost", nullptr), nullptr);
  for (const auto& stem : stems) EXPECT_FALSE(fs::exists(dir / (stem + ".win"))) << stem;
  EXPECT_EQ(FindWindowA("KVPEER", nullptr), peerWindow_);
}

TEST_F(RemoteWindowsTest, TheRegistryIsPrivateToTheUser) {
  struct stat st {};
  ASSERT_EQ(::lstat(kvwin32::WindowRegistryDir().c_str(), &st), 0);
  // The folder must be exactly owner rwx, and no entry may grant anything to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kvwin32::WindowRegistryDir(), ec)) {
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
  }
  // A folder others may enter is not used: nothing is found there.
  fs::permissions(kvwin32::WindowRegistryDir(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(FindWindowA("KVPEER", nullptr), nullptr);
  EXPECT_EQ(SendMessageA(peerWindow_, WM_USER + 1, 1, 0), 0);
}

TEST_F(RemoteWindowsTest, ThePeersWindowsGoWhenItEnds) {
  // WM_CLOSE ends the peer normally with exit code 0, after which the registry folder must be
  // empty.
  ASSERT_TRUE(PostMessageA(peerWindow_, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer_->Wait(), 0);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(kvwin32::WindowRegistryDir(), ec));
}

}  // namespace
