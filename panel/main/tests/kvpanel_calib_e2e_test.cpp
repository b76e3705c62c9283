// kvpanel calibrating from its command line (-calibration 4) beside kvmachine on one 1024 x 768 monitor,
// headless and in a real window on an X server of the test's own: holds on the Vega of COM1 (a serial
// mouse) touch the start prompt, the four corner targets and the verification target, each once the
// calibration window shows it. The driver ends with the raw points of the four touched places and the
// two-point values and orientation they give, the click behaviour the calibration switched is given back,
// and the program ends with exit code 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaliMath.h"
#include "DeviceAccess.h"
#include "bus_collector.h"
#include "calib_window_view.h"
#include "kvshared.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"
#include "x_display.h"
#include "x_screen.h"

namespace kvmachine::test {
namespace {

using Event = BusCollector::Event;

// A touch-to-start touch that the window has not answered by then is made again.
constexpr auto kStartAnswer = std::chrono::seconds(8);
constexpr int kStartAttempts = 3;

// The targets of mode 4 at the margin (2 % of the screen) clockwise from the top left, then the
// verification target.
const std::vector<WindowPoint> kTargets = {{0.02, 0.02}, {0.98, 0.02}, {0.98, 0.98}, {0.02, 0.98}, {0.30, 0.70}};
constexpr int kCornerCount = 4;

// The X server's picture of its whole screen, which the calibration window covers (one 1024 x 768
// monitor), as 0xRRGGBB pixels row by row.
std::optional<WindowPicture> WholeXScreen() {
  const std::optional<QImage> shot = XScreenPicture(QRect(0, 0, 1 << 14, 1 << 14));
  if (!shot) return std::nullopt;
  WindowPicture picture{shot->width(), shot->height(), {}};
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(shot->constScanLine(y));
    std::transform(row, row + picture.width, picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width,
                   [](std::uint32_t pixel) { return pixel & 0xFFFFFFu; });
  }
  return picture;
}

// A serial-mouse sample's left button going up (its button flags).
constexpr std::uint16_t kLeftButtonUp = 0x0002;

// The Vega of COM1 among the controllers this process opens.
KorvantaDevice* Vega(KorvantaDeviceManager& devices) {
  for (KorvantaDevice* device : devices.devices) {
    if (std::string(device->driver->apiName) == KV_API_VEGA_SERIAL) return device;
  }
  return nullptr;
}

struct ClickBehaviour {
  DWORD operationMode = 0;
  DWORD longClickMode = 0;
  bool operator==(const ClickBehaviour&) const = default;
};

ClickBehaviour ReadClickBehaviour(KorvantaDevice* vega) {
  ClickBehaviour click;
  EXPECT_TRUE(vega->getParameter("OperationMode", &click.operationMode));
  EXPECT_TRUE(vega->getParameter("LongClickMode", &click.longClickMode));
  return click;
}

class KvpanelCalibE2eTest : public ::testing::TestWithParam<Screen> {
 protected:
  // The name a picture is kept under: the headless ones as they always were, the others marked.
  std::string PictureName(const std::string& name) const { return GetParam() == Screen::kX ? "x-" + name : name; }
};

TEST_P(KvpanelCalibE2eTest, CommandLineCalibrationWritesWhatTheFourTouchedCornersGive) {
  ScopedScreen screen(GetParam());
  ASSERT_TRUE(screen.Ready()) << screen.Error();
  kvplat::ScopedSystemRoot root;
  WriteOneMonitorDisplay(root.path());
  MachineProcess machine(root.path().string());
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());

  ClickBehaviour before;
  {
    KorvantaDeviceManager devices;
    KorvantaDevice* vega = Vega(devices);
    ASSERT_NE(vega, nullptr);
    before = ReadClickBehaviour(vega);
  }

  // A long idle time-out: the loaded machine, not the person, sets the pace.
  ChildProcess panel({KVPANEL_PATH, "-calibration", "4", "-timeout", "300"});
  ASSERT_TRUE(panel.Started());
  CalibWindowView window("TCalibrateForm");
  auto hold = [&](WindowPoint p) { return machine.Ctl(HoldCommand("COM1", p, kCalibHoldMs)).rfind("ok", 0) == 0; };

  // The start prompt over the monitor before any touch: no target yet.
  const std::optional<WindowPicture> start = window.WaitForPicture(kCalibStepLimit);
  ASSERT_TRUE(start) << window.LastLook() << "\n" << panel.SeenText();
  for (const WindowPoint& p : kTargets) EXPECT_FALSE(ShowsTargetAt(*start, p)) << p.x << " " << p.y;
  window.KeepLastPicture(PictureName("kvpanel-calib-start"));

  // The touch-to-start touch, made where the first target comes: a touch before the program's pointer
  // subscription is up goes nowhere and is made again, and when the window took the earlier one late,
  // the repeated one is the first target's touch at its place.
  std::optional<std::size_t> shown;
  for (int attempt = 0; attempt < kStartAttempts && !shown; ++attempt) {
    const std::size_t from = bus.Count();
    ASSERT_TRUE(hold(kTargets[0]));
    // The lift: a mouse sample with the left button going up.
    ASSERT_GE(bus.WaitEvent(from, [](const Event& e) {
      return e.kind == Event::Mouse && (e.mouse.buttonFlags & kLeftButtonUp) != 0;
    }, kCalibStepLimit), 0);
    shown = window.WaitForTargetAmong({kTargets[0], kTargets[1]}, kStartAnswer);
    ASSERT_FALSE(window.Gone()) << panel.SeenText();
  }
  ASSERT_TRUE(shown) << window.LastLook() << "\n" << panel.SeenText();

  const std::vector<WindowPoint> corners(kTargets.begin(), kTargets.begin() + kCornerCount);
  ASSERT_TRUE(
      TouchEachTargetWhenShown(window, corners, *shown, hold, PictureName("kvpanel-calib-target"), kCalibStepLimit))
      << panel.SeenText();
  // After the last corner's lift the notice is drawn and the program sleeps a second: the screen shows
  // it then (a picture taken during the sleep), before the verification target comes. On an X server
  // the server's own picture of the screen shows it too: the drawing was flushed before the sleep.
  const bool onX = GetParam() == Screen::kX;
  bool xNotice = false, xTarget = false;
  const auto lookAtX = [&] {
    if (!onX || xNotice || xTarget) return;  // each look costs a whole screen: none once one decided
    const std::optional<WindowPicture> seen = WholeXScreen();
    if (!seen) return;
    xNotice = xNotice || ShowsCalibrationNotice(*seen);
    xTarget = xTarget || ShowsTargetAt(*seen, kTargets[kCornerCount]);
  };
  const auto notice = window.WaitForPictureThat(
      [&](const WindowPicture& p) {
        lookAtX();
        return ShowsCalibrationNotice(p) || ShowsTargetAt(p, kTargets[kCornerCount]);
      },
      kCalibStepLimit);
  ASSERT_TRUE(notice) << window.LastLook() << "\n" << panel.SeenText();
  EXPECT_TRUE(ShowsCalibrationNotice(*notice)) << "the verification target came without the notice before it";
  window.KeepLastPicture(PictureName("kvpanel-calib-notice"));
  if (onX) {
    ASSERT_TRUE(WholeXScreen()) << "the X server gives no picture of the screen";
    const auto deadline = std::chrono::steady_clock::now() + kCalibStepLimit;
    while (!xNotice && !xTarget && std::chrono::steady_clock::now() < deadline) lookAtX();
    EXPECT_TRUE(xNotice) << "the X server's screen never showed the notice";
  }
  EXPECT_FALSE(ShowsCalibrationNotice(*start));
  ASSERT_TRUE(TouchEachTargetWhenShown(window, kTargets, kCornerCount, hold, PictureName("kvpanel-calib-target"),
                                       kCalibStepLimit))
      << panel.SeenText();
  EXPECT_EQ(ExitCode(panel.Wait(kCalibStepLimit)), 0) << panel.SeenText();

  // What the driver keeps: the four raw points of the places touched, as the touch panel in front of
  // the screen gives them, and the two-point values and orientation computed from them.
  const std::vector<kvsim::RawPoint> raw =
      SimulatedRawPoints(kvsim::Family::Vega, {kTargets.begin(), kTargets.begin() + kCornerCount});
  std::array<std::int32_t, kCornerCount> rawX{}, rawY{};
  for (int k = 0; k < kCornerCount; ++k) {
    rawX[k] = raw[k].x;
    rawY[k] = raw[k].y;
  }
  CalibResult expected;
  ComputeCalibResult(rawX, rawY, 4, &expected);

  KorvantaDeviceManager devices;
  KorvantaDevice* vega = Vega(devices);
  ASSERT_NE(vega, nullptr);
  // The point set: a count, then up to 25 points of X and Y.
  std::array<std::int32_t, 51> points{};
  DWORD returned = 0;
  ASSERT_TRUE(vega->getParameter("ReloadCalibPoints", points.data(), sizeof points, &returned));
  EXPECT_EQ(points[0], kCornerCount);
  for (int k = 0; k < kCornerCount; ++k) {
    EXPECT_EQ(points[1 + 2 * k], rawX[k]) << "point " << k;
    EXPECT_EQ(points[2 + 2 * k], rawY[k]) << "point " << k;
  }
  const struct {
    const char* name;
    std::int32_t value;
  } twoPoint[] = {{"Cal_Left_X", expected.Cal_Left_X},   {"Cal_Right_X", expected.Cal_Right_X},
                  {"Cal_Left_Y", expected.Cal_Left_Y},   {"Cal_Right_Y", expected.Cal_Right_Y},
                  {"Rotate", expected.Rotate}};
  for (const auto& each : twoPoint) {
    DWORD value = 0xFFFFFFFF;
    EXPECT_TRUE(vega->getParameter(each.name, &value)) << each.name;
    EXPECT_EQ(static_cast<std::int32_t>(value), each.value) << each.name;
  }
  EXPECT_EQ(ReadClickBehaviour(vega), before);
  EXPECT_EQ(machine.Ctl({"stop"}).rfind("ok", 0), 0u) << "stopped";
}

// Asked to end by a signal during the calibration (a desktop's log-off sends SIGTERM), the program ends
// as at a log-off: the calibration window takes the Esc path, the click behaviour the calibration switched
// is given back, and the program ends with the Esc path's exit code.
TEST_P(KvpanelCalibE2eTest, ASignalDuringTheCalibrationGivesTheClickBehaviourBack) {
  ScopedScreen screen(GetParam());
  ASSERT_TRUE(screen.Ready()) << screen.Error();
  kvplat::ScopedSystemRoot root;
  WriteOneMonitorDisplay(root.path());
  MachineProcess machine(root.path().string());
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();

  ClickBehaviour before;
  {
    KorvantaDeviceManager devices;
    KorvantaDevice* vega = Vega(devices);
    ASSERT_NE(vega, nullptr);
    // Modes other than the calibration's own, so that giving them back shows.
    ASSERT_TRUE(vega->setParameter("OperationMode", 1));
    ASSERT_TRUE(vega->setParameter("LongClickMode", 1));
    before = ReadClickBehaviour(vega);
  }
  ASSERT_EQ(before, (ClickBehaviour{1, 1}));

  ChildProcess panel({KVPANEL_PATH, "-calibration", "4", "-timeout", "300"});
  ASSERT_TRUE(panel.Started());
  CalibWindowView window("TCalibrateForm");
  ASSERT_TRUE(window.WaitForPicture(kCalibStepLimit)) << window.LastLook() << "\n" << panel.SeenText();
  {
    KorvantaDeviceManager devices;
    KorvantaDevice* vega = Vega(devices);
    ASSERT_NE(vega, nullptr);
    EXPECT_EQ(ReadClickBehaviour(vega), (ClickBehaviour{2, 0})) << "the calibration switched the clicks";
  }

  ASSERT_EQ(::kill(panel.Pid(), SIGTERM), 0);
  EXPECT_EQ(ExitCode(panel.Wait(kCalibStepLimit)), 27) << panel.SeenText();

  KorvantaDeviceManager devices;
  KorvantaDevice* vega = Vega(devices);
  ASSERT_NE(vega, nullptr);
  EXPECT_EQ(ReadClickBehaviour(vega), before);
}

INSTANTIATE_TEST_SUITE_P(Screens, KvpanelCalibE2eTest, ::testing::Values(Screen::kHeadless, Screen::kX), ScreenName);

}  // namespace
}  // namespace kvmachine::test
