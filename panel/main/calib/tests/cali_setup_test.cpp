// The calibration window's set-up from its device, the registry and the monitors, on devices of the
// USB stand-in whose parameter answers a test chooses: the target margin, the custom region, the
// placement by the monitor mapping, the touch-to-start halves, the idle interval, and what happens
// with a mode the window has no layout for or a saving read that fails.
#include <algorithm>
#include <string>
#include <vector>

#include "cali_test_support.h"
#include "panel_form_test.h"

namespace kvpaneltest {
namespace {

constexpr char kStub[] = "KVUVega_API0";
constexpr std::int32_t kFailed = static_cast<std::int32_t>(0xC0000001);  // STATUS_UNSUCCESSFUL

DWORD Code(const char* name) {
  DWORD code = 0;
  EXPECT_EQ(translateParameterName(name, &code), 1) << name;
  return code;
}

class CaliSetupTest : public CaliTest {
 protected:
  // One USB Vega answering these named values, opened by the panel.
  void StartStub(const std::vector<std::pair<const char*, DWORD>>& values) {
    kvusbstub::DeviceConfig config;
    config.apiName = "KVUVega_API";
    for (const auto& [name, value] : values) config.values[Code(name)] = kvusbstub::Value32(value);
    ASSERT_TRUE(usb().AddDevice(config));
    OpenDevices(false);
    ASSERT_EQ(DeviceManager->devices.size(), 1u);
  }
  void Set(const char* name, DWORD value) { ASSERT_TRUE(usb().SetValue(kStub, Code(name), kvusbstub::Value32(value))); }

  // The stand-in's requests of a code: the input values of its writes, and how many reads there were.
  std::vector<DWORD> Writes(const char* name) const {
    std::vector<DWORD> values;
    const DWORD code = Code(name);
    for (const auto& entry : usb().Log(kStub))
      if (entry.code == code && entry.value) values.push_back(*entry.value);
    return values;
  }
  std::size_t Reads(const char* name) const {
    const DWORD code = Code(name);
    const auto log = usb().Log(kStub);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.code == code && !e.value; }));
  }
  kvusbstub::UsbStub& usb() const { return const_cast<CaliSetupTest*>(this)->CaliTest::usb(); }

  // A touch whose controller reports (x, y) as its raw point, with the mouse at the window's point.
  void StubTouch(TCalibrateForm& f, int clientX, int clientY, DWORD rawX, DWORD rawY) {
    Set("Last_Raw_X", rawX);
    Set("Last_Raw_Y", rawY);
    Down(&f, clientX, clientY);
    Advance(1000);
    Up(&f, clientX, clientY);
  }

  static bool Closed(const TCalibrateForm& f) { return f.ModalResult != mrNone; }
};

// ---- Targets from the device ---------------------------------------------------------------------

struct MarginCase {
  std::string name;
  DWORD offset;
  bool fails;
  std::int32_t low, high;
};

class MarginTest : public CaliSetupTest, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(MarginTest, TheCalibOffsetGivesTheOuterTargets) {
  const MarginCase& c = GetParam();
  StartStub({{"CalibOffset", c.offset}});
  if (c.fails) ASSERT_TRUE(usb().FailCode(kStub, Code("CalibOffset"), kFailed));
  TCalibrateForm form(Application, Dev(0));
  EXPECT_TRUE(form.AreaFixed);
  EXPECT_EQ(form.TargetPct4[0], c.low);
  EXPECT_EQ(form.TargetPct4[1], c.high);
  EXPECT_EQ(form.TargetPct9[2], c.high);
}

INSTANTIATE_TEST_SUITE_P(Offsets, MarginTest,
                         ::testing::Values(MarginCase{"Zero", 0, false, 1, 99}, MarginCase{"Twenty", 20, false, 15, 85},
                                           MarginCase{"Failed", 7, true, 2, 98}),
                         [](const auto& info) { return info.param.name; });

struct RegionCase {
  std::string name;
  DWORD left, right, top, bottom, width, height;
  bool used;
};

class RegionTest : public CaliSetupTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionTest, AnInvalidCustomRegionIsIgnored) {
  const RegionCase& c = GetParam();
  StartStub({{"CalibOffset", 2},
             {"CustomActiveRegion", 1},
             {"CustomActiveRegionLeft", c.left},
             {"CustomActiveRegionRight", c.right},
             {"CustomActiveRegionTop", c.top},
             {"CustomActiveRegionButtom", c.bottom},
             {"ActualScreenWidth", c.width},
             {"ActualScreenHeight", c.height}});
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    EXPECT_EQ(f.CustomRegion, c.used ? 1 : 0);
    const int areaLeft = c.used ? static_cast<int>(c.left) : 0;
    const int areaWidth = c.used ? static_cast<int>(c.right - c.left) : kScreenWidth;
    EXPECT_EQ(f.TargetX[0], 2 * areaWidth / 100 + areaLeft);
    Key(&f, VK_ESCAPE);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Regions, RegionTest,
    ::testing::Values(RegionCase{"Valid", 100, 900, 50, 700, 1024, 768, true},
                      RegionCase{"RightBeyondWidth", 100, 1025, 50, 700, 1024, 768, false},
                      RegionCase{"BottomBeyondHeight", 100, 900, 50, 769, 1024, 768, false},
                      RegionCase{"TopNotAboveBottom", 100, 900, 700, 700, 1024, 768, false},
                      RegionCase{"LeftNotLeftOfRight", 900, 900, 50, 700, 1024, 768, false},
                      RegionCase{"NoScreenSize", 100, 900, 50, 700, 0, 768, false}),
    [](const auto& info) { return info.param.name; });

// ---- Placement -----------------------------------------------------------------------------------

struct PlacementCase {
  std::string name;
  DWORD build;         // of driver version 2.4.x
  DWORD scaleX;        // X_ScaleFactor
  DWORD multiMonitor;  // the device's MultiMonitor: the driver maps it into its area unless 0
  RECT expected;
};

class PlacementTest : public CaliSetupTest, public ::testing::WithParamInterface<PlacementCase> {};

// Two 1024 x 768 monitors side by side; the device mapped to the right one's left half in 1024ths
// (512, 0, 256, 1024) or in 4096ths of the virtual screen.
TEST_P(PlacementTest, TheMappingPlacesTheWindowByTheDriversUnits) {
  const PlacementCase& c = GetParam();
  kvwin32::MonitorLayout left, right;
  left.rect = RECT{0, 0, 1024, 768};
  left.primary = true;
  right.rect = RECT{1024, 0, 2048, 768};
  kvwin32::ScopedMonitors monitors({left, right});
  WritePanelValue(HKEY_CURRENT_USER, "MultiMonitorEnable", 1);
  WritePanelValue(HKEY_CURRENT_USER, "MultiMonitorMode", 2);
  StartStub({{"X_Offset", 512},
             {"Y_Offset", 0},
             {"X_ScaleFactor", c.scaleX},
             {"Y_ScaleFactor", 1024},
             {"MajorVersion", 2},
             {"MinorVersion", 4},
             {"BuildNumber", c.build},
             {"MultiMonitor", c.multiMonitor},
             {"CalibOffset", 2}});
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    EXPECT_EQ(f.MonitorCount, 2);
    EXPECT_TRUE(f.AreaFixed);
    EXPECT_EQ(f.Left, c.expected.left);
    EXPECT_EQ(f.Top, c.expected.top);
    EXPECT_EQ(f.Width, c.expected.right - c.expected.left);
    EXPECT_EQ(f.Height, c.expected.bottom - c.expected.top);
    EXPECT_EQ(f.TargetX[0], 2 * f.Width / 100);
    Key(&f, VK_ESCAPE);
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, PlacementTest,
                         ::testing::Values(PlacementCase{"Version20400InTenBits", 0, 256, 2, RECT{1024, 0, 1536, 768}},
                                           PlacementCase{"Version20401InTwelveBits", 1, 256, 2, RECT{256, 0, 384, 192}},
                                           PlacementCase{"NoWidthCoversTheVirtualScreen", 1, 0, 2, RECT{0, 0, 2048, 768}},
                                           // Monitor mapping found one monitor since and switched the
                                           // device's mapping off; the registry still says two.
                                           PlacementCase{"MappingOffCoversTheVirtualScreen", 0, 256, 0,
                                                         RECT{0, 0, 2048, 768}}),
                         [](const auto& info) { return info.param.name; });

// ---- Touch to start ------------------------------------------------------------------------------

struct HalvesCase {
  std::string name;
  RECT monitor;
  POINT lift;  // screen point
  RECT expected;
  std::vector<RECT> prompts;  // the parts that get the start prompt
};

class TouchToStartTest : public CaliSetupTest, public ::testing::WithParamInterface<HalvesCase> {};

// A multi-monitor window without any device: the prompt on every part, and a click moves the window
// to the part it touched.
TEST_P(TouchToStartTest, AWideOrTallMonitorIsSplitInHalves) {
  const HalvesCase& c = GetParam();
  kvwin32::MonitorLayout screen;
  screen.rect = c.monitor;
  screen.primary = true;
  kvwin32::ScopedMonitors monitors({screen});
  WritePanelValue(HKEY_CURRENT_USER, "MultiMonitorEnable", 1);
  WritePanelValue(HKEY_CURRENT_USER, "MultiMonitorMode", 1);
  RunWindow(nullptr, 4, [&](TCalibrateForm& f) {
    ASSERT_FALSE(f.AreaFixed);
    EXPECT_EQ(f.Width, c.monitor.right - c.monitor.left);
    auto picture = kvvcl::test::GrabWindow(&f);
    for (const RECT& part : c.prompts) {
      const int x = (part.left + part.right) / 2 - 80, y = (part.top + part.bottom) / 2;
      EXPECT_TRUE(HasDarkPixel(picture.get(), x, y, x + 120, y + 20)) << part.left << "," << part.top;
    }
    if (c.prompts.size() == 2) SavePicture(&f, "calib_start_prompt_" + c.name);
    Down(&f, c.lift.x, c.lift.y);
    Up(&f, c.lift.x, c.lift.y);
    EXPECT_TRUE(f.AreaFixed);
    EXPECT_EQ(f.Left, c.expected.left);
    EXPECT_EQ(f.Top, c.expected.top);
    EXPECT_EQ(f.Width, c.expected.right - c.expected.left);
    EXPECT_EQ(f.Height, c.expected.bottom - c.expected.top);
    Key(&f, VK_ESCAPE);
  });
  EXPECT_EQ(CalibExitCode, 27);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, TouchToStartTest,
    ::testing::Values(
        HalvesCase{"Wide3840x1080Right", {0, 0, 3840, 1080}, {3000, 500}, {1920, 0, 3840, 1080},
                   {{0, 0, 1920, 1080}, {1921, 0, 3840, 1080}}},
        HalvesCase{"Wide3840x1080Left", {0, 0, 3840, 1080}, {100, 500}, {0, 0, 1920, 1080},
                   {{0, 0, 1920, 1080}, {1921, 0, 3840, 1080}}},
        HalvesCase{"Tall1024x1536Lower", {0, 0, 1024, 1536}, {500, 1000}, {0, 768, 1024, 1536},
                   {{0, 0, 1024, 768}, {0, 769, 1024, 1536}}},
        HalvesCase{"Tall1280x2048Whole", {0, 0, 1280, 2048}, {600, 1500}, {0, 0, 1280, 2048}, {{0, 0, 1280, 2048}}}),
    [](const auto& info) { return info.param.name; });

// ---- The idle interval ---------------------------------------------------------------------------

TEST_F(CaliSetupTest, AHugeTimeOutIsHeldToTheLongestTimerInterval) {
  CmdLineOptions.timeout = 3000000;
  TCalibrateForm form(Application, nullptr);
  EXPECT_EQ(form.Run.TimeoutSeconds, 3000000);
  EXPECT_TRUE(form.IdleTimer->Enabled);
  EXPECT_EQ(form.IdleTimer->Interval, 2147483647u);
}

// ---- A run that cannot go as planned writes nothing stale ----------------------------------------

TEST_F(CaliSetupTest, AModeWithoutLayoutEndsTheWindowWithoutWriting) {
  StartStub({{"CalibOffset", 2}});
  bool closedAtShow = false;
  RunWindow(Dev(0), 7, [&](TCalibrateForm& f) { closedAtShow = Closed(f); });
  EXPECT_TRUE(closedAtShow);
  EXPECT_EQ(CalibExitCode, 0);
  for (const auto& entry : usb().Log(kStub)) {
    if (!entry.value) continue;  // reads
    EXPECT_EQ(entry.code, Code("MultiMonCalibMode"));  // only the end of the run
    EXPECT_EQ(*entry.value, 0u);
  }
}

// A failed saving read leaves nothing of an earlier run to write back: no point set, no orientation.
TEST_F(CaliSetupTest, AFailedSavingReadWritesBackNoStalePointsOrOrientation) {
  SavedPointSet = CalibPointSet{};
  SavedPointSet.Count = 9;
  SavedRefScreenOrientation = 90;
  StartStub({{"Device_Id", 5}, {"CalibOffset", 2}});
  ASSERT_TRUE(usb().FailCode(kStub, Code("ReloadCalibPoints"), kFailed));
  ASSERT_TRUE(usb().FailCode(kStub, Code("RefScreenOrientation"), kFailed));
  RunWindow(Dev(0), 0, [&](TCalibrateForm& f) {
    const DWORD raw[4][2] = {{2000, 100}, {3900, 1000}, {2100, 3900}, {100, 3000}};
    for (int k = 0; k < 4; ++k) StubTouch(f, f.TargetX[k], f.TargetY[k], raw[k][0], raw[k][1]);
    ASSERT_EQ(f.Run.Stage, 4);
    EXPECT_EQ(f.Run.SavedPointCount, 0);
    EXPECT_EQ(SavedPointSet.Count, 0);
    const std::size_t interpolationReads = Reads("DisableInterpolation");
    Key(&f, VK_ESCAPE);
    EXPECT_EQ(Reads("DisableInterpolation"), interpolationReads + 1);  // the restore of a set without points
  });
  EXPECT_EQ(CalibExitCode, 27);
  EXPECT_TRUE(Writes("ReloadCalibPoints").empty());
  EXPECT_TRUE(Writes("RefScreenOrientation").empty());
  EXPECT_EQ(Writes("Cal_Left_X").size(), 2u);  // the new value, then the saved one
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace kvpaneltest
