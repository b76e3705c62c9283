// The tablet edition's lists by touch alone, end to end on an X server of the test's own (no window
// manager): kvmachine with its simulated controllers and kvpanel-tablet as processes on a fresh root. The
// test is the user of screen_user.h, touching only through COM1, and reads what the X server shows.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_collector.h"
#include "calib_window_view.h"
#include "machine_process.h"
#include "pointer.h"
#include "screen_user.h"
#include "sysroot.h"
#include "windows.h"
#include "x_display.h"
#include "x_screen.h"

namespace kvmachine::test {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

class TabletTouchE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<ScopedScreen>(Screen::kX, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen_->Ready()) << screen_->Error();
    WriteOneMonitorDisplay(root_.path());
    ASSERT_TRUE(CalibrateCom1Exactly());
    // A list opened by a press takes the release that follows within the double-click time as no pick;
    // each tap is waited for to its lift, which on a loaded machine can take longer than the usual time.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, 5000, nullptr, SPIF_UPDATEINIFILE));
    ASSERT_TRUE(StartMachineAndBus(root_.path(), machine_, bus_));
    panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVPANEL_TABLET_PATH});
    auto main = WaitShown("TMainForm");
    ASSERT_TRUE(main) << panel_->SeenText();
    main_ = *main;
  }

  void TearDown() override {
    if (main_.hwnd) PostMessageA(main_.hwnd, WM_CLOSE, 0, 0);
    if (panel_) panel_->Wait();
    bus_.reset();
    if (machine_) {
      EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
    }
  }

  void Tap(const QPoint& p) { EXPECT_TRUE(TapCom1(*machine_, *bus_, p, kScreenWidth, kScreenHeight)); }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<ScopedScreen> screen_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<BusCollector> bus_;
  std::unique_ptr<ChildProcess> panel_;
  Seen main_;
};

TEST_F(TabletTouchE2eTest, TheAdvancedModeListIsPaintedOnTheScreen) {
  // Configure (12, 200, 85 x 25 on the Device page) opens the first controller's settings window, on its
  // Calibrate page.
  const auto device = LookAtPageControl(main_.picture, 8, 8, main_.picture.width() - 8);
  ASSERT_TRUE(device);
  Tap(main_.Origin() + device->page + QPoint(12 + 42, 200 + 12));
  auto settings = WaitShown("TDeviceSettingForm");
  ASSERT_TRUE(settings) << panel_->SeenText();
  Keep(settings->picture, "x-tablet-settings");
  const auto calibrate = LookAtPageControl(settings->picture, 8, 8, settings->picture.width() - 8);
  ASSERT_TRUE(calibrate);
  // The Advanced Mode box (290, 114, 68 x 21 on the page), its button.
  Tap(settings->Origin() + calibrate->page + QPoint(290 + 60, 114 + 10));
  auto list = WaitShownOnXScreen("ComboLBox", nullptr, "x-screen-tablet-advanced-mode-list");
  ASSERT_TRUE(list) << panel_->SeenText();
  Keep(list->picture, "x-tablet-advanced-mode-list");
  // A line of the list picks its mode and closes it.
  Tap(QPoint((list->rect.left + list->rect.right) / 2, list->rect.bottom - 6));
  EXPECT_TRUE(Eventually([&] { return FindWindowA("ComboLBox", nullptr) == nullptr ||
                                      kvwin32::PointerWindowFromPoint(POINT{(list->rect.left + list->rect.right) / 2,
                                                                            list->rect.top + 2}) != list->hwnd; }))
      << panel_->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
