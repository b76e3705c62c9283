// The calibration window in this process against kvmachine as a process of its own on the test's root:
// COM1's Vega through the device layer, its touches played by the machine's control socket and
// delivered to the window as the system pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "CaliForm.h"
#include "DeviceAccess.h"
#include "CommandLine.h"
#include "kvsim/controller.h"
#include "machine_process.h"
#include "panel_form_test.h"
#include "pointer.h"
#include "vcl.h"
#include "vcl/vcltest.h"

namespace kvmachine::test {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr const char* kDisplay = "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\n";

// The screen fraction of a pixel's middle, as the control socket takes it.
std::string Fraction(int pixel, int size) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", (pixel + 0.5) / size);
  return text;
}

class CaliE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(root_.path() / "display.ini") << kDisplay;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
    Application->Initialize();
    ResetPanelGlobals();
    // No idle time-out: a hold that came too late to count is played again.
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteInteger("CalibrationTimeOut", 0);
    registry.CloseKey();
    DeviceManager = new KorvantaDeviceManager;
    for (KorvantaDevice* device : DeviceManager->devices) {
      DWORD id = 0;
      if (std::string(device->driver->apiName) == "KVSVega_API" && device->getParameter("Device_Id", &id) && id == 1)
        vega_ = device;
    }
    ASSERT_NE(vega_, nullptr) << "COM1's Vega was not found";
  }
  void TearDown() override {
    kvvcl::test::ResetApplication();
    delete DeviceManager;
    DeviceManager = nullptr;
    ResetPanelGlobals();
    kvwin32::ResetPointerForTest();
    if (machine_) EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
  }

  // A hold of 1200 ms at a client point of the window (which covers the screen), played by the machine
  // while this thread handles the window's messages, until the stage moved or the window closed. On a
  // loaded machine a hold may reach the window too late to count (its down and up handled together);
  // it is then played again.
  bool Hold(TCalibrateForm& f, int x, int y) {
    const int stage = f.Run.Stage;
    auto moved = [&] { return f.Run.Stage != stage || f.ModalResult != mrNone; };
    for (int attempt = 0; attempt < 5 && !moved(); ++attempt) {
      auto reply = std::async(std::launch::async, [&] {
        return machine_->Ctl({"touch", "COM1", "hold", Fraction(x, kWidth), Fraction(y, kHeight), "1200"});
      });
      std::optional<Clock::time_point> replied;
      while (!moved() && (!replied || Clock::now() - *replied < std::chrono::seconds(5))) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!replied && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) replied = Clock::now();
      }
      EXPECT_OK(reply.get());
    }
    return moved();
  }

  // The window on COM1's Vega in mode 4: every target held, then what finish does at the verification.
  void RunFourPoints(const std::function<void(TCalibrateForm&)>& finish) {
    auto* form = new TCalibrateForm(Application, vega_);
    form->CalibMode = 4;
    // The mouse events the window got, with its state before each, for a failure's message.
    events_.clear();
    form->OnMouseDown = [this, form](TObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
      Note(*form, "down", x, y);
      form->FormMouseDown(sender, button, shift, x, y);
    };
    form->OnMouseUp = [this, form](TObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
      Note(*form, "up", x, y);
      form->FormMouseUp(sender, button, shift, x, y);
    };
    kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
      auto* calibration = dynamic_cast<TCalibrateForm*>(&shown);
      if (!calibration) {  // the save question, closed as No
        ADD_FAILURE() << "the window asked the save question: the verification touch missed";
        return;
      }
      auto& f = *calibration;
      // The machine's touches reach this window once the program receives them and the window's
      // place is published.
      const auto limit = Clock::now() + std::chrono::seconds(15);
      auto reachable = [&] {
        return kvwin32::PointerSubscribed() && kvwin32::PointerWindowFromPoint(POINT{kWidth / 2, kHeight / 2}) == f.Handle;
      };
      while (!reachable() && Clock::now() < limit) Application->ProcessMessages();
      ASSERT_TRUE(reachable());
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("target " + std::to_string(k));
        ASSERT_TRUE(Hold(f, f.TargetX[k], f.TargetY[k])) << events_;
        ASSERT_EQ(f.Run.Stage, k + 1);
      }
      rawX_.assign(f.Run.RawX, f.Run.RawX + 4);
      rawY_.assign(f.Run.RawY, f.Run.RawY + 4);
      known_.clear();
      for (int k = 0; k < 4; ++k) known_.push_back(KnownRaw(f.TargetX[k], f.TargetY[k]));
      finish(f);
    });
    form->ShowModal();
    delete form;
  }

  // The raw point the machine's Vega (its family's default panel) measures for a hold at a client point
  // of the window, which covers the screen: the panel's own answer, without the window or the driver.
  static kvsim::RawPoint KnownRaw(int x, int y) {
    const kvsim::Controller vega(kvsim::ControllerConfig::For(kvsim::Family::Vega));
    return vega.RawFor({std::stod(Fraction(x, kWidth)), std::stod(Fraction(y, kHeight))});
  }

  void Note(const TCalibrateForm& f, const char* what, int x, int y) {
    char line[160];
    std::snprintf(line, sizeof line, "%u %s %d,%d stage %d state %d transient %d last %u\n", GetTickCount(), what, x, y,
                  f.Run.Stage, f.Run.TouchState, f.Transient ? 1 : 0, f.Run.TickLastAccepted);
    events_ += line;
  }

  struct Calibration {
    DWORD values[5];
    CalibPointSet points;
  };
  Calibration Read() {
    Calibration c{};
    const char* names[5] = {"Cal_Left_X", "Cal_Left_Y", "Cal_Right_X", "Cal_Right_Y", "Rotate"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vega_->getParameter(names[i], &c.values[i]), 1) << names[i];
    DWORD returned = 0;
    EXPECT_EQ(vega_->getParameter("ReloadCalibPoints", &c.points, sizeof c.points, &returned), 1);
    return c;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
  KorvantaDevice* vega_ = nullptr;
  std::vector<std::int32_t> rawX_, rawY_;
  std::vector<kvsim::RawPoint> known_;
  std::string events_;
};

TEST_F(CaliE2eTest, AFourPointRunWritesTheComputedCalibrationAndEscOfTheNextPutsItBack) {
  RunFourPoints([&](TCalibrateForm& f) {
    kvpaneltest::SaveCanvasPicture(f.Canvas, f.Width, f.Height, "calib_e2e_verification_target");
    EXPECT_TRUE(Hold(f, f.TargetX[4], f.TargetY[4]));
  });
  EXPECT_EQ(CalibExitCode, 0);
  // The window measured the panel's points at the four targets, and the controller holds a 4-point
  // calibration of them: the two-point values at 0 and 1023 and Rotate 1, as the panel's raw axes follow
  // the screen's.
  ASSERT_EQ(known_.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rawX_[k], known_[k].x) << k;
    EXPECT_EQ(rawY_[k], known_[k].y) << k;
  }
  const Calibration first = Read();
  const DWORD expected[5] = {0, 0, 1023, 1023, 1};  // left X, left Y, right X, right Y, Rotate
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first.values[i], expected[i]) << i;
  EXPECT_EQ(first.points.Count, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(first.points.Points[k][0], known_[k].x) << k;
    EXPECT_EQ(first.points.Points[k][1], known_[k].y) << k;
  }

  // A second run, ended by Esc after its write, puts the first one's calibration back.
  RunFourPoints([&](TCalibrateForm& f) {
    EXPECT_EQ(f.Run.SavedPointCount, 4);
    kvvcl::test::UserKey(&f, VK_ESCAPE);
    EXPECT_NE(f.ModalResult, mrNone);
  });
  EXPECT_EQ(CalibExitCode, 27);
  const Calibration restored = Read();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(restored.values[i], first.values[i]) << i;
  EXPECT_EQ(restored.points.Count, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(restored.points.Points[k][0], first.points.Points[k][0]) << k;
    EXPECT_EQ(restored.points.Points[k][1], first.points.Points[k][1]) << k;
  }
}

}  // namespace
}  // namespace kvmachine::test
