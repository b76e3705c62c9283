#include "tablet_test_support.h"

#include <chrono>
#include <thread>

#include "CommandLine.h"
#include "DrawFormUnit.h"
#include "MainForm.h"
#include "CaliForm.h"
#include "program_entry.h"
#include "vcl.h"
#include "vcl/vcltest.h"

namespace kvtablettest {

void TabletTest::SetUp() {
  rig_ = std::make_unique<kvpaneltest::DeviceRig>();
  ResetPanelGlobals();
  InstallerBusy = false;
  Application->Initialize();
}

void TabletTest::TearDown() {
  kvvcl::test::ResetApplication();
  MainForm = nullptr;
  DrawForm = nullptr;
  // DeviceManager is deleted and nulled so the next test's SetUp starts without one; the rig is
  // released last.
  delete DeviceManager;
  DeviceManager = nullptr;
  kvwin32::ResetDeviceNotificationsForTest();
  rig_.reset();
}

void TabletTest::AddUsbDevice(const std::string& apiName, int number,
                              const std::vector<std::pair<const char*, std::uint32_t>>& values) {
  kvusbstub::DeviceConfig config;
  config.apiName = apiName;
  config.number = number;
  // An unknown name fails the test through CodeOf and is stored under code 0.
  for (const auto& [name, value] : values) config.values[CodeOf(name)] = kvusbstub::Value32(value);
  ASSERT_TRUE(usb().AddDevice(config));
}

ProgramRun TabletTest::RunProgram(const std::vector<std::string>& arguments) {
  ProgramRun run;
  std::vector<std::string> line{"kvpanel-tablet"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  kvwin32::ScopedCommandLine commandLine(line);
  kvvcl::test::ScopedHalt halt;
  // Every box is recorded and answered with OK, so the program never waits on one.
  kvwin32::ScopedMessageBoxHook boxes([&](const kvwin32::MessageBoxRequest& request) {
    run.boxes.push_back(request);
    return IDOK;
  });
  kvvcl::test::ScopedModalHook modal([&](TCustomForm& form) {
    if (auto* calibration = dynamic_cast<TCalibrateForm*>(&form)) {
      run.calibrations.push_back({calibration->CalibMode, calibration->PlotRequested, calibration->Device != nullptr,
                                  CmdLineOptions.showCursor != 0});
    }
    // Any other modal form is closed without being recorded.
    form.Close();
  });
  // Closes the main window once it shows; until then it asks again at the next turn of the loop.
  constexpr UINT kLook = WM_USER + 1;
  // Each look either closes a showing main form or posts itself again; it stops reposting once the
  // application has terminated, so a run that never shows the main window still ends.
  HWND closer = kvwin32::CreateLocalWindow("TTabletTestCloser", "", [&](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kLook) return 0;
    if (MainForm && MainForm->Showing) {
      run.mainWindowShown = true;
      MainForm->Close();
    } else if (!Application->Terminated) {
      PostMessageA(self, kLook, 0, 0);
    }
    return 0;
  });
  // Posted before WinMain so the first look is handled inside the program's own message loop.
  PostMessageA(closer, kLook, 0, 0);
  run.result = WinMain(kvwin32::ProgramInstance(), nullptr, nullptr, SW_SHOWNORMAL);
  run.haltCode = halt.ExitCode();
  DestroyWindow(closer);
  return run;
}

void TabletTest::CreateMainWindow() {
  Application->CreateForm(MainForm);
  MainForm->Show();
}

bool TabletTest::PumpUntil(const std::function<bool()>& done) {
  // A 20-second real-time limit, checked before each round of message handling.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    Application->ProcessMessages();
    std::this_thread::yield();
  }
  return true;
}

DWORD CodeOf(const char* name) {
  DWORD code = 0;
  EXPECT_EQ(translateParameterName(name, &code), 1) << name;
  return code;
}

std::size_t RequestsWith(kvusbstub::UsbStub& usb, const std::string& device, const char* name) {
  const DWORD code = CodeOf(name);
  std::size_t count = 0;
  // The comparison adds 1 for each matching entry and 0 otherwise, counting reads and writes
  // alike.
  for (const kvusbstub::LogEntry& entry : usb.Log(device)) count += entry.code == code;
  return count;
}

std::vector<std::uint32_t> WritesOf(kvusbstub::UsbStub& usb, const std::string& device, const char* name) {
  const DWORD code = CodeOf(name);
  std::vector<std::uint32_t> values;
  for (const kvusbstub::LogEntry& entry : usb.Log(device)) {
    // Entries without a value are skipped, so only writes are collected.
    if (entry.code == code && entry.value) values.push_back(*entry.value);
  }
  return values;
}

}  // namespace kvtablettest
