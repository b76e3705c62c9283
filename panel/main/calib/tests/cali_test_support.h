// What the calibration window's behaviour tests share: the device rig in this process (a fresh system
// root, the virtual clock, simulated Vega controllers of the serial driver and the USB stand-in), the
// panel's device manager over them, one 1024 x 768 monitor, and the user's half of a touch.
//
// The controllers' own pointer input is switched off (EnableDevice 0), so a touch here is two halves:
// the finger on the controller (its raw point, and its touch event, which names the device touched
// last) and the emulated mouse on the window, played with UserMouse at exact client points.
//
// The window writes to the controllers on the GUI thread and waits there for their answers and for
// the settling time after a write, all on the virtual clock: Blocking runs such a step while a helper
// thread moves the clock whenever the GUI thread sleeps in a wait of the clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaliForm.h"
#include "CaliMsgBox.h"
#include "DeviceAccess.h"
#include "CommandLine.h"
#include "device_rig.h"
#include "vcl.h"
#include "vcl/vcltest.h"
#include "windisplay.h"
#include "windows.h"

namespace kvpaneltest {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

class CaliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  DeviceRig& rig() { return *rig_; }

  // count simulated Vega controllers on COM1, COM2, ..., opened by a new device manager, their pointer
  // input off and their EEPROM copy on; with workers, each is touched until its worker reported it.
  void StartVegas(int count, bool workers = true);
  // The manager over what the rig serves now (USB stand-in devices), with workers when asked.
  void OpenDevices(bool workers);
  KorvantaDevice* Dev(std::size_t i) { return DeviceManager->devices.at(i); }

  // The finger on simulated controller i at a client point of the window: down and lifted there on the
  // controller, and waited for until its worker names the device as touched last.
  void Finger(TCalibrateForm* form, std::size_t i, int x, int y);
  // The raw point simulated controller i measures for Finger at that client point of the window, as
  // its panel gives it (known without the window or the driver).
  std::pair<std::int32_t, std::int32_t> SimulatedRaw(TCalibrateForm* form, std::size_t i, int x, int y);
  void Down(TCalibrateForm* form, int x, int y);
  void Up(TCalibrateForm* form, int x, int y);
  // Finger, then the mouse down, held holdMs, and up at the same point.
  void Touch(TCalibrateForm* form, std::size_t i, int x, int y, int holdMs = 1000);
  // Touches target k of the window (the one shown) on controller i.
  void TouchTarget(TCalibrateForm* form, std::size_t i, int k) { Touch(form, i, form->TargetX[k], form->TargetY[k]); }
  void Key(TCalibrateForm* form, WORD key);
  void Advance(std::int64_t ms) { rig_->AdvanceMs(ms); }
  // Runs a step on the GUI thread while the clock moves whenever that thread sleeps in a clock wait.
  void Blocking(const std::function<void()>& step);
  // Runs work while the clock moves as Blocking does; for moves of the clock that fire a handler
  // which waits for the controller.
  void AdvanceBlocking(std::int64_t ms) {
    Blocking([&] { Advance(ms); });
  }
  bool AwaitLastDevice(KorvantaDevice* device);

  // A window for the device (or none) and mode, shown modally; play runs as the user once it is shown,
  // and answers, in turn, the save questions the window asks (true Yes). The window is freed after.
  void RunWindow(KorvantaDevice* device, int mode, const std::function<void(TCalibrateForm&)>& play,
                 std::vector<bool> answers = {}, bool plot = false);
  int QuestionsAsked() const { return questions_; }

  // A 32-bit parameter of a device, and its calibration point set.
  static DWORD Param(KorvantaDevice* device, const char* name);
  static CalibPointSet PointSet(KorvantaDevice* device);
  // Writes a known two-point calibration and a 4-point set to the device (the one to restore).
  void WriteKnownCalibration(KorvantaDevice* device);

  // A value of SOFTWARE\Korvanta under the hive.
  static void WritePanelValue(HKEY hive, const char* name, int value);

  kvusbstub::UsbStub& usb() { return rig_->usb(); }
  std::vector<kvwin32::MessageBoxRequest> boxes_;

 private:
  std::unique_ptr<DeviceRig> rig_;
  std::optional<kvwin32::ScopedMonitors> monitors_;
  std::atomic<bool> guiSleeping_{false};
  HWND window_ = nullptr;
  int questions_ = 0;
  std::unique_ptr<kvwin32::ScopedMessageBoxHook> boxHook_;
};

// The known calibration WriteKnownCalibration writes.
inline constexpr std::int32_t kKnownCal[5] = {120, 130, 3900, 3800, 1};  // left X, left Y, right X, right Y, Rotate
inline constexpr std::int32_t kKnownPoints[4][2] = {{150, 160}, {3850, 170}, {3860, 3750}, {140, 3740}};

}  // namespace kvpaneltest
