// What the tablet edition's in-process tests share: the device rig (serial controllers and USB
// stand-ins in this process) on a fresh root, a fresh application, and the program run as a whole
// through its WinMain with the user played by hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceAccess.h"
#include "device_rig.h"
#include "windows.h"

namespace kvtablettest {

// What one calibration window looked like when it was shown modally.
struct CalibrationSeen {
  std::int32_t mode = -1;
  bool plot = true;
  bool withDevice = true;
  bool cursorKept = false;
};

// What a run of the program did.
struct ProgramRun {
  int result = -1;                      // WinMain's result
  std::optional<int> haltCode;          // the exit code the program ended with, when it ended itself
  bool mainWindowShown = false;         // the main window was shown (and then closed by the test)
  std::vector<kvwin32::MessageBoxRequest> boxes;
  std::vector<CalibrationSeen> calibrations;
};

class TabletTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  kvpaneltest::DeviceRig& rig() { return *rig_; }
  kvusbstub::UsbStub& usb() { return rig_->usb(); }

  // A USB stand-in device "<apiName><number>" with 32-bit values by parameter name.
  void AddUsbDevice(const std::string& apiName, int number,
                    const std::vector<std::pair<const char*, std::uint32_t>>& values);
  // Runs WinMain with these arguments (the program's name is put first). A main window that opens is
  // closed as soon as it shows; a calibration window is recorded and closed.
  ProgramRun RunProgram(const std::vector<std::string>& arguments);
  // The main window as the application creates and shows it, without a command line.
  void CreateMainWindow();
  // Handles the waiting messages until done() holds; false when that does not happen within a
  // generous real-time guard.
  static bool PumpUntil(const std::function<bool()>& done);

 private:
  std::unique_ptr<kvpaneltest::DeviceRig> rig_;
};

// The device-control code of a named parameter.
DWORD CodeOf(const char* name);
// The requests with this parameter's code that a stand-in device received, and the values written.
std::size_t RequestsWith(kvusbstub::UsbStub& usb, const std::string& device, const char* name);
std::vector<std::uint32_t> WritesOf(kvusbstub::UsbStub& usb, const std::string& device, const char* name);

}  // namespace kvtablettest
