// Pop-ups by touch alone, end to end: kvmachine with its simulated controllers and kvpanel as processes on a
// fresh root, headless and on an X server of the test's own (no window manager). The test is the user of
// screen_user.h: it finds the windows the panel shows, looks at their pictures and touches them only
// through COM1, calibrated so that a tap lands on the pixel it aims at.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceAccess.h"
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
constexpr const char* kVega = "\\\\.\\KVSVega_API0";

// COM1's OperationMode through its control device; nothing when it does not answer.
std::optional<DWORD> ReadOperationMode() {
  DWORD code = 0;
  if (!translateParameterName("OperationMode", &code)) return std::nullopt;
  HANDLE device = CreateFileA(kVega, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD value = 0;
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, code, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  CloseHandle(device);
  if (!ok || bytes != sizeof(value)) return std::nullopt;
  return value;
}

class TouchPopupsE2eTest : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<ScopedScreen>(GetParam(), kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen_->Ready()) << screen_->Error();
    WriteOneMonitorDisplay(root_.path());
    ASSERT_TRUE(CalibrateCom1Exactly());
    ASSERT_TRUE(StartMachineAndBus(root_.path(), machine_, bus_));
    panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVPANEL_PATH});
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

  std::string Name(const std::string& what) const {
    return (GetParam() == Screen::kX ? "x-" : "headless-") + what;
  }

  // A tap of COM1 at a pixel of the screen, played to its lift: what the test looks at next follows it.
  void Tap(const QPoint& p) { EXPECT_TRUE(TapCom1(*machine_, *bus_, p, kScreenWidth, kScreenHeight)); }

  // Taps the page control's tab of a window (its page control at (8, 8) of the client area).
  std::optional<PageControlLook> TapTab(const Seen& window, int tab) {
    auto look = LookAtPageControl(window.picture, 8, 8, window.picture.width() - 8);
    if (!look || static_cast<int>(look->tabs.size()) <= tab) {
      ADD_FAILURE() << "no tab " << tab << " found";
      return std::nullopt;
    }
    Tap(window.Origin() + look->tabs[static_cast<std::size_t>(tab)]);
    // The page is touched once it shows.
    if (!Eventually([&] {
          const auto now = PictureOf(window.hwnd);
          return now && *now != window.picture;
        })) {
      ADD_FAILURE() << "tab " << tab << " showed no other page";
      return std::nullopt;
    }
    return look;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<ScopedScreen> screen_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<BusCollector> bus_;
  std::unique_ptr<ChildProcess> panel_;
  Seen main_;
};

TEST_P(TouchPopupsE2eTest, TheDrawingTestIsLeftThroughItsMenu) {
  Keep(main_.picture, Name("main"));
  // Tools, then Draw (12, 10, 150 x 25 on the page).
  const auto tools = TapTab(main_, 2);
  ASSERT_TRUE(tools);
  Tap(main_.Origin() + tools->page + QPoint(12 + 75, 10 + 12));
  auto draw = WaitShown("TDrawForm");
  ASSERT_TRUE(draw) << panel_->SeenText();
  EXPECT_EQ(draw->rect.right - draw->rect.left, kScreenWidth);
  // Menu, the button at the top-left corner.
  Tap(draw->OnScreen(37, 12));
  auto menu = GetParam() == Screen::kX ? WaitShownOnXScreen("#32768", nullptr, "x-screen-draw-menu") : WaitShown("#32768");
  ASSERT_TRUE(menu) << panel_->SeenText();
  Keep(menu->picture, Name("draw-menu-before"));
  // Show Grid, Show Pen Location, Clear Screen and Exit, the last one.
  const std::vector<int> rows = TextRows(menu->picture);
  ASSERT_EQ(rows.size(), 4u);
  Tap(menu->OnScreen(menu->picture.width() / 2, rows.back()));
  // The drawing test closes: the main window is under the point again, and the menu is gone.
  const POINT middle{(main_.rect.left + main_.rect.right) / 2, (main_.rect.top + main_.rect.bottom) / 2};
  EXPECT_TRUE(Eventually([&] { return kvwin32::PointerWindowFromPoint(middle) == main_.hwnd; })) << panel_->SeenText();
  EXPECT_EQ(FindWindowA("#32768", nullptr), nullptr);
  if (auto after = PictureOf(main_.hwnd)) Keep(*after, Name("draw-after-main"));
}

TEST_P(TouchPopupsE2eTest, ClickOnTouchIsPickedFromTheOperationModeList) {
  ASSERT_TRUE(Eventually([] { return ReadOperationMode().has_value(); }));
  ASSERT_NE(ReadOperationMode(), 1u);
  // Configure (268, 208, 75 x 25 on the Device page) opens COM1's settings window.
  const auto device = LookAtPageControl(main_.picture, 8, 8, main_.picture.width() - 8);
  ASSERT_TRUE(device);
  Tap(main_.Origin() + device->page + QPoint(268 + 37, 208 + 12));
  auto settings = WaitShown("TDeviceSettingForm");
  ASSERT_TRUE(settings) << panel_->SeenText();
  // Setting, then the Operation Mode box (12, 26, 216 x 21 on the page).
  const auto setting = TapTab(*settings, 1);
  ASSERT_TRUE(setting);
  Tap(settings->Origin() + setting->page + QPoint(12 + 108, 26 + 10));
  auto list = GetParam() == Screen::kX ? WaitShownOnXScreen("ComboLBox", nullptr, "x-screen-operation-mode-list")
                                        : WaitShown("ComboLBox");
  ASSERT_TRUE(list) << panel_->SeenText();
  Keep(list->picture, Name("operation-mode-list-before"));
  // Four lines of equal height: "Click On Touch" is the second.
  const int line = (list->rect.bottom - list->rect.top) / 4;
  Tap(QPoint((list->rect.left + list->rect.right) / 2, list->rect.top + line + line / 2));
  EXPECT_TRUE(Eventually([] { return ReadOperationMode() == 1u; })) << panel_->SeenText();
  EXPECT_TRUE(Eventually([&] {
    return kvwin32::PointerWindowFromPoint(POINT{(list->rect.left + list->rect.right) / 2, list->rect.top + 2}) != list->hwnd;
  }));
  if (auto after = PictureOf(settings->hwnd)) Keep(*after, Name("operation-mode-after"));
}

TEST_P(TouchPopupsE2eTest, TheSettingsWindowClosesByOneTapOfOkAfterTheAboutPage) {
  // Configure (268, 208, 75 x 25 on the Device page) opens COM1's settings window.
  const auto device = LookAtPageControl(main_.picture, 8, 8, main_.picture.width() - 8);
  ASSERT_TRUE(device);
  Tap(main_.Origin() + device->page + QPoint(268 + 37, 208 + 12));
  auto settings = WaitShown("TDeviceSettingForm");
  ASSERT_TRUE(settings) << panel_->SeenText();
  // About, the fourth tab: the page asks the Vega's baud rate, which queries the controller again while
  // the finger that chose the page may still be down.
  ASSERT_TRUE(TapTab(*settings, 3));
  auto about = WaitShown("TDeviceSettingForm");
  ASSERT_TRUE(about) << panel_->SeenText();
  Keep(about->picture, Name("about-before-ok"));
  // OK (405, 347, 80 x 27 in the client area), tapped once: the window is gone from under the point.
  const QPoint ok = settings->OnScreen(405 + 40, 347 + 13);
  Tap(ok);
  EXPECT_TRUE(Eventually([&] { return kvwin32::PointerWindowFromPoint(POINT{ok.x(), ok.y()}) != settings->hwnd; }))
      << panel_->SeenText();
  if (auto after = PictureOf(main_.hwnd)) Keep(*after, Name("about-ok-after-main"));
}

// The icons of a list view in icon view drawn at (left, top) of a picture, width by height: their centres,
// left to right. Only the band of the icons is looked at (the captions below them may run together);
// icons are told apart by the empty columns between them.
std::vector<QPoint> LookAtIcons(const QImage& image, int left, int top, int width, int height) {
  const auto inked = [&](int x, int y) {
    const QRgb c = image.pixel(x, y);
    return std::min({qRed(c), qGreen(c), qBlue(c)}) < 0xE0;
  };
  // The band: from the first row with ink below the border to the first empty row after it.
  int first = -1, last = -1;
  for (int y = top + 3; y < top + height - 3 && last < 0; ++y) {
    bool any = false;
    for (int x = left + 3; x < left + width - 3 && !any; ++x) any = inked(x, y);
    if (any && first < 0) first = y;
    if (!any && first >= 0) last = y - 1;
  }
  if (first < 0 || last < 0) return {};
  std::vector<QPoint> icons;
  int start = -1, end = -1;
  const auto close = [&] {
    if (start >= 0) icons.push_back(QPoint((start + end) / 2, (first + last) / 2));
  };
  for (int x = left + 3; x < left + width - 3; ++x) {
    bool any = false;
    for (int y = first; y <= last && !any; ++y) any = inked(x, y);
    if (!any) continue;
    if (start >= 0 && x - end > 12) {
      close();
      start = -1;
    }
    if (start < 0) start = x;
    end = x;
  }
  close();
  return icons;
}

TEST_P(TouchPopupsE2eTest, DoubleTappingAControllerInTheDeviceListOpensItsSettings) {
  // Each tap is waited for to its lift before the next is played, which on a loaded machine can take
  // longer than the usual double-click time: the test's user sets the slowest the system allows.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, 5000, nullptr, SPIF_UPDATEINIFILE));
  ASSERT_EQ(GetDoubleClickTime(), 5000u);
  Keep(main_.picture, Name("device-list-before"));
  // The device list (8, 28, 417 x 170 on the Device page): one icon per controller, COM1's Vega first.
  const auto device = LookAtPageControl(main_.picture, 8, 8, main_.picture.width() - 8);
  ASSERT_TRUE(device);
  const QPoint list = device->page + QPoint(8, 28);
  const std::vector<QPoint> icons = LookAtIcons(main_.picture, list.x(), list.y(), 417, 170);
  ASSERT_EQ(icons.size(), 2u);
  // The second controller's: the window that opens is its own, not the first one's that the panel falls
  // back on when nothing is selected.
  ASSERT_EQ(FindWindowA("TDeviceSettingForm", nullptr), nullptr);
  const QPoint target = main_.Origin() + icons[1];
  Tap(target);
  Tap(target);
  auto settings = WaitShown("TDeviceSettingForm");
  ASSERT_TRUE(settings) << panel_->SeenText();
  EXPECT_EQ(FindWindowA("TDeviceSettingForm", "Device 1 (Korvanta Lyra RS232)"), settings->hwnd);
  Keep(settings->picture, Name("device-settings-after"));
  if (auto after = PictureOf(main_.hwnd)) Keep(*after, Name("device-list-after-main"));
}

// Headless, message boxes print and answer themselves: only on X is there one to touch.
class TouchMessageBoxE2eTest : public TouchPopupsE2eTest {};

TEST_P(TouchMessageBoxE2eTest, AMessageBoxIsAnsweredByATouch) {
  // Multiple Monitors, Multiple Monitor Support (16, 20 on the page), then Map Touch Screens (16, 52,
  // 140 x 25): on one monitor the mapping only warns.
  const auto multi = TapTab(main_, 1);
  ASSERT_TRUE(multi);
  const auto unchecked = PictureOf(main_.hwnd);
  ASSERT_TRUE(unchecked);
  Tap(main_.Origin() + multi->page + QPoint(16 + 7, 20 + 8));
  // Checked, the box enables the button.
  ASSERT_TRUE(Eventually([&] {
    const auto now = PictureOf(main_.hwnd);
    return now && *now != *unchecked;
  }));
  Tap(main_.Origin() + multi->page + QPoint(16 + 70, 52 + 12));
  auto box = WaitShownOnXScreen("#32770", "WARNING", "x-screen-warning-box");
  ASSERT_TRUE(box) << panel_->SeenText();
  Keep(box->picture, Name("warning-box-before"));
  const std::optional<QPoint> ok = OkButtonOf(*box);
  ASSERT_TRUE(ok);
  Tap(*ok);
  EXPECT_TRUE(Eventually([] { return FindWindowA("#32770", "WARNING") == nullptr; })) << panel_->SeenText();
  if (auto after = PictureOf(main_.hwnd)) Keep(*after, Name("warning-after-main"));
}

// A command line whose value is no number: the conversion error, before any window of the panel.
struct BadCommandLine {
  const char* name;
  std::vector<std::string> arguments;
  const char* text;
};

std::string BadCommandLineName(const ::testing::TestParamInfo<BadCommandLine>& info) { return info.param.name; }
void PrintTo(const BadCommandLine& c, std::ostream* os) { *os << c.name; }

// On a desktop, the error is the application's exception box, a real one to touch; then the panel ends.
class ConversionErrorBoxE2eTest : public ::testing::TestWithParam<BadCommandLine> {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<ScopedScreen>(Screen::kX, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen_->Ready()) << screen_->Error();
    WriteOneMonitorDisplay(root_.path());
    ASSERT_TRUE(CalibrateCom1Exactly());
    ASSERT_TRUE(StartMachineAndBus(root_.path(), machine_, bus_));
  }
  void TearDown() override {
    bus_.reset();
    if (machine_) {
      EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
    }
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<ScopedScreen> screen_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<BusCollector> bus_;
};

TEST_P(ConversionErrorBoxE2eTest, IsARealBoxAnsweredByATouch) {
  std::vector<std::string> argv{KVPANEL_PATH};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ChildProcess panel(argv);
  ASSERT_TRUE(panel.Started());
  auto box = WaitShownOnXScreen("#32770", "kvpanel", std::string("x-screen-conversion-error-box-") + GetParam().name);
  ASSERT_TRUE(box) << panel.SeenText();
  Keep(box->picture, std::string("x-conversion-error-box-") + GetParam().name);
  // The message above the button, and only on the screen.
  EXPECT_GE(TextRows(box->picture).size(), 2u);
  EXPECT_EQ(panel.SeenText().find(GetParam().text), std::string::npos) << panel.SeenText();
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), nullptr);
  const std::optional<QPoint> ok = OkButtonOf(*box);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(TapCom1(*machine_, *bus_, *ok, kScreenWidth, kScreenHeight));
  EXPECT_EQ(ExitCode(panel.Wait()), 0) << panel.SeenText();
  EXPECT_EQ(FindWindowA("#32770", "kvpanel"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ConversionErrorBoxE2eTest,
    ::testing::Values(BadCommandLine{"OpselMode", {"-opsel", "abc", "0"}, "'abc' is not a valid integer value."},
                      BadCommandLine{"CalibrationPoints", {"-calibration", "-timeout", "5"},
                                     "'-timeout' is not a valid integer value."}),
    BadCommandLineName);

INSTANTIATE_TEST_SUITE_P(Screens, TouchPopupsE2eTest, ::testing::Values(Screen::kHeadless, Screen::kX), ScreenName);
INSTANTIATE_TEST_SUITE_P(Screens, TouchMessageBoxE2eTest, ::testing::Values(Screen::kX), ScreenName);

}  // namespace
}  // namespace kvmachine::test
