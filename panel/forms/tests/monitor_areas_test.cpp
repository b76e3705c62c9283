/*
 * Tests how monitors are split into areas and how an area maps into a device coordinate range.
 * Enumerate runs EnumDisplayMonitors over installed layouts with MultiMonEnumProc, which fills the
 * global MonitorAreas array and MonitorAreaCount. Each call adds to those globals, so the fixture
 * resets them before and after every test. AddMonitorAreas is also called directly to probe the
 * 16-area limit and rectangles without size. ComputeMonitorMapping is checked as a plain function
 * of an area, the virtual screen size and a version word.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MonitorAreas.h"
#include "sysroot.h"
#include "windows.h"

namespace {

using kvwin32::MonitorLayout;

// Only rect is set, from origin plus size.
MonitorLayout Mon(LONG left, LONG top, LONG width, LONG height) {
  MonitorLayout m;
  m.rect = RECT{left, top, left + width, top + height};
  return m;
}

std::vector<RECT> Enumerate(std::vector<MonitorLayout> monitors) {
  kvwin32::ScopedMonitors scoped(std::move(monitors));
  // Cleared here as well as in SetUp, so each case of a loop starts with no areas.
  MonitorAreaCount = 0;
  EXPECT_TRUE(EnumDisplayMonitors(nullptr, nullptr, MultiMonEnumProc, 0));
  // Copies only the filled part of the global array.
  return {MonitorAreas, MonitorAreas + MonitorAreaCount};
}

void ExpectAreas(const std::vector<RECT>& got, const std::vector<RECT>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].left, want[i].left) << "area " << i;
    EXPECT_EQ(got[i].top, want[i].top) << "area " << i;
    EXPECT_EQ(got[i].right, want[i].right) << "area " << i;
    EXPECT_EQ(got[i].bottom, want[i].bottom) << "area " << i;
  }
}

class MonitorAreasTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMonitorAreas(); }
  void TearDown() override { ResetMonitorAreas(); }

  kvplat::ScopedSystemRoot root_;
};

TEST_F(MonitorAreasTest, MonitorsGiveAreasInEnumerationOrder) {
  // Expected halves: side by side when width / height is at least 2.5, stacked when the ratio lies
  // strictly between 0.63 and 0.68, otherwise one area. Halves meet at (left + right) / 2 and the
  // second starts one pixel later, so 3840 wide gives 0–1920 and 1921–3840. Integer division
  // truncates toward zero: (-2561 + 0) / 2 = -1280 and (-1001 + 0) / 2 = -500.
  struct Case {
    const char* what;
    std::vector<MonitorLayout> monitors;
    std::vector<RECT> areas;
  } cases[] = {
      {"one 4:3 monitor", {Mon(0, 0, 1024, 768)}, {{0, 0, 1024, 768}}},
      {"wide monitor split side by side", {Mon(0, 0, 3840, 1024)}, {{0, 0, 1920, 1024}, {1921, 0, 3840, 1024}}},
      {"ratio exactly 2.5 splits", {Mon(0, 0, 2500, 1000)}, {{0, 0, 1250, 1000}, {1251, 0, 2500, 1000}}},
      {"ratio just below 2.5 does not", {Mon(0, 0, 2499, 1000)}, {{0, 0, 2499, 1000}}},
      {"ratio just above 0.63 stacks", {Mon(0, 0, 631, 1000)}, {{0, 0, 631, 500}, {0, 501, 631, 1000}}},
      {"ratio just below 0.68 stacks", {Mon(0, 0, 679, 1000)}, {{0, 0, 679, 500}, {0, 501, 679, 1000}}},
      {"ratio exactly 0.63 is one area", {Mon(0, 0, 630, 1000)}, {{0, 0, 630, 1000}}},
      {"ratio exactly 0.68 is one area", {Mon(0, 0, 680, 1000)}, {{0, 0, 680, 1000}}},
      {"split at a negative origin truncates toward zero",
       {Mon(0, 0, 1024, 768), Mon(-2561, -101, 2561, 1001)},
       {{0, 0, 1024, 768}, {-2561, -101, -1280, 900}, {-1279, -101, 0, 900}}},
      {"stacked halves at a negative top",
       {Mon(0, 0, 1024, 768), Mon(1024, -1001, 650, 1001)},
       {{0, 0, 1024, 768}, {1024, -1001, 1674, -500}, {1024, -499, 1674, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectAreas(Enumerate(c.monitors), c.areas);
  }
}

TEST_F(MonitorAreasTest, NineWideMonitorsFillSixteenAreas) {
  std::vector<MonitorLayout> monitors;
  // Nine split monitors would make 18 areas; the list stops at 16, ending with the eighth
  // monitor's two halves.
  for (LONG i = 0; i < 9; ++i) monitors.push_back(Mon(i * 3840, 0, 3840, 1024));
  const auto areas = Enumerate(monitors);
  ASSERT_EQ(areas.size(), 16u);
  ExpectAreas({areas[14], areas[15]}, {{7 * 3840, 0, 7 * 3840 + 1920, 1024}, {7 * 3840 + 1921, 0, 8 * 3840, 1024}});
}

TEST_F(MonitorAreasTest, SeventeenthMonitorAndMonitorsWithoutSizeAddNoArea) {
  // A zero width, a zero height or a right edge left of the left edge adds nothing.
  AddMonitorAreas(RECT{0, 0, 0, 768});
  AddMonitorAreas(RECT{0, 0, 1024, 0});
  AddMonitorAreas(RECT{10, 10, 0, 768});
  EXPECT_EQ(MonitorAreaCount, 0);
  // Seventeen monitors still give 16 areas; the last kept starts at 15 * 1024.
  for (LONG i = 0; i < 17; ++i) AddMonitorAreas(RECT{i * 1024, 0, (i + 1) * 1024, 768});
  ASSERT_EQ(MonitorAreaCount, 16);
  EXPECT_EQ(MonitorAreas[15].left, 15 * 1024);
  // A split monitor with room for one area keeps its first half only.
  MonitorAreaCount = 15;
  AddMonitorAreas(RECT{0, 0, 3840, 1024});
  ASSERT_EQ(MonitorAreaCount, 16);
  EXPECT_EQ(MonitorAreas[15].right, 1920);
}

// kTwelve and 0xFFFFFFFF map so a full screen extent is 4097, e.g. height 768 of 768 gives 4097;
// kTen and 0 map into 1024, e.g. area 1 of a 2048-wide screen starts at 1024 * 1024 / 2048 = 512
// and is 512 wide. A zero-size area or zero virtual screen gives all zeros.
TEST(ComputeMonitorMappingTest, LayoutsAtTwelveAndTenBits) {
  constexpr DWORD kTwelve = 20401;  // the serial driver's 2.4.1
  constexpr DWORD kTen = 20400;
  struct Case {
    const char* what;
    std::int32_t l, t, w, h, vw, vh;
    DWORD version;
    MonitorMapping want;
  } cases[] = {
      {"2048x768 area 0, 12-bit", 0, 0, 1024, 768, 2048, 768, kTwelve, {0, 0, 2049, 4097}},
      {"2048x768 area 1, 12-bit", 1024, 0, 1024, 768, 2048, 768, kTwelve, {2049, 0, 2049, 4097}},
      {"2048x768 area 0, 10-bit", 0, 0, 1024, 768, 2048, 768, kTen, {0, 0, 512, 1024}},
      {"2048x768 area 1, 10-bit", 1024, 0, 1024, 768, 2048, 768, kTen, {512, 0, 512, 1024}},
      {"3840x1024 area 0, 12-bit", 0, 0, 1280, 1024, 3840, 1024, kTwelve, {0, 0, 1366, 4097}},
      {"3840x1024 area 1, 12-bit", 1280, 0, 1280, 1024, 3840, 1024, kTwelve, {1366, 0, 1366, 4097}},
      {"3840x1024 area 2, 12-bit", 2560, 0, 1280, 1024, 3840, 1024, kTwelve, {2731, 0, 1366, 4097}},
      {"3840x1024 area 0, 10-bit", 0, 0, 1280, 1024, 3840, 1024, kTen, {0, 0, 341, 1024}},
      {"3840x1024 area 1, 10-bit", 1280, 0, 1280, 1024, 3840, 1024, kTen, {341, 0, 341, 1024}},
      {"3840x1024 area 2, 10-bit", 2560, 0, 1280, 1024, 3840, 1024, kTen, {683, 0, 341, 1024}},
      {"1920x1080 + 1280x1024 area 1, 12-bit", 1920, 0, 1280, 1024, 3200, 1080, kTwelve, {2458, 0, 1638, 3884}},
      {"1920x1080 + 1280x1024 area 1, 10-bit", 1920, 0, 1280, 1024, 3200, 1080, kTen, {615, 0, 410, 971}},
      {"version 0 (failed reads) is 10-bit", 1024, 0, 1024, 768, 2048, 768, 0, {512, 0, 512, 1024}},
      {"high version words compare unsigned", 1024, 0, 1024, 768, 2048, 768, 0xFFFFFFFFu, {2049, 0, 2049, 4097}},
      {"zero-size area, 12-bit", 0, 0, 0, 0, 2048, 768, kTwelve, {0, 0, 0, 0}},
      {"zero-size area, 10-bit", 0, 0, 0, 0, 2048, 768, kTen, {0, 0, 0, 0}},
      {"zero virtual screen, 12-bit", 0, 0, 1024, 768, 0, 0, kTwelve, {0, 0, 0, 0}},
      {"zero virtual screen, 10-bit", 1024, 0, 1024, 768, 0, 0, kTen, {0, 0, 0, 0}},
      // Areas one above the other: the lower one's offset comes from its top and the screen's height.
      {"1024x1536 stacked area 1, 12-bit", 0, 769, 1024, 767, 1024, 1536, kTwelve, {0, 2051, 4097, 2045}},
      {"1024x1536 stacked area 1, 10-bit", 0, 769, 1024, 767, 1024, 1536, kTen, {0, 513, 1024, 511}},
      {"two 1024x768 stacked, lower, 12-bit rounds up", 0, 768, 1024, 768, 1024, 1536, kTwelve, {0, 2049, 4097, 2049}},
      {"five rows of 300, second, 10-bit exact", 0, 300, 400, 300, 400, 1500, kTen, {0, 204, 1024, 204}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Area left, top, width and height, then virtual screen width and height, then the version
    // word.
    const auto m = ComputeMonitorMapping(c.l, c.t, c.w, c.h, c.vw, c.vh, c.version);
    EXPECT_EQ(m.xOffset, c.want.xOffset);
    EXPECT_EQ(m.yOffset, c.want.yOffset);
    EXPECT_EQ(m.xScaleFactor, c.want.xScaleFactor);
    EXPECT_EQ(m.yScaleFactor, c.want.yScaleFactor);
  }
}

}  // namespace
