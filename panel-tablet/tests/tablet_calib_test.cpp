// The tablet calibration window against pen controllers of the USB stand-in in this process: touches
// as the digitizer's raw input (records delivered as the machine's bus would), the raw points the test
// sets per touch, the order the points are written in by display orientation, the verification point,
// the Tablet PC pen data after a verified run, the endings, the pixels it paints.
//
// The window waits on the GUI thread (the settling time after a write, the failure message) on the
// virtual clock: Blocking runs such a step while a helper thread moves the clock whenever the GUI
// thread sleeps in a wait of the clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaliForm.h"
#include "CaliMsgBox.h"
#include "PanelCommon.h"
#include "CommandLine.h"
#include "TabletPcTiltData.h"
#include "calib_window_test.h"
#include "clock.h"
#include "device_rig.h"
#include "devnotify.h"
#include "panel_form_test.h"
#include "rawinput.h"
#include "vcl.h"
#include "vcl/vcltest.h"
#include "windisplay.h"
#include "windows.h"

namespace kvpaneltest {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

constexpr std::uint32_t kCodeCalLeftX = 0x223C08;
constexpr std::uint32_t kCodeCalLeftY = 0x223C0C;
constexpr std::uint32_t kCodeCalRightX = 0x223C10;
constexpr std::uint32_t kCodeCalRightY = 0x223C14;
constexpr std::uint32_t kCodeLastRawX = 0x223C18;
constexpr std::uint32_t kCodeLastRawY = 0x223C1C;
constexpr std::uint32_t kCodeRotate = 0x223C34;
constexpr std::uint32_t kCodeReloadCalibPoints = 0x223C54;
constexpr std::uint32_t kCodeMultiMonCalibMode = 0x223C98;

const char* const kPenApi = "KVTVegaPEN_API";

std::string PenName(int number) { return std::string(kPenApi) + std::to_string(number); }

class TabletCaliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<DeviceRig>();
    Monitors({{RECT{0, 0, kScreenWidth, kScreenHeight}, true, orientation_}});
    Application->Initialize();
    ResetPanelGlobals();
    RawTipDown = false;
    kvwin32::ResetRawInputForTest();
    boxHook_ = std::make_unique<kvwin32::ScopedMessageBoxHook>([this](const kvwin32::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return IDOK;
    });
    kvplat::SetSleepFlag(&guiSleeping_);
  }

  void TearDown() override {
    kvplat::SetSleepFlag(nullptr);
    kvvcl::test::ResetApplication();
    delete DeviceManager;
    DeviceManager = nullptr;
    if (window_) DestroyWindow(window_);
    kvwin32::ResetDeviceNotificationsForTest();
    kvwin32::ResetRawInputForTest();
    boxHook_.reset();
    monitors_.reset();
    rig_.reset();
    ResetPanelGlobals();
  }

  void Monitors(std::vector<kvwin32::MonitorLayout> monitors) {
    monitors_.reset();
    monitors_.emplace(std::move(monitors));
  }

  // Pen controllers 0 .. count - 1 of the USB stand-in and a device manager over them whose workers
  // keep their touch-event waits pending.
  void StartPens(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(rig_->usb().AddDevice({kPenApi, i, {}, std::nullopt, ""}));
    DeviceManager = new KorvantaDeviceManager;
    ASSERT_EQ(DeviceManager->devices.size(), static_cast<std::size_t>(count));
    window_ = kvwin32::CreateLocalWindow("TTabletCaliTest", "", [](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    DeviceManager->registerAll(window_);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(rig_->usb().AwaitPendingWaits(PenName(i), 1));
  }
  KorvantaDevice* Pen(int i) { return DeviceManager->devices.at(static_cast<std::size_t>(i)); }

  // A touch event of pen i: its worker names it the device touched last.
  void TouchEvent(int i) {
    ASSERT_TRUE(rig_->usb().AwaitPendingWaits(PenName(i), 1));
    ASSERT_TRUE(rig_->usb().Touch(PenName(i), 1));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DeviceManager->lastDevice.load() != Pen(i)) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no touch event from pen " << i;
      std::this_thread::yield();
    }
  }

  // The raw point pen i answers.
  void SetRaw(int i, std::int32_t x, std::int32_t y) {
    rig_->usb().SetValue(PenName(i), kCodeLastRawX, kvusbstub::Value32(static_cast<std::uint32_t>(x)));
    rig_->usb().SetValue(PenName(i), kCodeLastRawY, kvusbstub::Value32(static_cast<std::uint32_t>(y)));
  }

  std::int32_t Param(int i, std::uint32_t code) {
    const auto value = rig_->usb().GetValue(PenName(i), code);
    if (!value || value->bytes.size() < 4) return 0;
    const auto& b = value->bytes;
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  }
  // The point set pen i holds: count, then x, y pairs.
  std::vector<std::int32_t> PointSet(int i) {
    std::vector<std::int32_t> words;
    const auto value = rig_->usb().GetValue(PenName(i), kCodeReloadCalibPoints);
    if (!value) return words;
    for (std::size_t at = 0; at + 4 <= value->bytes.size(); at += 4) {
      const auto& b = value->bytes;
      words.push_back(static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                static_cast<std::uint32_t>(b[at + 3]) << 24));
    }
    return words;
  }

  // One digitizer report at a pixel of the primary screen (X, Y in 4096ths: four per pixel on 1024).
  static std::vector<BYTE> ReportAt(bool tip, int x, int y) {
    const int rx = x * 4096 / kScreenWidth;
    const int ry = y * 4096 / kScreenHeight;
    return {3, static_cast<BYTE>(tip ? 3 : 2), static_cast<BYTE>(rx & 0xFF), static_cast<BYTE>(rx >> 8),
            static_cast<BYTE>(ry & 0xFF), static_cast<BYTE>(ry >> 8)};
  }
  void Deliver(const std::vector<BYTE>& reports, DWORD sizeHid, DWORD count) {
    Blocking([&] { EXPECT_TRUE(kvwin32::DeliverRawHidInput("T", 0x0D, 0x04, sizeHid, count, reports)); });
  }
  void Down(int x, int y) { Deliver(ReportAt(true, x, y), 6, 1); }
  void Up(int x, int y) { Deliver(ReportAt(false, x, y), 6, 1); }
  // The finger on the screen at (x, y), held holdMs, lifted there.
  void Touch(int x, int y, int holdMs = 1000) {
    Down(x, y);
    rig_->AdvanceMs(holdMs);
    Up(x, y);
  }
  // Pen i measures (rawX, rawY) and names itself touched last, then the finger touches (x, y).
  void PenTouch(int i, std::int32_t rawX, std::int32_t rawY, int x, int y) {
    SetRaw(i, rawX, rawY);
    TouchEvent(i);
    Touch(x, y);
  }
  // Touches the target the window shows on pen i with the raw point (rawX, rawY).
  void TouchTarget(TCalibrateForm& form, int i, std::int32_t rawX, std::int32_t rawY) {
    PenTouch(i, rawX, rawY, form.CurTargetX, form.CurTargetY);
  }

  void Key(TCalibrateForm& form, WORD key) {
    Blocking([&] { kvvcl::test::UserKey(&form, key); });
  }

  void Blocking(const std::function<void()>& step) { RunWithPilot(step, guiSleeping_, *rig_); }

  // A window for the device (or none) and mode, shown modally; play runs as the user once it is shown
  // and the save questions are answered in turn (true Yes). The window is freed after.
  void RunWindow(KorvantaDevice* device, int mode, const std::function<void(TCalibrateForm&)>& play,
                 std::vector<bool> answers = {}, bool plot = false) {
    RunCalibrationWindow(device, mode, play, answers, plot, questions_);
  }

  // Measures every target of the run with distinct raw points (100 x (k + 1), 50 x (k + 1)) on pen i.
  void MeasureAll(TCalibrateForm& form, int i) {
    const int n = form.TargetCount();
    while (form.Run.Stage < n) {
      const int k = form.Run.Stage;
      TouchTarget(form, i, 100 * (k + 1), 50 * (k + 1));
      ASSERT_EQ(form.Run.Stage, k + 1) << "target " << k << " not accepted";
    }
  }

  static void WriteTiltData() {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("Control Panel\\TabletPC\\PenTiltData\\Landscape", true));
    registry.WriteInteger("PenTilt", 1);
  }
  static void WritePanelValue(const char* name, int value) {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteInteger(name, value);
  }

  DWORD orientation_ = DMDO_DEFAULT;
  std::unique_ptr<DeviceRig> rig_;
  std::optional<kvwin32::ScopedMonitors> monitors_;
  std::atomic<bool> guiSleeping_{false};
  HWND window_ = nullptr;
  int questions_ = 0;
  std::vector<kvwin32::MessageBoxRequest> boxes_;
  std::unique_ptr<kvwin32::ScopedMessageBoxHook> boxHook_;
};

// ---- Point order -----------------------------------------------------------------------------------

TEST(PointOrderTableTest, RowsAsListed) {
  auto block = [](int o, int mode) {
    const int offset = PointOrderOffset(mode);
    return std::vector<std::int32_t>(PointOrderTable[o].begin() + offset, PointOrderTable[o].begin() + offset + mode);
  };
  auto counting = [](int from, int to) {
    std::vector<std::int32_t> v;
    for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) v.push_back(k);
    return v;
  };
  struct Row {
    int orientation, mode;
    std::vector<std::int32_t> targets;
  };
  const Row rows[] = {
      {0, 4, {1, 2, 3, 4}},
      {0, 9, counting(1, 9)},
      {0, 16, counting(1, 16)},
      {0, 25, counting(1, 25)},
      {1, 4, {2, 3, 4, 1}},
      {1, 9, {3, 6, 9, 2, 5, 8, 1, 4, 7}},
      {1, 16, {4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13}},
      {1, 25, {5, 10, 15, 20, 25, 4, 9, 14, 19, 24, 3, 8, 13, 18, 23, 2, 7, 12, 17, 22, 1, 6, 11, 16, 21}},
      {2, 4, {3, 4, 1, 2}},
      {2, 9, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {2, 16, counting(16, 1)},
      {2, 25, counting(25, 1)},
      {3, 4, {4, 1, 2, 3}},
      {3, 9, {7, 4, 1, 8, 5, 2, 9, 6, 3}},
      {3, 16, {13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3, 16, 12, 8, 4}},
      {3, 25, {21, 16, 11, 6, 1, 22, 17, 12, 7, 2, 23, 18, 13, 8, 3, 24, 19, 14, 9, 4, 25, 20, 15, 10, 5}},
  };
  for (const Row& row : rows) EXPECT_EQ(block(row.orientation, row.mode), row.targets) << row.orientation << "/" << row.mode;
  EXPECT_EQ(PointOrderOffset(0), -1);
}

struct OrderCase {
  const char* name;
  DWORD orientation;
  int mode;
  std::vector<int> written;  // one-based targets in the order the point set holds them; empty: no set
  int checkPctX, checkPctY;  // where the verification is checked
  // What MeasureAll's points (raw X 100 (k + 1), raw Y 50 (k + 1) at target k) give, worked out by hand:
  // left X, right X, left Y, right Y, Rotate.
  std::array<std::int32_t, 5> calibration;
};

class TabletOrderTest : public TabletCaliTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void SetUp() override {
    orientation_ = GetParam().orientation;
    TabletCaliTest::SetUp();
  }
};

TEST_P(TabletOrderTest, PointsInTheOrientationsOrderAndTheCheckPoint) {
  const OrderCase& c = GetParam();
  StartPens(1);
  RunWindow(Pen(0), c.mode, [&](TCalibrateForm& form) {
    EXPECT_EQ(form.DisplayOrientation, static_cast<std::int32_t>(c.orientation));
    MeasureAll(form, 0);
    const int n = form.TargetCount();
    ASSERT_EQ(form.Run.Stage, n);
    // The verification target is drawn where the main edition draws it ...
    EXPECT_EQ(form.CurTargetX, 30 * kScreenWidth / 100);
    EXPECT_EQ(form.CurTargetY, 70 * kScreenHeight / 100);
    // ... and checked at the orientation's point: 31 pixels off misses, the point itself hits.
    const int cx = c.checkPctX * kScreenWidth / 100;
    const int cy = c.checkPctY * kScreenHeight / 100;
    EXPECT_EQ(form.CheckX, cx);
    EXPECT_EQ(form.CheckY, cy);
    PenTouch(0, 7000, 7000, cx + 31, cy);
    EXPECT_EQ(questions_, 1);
    // Answered No: the run starts again at the first target.
    EXPECT_EQ(form.Run.Stage, 0);
    MeasureAll(form, 0);
    PenTouch(0, 7001, 7001, cx, cy + 30);
  }, {false});
  EXPECT_EQ(CalibExitCode, 0);

  const auto set = PointSet(0);
  if (c.written.empty()) {
    for (const auto& entry : rig_->usb().Log(PenName(0))) {
      EXPECT_FALSE(entry.code == kCodeReloadCalibPoints && entry.value) << "no point set is written in mode 0";
    }
    return;
  }
  EXPECT_EQ(Param(0, kCodeCalLeftX), c.calibration[0]);
  EXPECT_EQ(Param(0, kCodeCalRightX), c.calibration[1]);
  EXPECT_EQ(Param(0, kCodeCalLeftY), c.calibration[2]);
  EXPECT_EQ(Param(0, kCodeCalRightY), c.calibration[3]);
  EXPECT_EQ(Param(0, kCodeRotate), c.calibration[4]);
  ASSERT_GE(set.size(), 1 + 2 * c.written.size());
  EXPECT_EQ(set[0], c.mode);
  for (std::size_t p = 0; p < c.written.size(); ++p) {
    const int k = c.written[p] - 1;
    EXPECT_EQ(set[1 + 2 * p], 100 * (k + 1)) << "position " << p;
    EXPECT_EQ(set[2 + 2 * p], 50 * (k + 1)) << "position " << p;
  }
}

// The point-grid modes compute on the points in target order, whatever the orientation: the top row's
// raw X grows more than its raw Y (200 against 100 in mode 9), and raw Y grows down the last column, so
// Rotate 1 with the two-point values left at 0 and 1023. Mode 0's edge points, all growing with k,
// match no pattern: Rotate 8 and the values of its row, y3 = 200, y1 = 100, x0 = 100, x2 = 300.
constexpr std::array<std::int32_t, 5> kGridCalibration = {0, 1023, 0, 1023, 1};
const OrderCase kOrderCases[] = {
    {"Orientation1Mode9", DMDO_90, 9, {3, 6, 9, 2, 5, 8, 1, 4, 7}, 70, 70, kGridCalibration},
    {"Orientation2Mode4", DMDO_180, 4, {3, 4, 1, 2}, 70, 30, kGridCalibration},
    {"Orientation3Mode4", DMDO_270, 4, {4, 1, 2, 3}, 30, 30, kGridCalibration},
    {"Orientation0Mode9", DMDO_DEFAULT, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 30, 70, kGridCalibration},
    // Mode 0 writes no set and checks the verification where it is drawn, in every orientation.
    {"Orientation1Mode0", DMDO_90, 0, {}, 30, 70, {200, 100, 100, 300, 8}},
};

INSTANTIATE_TEST_SUITE_P(Orientations, TabletOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Raw input ------------------------------------------------------------------------------------

TEST_F(TabletCaliTest, MouseAndRepeatedStatesDoNothingOneRecordRunsBothSteps) {
  StartPens(1);
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    const int x = form.CurTargetX, y = form.CurTargetY;
    // A mouse click is no touch.
    kvvcl::test::UserMouse(&form, kvvcl::test::MouseAction::kDown, mbLeft, x, y);
    rig_->AdvanceMs(1000);
    kvvcl::test::UserMouse(&form, kvvcl::test::MouseAction::kUp, mbLeft, x, y);
    EXPECT_EQ(form.Run.TouchState, 1);
    EXPECT_EQ(form.Run.Stage, 0);

    // A lift report without a press before it, then two presses: one touch-down.
    Up(x, y);
    EXPECT_EQ(form.Run.TouchState, 1);
    Down(x, y);
    const DWORD pressed = form.Run.TickTouchDown;
    rig_->AdvanceMs(100);
    Down(x, y);
    EXPECT_EQ(form.Run.TickTouchDown, pressed);
    rig_->AdvanceMs(1000);
    SetRaw(0, 111, 222);
    Up(x, y);
    EXPECT_EQ(form.Run.Stage, 1);

    // One record of a press and a lift: both steps, the lift at the second report's place (a touch
    // held too briefly re-arms the target).
    rig_->AdvanceMs(1000);
    std::vector<BYTE> both = ReportAt(true, 10, 10);
    const auto up = ReportAt(false, 20, 20);
    both.insert(both.end(), up.begin(), up.end());
    Deliver(both, 6, 2);
    EXPECT_FALSE(RawTipDown);
    EXPECT_EQ(form.Run.TouchState, 1);
    EXPECT_EQ(form.Run.Stage, 1);
    Key(form, VK_ESCAPE);
  });
  EXPECT_EQ(CalibExitCode, 27);
}

TEST_F(TabletCaliTest, LiftPositionScalesToThePrimaryScreen) {
  // Two monitors side by side and a mapping: a window without a device starts with the prompts and
  // goes to the monitor nearest to the lift.
  Monitors({{RECT{0, 0, kScreenWidth, kScreenHeight}, true, 0},
            {RECT{kScreenWidth, 0, 2 * kScreenWidth, kScreenHeight}, false, 0}});
  WritePanelValue("MultiMonitorMode", 2);
  struct Case {
    int rawX;
    int left;  // where the window goes
  };
  for (const Case c : {Case{4096, kScreenWidth}, Case{2048, 0}}) {
    RawTipDown = false;
    RunWindow(nullptr, 4, [&](TCalibrateForm& form) {
      EXPECT_FALSE(form.AreaFixed);
      // Pressed at the left, lifted at X in one record.
      std::vector<BYTE> both = ReportAt(true, 0, 0);
      const std::vector<BYTE> up = {3, 2, static_cast<BYTE>(c.rawX & 0xFF), static_cast<BYTE>(c.rawX >> 8), 0, 8};
      both.insert(both.end(), up.begin(), up.end());
      Deliver(both, 6, 2);
      EXPECT_TRUE(form.AreaFixed);
      EXPECT_EQ(form.Left, c.left) << c.rawX;
      EXPECT_EQ(form.Width, kScreenWidth);
      Key(form, VK_ESCAPE);
    });
  }
}

TEST_F(TabletCaliTest, ReportsBeyondTheRecordAreNotRead) {
  StartPens(1);
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    // A press and the first bytes of a lift: 2 x 4 declared bytes hold one whole report.
    std::vector<BYTE> record = ReportAt(true, 5, 5);
    record.push_back(3);
    record.push_back(2);
    Deliver(record, 4, 2);
    EXPECT_TRUE(RawTipDown);
    EXPECT_EQ(form.Run.TouchState, 2);
    // A press and a lift declared as 4 x 3 bytes: both whole reports are read.
    std::vector<BYTE> both = ReportAt(true, 5, 5);
    const auto up = ReportAt(false, 5, 5);
    both.insert(both.end(), up.begin(), up.end());
    Deliver(both, 3, 4);
    EXPECT_FALSE(RawTipDown);
    Key(form, VK_ESCAPE);
  });
}

// ---- Devices --------------------------------------------------------------------------------------

TEST_F(TabletCaliTest, LiftWithNoDeviceKnownEndsWithoutReading) {
  StartPens(1);
  RunWindow(nullptr, 4, [&](TCalibrateForm& form) {
    const std::size_t before = rig_->usb().Log(PenName(0)).size();
    Touch(form.CurTargetX, form.CurTargetY);
    const auto log = rig_->usb().Log(PenName(0));
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].code, kCodeMultiMonCalibMode) << "only the calibration mode is given back";
    }
  });
  EXPECT_EQ(CalibExitCode, 0);
}

TEST_F(TabletCaliTest, AnotherDevicesLiftIsIgnoredOnceOneIsBound) {
  StartPens(2);
  RunWindow(nullptr, 4, [&](TCalibrateForm& form) {
    TouchTarget(form, 0, 100, 100);
    ASSERT_EQ(form.Run.Stage, 1);
    rig_->AdvanceMs(1000);
    TouchTarget(form, 1, 200, 200);
    EXPECT_EQ(form.Run.Stage, 1);
    for (const auto& entry : rig_->usb().Log(PenName(1))) EXPECT_NE(entry.code, kCodeLastRawX);
    rig_->AdvanceMs(1000);
    TouchTarget(form, 0, 300, 300);
    EXPECT_EQ(form.Run.Stage, 2);
    Key(form, VK_ESCAPE);
  });
}

// ---- Construction and placement -------------------------------------------------------------------

TEST_F(TabletCaliTest, AModeWithoutTargetsEndsBeforeAnyRequest) {
  StartPens(1);
  const std::size_t before = rig_->usb().Log(PenName(0)).size();
  RunWindow(Pen(0), 3, [](TCalibrateForm&) {});
  EXPECT_EQ(rig_->usb().Log(PenName(0)).size(), before + 8) << "the constructor's reads only";
  for (const auto& entry : rig_->usb().Log(PenName(0))) EXPECT_NE(entry.code, kCodeMultiMonCalibMode);
  EXPECT_EQ(CalibExitCode, 0);
}

TEST_F(TabletCaliTest, MappingWithoutSizeCoversTheVirtualScreenAndTheIdleIntervalHoldsLargeTimeOuts) {
  StartPens(1);
  WritePanelValue("MultiMonitorMode", 1);
  WritePanelValue("CalibrationTimeOut", 5'000'000);  // 5e9 ms do not fit 32 bits
  // X_ScaleFactor and Y_ScaleFactor answer 0: no monitor size.
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    EXPECT_TRUE(form.AreaFixed);
    EXPECT_EQ(form.Left, 0);
    EXPECT_EQ(form.Width, kScreenWidth);
    EXPECT_EQ(form.Height, kScreenHeight);
    EXPECT_EQ(form.IdleTimer->Interval, 2147483647u);
    Key(form, VK_ESCAPE);
  });
  EXPECT_EQ(CalibExitCode, 27);
}

// Two monitors side by side and a pen mapped to the right one in 1024ths: the window goes there while
// the driver maps the pen into that area, and covers the virtual screen once multi-monitor support is
// off for the pen (MultiMonitor 0), though the user's registry still keeps the count of two.
TEST_F(TabletCaliTest, TheMappingPlacesTheWindowOnlyWhileTheDriverAppliesIt) {
  Monitors({{RECT{0, 0, kScreenWidth, kScreenHeight}, true, 0},
            {RECT{kScreenWidth, 0, 2 * kScreenWidth, kScreenHeight}, false, 0}});
  StartPens(1);
  WritePanelValue("MultiMonitorMode", 2);
  auto set = [&](const char* name, std::uint32_t value) {
    DWORD code = 0;
    ASSERT_EQ(translateParameterName(name, &code), 1) << name;
    ASSERT_TRUE(rig_->usb().SetValue(PenName(0), code, kvusbstub::Value32(value)));
  };
  set("X_Offset", 512);
  set("Y_Offset", 0);
  set("X_ScaleFactor", 512);
  set("Y_ScaleFactor", 1024);
  struct Case {
    std::uint32_t multiMonitor;
    int left, width;
  };
  for (const Case c : {Case{2, kScreenWidth, kScreenWidth}, Case{0, 0, 2 * kScreenWidth}}) {
    SCOPED_TRACE(c.multiMonitor);
    set("MultiMonitor", c.multiMonitor);
    RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
      EXPECT_EQ(form.MonitorCount, 2);
      EXPECT_TRUE(form.AreaFixed);
      EXPECT_EQ(form.Left, c.left);
      EXPECT_EQ(form.Top, 0);
      EXPECT_EQ(form.Width, c.width);
      EXPECT_EQ(form.Height, kScreenHeight);
      Key(form, VK_ESCAPE);
    });
  }
}

// ---- Endings and the pen data ---------------------------------------------------------------------

struct EndingCase {
  const char* name;
  bool plot;
  bool f10;
  bool cleared;
};

class TabletEndingTest : public TabletCaliTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(TabletEndingTest, PenDataClearedOnlyByAHitThatEndsTheWindow) {
  const EndingCase& c = GetParam();
  WriteTiltData();
  StartPens(1);
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    MeasureAll(form, 0);
    if (c.f10) {
      Key(form, VK_F10);
      return;
    }
    PenTouch(0, 9000, 9000, form.CheckX, form.CheckY);
    if (c.plot) {
      EXPECT_TRUE(form.Run.PlotShown);
      rig_->AdvanceMs(1000);
      Touch(10, 10);
    }
  }, {}, c.plot);
  EXPECT_EQ(CalibExitCode, 0);
  EXPECT_EQ(TabletPcTiltDataExists(), !c.cleared);
}

const EndingCase kEndingCases[] = {
    {"HitWithoutPlot", false, false, true},
    {"HitWithPlot", true, false, false},
    {"F10", false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Endings, TabletEndingTest, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabletCaliTest, ThirdMissRestoresAndEndsWithCode3AfterTwoSeconds) {
  StartPens(1);
  rig_->usb().SetValue(PenName(0), kCodeCalLeftX, kvusbstub::Value32(123));
  std::int64_t waited = 0;
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    for (int miss = 0; miss < 3; ++miss) {
      MeasureAll(form, 0);
      rig_->AdvanceMs(1000);
      const auto before = kvplat::MonotonicNow();
      PenTouch(0, 9000 + miss, 9000, form.CheckX + 40, form.CheckY);
      waited = (kvplat::MonotonicNow() - before) / kvplat::kTicksPerMs;
      if (miss < 2) rig_->AdvanceMs(1000);
    }
  }, {false, false});
  EXPECT_EQ(questions_, 2);
  EXPECT_EQ(CalibExitCode, 3);
  EXPECT_GE(waited, 1000 + 2000) << "the hold, then the failure shown for 2000 ms";
  EXPECT_EQ(Param(0, kCodeCalLeftX), 123) << "the saved calibration is back";
}

// A raw point equal to the previous stage's is a repeat and redraws the same target; one equal to an
// earlier stage's, or sharing one coordinate with the previous, is a new point.
TEST_F(TabletCaliTest, OnlyThePreviousStagesRawPointIsARepeat) {
  StartPens(1);
  RunWindow(Pen(0), 4, [&](TCalibrateForm& form) {
    TouchTarget(form, 0, 100, 50);
    TouchTarget(form, 0, 200, 100);
    ASSERT_EQ(form.Run.Stage, 2);
    TouchTarget(form, 0, 200, 100);
    EXPECT_EQ(form.Run.Stage, 2);
    TouchTarget(form, 0, 100, 50);
    EXPECT_EQ(form.Run.Stage, 3);
    TouchTarget(form, 0, 100, 300);
    EXPECT_EQ(form.Run.Stage, 4);
    Key(form, VK_ESCAPE);
  });
}

// ---- Mode 0 through the window ---------------------------------------------------------------------

TEST_F(TabletCaliTest, EdgeTargetsWithoutAMatchingPatternWriteRotate8) {
  StartPens(1);
  // The X order of row 1 with the Y order of row 5.
  const std::int32_t xs[4] = {20, 40, 30, 10};
  const std::int32_t ys[4] = {20, 40, 30, 10};
  RunWindow(Pen(0), 0, [&](TCalibrateForm& form) {
    for (int k = 0; k < 4; ++k) {
      TouchTarget(form, 0, xs[k], ys[k]);
      ASSERT_EQ(form.Run.Stage, k + 1);
    }
    Key(form, VK_F10);
  });
  EXPECT_EQ(Param(0, kCodeRotate), 8);
  EXPECT_EQ(Param(0, kCodeCalLeftX), ys[3]);
}

// The edge targets (top at 25 % of the width, right at 25 % of the height, bottom at 75 %, left at 75 %)
// of a panel whose raw axes follow the screen, and of one whose raw X grows downward and raw Y to the
// right: Rotate 1 with the left and right targets' raw X and the top and bottom targets' raw Y, and
// Rotate 5 with those taken from the other axis.
struct EdgeCase {
  const char* name;
  std::int32_t xs[4], ys[4];
  std::int32_t leftX, rightX, leftY, rightY, rotate;
};

class TabletEdgeTest : public TabletCaliTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TabletEdgeTest, EdgeTargetsGiveTheScreensEdgesInRawUnits) {
  const EdgeCase& c = GetParam();
  StartPens(1);
  RunWindow(Pen(0), 0, [&](TCalibrateForm& form) {
    for (int k = 0; k < 4; ++k) {
      TouchTarget(form, 0, c.xs[k], c.ys[k]);
      ASSERT_EQ(form.Run.Stage, k + 1);
    }
    Key(form, VK_F10);
  });
  EXPECT_EQ(Param(0, kCodeCalLeftX), c.leftX);
  EXPECT_EQ(Param(0, kCodeCalRightX), c.rightX);
  EXPECT_EQ(Param(0, kCodeCalLeftY), c.leftY);
  EXPECT_EQ(Param(0, kCodeCalRightY), c.rightY);
  EXPECT_EQ(Param(0, kCodeRotate), c.rotate);
}

INSTANTIATE_TEST_SUITE_P(Panels, TabletEdgeTest,
                         ::testing::Values(EdgeCase{"AxesFollowTheScreen", {250, 1000, 750, 20}, {30, 250, 990, 750},
                                                    20, 1000, 30, 990, 1},
                                           EdgeCase{"AxesExchanged", {20, 250, 1000, 750}, {250, 990, 750, 30},
                                                    30, 990, 20, 1000, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pixels -------------------------------------------------------------------------------------

class TabletPaintTest : public PanelFormTest {
 protected:
  TCalibrateForm* Shown(int mode) {
    RawTipDown = false;
    kvwin32::ResetRawInputForTest();
    auto* form = new TCalibrateForm(Application, nullptr);
    form->CalibMode = mode;
    form->Show();
    return form;
  }
  TColor Pixel(TCalibrateForm* form, int x, int y) { return form->Canvas->Pixels[x][y]; }
  bool DarkIn(TCalibrateForm* form, int left, int top, int right, int bottom) {
    for (int x = left; x < right; ++x)
      for (int y = top; y < bottom; ++y) {
        const TColor p = Pixel(form, x, y);
        if (p != -1 && GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 128) return true;
      }
    return false;
  }
  void Save(TCalibrateForm* form, const std::string& name) { SaveCanvasPicture(form->Canvas, form->Width, form->Height, name); }

  kvplat::ScopedVirtualClock clock_;
};

TEST_F(TabletPaintTest, RedSquareReachesThreeUnitsAndEdgeTargetsComeInByThree) {
  WriteDisplayIni({{0, 0, 1280, 1024, true}});
  TCalibrateForm* form = Shown(0);
  ASSERT_EQ(form->Width, 1280);
  const int s = 2;  // 1280 / 640
  // Target 0 (top edge, 25 %), then target 1 on the right edge.
  clock_.AdvanceMs(60);
  const int x = form->CurTargetX, y = 1;
  EXPECT_EQ(Pixel(form, x + 2 * s, y + 2 * s), clRed);
  EXPECT_EQ(Pixel(form, x - 2 * s, y), clRed);
  EXPECT_NE(Pixel(form, x + 3 * s, y + 3 * s), clRed);
  Save(form, "tablet_cali_edge_top");
  form->DrawTarget(1);
  clock_.AdvanceMs(60);
  EXPECT_EQ(form->CurTargetX, 1280);
  // Drawn at 1277: the square from 1273 on (the main edition's, at 1279, from 1275).
  EXPECT_EQ(Pixel(form, 1280 - 3 - 2 * s, form->CurTargetY), clRed);
  EXPECT_NE(Pixel(form, 1280 - 4 - 2 * s, form->CurTargetY), clRed);
  Save(form, "tablet_cali_edge_right");
  form->Close();
}

struct PromptCase {
  const char* name;
  int width, height;
  std::vector<std::pair<int, int>> prompts;  // where prompt texts start
  std::pair<int, int> none;                  // where the whole monitor's prompt would be
};

class TabletPromptTest : public TabletPaintTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(TabletPromptTest, StartPromptsByTheMonitorsShape) {
  const PromptCase& c = GetParam();
  WriteDisplayIni({{0, 0, c.width, c.height, true}});
  {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteInteger("MultiMonitorMode", 1);
  }
  TCalibrateForm* form = Shown(4);
  EXPECT_FALSE(form->AreaFixed);
  ASSERT_EQ(form->Width, c.width);
  for (const auto& [x, y] : c.prompts) EXPECT_TRUE(DarkIn(form, x, y, x + 60, y + 20)) << x << "," << y;
  EXPECT_FALSE(DarkIn(form, c.none.first, c.none.second, c.none.first + 60, c.none.second + 20));
  Save(form, std::string("tablet_cali_prompt_") + c.name);
  form->Close();
}

const PromptCase kPromptCases[] = {
    // Portrait: two halves one above the other, centres at 480 and 1440.
    {"Portrait1080x1920", 1080, 1920, {{540 - 80, 480}, {540 - 80, 1440}}, {540 - 80, 960}},
    // 2.5 wide: one prompt.
    {"Wide2560x1024", 2560, 1024, {{1280 - 80, 512}}, {640 - 80, 512}},
    // Wider than 2.66: two halves side by side.
    {"Wider3840x1080", 3840, 1080, {{960 - 80, 540}, {2880 - 80, 540}}, {1920 - 80, 540}},
};

INSTANTIATE_TEST_SUITE_P(Monitors, TabletPromptTest, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvpaneltest
