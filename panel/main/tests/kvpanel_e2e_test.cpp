// kvpanel as a process beside kvmachine on a fresh root (its two simulated controllers, an Atik USB
// stand-in, the monitors of display.ini), headless: each command-line run ends by itself without a main
// window, and what it set is read back from the controllers and the registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DeviceAccess.h"
#include "kvshared.h"
#include "machine_process.h"
#include "pointer.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

DWORD Code(const char* name) {
  DWORD code = 0;
  EXPECT_TRUE(translateParameterName(name, &code)) << name;
  return code;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// The machine's default controllers and an Atik USB entry whose screen is turned by 90 degrees.
std::string MachineConfig() {
  return "[COM1]\nbackend = sim\nfamily = vega\nclass = Mouse\n"
         "[COM2]\nbackend = sim\nfamily = lyra\nclass = HIDClass\n"
         "[USB1]\nkind = KVUAtik_API\nnumber = 0\n"
         "value." + Hex(Code("ProductNumber")) + " = " + std::to_string(DWORD(KV_MODEL_NUMBER_ATIK) << 16) + "\n" +
         "value." + Hex(Code("RotateDegsCCW")) + " = 90\n";
}

void WriteDisplayIni(int monitors) {
  std::ofstream out(kvplat::SystemRoot() / "display.ini", std::ios::trunc);
  out << "[Display]\nMonitors=" << monitors << "\n";
  for (int i = 0; i < monitors; ++i) {
    out << "[Monitor" << i + 1 << "]\nLeft=" << 1024 * i << "\nTop=0\nWidth=1024\nHeight=768\nPrimary="
        << (i == 0 ? 1 : 0) << "\n";
  }
}

std::optional<DWORD> UserValue(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

class KvpanelE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    devices_.reset();
    if (machine_) {
      EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
    }
  }

  void StartMachine(int monitors, const std::string& config = MachineConfig()) {
    std::ofstream(root_.path() / "machine.ini") << config;
    WriteDisplayIni(monitors);
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
  }

  // kvpanel with these arguments, run to its end: its exit code and what it printed.
  int RunPanel(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<std::string> argv{KVPANEL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess panel(argv);
    EXPECT_TRUE(panel.Started());
    const int code = ExitCode(panel.Wait());
    if (output) *output = panel.SeenText();
    return code;
  }

  // The controllers as the panel finds them, opened from this process.
  KorvantaDevice* Device(const char* apiName) {
    if (!devices_) devices_ = std::make_unique<KorvantaDeviceManager>();
    for (KorvantaDevice* device : devices_->devices) {
      if (std::string(device->driver->apiName) == apiName) return device;
    }
    ADD_FAILURE() << "no device of " << apiName;
    return nullptr;
  }
  DWORD Parameter(const char* apiName, const char* name) {
    DWORD value = 0xFFFFFFFF;
    KorvantaDevice* device = Device(apiName);
    if (device) {
      EXPECT_TRUE(device->getParameter(name, &value)) << apiName << " " << name;
    }
    return value;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<KorvantaDeviceManager> devices_;
};

TEST_F(KvpanelE2eTest, OpselSetsTheFirstControllersOperationMode) {
  StartMachine(1);
  EXPECT_EQ(RunPanel({"-opsel", "1", "0"}), 0);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "OperationMode"), 1u);
}

TEST_F(KvpanelE2eTest, PortraitTurnsTheAtik) {
  StartMachine(1);
  EXPECT_EQ(RunPanel({"-portrait", "7"}), 0);
  EXPECT_EQ(Parameter(KV_API_ATIK_USB, "Rotate"), 4u);
}

TEST_F(KvpanelE2eTest, MapDeviceOnTwoMonitors) {
  StartMachine(2);
  EXPECT_EQ(RunPanel({"-mmondev", "1", "0"}), 0);
  EXPECT_EQ(UserValue("MultiMonitorMode"), 2u);
  EXPECT_EQ(UserValue("MultiMonitorEnable"), 1u);
  // COM1's Device_Id is its port number; the serial driver's version selects the 12-bit arithmetic.
  EXPECT_EQ(UserValue(std::string(Device(KV_API_VEGA_SERIAL)->driver->serviceName) + " Device_Id 1"), 1u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "X_Offset"), 2049u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "Y_Offset"), 0u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "X_ScaleFactor"), 2049u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "Y_ScaleFactor"), 4097u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "MultiMonitor"), 2u);
}

TEST_F(KvpanelE2eTest, BadValueEndsWithTheConversionError) {
  StartMachine(1);
  std::string output;
  EXPECT_EQ(RunPanel({"-calibration", "-timeout", "5"}, &output), 0);
  EXPECT_NE(output.find("'-timeout' is not a valid integer value."), std::string::npos) << output;
}

TEST_F(KvpanelE2eTest, SecondPanelEndsAtOnce) {
  StartMachine(1);
  ChildProcess first({KVPANEL_PATH});
  ASSERT_TRUE(first.Started());
  HWND window = nullptr;
  const auto deadline = Clock::now() + kLimit;
  while (!(window = FindWindowA("TMainForm", "Korvanta Control Panel")) && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_NE(window, nullptr) << first.SeenText();

  const DWORD before = Parameter(KV_API_VEGA_SERIAL, "OperationMode");
  EXPECT_EQ(RunPanel({"-opsel", before == 1 ? "2" : "1", "0"}), 0);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "OperationMode"), before) << "the second panel set nothing";

  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(first.Wait()), 0) << first.SeenText();
}

// Monitor mapping on two monitors side by side with two serial mice: COM1 touched while area 0 is
// prompted, COM2 on area 1.
TEST_F(KvpanelE2eTest, MonitorMappingMapsEachTouchedControllerToItsArea) {
  StartMachine(2, "[COM1]\nbackend = sim\nfamily = vega\nclass = Mouse\n"
                  "[COM2]\nbackend = sim\nfamily = vega\nclass = Mouse\n");
  ChildProcess panel({KVPANEL_PATH, "-mmon"});
  ASSERT_TRUE(panel.Started());
  // The window covers both monitors once the pointer finds it there; a program's window is found by the
  // pointer only once the program has subscribed to the pointer's input.
  const auto deadline = Clock::now() + kLimit;
  HWND window = nullptr;
  while (!window && Clock::now() < deadline) {
    window = FindWindowA("TMultiMon", "MultiMon");
    if (window && kvwin32::PointerWindowFromPoint(POINT{512, 384}) != window) window = nullptr;
    std::this_thread::yield();
  }
  ASSERT_NE(window, nullptr) << panel.SeenText();

  KorvantaDevice* com1 = Device(KV_API_VEGA_SERIAL);
  ASSERT_NE(com1, nullptr);
  const std::string service = com1->driver->serviceName;
  // Held for a while, so the panel learns which controller is touched (at the touch-down) well before
  // the lift maps it.
  EXPECT_EQ(machine_->Ctl({"touch", "COM1", "hold", "0.25", "0.5", "400"}).rfind("ok", 0), 0u);
  const auto mapped = Clock::now() + kLimit;
  while (!UserValue(service + " Device_Id 1") && Clock::now() < mapped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(UserValue(service + " Device_Id 1"), 0u) << panel.SeenText();
  EXPECT_EQ(machine_->Ctl({"touch", "COM2", "hold", "0.75", "0.5", "400"}).rfind("ok", 0), 0u);
  EXPECT_EQ(ExitCode(panel.Wait()), 0) << panel.SeenText();

  EXPECT_EQ(UserValue(service + " Device_Id 2"), 1u);
  EXPECT_EQ(UserValue("MultiMonitorMode"), 2u);
  EXPECT_EQ(UserValue("MultiMonitorEnable"), 1u);
  // The serial driver's version (2.4.1) selects the 12-bit arithmetic: 2048 x 768, halves of 1024.
  const struct {
    const char* name;
    DWORD com1, com2;
  } expected[] = {{"X_Offset", 0, 2049}, {"Y_Offset", 0, 0}, {"X_ScaleFactor", 2049, 2049},
                  {"Y_ScaleFactor", 4097, 4097}, {"MultiMonitor", 2, 2}};
  ASSERT_EQ(devices_->devices.size(), 2u);
  for (const auto& e : expected) {
    DWORD value1 = 0xFFFFFFFF;
    DWORD value2 = 0xFFFFFFFF;
    EXPECT_TRUE(devices_->devices[0]->getParameter(e.name, &value1));
    EXPECT_TRUE(devices_->devices[1]->getParameter(e.name, &value2));
    EXPECT_EQ(value1, e.com1) << e.name;
    EXPECT_EQ(value2, e.com2) << e.name;
  }
}

TEST_F(KvpanelE2eTest, UntouchedCalibrationTimesOutAndGivesTheClicksBack) {
  StartMachine(1);
  // Values the calibration's switch (OperationMode 0 then 2, LongClickMode 0) does not leave behind.
  ASSERT_TRUE(Device(KV_API_VEGA_SERIAL)->setParameter("OperationMode", 3));
  ASSERT_TRUE(Device(KV_API_VEGA_SERIAL)->setParameter("LongClickMode", 1));
  devices_.reset();

  EXPECT_EQ(RunPanel({"-calibration", "4", "-timeout", "2"}), 10);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "OperationMode"), 3u);
  EXPECT_EQ(Parameter(KV_API_VEGA_SERIAL, "LongClickMode"), 1u);
}

}  // namespace
}  // namespace kvmachine::test
