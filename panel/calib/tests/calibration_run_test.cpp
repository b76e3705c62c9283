// A calibration run alone, without a window: its touches and lifts on given ticks, the advance through
// the stages, the verification's outcomes, the keys and the idle time-out, and what it writes to the
// device, against devices that answer from a table and record every request.
#include "CalibrationRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PanelCommon.h"

namespace {

// Devices answering 32-bit reads from a table (an absent name fails) and recording every request.
class FakeDevices : public TCalibDevices {
 public:
  int Get(KorvantaDevice*, const char* name, DWORD* value) override {
    log.push_back(std::string("get ") + name);
    auto it = values.find(name);
    if (it == values.end()) return 0;
    *value = it->second;
    return 1;
  }
  int Get(KorvantaDevice*, const char* name, void* buffer, DWORD size, DWORD* returned) override {
    log.push_back(std::string("get ") + name);
    if (size < sizeof points) return 0;
    std::memcpy(buffer, &points, sizeof points);
    *returned = sizeof points;
    return 1;
  }
  int Set(KorvantaDevice*, const char* name, DWORD value) override {
    log.push_back(std::string(name) + "=" + std::to_string(static_cast<std::int32_t>(value)));
    return 1;
  }
  int Set(KorvantaDevice*, const char* name, const void* buffer, DWORD size) override {
    CalibPointSet set;
    std::memcpy(&set, buffer, std::min<std::size_t>(size, sizeof set));
    std::string entry = std::string(name) + "=" + std::to_string(set.Count);
    for (int p = 0; p < set.Count && p < 25; ++p)
      entry += " " + std::to_string(set.Points[p][0]) + "," + std::to_string(set.Points[p][1]);
    log.push_back(entry);
    return 1;
  }
  void SetAll(const char* name, DWORD value) override {
    log.push_back(std::string("all ") + name + "=" + std::to_string(value));
  }
  KorvantaDevice* LastTouched() override { return lastTouched; }
  void Settle(DWORD ms) override { log.push_back("settle " + std::to_string(ms)); }

  std::map<std::string, DWORD> values;
  CalibPointSet points{};
  KorvantaDevice* lastTouched = nullptr;
  std::vector<std::string> log;
};

// The result of a run: the first and last targets' raw points, Rotate 1.
void FakeCompute(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys, std::int32_t mode,
                 CalibResult* result) {
  const int last = (mode == 0 ? 4 : mode) - 1;
  *result = CalibResult{xs[0], xs[last], ys[0], ys[last], 1};
}

constexpr TRunEdition kMainEdition{FakeCompute, 1000, true};
constexpr TRunEdition kTabletEdition{FakeCompute, 1500, false};

using Lift = TCalibrationRun::LiftOutcome;

class CalibrationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CalibExitCode = 0;
    SavedPointSet = CalibPointSet{};
    SavedRefScreenOrientation = 0;
  }

  // Down at downAt, the animation's tick and the lift at liftAt, the controller having measured (x, y).
  Lift Touch(TCalibrationRun& run, DWORD downAt, DWORD liftAt, std::int32_t x, std::int32_t y, bool moving = false) {
    devices.values["Last_Raw_X"] = static_cast<DWORD>(x);
    devices.values["Last_Raw_Y"] = static_cast<DWORD>(y);
    run.TouchDown(downAt);
    run.HoldTick(liftAt);
    return run.Lift(liftAt, moving);
  }

  // A run of mode on the device, its first target shown.
  TCalibrationRun Started(std::int32_t mode, const TRunEdition& edition = kMainEdition) {
    TCalibrationRun run(edition, devices);
    run.Device = &device;
    run.CalibMode = mode;
    run.TimeoutSeconds = 10;
    run.WaitForTouch();
    return run;
  }

  // Touches every target of the run, 1000 ms apart, each held 900 ms; each target k measures
  // (100 + k, 200 + k). Returns the tick of the last lift.
  DWORD TouchAll(TCalibrationRun& run, DWORD from = 1000) {
    DWORD t = from;
    for (int k = run.Stage; k < run.TargetCount(); ++k, t += 1000) {
      run.WaitForTouch();
      Touch(run, t, t + 900, 100 + k, 200 + k);
    }
    return t - 100;
  }

  FakeDevices devices;
  KorvantaDevice device{INVALID_HANDLE_VALUE, nullptr, nullptr};
};

// One touch of a sequence: the ticks of its down and lift, the raw point measured, whether the target
// was moving, the device id the controller answers, and what the run makes of the lift.
struct TouchStep {
  DWORD down, lift;
  std::int32_t x, y;
  bool moving;
  DWORD deviceId;
  Lift expected;
  std::int32_t stageAfter;
};

struct LiftCase {
  const char* name;
  std::int32_t mode;
  std::vector<TouchStep> steps;
};

class CalibrationRunLiftTest : public CalibrationRunTest, public ::testing::WithParamInterface<LiftCase> {};

TEST_P(CalibrationRunLiftTest, Sequence) {
  TCalibrationRun run = Started(GetParam().mode);
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const TouchStep& s = GetParam().steps[i];
    SCOPED_TRACE("touch " + std::to_string(i));
    devices.values["Device_Id"] = s.deviceId;
    if (run.TouchState != 2) run.WaitForTouch();
    EXPECT_EQ(Touch(run, s.down, s.lift, s.x, s.y, s.moving), s.expected);
    EXPECT_EQ(run.Stage, s.stageAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lifts, CalibrationRunLiftTest,
    ::testing::Values(
        LiftCase{"HeldTooShort", 4, {{1000, 1800, 10, 20, false, 1, Lift::kIgnored, 0}}},
        LiftCase{"HeldLongEnough", 4, {{1000, 1801, 10, 20, false, 1, Lift::kNextTarget, 1}}},
        LiftCase{"TooSoonAfterTheLastAccepted",
                 4,
                 {{1000, 1900, 10, 20, false, 1, Lift::kNextTarget, 1},
                  {1901, 2799, 30, 40, false, 1, Lift::kIgnored, 1},
                  {2800, 3700, 30, 40, false, 1, Lift::kNextTarget, 2}}},
        LiftCase{"WhileTheTargetMoves", 4, {{1000, 1900, 10, 20, true, 1, Lift::kIgnored, 0}}},
        LiftCase{"NoRawPointAtTheFirst", 4, {{1000, 1900, 0, 0, false, 1, Lift::kRepeated, 0}}},
        LiftCase{"TheSameRawPointAgain",
                 4,
                 {{1000, 1900, 10, 20, false, 1, Lift::kNextTarget, 1},
                  {2000, 2900, 10, 20, false, 1, Lift::kRepeated, 1}}},
        LiftCase{"AnotherController",
                 4,
                 {{1000, 1900, 10, 20, false, 1, Lift::kNextTarget, 1},
                  {2000, 2900, 30, 40, false, 2, Lift::kIgnored, 1}}},
        LiftCase{"EachStageOfMode0",
                 0,
                 {{1000, 1900, 10, 20, false, 1, Lift::kNextTarget, 1},
                  {2000, 2900, 30, 40, false, 1, Lift::kNextTarget, 2},
                  {3000, 3900, 50, 60, false, 1, Lift::kNextTarget, 3},
                  {4000, 4900, 70, 80, false, 1, Lift::kLastTarget, 4},
                  {5000, 5900, 90, 99, false, 1, Lift::kVerify, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrationRunTest, NoDeviceToAsk) {
  TCalibrationRun run = Started(4);
  run.Device = nullptr;
  EXPECT_EQ(Touch(run, 1000, 1900, 10, 20), Lift::kNoDevice);
  devices.lastTouched = &device;
  run.WaitForTouch();
  EXPECT_EQ(Touch(run, 3000, 3900, 10, 20), Lift::kNextTarget);
  EXPECT_EQ(run.BoundDevice, &device);
  EXPECT_EQ(run.CurrentDevice(), &device);
}

// The last target applies the calibration: the saved values read, the points and two-point values
// written, the controller's store, the settling wait and the multi-monitor mode off, in this order.
TEST_F(CalibrationRunTest, ApplyWritesInOrder) {
  const struct {
    const TRunEdition* edition;
    std::vector<std::string> reads;  // after the point set's read
    std::string settle;
  } editions[] = {{&kMainEdition, {"get RefScreenOrientation"}, "settle 1000"}, {&kTabletEdition, {}, "settle 1500"}};
  for (const auto& e : editions) {
    devices.log.clear();
    devices.values = {{"Device_Id", 1}, {"Cal_Left_X", 11}, {"Cal_Left_Y", 12}, {"Cal_Right_X", 13},
                      {"Cal_Right_Y", 14}, {"Rotate", 2}, {"RefScreenOrientation", 90}};
    devices.points = CalibPointSet{1, {{5, 6}}};
    TCalibrationRun run = Started(4, *e.edition);
    run.TargetOfPoint = [](int p) { return 3 - p; };
    TouchAll(run);
    ASSERT_EQ(run.Stage, 4);
    devices.log.clear();
    run.Apply();

    std::vector<std::string> expected = {"get ReloadCalibPoints"};
    expected.insert(expected.end(), e.reads.begin(), e.reads.end());
    const std::vector<std::string> rest = {"ReloadCalibPoints=4 103,203 102,202 101,201 100,200",
                                           "get Cal_Left_X", "get Cal_Left_Y", "get Cal_Right_X", "get Cal_Right_Y",
                                           "get Rotate", "Cal_Left_X=100", "Cal_Left_Y=200", "Cal_Right_X=103",
                                           "Cal_Right_Y=203", "Rotate=1", "SaveCalibToEEPROM=0", "get BaudRate",
                                           e.settle, "all MultiMonCalibMode=0"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(devices.log, expected);
    EXPECT_FALSE(run.Busy);
    EXPECT_EQ(run.SavedPointCount, 1);
    EXPECT_EQ(run.SavedCalLeftX, 11);
    EXPECT_EQ(run.SavedRotate, 2);

    // The restore writes back what the saving run read, the orientation only where the edition keeps it.
    devices.log.clear();
    run.Restore();
    std::vector<std::string> restore = {"ReloadCalibPoints=1 5,6", "Cal_Left_X=11", "Cal_Left_Y=12",
                                        "Cal_Right_X=13", "Cal_Right_Y=14", "Rotate=2"};
    if (e.edition->keepsRefScreenOrientation) restore.push_back("RefScreenOrientation=90");
    restore.insert(restore.end(), {"SaveCalibToEEPROM=0", "get BaudRate"});
    EXPECT_EQ(devices.log, restore);
  }
}

// The verification: two misses ask (the stage back at the last target), the third fails with the
// restore and exit code 3; a No starts again without saving the device's calibration a second time.
TEST_F(CalibrationRunTest, MissedVerification) {
  devices.values = {{"Device_Id", 1}};
  TCalibrationRun run = Started(4);
  DWORD t = TouchAll(run);
  run.Apply();
  for (int miss = 1; miss <= 3; ++miss) {
    SCOPED_TRACE("miss " + std::to_string(miss));
    run.WaitForTouch();
    t += 1000;
    ASSERT_EQ(Touch(run, t, t + 900, 500 + miss, 600), Lift::kVerify);
    const TCalibrationRun::Verdict verdict = run.Verify(false);
    if (miss < 3) {
      EXPECT_EQ(verdict, TCalibrationRun::Verdict::kAsk);
      EXPECT_EQ(run.Stage, 4);
    } else {
      EXPECT_EQ(verdict, TCalibrationRun::Verdict::kFailed);
    }
  }
  devices.log.clear();
  run.Fail();
  EXPECT_EQ(CalibExitCode, 3);
  EXPECT_TRUE(run.Busy);
  ASSERT_FALSE(devices.log.empty());
  EXPECT_EQ(devices.log.front(), "Cal_Left_X=0");  // the saved point set was empty: no point set

  TCalibrationRun again = Started(4);
  EXPECT_TRUE(again.KeepAfterMiss(true));
  again.Stage = 4;
  EXPECT_FALSE(again.KeepAfterMiss(false));
  EXPECT_EQ(again.Stage, 0);
  TouchAll(again);
  devices.log.clear();
  again.Apply();
  for (const char* read : {"get ReloadCalibPoints", "get Cal_Left_X", "get RefScreenOrientation"})
    EXPECT_EQ(std::find(devices.log.begin(), devices.log.end(), read), devices.log.end()) << read;
  EXPECT_NE(std::find(devices.log.begin(), devices.log.end(), "Cal_Left_X=100"), devices.log.end());
}

// A hit ends the run, or shows the plot that the next lift past the gap ends.
TEST_F(CalibrationRunTest, HitAndPlot) {
  devices.values = {{"Device_Id", 1}};
  for (bool plot : {false, true}) {
    TCalibrationRun run = Started(4);
    run.PlotRequested = plot;
    int rules = 0;
    run.CustomerRule = [&] { ++rules; };
    DWORD t = TouchAll(run);
    run.WaitForTouch();
    ASSERT_EQ(Touch(run, t + 100, t + 1000, 7, 8), Lift::kVerify);
    EXPECT_EQ(run.Verify(true), plot ? TCalibrationRun::Verdict::kShowPlot : TCalibrationRun::Verdict::kAccepted);
    EXPECT_EQ(rules, 1);
    if (!plot) {
      EXPECT_EQ(run.Stage, 0);
      continue;
    }
    run.PlotShown = true;
    // Held or not, a lift past the gap ends the plot; one within it does not.
    EXPECT_EQ(run.Lift(t + 1800, false), Lift::kIgnored);
    EXPECT_EQ(run.Lift(t + 1901, false), Lift::kEnd);
  }
}

// Esc restores what a saving run read and ends with 27; F10 accepts only at the verification target.
TEST_F(CalibrationRunTest, Keys) {
  devices.values = {{"Device_Id", 1}};
  TCalibrationRun fresh = Started(4);
  EXPECT_EQ(fresh.KeyDown(VK_F10), TCalibrationRun::KeyOutcome::kNone);
  EXPECT_EQ(fresh.KeyDown(VK_ESCAPE), TCalibrationRun::KeyOutcome::kEnd);
  EXPECT_EQ(CalibExitCode, 27);
  EXPECT_TRUE(devices.log.empty()) << "nothing saved, nothing restored";

  for (bool plot : {false, true}) {
    TCalibrationRun run = Started(4);
    run.PlotRequested = plot;
    TouchAll(run);
    run.Apply();
    EXPECT_EQ(run.KeyDown(VK_F10),
              plot ? TCalibrationRun::KeyOutcome::kShowPlot : TCalibrationRun::KeyOutcome::kEnd);
    EXPECT_EQ(run.Stage, plot ? 5 : 4);
  }

  TCalibrationRun busy = Started(4);
  busy.Busy = true;
  EXPECT_EQ(busy.KeyDown(VK_ESCAPE), TCalibrationRun::KeyOutcome::kNone);

  TCalibrationRun saved = Started(4);
  TouchAll(saved);
  saved.Apply();
  devices.log.clear();
  CalibExitCode = 0;
  EXPECT_EQ(saved.KeyDown(VK_ESCAPE), TCalibrationRun::KeyOutcome::kEnd);
  EXPECT_EQ(CalibExitCode, 27);
  EXPECT_FALSE(devices.log.empty()) << "restored";
}

// The idle time-out restores and ends with 10 while targets wait; past them the calibration stands.
TEST_F(CalibrationRunTest, IdleTimeOut) {
  devices.values = {{"Device_Id", 1}};
  TCalibrationRun run = Started(4);
  EXPECT_TRUE(run.IdleTimerRuns());
  EXPECT_TRUE(run.IdleTimeOut());
  EXPECT_EQ(CalibExitCode, 10);

  CalibExitCode = 0;
  run.Stage = 5;
  EXPECT_FALSE(run.IdleTimerRuns());
  EXPECT_FALSE(run.IdleTimeOut());
  EXPECT_EQ(CalibExitCode, 0);

  run.TimeoutSeconds = 0;
  run.Stage = 0;
  EXPECT_FALSE(run.IdleTimerRuns());
}

}  // namespace
