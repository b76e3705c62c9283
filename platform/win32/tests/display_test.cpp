/*
 * Tests the emulated display layer: system metrics, monitor enumeration and info, point-to-monitor
 * lookup, display settings, and the double-click time. Each test runs under its own system root,
 * and the monitor set is taken from one of three places. A ScopedMonitors set takes precedence
 * while it lives. Otherwise a valid display.ini in the root is used. Failing both, a single
 * fallback monitor 1024 pixels wide is used. Monitor handles are 1-based positions in the set's
 * order, which the tests compare against cast integers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <functional>
#include <thread>

#include "display_watch.h"
#include "monitor_specs.h"
#include "window_table.h"
#include "winuser.h"
#include "sysroot.h"
#include "windisplay.h"

namespace {

using kvwin32::MonitorLayout;
using kvwin32::test::Mon;

// Two monitors: a secondary one left of the primary, lower by 100 pixels.
std::vector<MonitorLayout> LeftAndPrimary() { return {Mon(-1280, 100, 1280, 1024), Mon(0, 0, 1920, 1080, true, DMDO_90)}; }

// Each test gets a fresh system root, so a display.ini written by one test never reaches another.
class DisplayTest : public ::testing::Test {
 protected:
  kvplat::ScopedSystemRoot root_;
};

TEST_F(DisplayTest, MetricsOfPrimaryAndVirtualScreen) {
  // The virtual screen spans -1280 to 1920, giving 3200 wide, and rows 0 to 100+1024, giving 1124
  // high. The primary's own 1920 x 1080 is reported as given despite DMDO_90. An unknown index
  // gives 0.
  kvwin32::ScopedMonitors monitors(LeftAndPrimary());
  struct Case {
    int index;
    int expected;
  } cases[] = {
      {SM_CXSCREEN, 1920},        {SM_CYSCREEN, 1080},         {SM_XVIRTUALSCREEN, -1280},
      {SM_YVIRTUALSCREEN, 0},     {SM_CXVIRTUALSCREEN, 3200},  {SM_CYVIRTUALSCREEN, 1124},
      {SM_CMONITORS, 2},          {12345, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetSystemMetrics(c.index), c.expected) << c.index;
}

TEST_F(DisplayTest, EnumerationGivesEveryMonitorInOrderWithInfo) {
  kvwin32::ScopedMonitors monitors(LeftAndPrimary());
  struct Seen {
    HMONITOR monitor;
    RECT rect;
  };
  std::vector<Seen> seen;
  // Monitors come in the layout's order, so the left one is first even though it is not primary;
  // its bottom is 100 + 1024.
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr,
                                  [](HMONITOR m, HDC, LPRECT r, LPARAM data) -> BOOL {
                                    reinterpret_cast<std::vector<Seen>*>(data)->push_back({m, *r});
                                    return TRUE;
                                  },
                                  reinterpret_cast<LPARAM>(&seen)));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rect.left, -1280);
  EXPECT_EQ(seen[0].rect.bottom, 1124);

  MONITORINFOEXA info;
  // Pins the extended struct at 72 bytes, so this cbSize selects the variant that also fills
  // szDevice.
  static_assert(sizeof info == 72);
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfo(seen[1].monitor, &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcMonitor.right, 1920);
  // Device names follow the set's order, not which monitor is primary.
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
  ASSERT_TRUE(GetMonitorInfo(seen[0].monitor, &info));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");

  MONITORINFO small;
  small.cbSize = sizeof small;
  EXPECT_TRUE(GetMonitorInfo(seen[0].monitor, &small));
  // 12 matches neither struct size, so the call refuses it.
  small.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfo(seen[0].monitor, &small));
  info.cbSize = sizeof info;
  // Handle 3 lies past the two monitors; like nullptr, it matches none.
  EXPECT_FALSE(GetMonitorInfo(reinterpret_cast<HMONITOR>(3), &info));
  EXPECT_FALSE(GetMonitorInfo(nullptr, &info));
}

TEST_F(DisplayTest, EnumerationStopsWhenTheCallbackSaysSo) {
  kvwin32::ScopedMonitors monitors(LeftAndPrimary());
  int calls = 0;
  EXPECT_TRUE(EnumDisplayMonitors(nullptr, nullptr,
                                  [](HMONITOR, HDC, LPRECT, LPARAM data) -> BOOL {
                                    ++*reinterpret_cast<int*>(data);
                                    return FALSE;
                                  },
                                  reinterpret_cast<LPARAM>(&calls)));
  // Returning FALSE from the callback ends enumeration after one monitor, yet the call itself
  // still reports success.
  EXPECT_EQ(calls, 1);
  RECT clip{0, 0, 10, 10};
  // A non-null clip rectangle makes the call fail.
  EXPECT_FALSE(EnumDisplayMonitors(nullptr, &clip, [](HMONITOR, HDC, LPRECT, LPARAM) -> BOOL { return TRUE; }, 0));
}

TEST_F(DisplayTest, MonitorFromPointEdges) {
  kvwin32::ScopedMonitors monitors(LeftAndPrimary());
  // Handles are positions in LeftAndPrimary's order. Rectangles include left and top and exclude
  // right and bottom.
  const auto left = reinterpret_cast<HMONITOR>(1);
  const auto primary = reinterpret_cast<HMONITOR>(2);
  struct Case {
    POINT pt;
    DWORD flags;
    HMONITOR expected;
  } cases[] = {
      {{0, 0}, MONITOR_DEFAULTTONULL, primary},              // top-left pixel is inside
      {{-1, 100}, MONITOR_DEFAULTTONULL, left},              // last column of the left monitor
      {{1920, 0}, MONITOR_DEFAULTTONULL, nullptr},           // right edge is exclusive
      {{1919, 1079}, MONITOR_DEFAULTTONULL, primary},        // bottom-right pixel
      {{-1, 50}, MONITOR_DEFAULTTONULL, nullptr},            // the gap above the left monitor
      {{-1, 50}, MONITOR_DEFAULTTONEAREST, primary},         // 1 left of the primary, 50 above the left one
      {{5000, 500}, MONITOR_DEFAULTTONEAREST, primary},
      {{-5000, 2000}, MONITOR_DEFAULTTONEAREST, left},
      {{-5000, 2000}, MONITOR_DEFAULTTOPRIMARY, primary},
      {{-5000, 2000}, MONITOR_DEFAULTTONULL, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonitorFromPoint(c.pt, c.flags), c.expected) << c.pt.x << "," << c.pt.y << " flags " << c.flags;
  }
}

TEST_F(DisplayTest, NearestOfEquallyNearMonitorsIsTheFirst) {
  kvwin32::ScopedMonitors monitors({Mon(0, 0, 100, 100, true), Mon(200, 0, 100, 100)});
  // Column 149 is 50 from the first monitor's last column (99), 51 from the second's first (200).
  EXPECT_EQ(MonitorFromPoint({149, 10}, MONITOR_DEFAULTTONEAREST), reinterpret_cast<HMONITOR>(1));
  // Column 150 is 51 from column 99 and 50 from column 200, so the second monitor is nearer.
  EXPECT_EQ(MonitorFromPoint({150, 10}, MONITOR_DEFAULTTONEAREST), reinterpret_cast<HMONITOR>(2));
}

// Exactly one monitor ends up primary. With no flag it is the first; with several flags it is the
// first flagged. A zero-width monitor is removed before the choice, so the third case's survivor
// sits at index 0.
TEST_F(DisplayTest, OnePrimaryWhateverTheSetSays) {
  struct Case {
    std::vector<MonitorLayout> set;
    int primaryIndex;
  } cases[] = {
      {{Mon(0, 0, 800, 600), Mon(800, 0, 800, 600)}, 0},
      {{Mon(0, 0, 800, 600), Mon(800, 0, 800, 600, true), Mon(1600, 0, 800, 600, true)}, 1},
      {{Mon(0, 0, 0, 600), Mon(800, 0, 800, 600)}, 0},  // the empty one is dropped
  };
  for (const auto& c : cases) {
    kvwin32::ScopedMonitors monitors(c.set);
    const auto set = kvwin32::Monitors();
    int primaries = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (set[i].primary) {
        ++primaries;
        EXPECT_EQ(static_cast<int>(i), c.primaryIndex);
      }
    }
    EXPECT_EQ(primaries, 1);
  }
}

TEST_F(DisplayTest, DisplaySettingsGiveTheOrientation) {
  kvwin32::ScopedMonitors monitors(LeftAndPrimary());
  DEVMODEA dm{};
  // The call must keep the caller's dmSize of 156 rather than overwrite it with its own.
  dm.dmSize = 156;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_NE(dm.dmFields & DM_DISPLAYORIENTATION, 0u);
  EXPECT_EQ(dm.dmDisplayOrientation, DMDO_90);
  EXPECT_EQ(dm.dmPelsWidth, 1920u);
  EXPECT_EQ(dm.dmSize, 156);
  ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmDisplayOrientation, DMDO_DEFAULT);
  EXPECT_EQ(dm.dmPosition.x, -1280);
  // DISPLAY3 does not exist. Mode index 7 fails, and a dmSize of 100 is rejected as too small.
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 7, &dm));
  dm.dmSize = 100;
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
}

class DisplayFileTest : public DisplayTest {
 protected:
  // Rewrites the existing file in place. Replace instead puts a new file at the same path.
  void Write(const std::string& text) { std::ofstream(root_.path() / "display.ini") << text; }
  // Written aside and renamed over the file, as an editor saves it.
  void Replace(const std::string& text) {
    std::ofstream(root_.path() / "display.ini.new") << text;
    std::filesystem::rename(root_.path() / "display.ini.new", root_.path() / "display.ini");
  }
};

TEST_F(DisplayFileTest, ConfiguredMonitorsFromTheRoot) {
  Write("[Display]\nMonitors=2\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\n"
        "[Monitor2]\nLeft=1024\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\nOrientation=2\n");
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2048);
  // Handles follow the file's section order, so (0, 0) is Monitor1 even though Monitor2 is
  // primary. The point (-10, 0) lies on no monitor and falls back to the primary, handle 2.
  EXPECT_EQ(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), reinterpret_cast<HMONITOR>(1));
  EXPECT_EQ(MonitorFromPoint({-10, 0}, MONITOR_DEFAULTTOPRIMARY), reinterpret_cast<HMONITOR>(2));
  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  // Orientation=2 in the file reads back as DMDO_180.
  EXPECT_EQ(dm.dmDisplayOrientation, DMDO_180);
  // A test's set wins over the file.
  kvwin32::ScopedMonitors monitors({Mon(0, 0, 640, 480)});
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
}

TEST_F(DisplayFileTest, BrokenFilesAreNotUsed) {
  // These cover a count of zero, a count above 16, a negative width, fewer sections than Monitors,
  // Orientation=4 past DMDO_270, and a non-number. Each is rejected as a whole, leaving the
  // fallback monitor.
  const char* broken[] = {
      "[Display]\nMonitors=0\n",
      "[Display]\nMonitors=17\n",
      "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=-5\nHeight=768\n",
      "[Display]\nMonitors=2\n[Monitor1]\nLeft=0\nTop=0\nWidth=800\nHeight=600\n",
      "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=800\nHeight=600\nOrientation=4\n",
      "[Display]\nMonitors=1\n[Monitor1]\nLeft=x\nTop=0\nWidth=800\nHeight=600\n",
  };
  for (const char* text : broken) {
    Write(text);
    const auto set = kvwin32::Monitors();
    ASSERT_EQ(set.size(), 1u) << text;
    EXPECT_EQ(set[0].rect.right, 1024) << text;  // the fallback monitor
  }
}

// The file's last change an hour back, as a file written long ago (its stamps then tell every change).
void AgeFile(const std::filesystem::path& path) {
  // Only the stamp moves; content and size stay as written.
  const auto old = std::filesystem::last_write_time(path) - std::chrono::hours(1);
  std::filesystem::last_write_time(path, old);
}

TEST_F(DisplayFileTest, ReadOncePerChangeAndWarnedOnce) {
  const std::string one = "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\n";
  Write(one);
  AgeFile(root_.path() / "display.ini");
  // DisplayFileReads counts parses of the file. Ten queries of an unchanged file must cost a
  // single parse.
  const auto before = kvwin32::DisplayFileReads();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1024);
  }
  EXPECT_EQ(kvwin32::DisplayFileReads(), before + 1);

  // Same size and an aged stamp again, but another file: the change shows.
  std::string two = one;
  // "Width=1024" and "Width=2048" are both 10 characters, so size is unchanged and the aged stamp
  // cannot reveal the edit; only the new file from Replace can.
  two.replace(two.find("Width=1024"), 10, "Width=2048");
  Replace(two);
  AgeFile(root_.path() / "display.ini");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2048);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2048);
  EXPECT_EQ(kvwin32::DisplayFileReads(), before + 2);

  // A broken file is reported once, however often it is asked.
  Replace("[Display]\nMonitors=0\n");
  AgeFile(root_.path() / "display.ini");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("[display]"), said.rfind("[display]")) << said;
  EXPECT_NE(said.find("Monitors must be 1 to 16"), std::string::npos) << said;
}

TEST_F(DisplayFileTest, AChangeRightAfterTheLastIsSeenThoughTheStampsMayNotTell) {
  // Both texts have the same length and are written back to back, so size and stamp may match; the
  // second width must still be read.
  Write("[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1111\nHeight=768\n");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1111);
  Write("[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=2222\nHeight=768\n");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2222);
}

TEST_F(DisplayTest, DoubleClickTimeIsSharedThroughTheRegistry) {
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  std::vector<UINT> heard;
  // The listener is called with the value in effect after each set, not with the raw argument.
  kvwin32::SetDoubleClickTimeListener([&](UINT ms) { heard.push_back(ms); });
  struct Case {
    UINT set;
    UINT got;
  } cases[] = {{550, 550}, {900, 900}, {0, 500}, {9000, 5000}, {200, 200}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SystemParametersInfo(SPI_SETDOUBLECLICKTIME, c.set, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
    EXPECT_EQ(GetDoubleClickTime(), c.got) << c.set;
  }
  // Clearing the listener before the comparison stops any later set from appending to heard.
  kvwin32::SetDoubleClickTimeListener(nullptr);
  EXPECT_EQ(heard, (std::vector<UINT>{550, 900, 500, 5000, 200}));
  // An action this layer does not handle fails.
  EXPECT_FALSE(SystemParametersInfo(0x1234, 0, nullptr, 0));
}

}  // namespace

// A change of the display file reaches the process's top-level windows as a change of the desktop's
// screens does, with the new primary screen's size.
TEST_F(DisplayFileTest, AChangeOfTheFileIsToldToTheTopLevelWindows) {
  Write("[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\n");
  std::vector<LPARAM> told;
  // Only WM_DISPLAYCHANGE is recorded; its lParam carries the new primary screen's size.
  HWND window = kvwin32::CreateLocalWindow("TDisplayWatchTest", "", [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == WM_DISPLAYCHANGE) told.push_back(lParam);
    return 0;
  });
  // One deadline is shared by every wait, so a notice that never arrives fails the test instead of
  // hanging it.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // This thread's queue is pumped between checks so the window procedure gets to run and can fill
  // told.
  auto waitFor = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > guard) return false;
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::yield();
    }
    return true;
  };
  // The watch has taken this root's file as where the program started.
  ASSERT_TRUE(waitFor([] { return kvwin32::DisplayFileWatchFolder() == kvplat::SystemRoot().string(); }));
  // Drops any notices that arrived while the watch was starting.
  told.clear();

  Replace("[Display]\nMonitors=2\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\n"
          "[Monitor2]\nLeft=1024\nTop=0\nWidth=800\nHeight=1280\nPrimary=1\nOrientation=1\n");
  ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
  // The height goes in the high word and the width in the low. The new primary is Monitor2 at 800
  // x 1280, and Orientation=1 does not swap them.
  EXPECT_EQ(told.front(), static_cast<LPARAM>((1280 << 16) | 800));
  DestroyWindow(window);
}
