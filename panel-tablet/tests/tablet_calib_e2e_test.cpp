// kvpanel-tablet calibrating headless beside kvmachine: the Lyra reports touches as a touch screen, the
// command line's calibration takes them as raw input, writes the four points and the two-point values,
// checks the verification touch and clears the Tablet PC pen data; the click behaviour stays.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DeviceAccess.h"
#include "calib_window_view.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

constexpr const char* kSerialDevices[] = {"\\\\.\\KVSVega_API0", "\\\\.\\KVSLyra_API0"};
constexpr const char* kLyra = "\\\\.\\KVSLyra_API0";

DWORD Code(const char* name) {
  DWORD code = 0;
  EXPECT_EQ(translateParameterName(name, &code), 1) << name;
  return code;
}

// A read (output of size bytes) or a 32-bit write on a control device through the machine.
bool Request(const char* device, const char* name, std::optional<DWORD> write, void* out, DWORD size) {
  HANDLE handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD value = write.value_or(0);
  DWORD bytes = 0;
  const BOOL done = write ? DeviceIoControl(handle, Code(name), &value, sizeof value, nullptr, 0, &bytes, nullptr)
                          : DeviceIoControl(handle, Code(name), nullptr, 0, out, size, &bytes, nullptr);
  CloseHandle(handle);
  return done != FALSE;
}
std::optional<DWORD> Read(const char* device, const char* name) {
  DWORD value = 0;
  if (!Request(device, name, std::nullopt, &value, sizeof value)) return std::nullopt;
  return value;
}

void Kvreg(std::vector<std::string> words) {
  words.insert(words.begin(), {KVREG_PATH, "--root", kvplat::SystemRoot().string()});
  ChildProcess tool(words);
  ASSERT_EQ(ExitCode(tool.Wait()), 0) << tool.SeenText();
}

bool ValueThere(const char* key, const char* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  const bool there = RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return there;
}

// The touches are held once the window shows each target, so each comes after the window has taken
// the one before (it reads the controller's last raw point when the lift reaches it).
TEST(TabletCalibE2eTest, CommandLineCalibrationFromTheLyrasTouchScreenReports) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kvplat::ScopedSystemRoot root;
  WriteOneMonitorDisplay(root.path());
  MachineProcess machine(root.path().string());
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();

  ASSERT_TRUE(Request(kLyra, "EnableDevice", 2u, nullptr, 0));
  std::array<std::optional<DWORD>, 2> operationModes, longClickModes;
  for (int i = 0; i < 2; ++i) {
    operationModes[i] = Read(kSerialDevices[i], "OperationMode");
    longClickModes[i] = Read(kSerialDevices[i], "LongClickMode");
    ASSERT_TRUE(operationModes[i] && longClickModes[i]) << kSerialDevices[i];
  }
  const char* penTilt = "Control Panel\\TabletPC\\PenTiltData\\Landscape";
  const char* orientation = "Control Panel\\TabletPC\\TiltData\\DisplayOrientationDefault";
  Kvreg({"add", std::string("HKCU\\") + penTilt, "/v", "PenTilt", "/t", "REG_DWORD", "/d", "1", "/f"});
  Kvreg({"add", std::string("HKCU\\") + orientation, "/v", "Korvanta USB", "/t", "REG_BINARY", "/d", "0102", "/f"});
  Kvreg({"add", std::string("HKCU\\") + orientation, "/v", "Other USB", "/t", "REG_BINARY", "/d", "0304", "/f"});

  // A long idle time-out: the loaded machine, not the person, sets the pace.
  ChildProcess panel({KVPANEL_TABLET_PATH, "-calibration", "4", "-timeout", "300"});
  ASSERT_TRUE(panel.Started());
  // The four corners' targets (2 % and 98 % of the screen) clockwise from the top left, then the
  // verification target at 30 %, 70 %. The window takes raw input from the moment it shows the first.
  const std::vector<WindowPoint> targets = {{0.02, 0.02}, {0.98, 0.02}, {0.98, 0.98}, {0.02, 0.98}, {0.30, 0.70}};
  CalibWindowView window("TCalibrateForm");
  auto hold = [&](WindowPoint p) { return machine.Ctl(HoldCommand("COM2", p, kCalibHoldMs)).rfind("ok", 0) == 0; };
  ASSERT_TRUE(TouchEachTargetWhenShown(window, targets, 0, hold, "kvpanel-tablet-calib-target", kCalibStepLimit))
      << panel.SeenText();
  EXPECT_EQ(ExitCode(panel.Wait(kCalibStepLimit)), 0) << panel.SeenText();

  // The point set (a count, then up to 25 points of X and Y): the raw points of the four corners
  // touched, in the order of the landscape display.
  std::array<std::int32_t, 51> points{};
  ASSERT_TRUE(Request(kLyra, "ReloadCalibPoints", std::nullopt, points.data(), sizeof points));
  EXPECT_EQ(points[0], 4) << "four points written";
  const std::vector<kvsim::RawPoint> raw =
      SimulatedRawPoints(kvsim::Family::Lyra, {targets.begin(), targets.begin() + 4});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(points[1 + 2 * k], raw[k].x) << "point " << k;
    EXPECT_EQ(points[2 + 2 * k], raw[k].y) << "point " << k;
  }
  // A point-grid calibration of a panel whose raw axes follow the screen: Rotate 1, the two-point values
  // left at 0 and 1023.
  const std::pair<const char*, DWORD> twoPoint[] = {
      {"Cal_Left_X", 0}, {"Cal_Right_X", 1023}, {"Cal_Left_Y", 0}, {"Cal_Right_Y", 1023}, {"Rotate", 1}};
  for (const auto& [name, value] : twoPoint) EXPECT_EQ(Read(kLyra, name), value) << name;
  EXPECT_FALSE(ValueThere(penTilt, "PenTilt"));
  EXPECT_FALSE(ValueThere(orientation, "Korvanta USB"));
  EXPECT_TRUE(ValueThere(orientation, "Other USB"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Read(kSerialDevices[i], "OperationMode"), operationModes[i]) << kSerialDevices[i];
    EXPECT_EQ(Read(kSerialDevices[i], "LongClickMode"), longClickModes[i]) << kSerialDevices[i];
  }
  EXPECT_EQ(machine.Ctl({"stop"}).rfind("ok", 0), 0u) << "stopped";
}

}  // namespace
}  // namespace kvmachine::test
