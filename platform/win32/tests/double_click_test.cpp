// Double-clicks of the system pointer: a second press on the same window within the double-click time
// and rectangle is WM_xBUTTONDBLCLK when the window's class asks for double-clicks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"
#include "monitor_specs.h"
#include "pointer.h"
#include "sysroot.h"
#include "windisplay.h"
#include "windows.h"

namespace {

using kvwin32::test::Mon;

struct Press {
  HWND hwnd;
  UINT msg;
  int x, y;
  friend bool operator==(const Press&, const Press&) = default;
};
std::ostream& operator<<(std::ostream& os, const Press& p) {
  return os << "{" << p.hwnd << " " << std::hex << p.msg << std::dec << " " << p.x << "," << p.y << "}";
}

std::vector<Press>* g_presses = nullptr;

LRESULT RecordPresses(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool press = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN ||
                     msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDOWN || msg == WM_MBUTTONDBLCLK;
  if (g_presses && press) g_presses->push_back({hwnd, msg, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

constexpr std::uint16_t kAbsolute = 0x0001;
constexpr std::uint16_t kLeftDown = 0x0001;
constexpr std::uint16_t kLeftUp = 0x0002;
constexpr std::uint16_t kRightDown = 0x0004;
constexpr std::uint16_t kRightUp = 0x0008;

// One 800 x 600 monitor; the windows are popups at (100, 100), 200 x 200, so a screen point is its
// client point plus 100 on each axis.
class DoubleClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvwin32::ResetPointerForTest();
    MSG stale;
    while (PeekMessageW(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_presses = &presses_;
    WNDCLASSW wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = RecordPresses;
    wc.lpszClassName = L"DoubleClickTestWindow";
    RegisterClassW(&wc);
    wc.style = 0;
    wc.lpszClassName = L"SingleClickTestWindow";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    UnregisterClassW(L"DoubleClickTestWindow", nullptr);
    UnregisterClassW(L"SingleClickTestWindow", nullptr);
    g_presses = nullptr;
    kvwin32::ResetPointerForTest();
  }

  HWND Window(const wchar_t* className, int x = 100, int y = 100) {
    HWND hwnd = CreateWindowExW(0, className, L"", WS_POPUP | WS_VISIBLE, x, y, 200, 200, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(hwnd);
    return hwnd;
  }

  // A serial-mouse sample at a screen point of the monitor.
  static void Sample(int x, int y, std::uint16_t buttonFlags) {
    kvwin32::DeliverPointerSample("\\\\.\\KVSVega_API0", kAbsolute, buttonFlags,
                                  static_cast<std::int32_t>(x * 65536LL / 800 + 1), static_cast<std::int32_t>(y * 65536LL / 600 + 1));
  }
  static void Tap(int x, int y, std::uint16_t down = kLeftDown, std::uint16_t up = kLeftUp) {
    Sample(x, y, down);
    Sample(x, y, up);
  }

  std::vector<Press> Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return std::exchange(presses_, {});
  }

  kvplat::ScopedVirtualClock clock_;
  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{Mon(0, 0, 800, 600, true)}};
  std::vector<Press> presses_;
  std::vector<HWND> windows_;
};

TEST_F(DoubleClickTest, TheSecondPressCountsWithinTheDoubleClickTime) {
  HWND w = Window(L"DoubleClickTestWindow");
  ASSERT_EQ(GetDoubleClickTime(), 500u);
  struct Case {
    const char* what;
    int afterMs;
    UINT second;
  } cases[] = {
      {"same place at once", 0, WM_LBUTTONDBLCLK},
      {"time equal to the limit", 500, WM_LBUTTONDBLCLK},
      {"a millisecond late", 501, WM_LBUTTONDOWN},
  };
  int x = 105;
  for (const auto& c : cases) {
    // Each case starts away from the one before and after the double-click time.
    x += 15;
    clock_.AdvanceMs(1000);
    Tap(x, 150);
    clock_.AdvanceMs(c.afterMs);
    Tap(x, 150);
    const std::vector<Press> expected = {{w, WM_LBUTTONDOWN, x - 100, 50}, {w, c.second, x - 100, 50}};
    EXPECT_EQ(Pump(), expected) << c.what;
  }
}

// The second press of a pair 100 ms after the first, offset from it; the system's 4 x 4 rectangle
// reaches 2 pixels from the first press on every side.
struct Offset {
  const char* name;
  int dx, dy;
  bool doubles;
};

void PrintTo(const Offset& offset, std::ostream* os) { *os << offset.name; }

class DoubleClickRectangleTest : public DoubleClickTest, public ::testing::WithParamInterface<Offset> {};

TEST_P(DoubleClickRectangleTest, TheRectangleIsCentredOnTheFirstPress) {
  HWND w = Window(L"DoubleClickTestWindow");
  ASSERT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
  ASSERT_EQ(GetSystemMetrics(SM_CYDOUBLECLK), 4);
  const Offset& o = GetParam();
  Tap(200, 200);
  clock_.AdvanceMs(100);
  Tap(200 + o.dx, 200 + o.dy);
  const std::vector<Press> expected = {{w, WM_LBUTTONDOWN, 100, 100},
                                       {w, o.doubles ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 100 + o.dx, 100 + o.dy}};
  EXPECT_EQ(Pump(), expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DoubleClickRectangleTest,
                         ::testing::Values(Offset{"Same", 0, 0, true},
                                           Offset{"LeftInside", -1, 0, true}, Offset{"LeftEdge", -2, 0, true},
                                           Offset{"LeftOutside", -3, 0, false},
                                           Offset{"RightInside", 1, 0, true}, Offset{"RightEdge", 2, 0, true},
                                           Offset{"RightOutside", 3, 0, false},
                                           Offset{"UpInside", 0, -1, true}, Offset{"UpEdge", 0, -2, true},
                                           Offset{"UpOutside", 0, -3, false},
                                           Offset{"DownInside", 0, 1, true}, Offset{"DownEdge", 0, 2, true},
                                           Offset{"DownOutside", 0, 3, false},
                                           Offset{"UpLeftCorner", -2, -2, true}, Offset{"DownRightCorner", 2, 2, true},
                                           Offset{"DownRightBeyondCorner", 3, 2, false}),
                         [](const ::testing::TestParamInfo<Offset>& info) { return std::string(info.param.name); });

TEST_F(DoubleClickTest, APressAfterADoubleClickStartsANewSequence) {
  HWND w = Window(L"DoubleClickTestWindow");
  for (int i = 0; i < 4; ++i) {
    Tap(150, 150);
    clock_.AdvanceMs(100);
  }
  const std::vector<Press> expected = {{w, WM_LBUTTONDOWN, 50, 50}, {w, WM_LBUTTONDBLCLK, 50, 50},
                                       {w, WM_LBUTTONDOWN, 50, 50}, {w, WM_LBUTTONDBLCLK, 50, 50}};
  EXPECT_EQ(Pump(), expected);
}

TEST_F(DoubleClickTest, OnlyTwoPressesOfOneButtonOnOneWindowThatAsksForThemMakeOne) {
  HWND single = Window(L"SingleClickTestWindow", 100, 100);
  HWND left = Window(L"DoubleClickTestWindow", 400, 100);
  HWND right = Window(L"DoubleClickTestWindow", 400, 300);
  // A class without CS_DBLCLKS gets two downs.
  Tap(150, 150);
  Tap(150, 150);
  // Right, then left at the same place: two downs; the right button's own second press is its double.
  Tap(450, 150, kRightDown, kRightUp);
  Tap(450, 150);
  Tap(470, 150, kRightDown, kRightUp);
  Tap(470, 150, kRightDown, kRightUp);
  // A press on the window's last pixel row, then one on the window below within the rectangle.
  Tap(450, 299);
  Tap(450, 300);
  const std::vector<Press> expected = {
      {single, WM_LBUTTONDOWN, 50, 50},  {single, WM_LBUTTONDOWN, 50, 50},   {left, WM_RBUTTONDOWN, 50, 50},
      {left, WM_LBUTTONDOWN, 50, 50},    {left, WM_RBUTTONDOWN, 70, 50},     {left, WM_RBUTTONDBLCLK, 70, 50},
      {left, WM_LBUTTONDOWN, 50, 199},   {right, WM_LBUTTONDOWN, 50, 0},
  };
  EXPECT_EQ(Pump(), expected);
}

TEST_F(DoubleClickTest, TheTimeIsTheSystemsAndTouchesDoubleClickAsTheMouseDoes) {
  HWND w = Window(L"DoubleClickTestWindow");
  ASSERT_TRUE(SetDoubleClickTime(900));
  // Two taps of a touch screen's first contact, 900 ms apart, then a third 901 ms later.
  const auto touch = [](bool tip) {
    // (150, 150) on the 0 to 4096 scale of the virtual screen; contact 2.
    const std::uint16_t x = 150 * 4096 / 800 + 1, y = 150 * 4096 / 600 + 1;
    kvwin32::DeliverPointerReport("hid", 0x0D, 0x04,
                                  {1, static_cast<std::uint8_t>((tip ? 1 : 0) | (2 << 4)), static_cast<std::uint8_t>(x & 0xFF),
                                   static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                                   static_cast<std::uint8_t>(y >> 8)});
  };
  touch(true);
  touch(false);
  clock_.AdvanceMs(900);
  touch(true);
  touch(false);
  clock_.AdvanceMs(100);
  touch(true);
  touch(false);
  clock_.AdvanceMs(901);
  touch(true);
  touch(false);
  const std::vector<Press> expected = {{w, WM_LBUTTONDOWN, 50, 50}, {w, WM_LBUTTONDBLCLK, 50, 50},
                                       {w, WM_LBUTTONDOWN, 50, 50}, {w, WM_LBUTTONDOWN, 50, 50}};
  EXPECT_EQ(Pump(), expected);
}

}  // namespace
