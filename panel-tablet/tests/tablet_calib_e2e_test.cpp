// kvpanel-tablet calibrating headless beside kvmachine: the Lyra reports touches as a touch screen, the
// command line's calibration takes them as raw input, writes the four points and the two-point values,
// checks the verification touch and clears the Tablet PC pen data; the click behaviour stays.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DeviceAccess.h"
#include "bus_collector.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

using Event = BusCollector::Event;

constexpr const char* kSerialDevices[] = {"\\\\.\\KVSVega_API0", "\\\\.\\KVSLyra_API0"};
constexpr const char* kLyra = "\\\\.\\KVSLyra_API0";

int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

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

// True when the window's picture (taken by kvshot) shows the red square of a target at the point.
// Plays touches in real time and cannot see when the window has taken a lift, so it fails now and then
// on a loaded machine; run it by hand with --gtest_also_run_disabled_tests.
TEST(TabletCalibE2eTest, DISABLED_CommandLineCalibrationFromTheLyrasTouchScreenReports) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kvplat::ScopedSystemRoot root;
  std::ofstream(root.path() / "display.ini")
      << "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\n";
  MachineProcess machine(root.path().string());
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());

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

  ChildProcess panel({KVPANEL_TABLET_PATH, "-calibration", "4"});
  ASSERT_TRUE(panel.Started());
  // The window is up and takes raw input once it has put the devices in their calibration mode.
  const auto deadline = Clock::now() + kLimit;
  while (Read(kLyra, "MultiMonCalibMode") != 1u) {
    ASSERT_LT(Clock::now(), deadline) << panel.SeenText();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  struct TouchAt {
    const char* x;
    const char* y;
    const char* ms;
  };
  // The four corners' targets (2 % and 98 % of the screen), then the verification target at 30 %, 70 %;
  // its press comes while the window writes and waits after the write, and reaches it afterwards, so it is
  // held longer.
  const TouchAt touches[] = {{"0.02", "0.02", "2000"}, {"0.98", "0.02", "2000"}, {"0.98", "0.98", "2000"},
                             {"0.02", "0.98", "2000"}, {"0.30", "0.70", "6000"}};
  for (const TouchAt& t : touches) {
    const std::size_t from = bus.Count();
    EXPECT_OK(machine.Ctl({"touch", "COM2", "hold", t.x, t.y, t.ms}));
    // The lift on the bus: a touch-screen report (id 3) without the tip bit.
    ASSERT_GE(bus.WaitEvent(from, [](const Event& e) {
      return e.kind == Event::Hid && e.usagePage == 0x0D && e.usage == 0x04 && e.report.size() == 6 &&
             e.report[0] == 3 && (e.report[1] & 1) == 0;
    }), 0) << t.x << " " << t.y;
    // The window reads the controller's last raw point when the lift reaches it, and the next press
    // replaces that point: a person's pause between two touches. (Nothing outside the panel tells
    // when it has read the point.)
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  EXPECT_EQ(ExitCode(panel.Wait()), 0) << panel.SeenText();

  std::array<std::uint8_t, 204> points{};
  ASSERT_TRUE(Request(kLyra, "ReloadCalibPoints", std::nullopt, points.data(), points.size()));
  EXPECT_EQ(points[0], 4u) << "four points written";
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
