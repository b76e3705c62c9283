// The main window end to end: kvmachine with its two simulated controllers (a Vega on COM1, a Lyra on
// COM2), kvpanel (offscreen) and the rotation-monitor and right-click stand-ins as processes on a fresh
// root. The test, a program of the same root, posts to the panel's window and reads the controllers
// through the machine's control devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "Companions.h"
#include "companion_window.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

constexpr DWORD kDoubleClickEnable = 0x223D0C;
constexpr const char* kVega = "\\\\.\\KVSVega_API0";

// The controller's DoubleClickEnable through its control device; nullopt when it does not answer.
std::optional<DWORD> ReadDoubleClick() {
  HANDLE device = CreateFileA(kVega, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD value = 0;
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, kDoubleClickEnable, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  CloseHandle(device);
  if (!ok || bytes != sizeof(value)) return std::nullopt;
  return value;
}

bool WriteDoubleClick(DWORD value) {
  HANDLE device = CreateFileA(kVega, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, kDoubleClickEnable, &value, sizeof(value), nullptr, 0, &bytes, nullptr);
  CloseHandle(device);
  return ok;
}

// COM1's stored "DoubleClick enable".
std::optional<DWORD> StoredDoubleClick() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters\\1", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LONG result = RegQueryValueExW(key, L"DoubleClick enable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool Recorded(const std::string& companion, const std::string& line) {
  std::ifstream in(kvcompanions::RecordPath(companion));
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

int Kvreg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KVREG_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess kvreg(argv);
  const int status = kvreg.Wait();
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MainWindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
    rotationMonitor_ = std::make_unique<ChildProcess>(std::vector<std::string>{KV_PANEL_PROGRAM_DIR "/RotationMonitor"});
    rightButton_ = std::make_unique<ChildProcess>(std::vector<std::string>{KV_PANEL_PROGRAM_DIR "/Holdkey"});
    ASSERT_TRUE(Eventually([] { return FindRotationMonitor() && FindRightButtonTool(); }));

    // A value the panel's construction turns off, so that the test knows when it got that far.
    ASSERT_TRUE(WriteDoubleClick(1));
    panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVPANEL_PATH});
    ASSERT_TRUE(Eventually([] { return ReadDoubleClick() == 0u; })) << panel_->SeenText();
    ASSERT_TRUE(Eventually([this] { return (window_ = FindWindowA("TMainForm", nullptr)) != nullptr; }));
  }

  void TearDown() override {
    if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
    if (panel_) panel_->Wait();
    for (HWND w : {FindRightButtonTool(), FindRotationMonitor()})
      if (w) PostMessageA(w, WM_CLOSE, 0, 0);
    rotationMonitor_.reset();
    rightButton_.reset();
    if (machine_) EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<ChildProcess> rotationMonitor_;
  std::unique_ptr<ChildProcess> rightButton_;
  std::unique_ptr<ChildProcess> panel_;
  HWND window_ = nullptr;
};

TEST_F(MainWindowE2eTest, InstallFinishedTellsTheRotationMonitorAndRebuildsTheList) {
  ASSERT_TRUE(WriteDoubleClick(1));
  ASSERT_EQ(ReadDoubleClick(), 1u);
  ASSERT_TRUE(PostMessageA(window_, WM_INSTALL_FINISHED, 0, 0));
  EXPECT_TRUE(Eventually([] { return Recorded("RotationMonitor", std::to_string(WM_DISPLAYCHANGE) + " 0 0"); }));
  EXPECT_TRUE(Eventually([] { return ReadDoubleClick() == 0u; }));
}

TEST_F(MainWindowE2eTest, IconPlaceChangedMovesTheRadioButtonsWhoseHandlerTellsTheTool) {
  ASSERT_EQ(Kvreg({"add", "HKCU\\SOFTWARE\\Korvanta", "/v", "SystemTrayIcon", "/t", "REG_DWORD", "/d", "1", "/f"}), 0);
  ASSERT_TRUE(PostMessageA(window_, WM_RIGHTBUTTON_ICON, 2, 0));
  EXPECT_TRUE(Eventually([] { return Recorded("Holdkey", "1473 1 0"); }));
}

TEST_F(MainWindowE2eTest, ARemovalIsNotRefusedAndTheControllerBackIsListedWithDoubleClickOff) {
  EXPECT_EQ(machine_->Ctl({"remove", "COM1"}), "ok COM1 removed\n");
  EXPECT_FALSE(ReadDoubleClick());
  ASSERT_EQ(Kvreg({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters\\1", "/v",
                   "DoubleClick enable", "/t", "REG_DWORD", "/d", "1", "/f"}),
            0);
  EXPECT_OK(machine_->Ctl({"add", "COM1", "backend=sim", "family=vega", "class=Mouse"}));
  EXPECT_TRUE(Eventually([] { return ReadDoubleClick() == 0u; }));
  // The driver loaded the stored 1; the 0 is a write, which the driver saved.
  EXPECT_EQ(StoredDoubleClick(), 0u);
}

}  // namespace
}  // namespace kvmachine::test
