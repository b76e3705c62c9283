#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bus.h"
#include "monitor_specs.h"
#include "pointer.h"
#include "remote_windows.h"
#include "sysroot.h"
#include "windisplay.h"
#include "windows.h"

extern char** environ;

namespace {

using kvwin32::test::Mon;

// A mouse message a window got: which window, the message, the button state and the client point.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM buttons;
  int x, y;
  friend bool operator==(const Seen&, const Seen&) = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.hwnd << " " << std::hex << s.msg << std::dec << " " << s.buttons << " " << s.x << "," << s.y << "}";
}

std::vector<Seen>* g_seen = nullptr;

LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_seen && msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONUP) {
    g_seen->push_back({hwnd, msg, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

constexpr std::uint16_t kAbsolute = 0x0001;
constexpr std::uint16_t kVirtualDesktop = 0x0002;
constexpr std::uint16_t kLeftDown = 0x0001;
constexpr std::uint16_t kLeftUp = 0x0002;
constexpr std::uint16_t kRightDown = 0x0004;
constexpr std::uint16_t kRightUp = 0x0008;

// The virtual screen: a 640 x 480 monitor left of the 800 x 600 primary one, 1440 x 600 in all, from
// x = -640. An absolute sample of 0 to 65536 covers it.
class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvwin32::ResetPointerForTest();
    MSG stale;
    while (PeekMessageW(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_seen = &seen_;
    WNDCLASSW wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = L"PointerTestWindow";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    UnregisterClassW(L"PointerTestWindow", nullptr);
    g_seen = nullptr;
    kvwin32::ResetPointerForTest();
  }

  HWND Window(int x, int y, int w, int h, DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExW(exStyle, L"PointerTestWindow", L"", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                                nullptr, nullptr);
    windows_.push_back(hwnd);
    return hwnd;
  }

  // A touch of the serial-mouse kind at a point of the virtual screen (the sample's scale).
  static std::int32_t SX(int x) { return static_cast<std::int32_t>((x + 640) * 65536LL / 1440); }
  static std::int32_t SY(int y) { return static_cast<std::int32_t>(y * 65536LL / 600); }
  void Sample(int x, int y, std::uint16_t buttonFlags = 0) {
    kvwin32::DeliverPointerSample("\\\\.\\KVSVega_API0", kAbsolute | kVirtualDesktop, buttonFlags, SX(x) + 1, SY(y) + 1);
  }

  // Handles what waits in this thread's queue; the mouse messages seen since the last call.
  std::vector<Seen> Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return std::exchange(seen_, {});
  }

  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{Mon(-640, 0, 640, 480), Mon(0, 0, 800, 600, true)}};
  std::vector<Seen> seen_;
  std::vector<HWND> windows_;
};

TEST_F(PointerTest, AbsolutePositionsMapOntoTheMonitors) {
  struct Case {
    const char* what;
    std::function<void()> input;
    POINT expected;
  };
  const Case cases[] = {
      {"sample, virtual desktop, origin", [] { kvwin32::DeliverPointerSample("m", kAbsolute | kVirtualDesktop, 0, 0, 0); }, {-640, 0}},
      {"sample, virtual desktop, far corner",
       [] { kvwin32::DeliverPointerSample("m", kAbsolute | kVirtualDesktop, 0, 65536, 65536); }, {799, 599}},
      {"sample, virtual desktop, middle",
       [] { kvwin32::DeliverPointerSample("m", kAbsolute | kVirtualDesktop, 0, 32768, 32768); }, {80, 300}},
      {"sample on the primary monitor", [] { kvwin32::DeliverPointerSample("m", kAbsolute, 0, 32768, 32768); }, {400, 300}},
      {"relative sample", [] { kvwin32::DeliverPointerSample("m", 0, 0, -30, 20); }, {370, 320}},
      {"relative sample held at the edge", [] { kvwin32::DeliverPointerSample("m", 0, 0, -5000, 5000); }, {-640, 599}},
      {"HID mouse report", [] { kvwin32::DeliverPointerReport("h", 0x01, 0x02, {1, 0, 0x00, 0x08, 0x00, 0x04}); }, {80, 150}},
      {"pen report in range", [] { kvwin32::DeliverPointerReport("h", 0x0D, 0x02, {3, 0x02, 0x00, 0x10, 0x00, 0x00}); }, {799, 0}},
  };
  for (const auto& c : cases) {
    c.input();
    const POINT p = kvwin32::PointerPosition();
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
  // The digitizer's opaque reports and unknown collections do not move it.
  kvwin32::DeliverPointerReport("h", 0x0D, 0x05, {2, 0x03, 0x00, 0x00, 0x00, 0x00});
  kvwin32::DeliverPointerReport("h", 0xFF00, 0x01, {1, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(kvwin32::PointerPosition().x, 799);
}

TEST_F(PointerTest, DownMoveAndUpReachTheWindowInClientCoordinates) {
  HWND left = Window(-600, 50, 300, 200);
  HWND primary = Window(100, 100, 200, 200);
  Sample(-500, 100, kLeftDown);
  Sample(-480, 120);
  Sample(-480, 120, kLeftUp);
  Sample(150, 150, kRightDown);
  Sample(150, 150, kRightUp);
  const std::vector<Seen> expected = {
      {left, WM_MOUSEMOVE, 0, 100, 50},        {left, WM_LBUTTONDOWN, MK_LBUTTON, 100, 50},
      {left, WM_MOUSEMOVE, MK_LBUTTON, 120, 70}, {left, WM_LBUTTONUP, 0, 120, 70},
      {primary, WM_MOUSEMOVE, 0, 50, 50},      {primary, WM_RBUTTONDOWN, MK_RBUTTON, 50, 50},
      {primary, WM_RBUTTONUP, 0, 50, 50},
  };
  EXPECT_EQ(Pump(), expected);
}

TEST_F(PointerTest, TheWindowAButtonWentDownOnKeepsThePointerUntilItIsUp) {
  HWND first = Window(0, 0, 100, 100);
  HWND second = Window(200, 0, 100, 100);
  Sample(50, 50, kLeftDown);
  Sample(250, 50);
  Sample(250, 60, kLeftUp);
  Sample(260, 60);
  const std::vector<Seen> expected = {
      {first, WM_MOUSEMOVE, 0, 50, 50},           {first, WM_LBUTTONDOWN, MK_LBUTTON, 50, 50},
      {first, WM_MOUSEMOVE, MK_LBUTTON, 250, 50}, {first, WM_MOUSEMOVE, MK_LBUTTON, 250, 60},
      {first, WM_LBUTTONUP, 0, 250, 60},          {second, WM_MOUSEMOVE, 0, 60, 60},
  };
  EXPECT_EQ(Pump(), expected);
  // A press over no window: nothing gets the pointer until the button is up, not even the window it
  // moves over.
  Sample(500, 500, kLeftDown);
  Sample(250, 50);
  Sample(250, 50, kLeftUp);
  EXPECT_TRUE(Pump().empty());
}

TEST_F(PointerTest, TheWindowOnTopTakesThePoint) {
  HWND topmost = Window(0, 0, 100, 100, WS_EX_TOPMOST);
  HWND lower = Window(50, 50, 100, 100);
  HWND upper = Window(50, 50, 100, 100);
  struct Case {
    POINT at;
    HWND expected;
  } cases[] = {{{60, 60}, topmost}, {{120, 120}, upper}, {{10, 120}, nullptr}, {{-10, 10}, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(kvwin32::PointerWindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
  SetWindowPos(lower, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({120, 120}), lower);
  ShowWindow(lower, SW_HIDE);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({120, 120}), upper);
  DestroyWindow(topmost);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({60, 60}), upper);
}

// A window holds its left and top edge but not its right and bottom one: the pixel beyond its last is
// the neighbour's (or nobody's).
TEST_F(PointerTest, AWindowsRightAndBottomEdgesBelongToWhatLiesBeyond) {
  // The neighbours lie under the window, which would take their first column and row if it held its
  // own right and bottom edge.
  HWND right = Window(300, 100, 100, 150);  // from x = 300, just beyond
  HWND below = Window(100, 250, 200, 50);   // from y = 250, just below
  HWND left = Window(100, 100, 200, 150);   // pixels 100..299 by 100..249, on top
  struct Case {
    POINT at;
    HWND expected;
  } cases[] = {{{100, 100}, left}, {{299, 249}, left},  {{300, 100}, right},  {{300, 249}, right},
               {{299, 250}, below}, {{100, 250}, below}, {{399, 249}, right}, {{400, 100}, nullptr},
               {{99, 100}, nullptr}, {{100, 99}, nullptr}, {{200, 300}, nullptr}, {{300, 250}, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(kvwin32::PointerWindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
  // So also for a window alone: its last column and row are its own, the next are not.
  ShowWindow(right, SW_HIDE);
  ShowWindow(below, SW_HIDE);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({299, 249}), left);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({300, 200}), nullptr);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({200, 250}), nullptr);
}

TEST_F(PointerTest, TouchReportsDriveThePointerWithTheirFirstContact) {
  HWND window = Window(0, 0, 800, 600);
  auto touch = [](std::uint8_t status, int x, int y) {
    const int rx = (x + 640) * 4096 / 1440 + 1;
    const int ry = y * 4096 / 600 + 1;
    kvwin32::DeliverPointerReport("\\\\?\\HID#KVT", 0x0D, 0x04,
                                  {3, status, static_cast<std::uint8_t>(rx), static_cast<std::uint8_t>(rx >> 8),
                                   static_cast<std::uint8_t>(ry), static_cast<std::uint8_t>(ry >> 8)});
  };
  touch(0x03, 100, 100);  // contact 0 touches
  touch(0x13, 300, 300);  // contact 1 touches: ignored
  touch(0x03, 110, 100);
  touch(0x10, 300, 300);  // contact 1 lifts: ignored
  touch(0x00, 110, 100);  // contact 0 lifts
  touch(0x02, 200, 200);  // in range without a touch: no hover for a touch screen
  const std::vector<Seen> expected = {
      {window, WM_MOUSEMOVE, 0, 100, 100},          {window, WM_LBUTTONDOWN, MK_LBUTTON, 100, 100},
      {window, WM_MOUSEMOVE, MK_LBUTTON, 110, 100}, {window, WM_LBUTTONUP, 0, 110, 100},
  };
  EXPECT_EQ(Pump(), expected);
  // A HID mouse's buttons are states: each change is a transition.
  auto mouse = [](std::uint8_t buttons) {
    kvwin32::DeliverPointerReport("\\\\?\\HID#KVT", 0x01, 0x02, {1, buttons, 0x00, 0x08, 0x00, 0x08});
  };
  mouse(1);
  mouse(1);
  mouse(3);
  mouse(0);
  const std::vector<Seen> buttons = {
      {window, WM_MOUSEMOVE, 0, 80, 300},           {window, WM_LBUTTONDOWN, MK_LBUTTON, 80, 300},
      {window, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 80, 300}, {window, WM_LBUTTONUP, MK_RBUTTON, 80, 300},
      {window, WM_RBUTTONUP, 0, 80, 300},
  };
  EXPECT_EQ(Pump(), buttons);
}

// Another program's windows, as it publishes them: a process that runs while the test needs it.
class OtherProgram {
 public:
  OtherProgram() {
    char sleep[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~OtherProgram() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Publishes one window of it; its handle.
  HWND Publish(RECT rect, bool topmost) {
    const std::uint64_t handle = (static_cast<std::uint64_t>(pid_) << 32) | 1;
    file_ = kvwin32::WindowRegistryDir() / (kvwin32::ProcessEntryStem(pid_).value() + ".ptr");
    char line[200];
    std::snprintf(line, sizeof line, "KVPTR 1\n%llx\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%u\t%llu\n",
                  static_cast<unsigned long long>(handle), static_cast<long>(rect.left), static_cast<long>(rect.top),
                  static_cast<long>(rect.right), static_cast<long>(rect.bottom), static_cast<long>(rect.left),
                  static_cast<long>(rect.top), topmost ? 3u : 1u, 1ull);
    EXPECT_TRUE(kvwin32::EnsureWindowRegistryDir());
    EXPECT_TRUE(kvwin32::WriteWindowEntry(file_, line));
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
  }
  const std::filesystem::path& File() const { return file_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path file_;
};

TEST_F(PointerTest, AWindowOfAnotherProgramAboveOursTakesThePointFromIt) {
  HWND ours = Window(0, 0, 400, 400);
  OtherProgram other;
  HWND theirs = other.Publish(RECT{100, 100, 200, 200}, true);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({150, 150}), theirs);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({50, 50}), ours);
  Sample(150, 150, kLeftDown);
  Sample(50, 50);
  Sample(50, 50, kLeftUp);
  EXPECT_TRUE(Pump().empty());  // the other program's pointer, even over our window
  // Once that program is gone, its entry is stale: the point is ours, and the entry is removed.
  other.Stop();
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({150, 150}), ours);
  EXPECT_FALSE(std::filesystem::exists(other.File()));
}

TEST_F(PointerTest, EachProgramPublishesWhereItsWindowsAre) {
  HWND window = Window(10, 20, 30, 40, WS_EX_TOPMOST);
  const auto file = kvwin32::WindowRegistryDir() / (kvwin32::ProcessEntryStem(::getpid()).value() + ".ptr");
  std::ifstream in(file);
  std::string header, handle;
  long l, t, r, b, cx, cy;
  unsigned flags;
  ASSERT_TRUE(std::getline(in, header));
  EXPECT_EQ(header, "KVPTR 1");
  ASSERT_TRUE(in >> handle >> l >> t >> r >> b >> cx >> cy >> flags);
  EXPECT_EQ(std::stoull(handle, nullptr, 16), reinterpret_cast<std::uintptr_t>(window));
  EXPECT_EQ((std::vector<long>{l, t, r, b, cx, cy}), (std::vector<long>{10, 20, 40, 60, 10, 20}));
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  DestroyWindow(window);
  windows_.clear();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Another program that finds our window under the pointer may touch it at once: the touch must reach
// us, so the window is published only once the subscription to the machine's input has been tried.
TEST_F(PointerTest, AWindowIsFoundUnderThePointerOnlyOnceItsProgramIsSubscribed) {
  kvplat::bus::Publisher machine;
  ASSERT_TRUE(machine.Start());
  ASSERT_FALSE(kvwin32::PointerSubscribed());
  HWND window = Window(0, 0, 400, 400);
  EXPECT_EQ(kvwin32::PointerWindowFromPoint({50, 50}), window);
  EXPECT_TRUE(kvwin32::PointerSubscribed());
  kvwin32::ResetPointerForTest();  // before the machine stops, so no reconnection is tried
}

}  // namespace
