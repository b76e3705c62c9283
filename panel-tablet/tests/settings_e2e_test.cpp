// The tablet settings window in this process beside a kvmachine process (its Vega and a USB Atik) on a
// fresh root: the requests cross processes as in a real run, and a rewrite of display.ini reaches the
// open window's Edge page through the main window.
#include <gtest/gtest.h>

#include <fstream>

#include "DeviceAccess.h"
#include "MainForm.h"
#include "CommandLine.h"
#include "SettingForm.h"
#include "machine_config.h"
#include "machine_process.h"
#include "panel_form_test.h"
#include "sysroot.h"
#include "vcl.h"
#include "vcl/vcltest.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserMove;
using kvvcl::test::UserSelect;

constexpr const char* kConfig =
    "[COM1]\nbackend = sim\nfamily = vega\nclass = Mouse\n"
    // The USB Atik: model 2500 (ProductNumber 0x9C40001).
    "[USB1]\nkind = KVUAtik_API\nnumber = 0\nvalue.0x223CA8 = 163840001\n";
constexpr const char* kAtik = "\\\\.\\KVUAtik_API0";

std::string DisplayFile(int orientation) {
  return "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\nOrientation=" +
         std::to_string(orientation) + "\n";
}

DWORD ParameterCode(const char* name) {
  DWORD code = 0;
  EXPECT_EQ(translateParameterName(name, &code), 1) << name;
  return code;
}

// One request to the Atik's control device through the machine; the value read, or nothing.
std::optional<DWORD> Request(const char* name, std::optional<DWORD> write = std::nullopt) {
  HANDLE handle = CreateFileA(kAtik, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD value = write.value_or(0);
  DWORD bytes = 0;
  const DWORD code = ParameterCode(name);
  const BOOL done = write ? DeviceIoControl(handle, code, &value, sizeof(value), nullptr, 0, &bytes, nullptr)
                          : DeviceIoControl(handle, code, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  CloseHandle(handle);
  if (!done || (!write && bytes != sizeof(value))) return std::nullopt;
  return value;
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    Application->ProcessMessages();
    std::this_thread::yield();
  }
  return true;
}

class TabletSettingsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ConfigPath()) << kConfig;
    std::ofstream(root_.path() / "display.ini") << DisplayFile(1);
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("2 controller(s)")) << machine_->SeenText();
    ResetPanelGlobals();
    Application->Initialize();
  }
  void TearDown() override {
    kvvcl::test::ResetApplication();
    MainForm = nullptr;
    delete DeviceManager;
    DeviceManager = nullptr;
    OffsetIniFile.reset();
    FirmwareParaIniFile.reset();
    machine_.reset();
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
};

TEST_F(TabletSettingsE2eTest, TheEdgePageFollowsTheDisplayFile) {
  ASSERT_TRUE(Request("XMinOffset", 5u));
  ASSERT_TRUE(Request("YMaxOffset", 20u));
  Application->CreateForm(MainForm);
  MainForm->Show();
  int atik = -1;
  for (std::size_t i = 0; i < DeviceManager->devices.size(); ++i) {
    if (String(DeviceManager->devices[i]->driver->apiName) == "KVUAtik_API") atik = static_cast<int>(i);
  }
  ASSERT_GE(atik, 0);
  UserSelect(MainForm->DeviceListView, atik);
  UserClick(MainForm->btnDeviceSetup);
  ASSERT_EQ(MainForm->settingForms.size(), 1u);
  TDeviceSettingForm* form = MainForm->settingForms[0];
  ASSERT_EQ(form->PageControl1->ActivePage, form->EdgeTabSheet);
  EXPECT_EQ(form->LeftOffsetLabel->Caption, "20");

  UserMove(form->LeftTrackBar, 3);
  EXPECT_EQ(Request("YMaxOffset"), std::optional<DWORD>(15));

  // Written aside and renamed over the file, as an editor saves it.
  std::ofstream(root_.path() / "display.ini.new") << DisplayFile(0);
  std::filesystem::rename(root_.path() / "display.ini.new", root_.path() / "display.ini");
  ASSERT_TRUE(PumpUntil([&] { return form->LeftOffsetLabel->Caption == "5"; }));
  EXPECT_EQ(form->LeftTrackBar->Position, 1);
  kvpaneltest::SavePicture(form, "tablet_settings_e2e_edge");
}

}  // namespace
}  // namespace kvmachine::test
