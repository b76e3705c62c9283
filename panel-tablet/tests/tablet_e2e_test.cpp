// kvpanel-tablet as a process beside kvmachine (its Vega and Lyra, an Atik on COM3 and a USB Atik) on a
// fresh root: one control panel of either edition at a time, a window that leaves the double-click
// settings alone, and "-portrait" turning the Atik through its control device.
#include <gtest/gtest.h>

#include <fstream>

#include "DeviceAccess.h"
#include "machine_config.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

constexpr const char* kConfig =
    "[COM1]\nbackend = sim\nfamily = vega\nclass = Mouse\n"
    "[COM2]\nbackend = sim\nfamily = lyra\nclass = HIDClass\n"
    "[COM3]\nbackend = sim\nfamily = atik\nclass = HIDClass\n"
    // The USB Atik: model 2500 (ProductNumber 0x9C40001), mounted turned by 90 degrees (RotateDegsCCW).
    "[USB1]\nkind = KVUAtik_API\nnumber = 0\nvalue.0x223CA8 = 163840001\nvalue.0x223C5C = 90\n";
constexpr const char* kControlDevices[] = {"\\\\.\\KVSVega_API0", "\\\\.\\KVSLyra_API0", "\\\\.\\KVSAtik_API0",
                                          "\\\\.\\KVUAtik_API0"};

// One request to a controller's control device through the machine; the value read, or nothing.
std::optional<DWORD> Request(const char* device, DWORD code, std::optional<DWORD> write) {
  HANDLE handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD value = write.value_or(0);
  DWORD bytes = 0;
  const BOOL done = write ? DeviceIoControl(handle, code, &value, sizeof(value), nullptr, 0, &bytes, nullptr)
                          : DeviceIoControl(handle, code, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  CloseHandle(handle);
  if (!done || (!write && bytes != sizeof(value))) return std::nullopt;
  return value;
}

DWORD ParameterCode(const char* name) {
  DWORD code = 0;
  EXPECT_EQ(translateParameterName(name, &code), 1) << name;
  return code;
}

class TabletE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(ConfigPath()) << kConfig;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("4 controller(s)")) << machine_->SeenText();
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
};

// The window of a running program of the root, looked for until it is there.
HWND AwaitWindow(const char* className, const char* title) {
  const auto deadline = Clock::now() + kLimit;
  for (;;) {
    if (HWND window = FindWindowA(className, title)) return window;
    if (Clock::now() > deadline) return nullptr;
    std::this_thread::yield();
  }
}

TEST_F(TabletE2eTest, OneControlPanelAtATimeAndTheDoubleClickSettingsStay) {
  HKEY mouse = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Mouse", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mouse,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(mouse, "DoubleClickSpeed", 0, REG_SZ, reinterpret_cast<const BYTE*>("500"), 4), ERROR_SUCCESS);
  const DWORD doubleClickEnable = ParameterCode("DoubleClickEnable");
  for (const char* device : kControlDevices) ASSERT_TRUE(Request(device, doubleClickEnable, 1u)) << device;

  ChildProcess first({KVPANEL_TABLET_PATH});
  ASSERT_TRUE(first.Started());
  const HWND window = AwaitWindow("TMainForm", "Korvanta Control Panel");
  ASSERT_NE(window, nullptr) << first.SeenText();

  ChildProcess second({KVPANEL_TABLET_PATH});
  EXPECT_EQ(ExitCode(second.Wait()), 0) << second.SeenText();
  EXPECT_NE(second.SeenText().find("INFO: Korvanta Control Panel is already running."), std::string::npos)
      << second.SeenText();
#ifdef KVPANEL_PATH
  ChildProcess mainEdition({KVPANEL_PATH});
  EXPECT_EQ(ExitCode(mainEdition.Wait()), 0) << mainEdition.SeenText();
  EXPECT_EQ(mainEdition.SeenText().find("[message box]"), std::string::npos) << mainEdition.SeenText();
#endif

  ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(ExitCode(first.Wait()), 0) << first.SeenText();

  char speed[16] = {};
  DWORD size = sizeof(speed);
  EXPECT_EQ(RegQueryValueExA(mouse, "DoubleClickSpeed", nullptr, nullptr, reinterpret_cast<BYTE*>(speed), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(speed, "500");
  RegCloseKey(mouse);
  for (const char* device : kControlDevices) EXPECT_EQ(Request(device, doubleClickEnable, std::nullopt), 1u) << device;
}

// The control panel's kinds table names the USB Atik's control devices only ("KVUAtik_API"): the one on
// COM3 ("KVSAtik_API0") is none of the panel's, and keeps its Rotate.
TEST_F(TabletE2eTest, PortraitTurnsTheAtikByItsMounting) {
  ASSERT_TRUE(Request(kControlDevices[2], ParameterCode("RotateDegsCCW"), 90u));
  const std::optional<DWORD> serialRotate = Request(kControlDevices[2], ParameterCode("Rotate"), std::nullopt);

  ChildProcess panel({KVPANEL_TABLET_PATH, "-portrait", "7"});
  EXPECT_EQ(ExitCode(panel.Wait()), 0) << panel.SeenText();

  EXPECT_EQ(Request(kControlDevices[3], ParameterCode("Rotate"), std::nullopt), 4u);
  EXPECT_EQ(Request(kControlDevices[2], ParameterCode("Rotate"), std::nullopt), serialRotate);
}

}  // namespace
}  // namespace kvmachine::test
