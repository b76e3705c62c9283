// The calibration window's runs on simulated Vega controllers of the serial driver: the touch state
// machine, whole runs with their writes, the verification and its question, Esc, F10 and the idle
// time-out, and a second controller touched in the middle of a run.
#include <array>
#include <string>
#include <vector>

#include "Lang.h"
#include "cali_test_support.h"
#include "panel_form_test.h"
#include "tests/param_name.h"

namespace kvpaneltest {
namespace {

class CaliRunTest : public CaliTest {
 protected:
  // Touches every target of the run shown on controller i.
  void TouchAllTargets(TCalibrateForm& f, std::size_t i) {
    const int n = f.TargetCount();
    for (int k = f.Run.Stage; k < n; ++k) {
      SCOPED_TRACE("target " + std::to_string(k));
      ASSERT_EQ(f.Run.Stage, k);
      TouchTarget(&f, i, k);
    }
    ASSERT_EQ(f.Run.Stage, n);
  }

  // The raw points controller 0 gives for the window's targets, from its simulated panel, kept when the
  // window goes; the window must have measured exactly these.
  void KeepRaw(TCalibrateForm& f) {
    known_.clear();
    for (int k = 0; k < f.TargetCount(); ++k) {
      known_.push_back(SimulatedRaw(&f, 0, f.TargetX[k], f.TargetY[k]));
      EXPECT_EQ(f.Run.RawX[k], known_.back().first) << "target " << k;
      EXPECT_EQ(f.Run.RawY[k], known_.back().second) << "target " << k;
    }
  }

  // The device holds the calibration of the kept raw points, worked out here from the panel's known
  // points: its raw axes follow the screen's (Rotate 1). Mode 0's edge targets give the raw X of the
  // left and right edge (targets 3 and 1) and the raw Y of the top and bottom edge (targets 0 and 2);
  // the point-grid modes keep 0 and 1023 and send the points themselves.
  void ExpectCalibrationOf(KorvantaDevice* device, int mode) {
    ASSERT_EQ(known_.size(), static_cast<std::size_t>(mode == 0 ? 4 : mode));
    auto x = [&](int k) { return known_[k].first; };
    auto y = [&](int k) { return known_[k].second; };
    std::int32_t leftX = 0, rightX = 1023, leftY = 0, rightY = 1023;
    if (mode == 0) {
      ASSERT_TRUE(x(3) < x(0) && x(0) < x(2) && x(2) < x(1));
      ASSERT_TRUE(y(0) < y(1) && y(1) < y(3) && y(3) < y(2));
      leftX = x(3), rightX = x(1), leftY = y(0), rightY = y(2);
    }
    EXPECT_EQ(Param(device, "Cal_Left_X"), static_cast<DWORD>(leftX));
    EXPECT_EQ(Param(device, "Cal_Left_Y"), static_cast<DWORD>(leftY));
    EXPECT_EQ(Param(device, "Cal_Right_X"), static_cast<DWORD>(rightX));
    EXPECT_EQ(Param(device, "Cal_Right_Y"), static_cast<DWORD>(rightY));
    EXPECT_EQ(Param(device, "Rotate"), 1u);
    const CalibPointSet set = PointSet(device);
    EXPECT_EQ(set.Count, mode);
    for (int k = 0; k < mode; ++k) {
      EXPECT_EQ(set.Points[k][0], x(k)) << k;
      EXPECT_EQ(set.Points[k][1], y(k)) << k;
    }
  }

  // The device holds the known calibration again.
  void ExpectKnownCalibration(KorvantaDevice* device) {
    const char* names[5] = {"Cal_Left_X", "Cal_Left_Y", "Cal_Right_X", "Cal_Right_Y", "Rotate"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Param(device, names[i]), static_cast<DWORD>(kKnownCal[i])) << names[i];
    const CalibPointSet set = PointSet(device);
    EXPECT_EQ(set.Count, 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(set.Points[k][0], kKnownPoints[k][0]) << k;
      EXPECT_EQ(set.Points[k][1], kKnownPoints[k][1]) << k;
    }
  }

  static bool Closed(const TCalibrateForm& f) { return f.ModalResult != mrNone; }

  std::vector<std::pair<std::int32_t, std::int32_t>> known_;
};

// ---- The touch state machine ---------------------------------------------------------------------

TEST_F(CaliRunTest, AHoldOf800MsOrLessIsNotAccepted) {
  StartVegas(1, false);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    Touch(&f, 0, f.TargetX[0], f.TargetY[0], 800);
    EXPECT_EQ(f.Run.Stage, 0);
    EXPECT_EQ(f.Run.TouchState, 1);
    Touch(&f, 0, f.TargetX[0], f.TargetY[0], 850);
    EXPECT_EQ(f.Run.Stage, 1);
    Key(&f, VK_ESCAPE);
  });
}

TEST_F(CaliRunTest, HeldButLiftedUnder900MsAfterTheLastAcceptedLiftStaysHeld) {
  StartVegas(1, false);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    TouchTarget(&f, 0, 0);
    ASSERT_EQ(f.Run.Stage, 1);
    // Down at once, held past 800 ms, lifted 880 ms after the accepted lift.
    Down(&f, f.TargetX[1], f.TargetY[1]);
    Finger(&f, 0, f.TargetX[1], f.TargetY[1]);
    Advance(880 - 150);
    EXPECT_EQ(f.Run.TouchState, 3);
    Up(&f, f.TargetX[1], f.TargetY[1]);
    EXPECT_EQ(f.Run.Stage, 1);
    EXPECT_EQ(f.Run.TouchState, 3);
    // A short tap once the 900 ms passed is accepted.
    Advance(30);
    Down(&f, f.TargetX[1], f.TargetY[1]);
    Up(&f, f.TargetX[1], f.TargetY[1]);
    EXPECT_EQ(f.Run.Stage, 2);
    Key(&f, VK_ESCAPE);
  });
}

TEST_F(CaliRunTest, RawZeroAtStageZeroAndARepeatedRawPointAreRejected) {
  StartVegas(1, false);  // never touched: its last raw point is (0, 0)
  ASSERT_EQ(Param(Dev(0), "Last_Raw_X"), 0u);
  ASSERT_EQ(Param(Dev(0), "Last_Raw_Y"), 0u);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    auto mouseOnly = [&](int k) {
      Down(&f, f.TargetX[k], f.TargetY[k]);
      Advance(1000);
      Up(&f, f.TargetX[k], f.TargetY[k]);
    };
    mouseOnly(0);
    EXPECT_EQ(f.Run.Stage, 0);
    TouchTarget(&f, 0, 0);
    EXPECT_EQ(f.Run.Stage, 1);
    mouseOnly(1);  // the controller still reports the point of target 0
    EXPECT_EQ(f.Run.Stage, 1);
    TouchTarget(&f, 0, 1);
    EXPECT_EQ(f.Run.Stage, 2);
    Key(&f, VK_ESCAPE);
  });
}

// A point is compared with the previous stage's, both coordinates: one equal coordinate is no repeat,
// nor is the point of an earlier stage.
TEST_F(CaliRunTest, OnlyBothCoordinatesOfThePreviousStageMakeARepeat) {
  StartVegas(1, false);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    auto mouseOnly = [&](int k) {
      Down(&f, f.TargetX[k], f.TargetY[k]);
      Advance(1000);
      Up(&f, f.TargetX[k], f.TargetY[k]);
    };
    TouchTarget(&f, 0, 0);
    TouchTarget(&f, 0, 1);
    ASSERT_EQ(f.Run.Stage, 2);
    // Target 2 lies below target 1: the same raw X, another raw Y.
    TouchTarget(&f, 0, 2);
    ASSERT_EQ(f.Run.RawX[2], f.Run.RawX[1]);
    ASSERT_NE(f.Run.RawY[2], f.Run.RawY[1]);
    EXPECT_EQ(f.Run.Stage, 3);
    mouseOnly(3);  // the controller still reports target 2's point
    EXPECT_EQ(f.Run.Stage, 3);
    // The finger back on target 0: a point of an earlier stage, not of the previous one.
    Touch(&f, 0, f.TargetX[0], f.TargetY[0]);
    EXPECT_EQ(f.Run.RawX[3], f.Run.RawX[0]);
    EXPECT_EQ(f.Run.RawY[3], f.Run.RawY[0]);
    EXPECT_EQ(f.Run.Stage, 4);
    Key(&f, VK_ESCAPE);
  });
}

TEST_F(CaliRunTest, AnotherControllersTouchAfterStageZeroIsIgnored) {
  StartVegas(2);
  RunWindow(nullptr, 4, [&](TCalibrateForm& f) {
    TouchTarget(&f, 0, 0);
    ASSERT_EQ(f.Run.Stage, 1);
    TouchTarget(&f, 1, 1);
    EXPECT_EQ(f.Run.Stage, 1);
    TouchTarget(&f, 0, 1);
    EXPECT_EQ(f.Run.Stage, 2);
    Key(&f, VK_ESCAPE);
  });
}

// ---- Whole runs ----------------------------------------------------------------------------------

struct RunCase {
  int mode;
  bool givenDevice;
};

class FullRunTest : public CaliRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FullRunTest, WritesTheComputedCalibrationAndStoresItInTheController) {
  const RunCase c = GetParam();
  StartVegas(1);
  const auto eepromBefore = rig().SimulatedEeprom(0);
  bool closed = false;
  RunWindow(c.givenDevice ? Dev(0) : nullptr, c.mode, [&](TCalibrateForm& f) {
    EXPECT_EQ(Param(Dev(0), "MultiMonCalibMode"), 1u);
    TouchAllTargets(f, 0);
    EXPECT_FALSE(f.Run.Busy);
    const int n = f.TargetCount();
    if (c.mode == 9) {
      Advance(600);
      EXPECT_EQ(f.Canvas->Pixels[f.TargetX[n]][f.TargetY[n]], clRed) << "the verification target is shown";
      SaveCanvasPicture(f.Canvas, f.Width, f.Height, "calib_verification_target");
    }
    TouchTarget(&f, 0, n);
    closed = Closed(f);
    KeepRaw(f);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(CalibExitCode, 0);
  ExpectCalibrationOf(Dev(0), c.mode);
  EXPECT_EQ(Param(Dev(0), "MultiMonCalibMode"), 0u);

  // The controller's EEPROM keeps the new calibration.
  const auto eeprom = rig().SimulatedEeprom(0);
  EXPECT_NE(eeprom, eepromBefore);
  auto word = [&](int offset) { return eeprom[offset] * 256 + eeprom[offset + 1]; };
  EXPECT_EQ(eeprom[0], Param(Dev(0), "Rotate"));
  EXPECT_EQ(eeprom[1], c.mode);
  EXPECT_EQ(word(4), static_cast<int>(Param(Dev(0), "Cal_Left_X")));
  EXPECT_EQ(word(6), static_cast<int>(Param(Dev(0), "Cal_Right_X")));
  EXPECT_EQ(word(8), static_cast<int>(Param(Dev(0), "Cal_Left_Y")));
  EXPECT_EQ(word(10), static_cast<int>(Param(Dev(0), "Cal_Right_Y")));
  for (int k = 0; k < c.mode; ++k) {
    EXPECT_EQ(word(12 + 4 * k), known_[k].first) << k;
    EXPECT_EQ(word(14 + 4 * k), known_[k].second) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FullRunTest,
                         ::testing::Values(RunCase{0, false}, RunCase{4, false}, RunCase{9, true}),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.mode) +
                                  (info.param.givenDevice ? "_GivenDevice" : "_TouchedDevice");
                         });

// ---- Verification --------------------------------------------------------------------------------

struct VerifyCase {
  int dx, dy;
  bool hit;
};

class VerifyTest : public CaliRunTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, TheVerificationTargetIsHitWithin30Pixels) {
  const VerifyCase c = GetParam();
  StartVegas(1, false);
  RunWindow(
      Dev(0), 4,
      [&](TCalibrateForm& f) {
        TouchAllTargets(f, 0);
        Touch(&f, 0, f.TargetX[4] + c.dx, f.TargetY[4] + c.dy);
        EXPECT_TRUE(Closed(f));  // a hit ends; a miss answered Yes ends too
        EXPECT_EQ(f.Run.Misses, c.hit ? 0 : 1);
        KeepRaw(f);
      },
      {true});
  EXPECT_EQ(QuestionsAsked(), c.hit ? 0 : 1);
  EXPECT_EQ(CalibExitCode, 0);
  ExpectCalibrationOf(Dev(0), 4);  // Yes keeps the written calibration
}

INSTANTIATE_TEST_SUITE_P(Offsets, VerifyTest,
                         ::testing::Values(VerifyCase{30, 30, true}, VerifyCase{-30, -30, true},
                                           VerifyCase{31, 0, false}, VerifyCase{0, -31, false}),
                         [](const auto& info) {
                           return kvtest::ParamName("dx " + std::to_string(info.param.dx) + " dy " + std::to_string(info.param.dy));
                         });

TEST_F(CaliRunTest, AMissAnsweredNoRestartsAndTheThirdMissRestoresTheFirstRunsValues) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(
      Dev(0), 4,
      [&](TCalibrateForm& f) {
        for (int run = 0; run < 3; ++run) {
          SCOPED_TRACE("run " + std::to_string(run));
          TouchAllTargets(f, 0);
          KeepRaw(f);
          ExpectCalibrationOf(Dev(0), 4);
          Touch(&f, 0, f.TargetX[4] + 100, f.TargetY[4]);
          EXPECT_EQ(f.Run.Misses, run + 1);
          if (run < 2) {  // No: again from the first target
            EXPECT_EQ(f.Run.Stage, 0);
            EXPECT_FALSE(f.Run.SaveBeforeWrite);
            EXPECT_FALSE(Closed(f));
          }
        }
        // The failure message for two seconds, then the end.
        EXPECT_TRUE(f.MessageTimer->Enabled);
        EXPECT_TRUE(f.Run.Busy);
        // A repaint shows the message again.
        auto picture = kvvcl::test::GrabWindow(&f);
        EXPECT_TRUE(HasDarkPixel(picture.get(), f.Width / 2, f.Height / 2, f.Width / 2 + 100, f.Height / 2 + 20));
        SavePicture(&f, "calib_failure_message");
        Advance(1990);
        EXPECT_FALSE(Closed(f));
        Advance(10);
        EXPECT_TRUE(Closed(f));
      },
      {false, false});
  EXPECT_EQ(QuestionsAsked(), 2);
  EXPECT_EQ(CalibExitCode, 3);
  ExpectKnownCalibration(Dev(0));
}

// ---- Keys and the idle time-out ------------------------------------------------------------------

TEST_F(CaliRunTest, EscBeforeTheFirstWriteRestoresNothing) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    TouchTarget(&f, 0, 0);
    TouchTarget(&f, 0, 1);
    EXPECT_EQ(f.Run.SavedPointCount, -1);
    Key(&f, VK_ESCAPE);
    EXPECT_TRUE(Closed(f));
  });
  EXPECT_EQ(CalibExitCode, 27);
  ExpectKnownCalibration(Dev(0));
}

TEST_F(CaliRunTest, EscAfterTheWriteRestoresTheSavedCalibration) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    TouchAllTargets(f, 0);
    KeepRaw(f);
    ExpectCalibrationOf(Dev(0), 4);
    EXPECT_EQ(f.Run.SavedPointCount, 4);
    Key(&f, VK_ESCAPE);
    EXPECT_TRUE(Closed(f));
  });
  EXPECT_EQ(CalibExitCode, 27);
  ExpectKnownCalibration(Dev(0));
}

TEST_F(CaliRunTest, F10ActsOnlyAtTheVerificationTargetAndAcceptsThere) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    TouchTarget(&f, 0, 0);
    TouchTarget(&f, 0, 1);
    Key(&f, VK_F10);
    EXPECT_FALSE(Closed(f));
    EXPECT_EQ(f.Run.Stage, 2);
    TouchAllTargets(f, 0);
    KeepRaw(f);
    Key(&f, VK_F10);
    EXPECT_TRUE(Closed(f));
  });
  EXPECT_EQ(CalibExitCode, 0);
  ExpectCalibrationOf(Dev(0), 4);
}

TEST_F(CaliRunTest, TheIdleTimeOutRestores) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    EXPECT_EQ(f.Run.TimeoutSeconds, 10);
    TouchAllTargets(f, 0);
    AdvanceBlocking(9900);
    EXPECT_FALSE(Closed(f));
    AdvanceBlocking(100);
    EXPECT_TRUE(Closed(f));
  });
  EXPECT_EQ(CalibExitCode, 10);
  ExpectKnownCalibration(Dev(0));
}

TEST_F(CaliRunTest, CalibrationTimeOutZeroNeverEndsTheWindow) {
  WritePanelValue(HKEY_LOCAL_MACHINE, "CalibrationTimeOut", 0);
  StartVegas(1, false);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    EXPECT_FALSE(f.IdleTimer->Enabled);
    TouchTarget(&f, 0, 0);
    EXPECT_FALSE(f.IdleTimer->Enabled);
    Advance(60000);
    EXPECT_FALSE(Closed(f));
    EXPECT_EQ(f.Run.Stage, 1);
    Key(&f, VK_ESCAPE);
  });
  EXPECT_EQ(CalibExitCode, 27);
}

// ---- The controller a run is bound to; the plot screen kept until the next touch ---------------

// Without a given device the first accepted touch binds the window to its controller: another
// controller touched at the verification target neither gets the restore of Esc nor moves the run.
TEST_F(CaliRunTest, ATouchOnASecondControllerMidRunDoesNotRedirectTheRestore) {
  StartVegas(2);
  WriteKnownCalibration(Dev(0));
  const DWORD otherLeftX = Param(Dev(1), "Cal_Left_X");
  const DWORD otherRotate = Param(Dev(1), "Rotate");
  RunWindow(nullptr, 4, [&](TCalibrateForm& f) {
    TouchAllTargets(f, 0);
    TouchTarget(&f, 1, 4);
    EXPECT_EQ(f.Run.Stage, 4);
    EXPECT_EQ(DeviceManager->lastDevice.load(), Dev(1));
    Key(&f, VK_ESCAPE);
  });
  EXPECT_EQ(CalibExitCode, 27);
  ExpectKnownCalibration(Dev(0));
  EXPECT_EQ(Param(Dev(1), "Cal_Left_X"), otherLeftX);
  EXPECT_EQ(Param(Dev(1), "Rotate"), otherRotate);
}

// A repaint of the plot screen shows the plot again and starts no idle time-out that would undo the
// verified calibration; the next touch ends the window.
TEST_F(CaliRunTest, ThePlotShownAfterAHitStaysUntilTheNextTouch) {
  StartVegas(1, false);
  WriteKnownCalibration(Dev(0));
  RunWindow(
      Dev(0), 9,
      [&](TCalibrateForm& f) {
        TouchAllTargets(f, 0);
        TouchTarget(&f, 0, 9);
        KeepRaw(f);
        ASSERT_TRUE(f.Run.PlotShown);
        EXPECT_EQ(f.Run.Stage, 10);
        f.FormShow(&f);  // as a repaint runs it
        EXPECT_TRUE(f.Run.PlotShown);
        EXPECT_FALSE(f.IdleTimer->Enabled);
        Advance(30000);
        EXPECT_FALSE(Closed(f));
        Touch(&f, 0, 500, 400);
        EXPECT_TRUE(Closed(f));
      },
      {}, true);
  EXPECT_EQ(CalibExitCode, 0);
  ExpectCalibrationOf(Dev(0), 9);
}

// The run's first two targets as a person sees them: the red square on the target shown, gone from the
// target touched once the move to the next is over.
TEST_F(CaliRunTest, TargetPicturesOfTheRun) {
  StartVegas(1, false);
  RunWindow(Dev(0), 4, [&](TCalibrateForm& f) {
    auto pixel = [&](int k) { return f.Canvas->Pixels[f.TargetX[k]][f.TargetY[k]]; };
    Advance(200);
    EXPECT_EQ(pixel(0), clRed);
    SaveCanvasPicture(f.Canvas, f.Width, f.Height, "calib_target0_mode4");
    TouchTarget(&f, 0, 0);
    Advance(600);
    ASSERT_EQ(f.Run.Stage, 1);
    EXPECT_FALSE(f.Transient);
    EXPECT_EQ(pixel(1), clRed);
    EXPECT_NE(pixel(0), clRed);
    SaveCanvasPicture(f.Canvas, f.Width, f.Height, "calib_target1_mode4");
    Key(&f, VK_ESCAPE);
  });
}

}  // namespace
}  // namespace kvpaneltest
