// The tablet edition's main window: Configure's first page by model number, Refresh, display changes
// passed to the settings windows, device arrivals of the five watched classes (a rebuild that waits
// for a calibration window), and the notifications it ends when it goes.
#include <cstring>

#include "CommandLine.h"
#include "DrawFormUnit.h"
#include "MainForm.h"
#include "SettingForm.h"
#include "bus_peer_process.h"
#include "kvshared.h"
#include "launch.h"
#include "panel_form_test.h"
#include "sysroot.h"
#include "vcl/vcltest.h"
#include "windisplay.h"
#include "tablet_test_support.h"

namespace kvtablettest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserDblClick;
using kvvcl::test::UserSelect;

// One row of the Configure table: the model number is shifted into the upper 16 bits of
// ProductNumber, so 4000 becomes 4000 << 16 = 262144000. readFails makes the ProductNumber read
// fail, and page is the index the settings window must open on.
struct PageCase {
  const char* name;
  std::optional<std::uint32_t> model;  // none: the stand-in was given no ProductNumber (it answers 0)
  bool readFails;
  int page;
};

class ConfigurePageTest : public TabletTest, public ::testing::WithParamInterface<PageCase> {};

// Model 4000 and above opens page 0. Any lower model, an absent ProductNumber or an unreadable one
// opens page 2. In every row exactly one settings window opens, it is showing, and its caption is
// "Device 0 (" plus the driver's displayName plus ")".
TEST_P(ConfigurePageTest, OpensEdgeCompensationUpToModel3999) {
  const PageCase& c = GetParam();
  std::vector<std::pair<const char*, std::uint32_t>> values;
  if (c.model) values.emplace_back("ProductNumber", *c.model << 16);
  AddUsbDevice("KVUAtik_API", 0, values);
  // The value 4000 is stored but its code fails, so the window cannot see it. The row expects page
  // 2, the same as when there is no ProductNumber at all.
  if (c.readFails) usb().FailCode("KVUAtik_API0", CodeOf("ProductNumber"), static_cast<std::int32_t>(0xC0000001));
  CreateMainWindow();

  UserSelect(MainForm->DeviceListView, 0);
  UserClick(MainForm->btnDeviceSetup);

  ASSERT_EQ(MainForm->settingForms.size(), 1u);
  TDeviceSettingForm* form = MainForm->settingForms[0];
  EXPECT_EQ(form->PageControl1->ActivePageIndex, c.page);
  EXPECT_EQ(form->Caption, String("Device 0 (") + DeviceManager->devices[0]->driver->displayName + ")");
  EXPECT_TRUE(form->Showing);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigurePageTest,
                         ::testing::Values(PageCase{"NoProductNumber", std::nullopt, false, 2},
                                           PageCase{"ReadFails", 4000, true, 2},
                                           PageCase{"Atik2500", 2500, false, 2},
                                           PageCase{"Model3999", 3999, false, 2},
                                           PageCase{"Model4000", 4000, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A launch result of 33 is above 32, which ShellExecute-style callers treat as success. Refresh
// therefore leaves the installer running: InstallerBusy is set, Setup is disabled and Label7 is
// shown. A double click still opens a settings window, and model 6000 puts it on page 0.
TEST_F(TabletTest, ADoubleClickOpensASettingsWindowWhileTheInstallerRuns) {
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}});
  kvwin32::ScopedLaunchHook launches([](const kvwin32::LaunchRequest&) -> UINT { return 33; });  // it starts
  CreateMainWindow();

  UserClick(MainForm->btnDeviceRefresh);
  ASSERT_TRUE(InstallerBusy);
  EXPECT_FALSE(MainForm->btnDeviceSetup->Enabled);
  EXPECT_TRUE(MainForm->Label7->Visible);

  UserSelect(MainForm->DeviceListView, 0);
  UserDblClick(MainForm->DeviceListView);
  ASSERT_EQ(MainForm->settingForms.size(), 1u);
  EXPECT_EQ(MainForm->settingForms[0]->PageControl1->ActivePageIndex, 0);
  // The same device's window is open: a second double click opens none.
  UserDblClick(MainForm->DeviceListView);
  EXPECT_EQ(MainForm->settingForms.size(), 1u);
}

// A launch result of 2 is not above 32, so Refresh's one request, with parameters "-s", counts as
// not started. InstallerBusy stays false, both buttons stay enabled and Label7 stays hidden.
TEST_F(TabletTest, AnInstallerThatDoesNotStartLeavesTheWindowIdle) {
  kvwin32::ScopedLaunchHook launches([](const kvwin32::LaunchRequest&) -> UINT { return 2; });  // file not found
  CreateMainWindow();

  UserClick(MainForm->btnDeviceRefresh);

  ASSERT_EQ(launches.requests().size(), 1u);
  EXPECT_EQ(launches.requests()[0].parameters, "-s");
  EXPECT_FALSE(InstallerBusy);
  EXPECT_TRUE(MainForm->btnDeviceSetup->Enabled);
  EXPECT_TRUE(MainForm->btnDeviceRefresh->Enabled);
  EXPECT_FALSE(MainForm->Label7->Visible);
}

// The website's caption comes from Korvanta.ini: only a web address is opened, never a program or a file.
TEST_F(TabletTest, TheWebsiteLinkOpensOnlyWebAddresses) {
  // All three captions are clicked with the hook returning 33. Only the https caption produces a
  // launch request, with verb "open". The program name and the file: URL produce none.
  kvwin32::ScopedLaunchHook launches([](const kvwin32::LaunchRequest&) -> UINT { return 33; });
  CreateMainWindow();
  for (const char* caption : {"https://www.korvanta.example", "install.exe", "file:///etc/passwd"}) {
    MainForm->WebsiteLabel->Caption = caption;
    UserClick(MainForm->WebsiteLabel);
  }
  ASSERT_EQ(launches.requests().size(), 1u);
  EXPECT_EQ(launches.requests()[0].file, "https://www.korvanta.example");
  EXPECT_EQ(launches.requests()[0].verb, "open");
}

// Both windows are opened first. The offsets 20 to 23 are written after that, so only the display
// change can bring them into the labels. The single landscape monitor pairs left, right, top and
// bottom with XMin, XMax, YMin and YMax.
TEST_F(TabletTest, ADisplayChangeRefreshesTheEdgePageOfEverySettingsWindow) {
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}});
  AddUsbDevice("KVUVega_API", 1, {{"ProductNumber", 6000u << 16}});
  kvwin32::ScopedMonitors monitors({{0, 0, 1024, 768}});
  CreateMainWindow();
  for (int index : {0, 1}) {
    UserSelect(MainForm->DeviceListView, index);
    UserClick(MainForm->btnDeviceSetup);
  }
  ASSERT_EQ(MainForm->settingForms.size(), 2u);

  const char* const offsets[] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};
  for (const char* device : {"KVUVega_API0", "KVUVega_API1"}) {
    for (std::uint32_t i = 0; i < 4; ++i) usb().SetValue(device, CodeOf(offsets[i]), kvusbstub::Value32(20 + i));
  }
  kvwin32::NotifyDisplayChange();
  // The wait is only on the second window's bottom label. The loop below then checks all four
  // labels of both windows.
  ASSERT_TRUE(PumpUntil([] { return MainForm->settingForms[1]->BottomOffsetLabel->Caption == "23"; }));

  for (TDeviceSettingForm* form : MainForm->settingForms) {
    EXPECT_EQ((std::vector<String>{form->LeftOffsetLabel->Caption, form->RightOffsetLabel->Caption,
                                   form->TopOffsetLabel->Caption, form->BottomOffsetLabel->Caption}),
              (std::vector<String>{"20", "21", "22", "23"}));
  }
}

// The machine's publisher of device arrivals, in a helper process on the rig's root.
class DeviceArrivalTest : public TabletTest {
 protected:
  // The helper runs with the argument "publish" on the system root and must print "ready" before
  // it takes commands. value_or turns a process that has already ended into a failed comparison
  // with "<ended>".
  void StartPublisher() {
    publisher_ = std::make_unique<kvplat::bus::testing::PeerProcess>(KV_BUS_PEER, std::vector<std::string>{"publish"},
                                                                      kvplat::SystemRoot());
    ASSERT_TRUE(publisher_->Started());
    ASSERT_EQ(publisher_->ReadLine().value_or("<ended>"), "ready");
  }
  std::string Publish(const std::string& command) { return publisher_->Command(command); }
  // An arrival of the Vega USB resistive digitizer kind's interface.
  void DigitizerArrives() {
    // Command returns the helper's reply line, and "ok" means it published the arrival.
    ASSERT_EQ(Publish("arrival 6a1e3c70-2b4d-4f18-9c31-5e07a2448105 \\\\?\\USB#VID_2F7A&PID_0050#1#{6a1e3c70-2b4d-4f18-9c31-5e07a2448105}"),
              "ok");
  }

  std::unique_ptr<kvplat::bus::testing::PeerProcess> publisher_;
};

// Each of the watched interface registrations must be live. "subscribers 1" makes sure the window
// is subscribed before the arrival is published. A rebuild shows as exactly one more open of
// KVUVega_API0. The list still holds the one device, and no DoubleClickEnable request reaches it.
TEST_F(DeviceArrivalTest, ADigitizerArrivalRebuildsTheListWithoutDoubleClickWrites) {
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}});
  StartPublisher();
  CreateMainWindow();
  for (HDEVNOTIFY registration : InterfaceNotifyHandles) EXPECT_NE(registration, nullptr);
  ASSERT_EQ(Publish("subscribers 1"), "ok");
  const std::size_t opens = usb().Opens("KVUVega_API0");

  // The rebuild opens the device afresh.
  DigitizerArrives();
  ASSERT_TRUE(PumpUntil([&] { return usb().Opens("KVUVega_API0") == opens + 1; }));

  EXPECT_EQ(MainForm->DeviceListView->Items->Count, 1);
  EXPECT_EQ(RequestsWith(usb(), "KVUVega_API0", "DoubleClickEnable"), 0u);
}

// CalibrateAllDevices holds the device list while its window is modal. The arrival inside the hook
// only marks deviceListRebuild pending: the manager pointer and the open count are unchanged. Once
// the call returns, exactly one rebuild has run (opens + 1). Nothing is left pending, and a
// further message pump opens nothing more.
TEST_F(DeviceArrivalTest, AnArrivalDuringTheCommandLineCalibrationRebuildsOnceAfterIt) {
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}});
  StartPublisher();
  CreateMainWindow();
  ASSERT_EQ(Publish("subscribers 1"), "ok");
  const std::size_t opens = usb().Opens("KVUVega_API0");
  KorvantaDeviceManager* before = DeviceManager;

  bool recorded = false;
  {
    kvvcl::test::ScopedModalHook modal([&](TCustomForm&) {
      DigitizerArrives();
      recorded = PumpUntil([] { return MainForm->deviceListRebuild.Pending(); });
      // The window's devices stay as they are while it is open.
      EXPECT_EQ(DeviceManager, before);
      EXPECT_EQ(usb().Opens("KVUVega_API0"), opens);
    });
    // Mode 4 is passed straight through to the calibration window's CalibMode.
    CalibrateAllDevices(MainForm, 4);
  }

  EXPECT_TRUE(recorded);
  EXPECT_EQ(usb().Opens("KVUVega_API0"), opens + 1);
  EXPECT_FALSE(MainForm->deviceListRebuild.Pending());
  Application->ProcessMessages();
  EXPECT_EQ(usb().Opens("KVUVega_API0"), opens + 1);
}

// Only the Devices, Tools and About pages are reachable: the multi-monitor tab is hidden. Back to
// default stays hidden on every page, and on Tools only DrawButton of the listed buttons shows.
// SavePicture writes each page as an image to look at.
TEST_F(TabletTest, TheWindowOffersDevicesDrawingAndAboutOnly) {
  AddUsbDevice("KVUVega_API", 0, {{"ProductNumber", 6000u << 16}});
  CreateMainWindow();

  EXPECT_EQ(MainForm->ClientWidth, 356);
  EXPECT_EQ(MainForm->ClientHeight, 321);
  EXPECT_EQ(MainForm->Caption, "Korvanta Control Panel");
  EXPECT_EQ(MainForm->d->ActivePageIndex, 0);
  EXPECT_FALSE(MainForm->MultiMonTabSheet->TabVisible);
  EXPECT_EQ(MainForm->DeviceListView->Items->Count, 1);
  EXPECT_EQ(MainForm->APVERSION->Caption, "1.0.0.69");
  EXPECT_TRUE(MainForm->EmailLabel->Visible);
  kvpaneltest::SavePicture(MainForm, "tablet_main_device");

  const struct {
    TTabSheet* page;
    const char* picture;
  } pages[] = {{MainForm->ToolsTabSheet, "tablet_main_tools"}, {MainForm->AboutTabSheet, "tablet_main_about"}};
  for (const auto& shown : pages) {
    kvvcl::test::UserSelectPage(MainForm->d, shown.page->PageIndex);
    Application->ProcessMessages();
    EXPECT_FALSE(MainForm->BackToDefaultButton->Visible);
    kvpaneltest::SavePicture(MainForm, shown.picture);
  }
  kvvcl::test::UserSelectPage(MainForm->d, MainForm->ToolsTabSheet->PageIndex);
  EXPECT_EQ(MainForm->d->ActivePage, MainForm->ToolsTabSheet);
  EXPECT_TRUE(MainForm->DrawButton->Showing);
  for (TControl* hidden : {static_cast<TControl*>(MainForm->BitBtnRightButtonIcon),
                           static_cast<TControl*>(MainForm->DesktopRadioButton),
                           static_cast<TControl*>(MainForm->BitBtnRotationDetection),
                           static_cast<TControl*>(MainForm->BitBtnAdvancedCalibration)}) {
    EXPECT_FALSE(hidden->Showing) << hidden->GetName().c_str();
  }
  EXPECT_EQ(MainForm->FirmwareVerListBox->Items->Count, 1);
}

// DrawForm is created before the click so the modal hook can compare pointers. The hook closes
// each form it sees, and exactly one modal form, DrawForm, must appear.
TEST_F(TabletTest, DrawShowsTheDrawingTestModally) {
  CreateMainWindow();
  Application->CreateForm(DrawForm);
  std::vector<TCustomForm*> shown;
  kvvcl::test::ScopedModalHook modal([&](TCustomForm& form) {
    shown.push_back(&form);
    form.Close();
  });

  kvvcl::test::UserSelectPage(MainForm->d, MainForm->ToolsTabSheet->PageIndex);
  UserClick(MainForm->DrawButton);

  EXPECT_EQ(shown, std::vector<TCustomForm*>{DrawForm});
}

// Destroying the window must drop the live notification count by exactly kNotifyInterfaceCount and
// set every stored handle back to null.
TEST_F(TabletTest, ClosingTheWindowEndsItsFiveInterfaceNotifications) {
  CreateMainWindow();
  for (HDEVNOTIFY registration : InterfaceNotifyHandles) ASSERT_NE(registration, nullptr);
  const std::size_t live = kvwin32::LiveDeviceNotifications();

  MainForm->Free();
  // Clearing the global keeps it from pointing at the freed window.
  MainForm = nullptr;

  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), live - kNotifyInterfaceCount);
  for (HDEVNOTIFY registration : InterfaceNotifyHandles) EXPECT_EQ(registration, nullptr);
}

}  // namespace
}  // namespace kvtablettest
