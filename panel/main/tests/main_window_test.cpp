// The main window's construction, Device and About pages, Refresh and device notifications, in this
// process against serial controllers of the serial driver and the USB stand-in.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceListHold.h"
#include "SettingForm.h"
#include "devnotify.h"
#include "main_window_fixture.h"
#include "panel_form_test.h"
#include "sysinfo.h"
#include "usbstub.h"
#include "windisplay.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserDblClick;
using kvvcl::test::UserSelect;

// A handle record as Windows sends it for a device the window registered on its own handle.
DEV_BROADCAST_HANDLE HandleBroadcast(HANDLE handle, HDEVNOTIFY notification) {
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = sizeof(record);
  record.dbch_devicetype = DBT_DEVTYP_HANDLE;
  record.dbch_handle = handle;
  record.dbch_hdevnotify = notification;
  return record;
}

// Sends synchronously, so the handler's effects have happened by the time this returns.
LRESULT Send(TMainForm* form, UINT msg, WPARAM wParam, const void* record) {
  return SendMessageA(form->Handle, msg, wParam, reinterpret_cast<LPARAM>(record));
}

// ---- Construction ----------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ConstructionSwitchesDoubleClickOffOnEveryDevice) {
  // One serial controller and one USB device, so construction has to reach both kinds.
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 1);
  AddUsbDevice(0);
  CreateMainForm();
  // The assertions below would be empty if either device were missing from the list.
  ASSERT_EQ(DeviceManager->devices.size(), 2u);
  EXPECT_EQ(rig().SerialField("KVSVega_API0", "DoubleClick enable"), 0u);
  EXPECT_EQ(rig().usb().GetValue("KVUVega_API0", 0x223D0C)->bytes, kvusbstub::Value32(0).bytes);
}

// Only 4, 9 and 16 are taken; 0 and 25 both fall back to 4.
TEST_F(MainWindowTest, DefaultCalibModeIsTakenOnlyForFourNineAndSixteenPoints) {
  const struct {
    int stored;
    int expected;
  } table[] = {{4, 4}, {9, 9}, {16, 16}, {0, 4}, {25, 4}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.stored);
    // DefaultCalibrationMode is a global that survives the form, so each row starts from a reset.
    ResetPanelGlobals();
    SetMachineInteger("DefaultCalibMode", row.stored);
    CreateMainForm();
    EXPECT_EQ(DefaultCalibrationMode, row.expected);
    DestroyMainForm();
  }
}

// CustomID 3 and 0x10003 both hide Refresh, 2 shows it; SerEnumInstalled 1 hides it too.
TEST_F(MainWindowTest, RefreshIsHiddenByCustomerVariantThreeAndByTheSerialEnumerator) {
  const struct {
    const char* value;
    int data;
    bool refreshVisible;
  } table[] = {{"CustomID", 3, false}, {"CustomID", 0x10003, false}, {"CustomID", 2, true},
               {"SerEnumInstalled", 1, false}, {"SerEnumInstalled", 0, true}};
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.value) + " " + std::to_string(row.data));
    ResetPanelGlobals();
    // Both values are reset to 0 first, so each row changes only the one it names.
    SetMachineInteger("CustomID", 0);
    SetMachineInteger("SerEnumInstalled", 0);
    SetMachineInteger(row.value, row.data);
    CreateMainForm();
    EXPECT_EQ(form()->btnDeviceRefresh->Visible, row.refreshVisible);
    DestroyMainForm();
  }
}

TEST_F(MainWindowTest, GestureControlsShowWhenTheGestureToolIsInstalled) {
  for (int installed : {0, 1}) {
    SCOPED_TRACE(installed);
    // The bevel, the switch and the settings button show or hide together.
    SetMachineInteger("GestureInstalled", installed);
    CreateMainForm();
    EXPECT_EQ(form()->Bevel2->Visible, installed != 0);
    EXPECT_EQ(form()->BitBtnGestureEnable->Visible, installed != 0);
    EXPECT_EQ(form()->GSettingButton->Visible, installed != 0);
    DestroyMainForm();
  }
}

TEST_F(MainWindowTest, TheMultipleMonitorsTabIsHiddenOnTheNinetyFivePlatform) {
  {
    // An older Windows-platform version for the scope of this block only; the tab shows again once
    // it ends.
    kvwin32::ScopedOsVersion nineX({4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, ""});
    CreateMainForm();
    EXPECT_FALSE(form()->MultiMonTabSheet->TabVisible);
    DestroyMainForm();
  }
  CreateMainForm();
  EXPECT_TRUE(form()->MultiMonTabSheet->TabVisible);
}

TEST_F(MainWindowTest, StartSnapsTheDoubleClickTimeToTheBarAndBackToDefaultSetsItsSecondStep) {
  const struct {
    UINT atStart;
    int position;
    UINT afterStart;
  } table[] = {{500, 5, 550}, {831, 0, 831}, {1000, 0, 1000}, {200, 10, 200}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.atStart);
    // SPIF_UPDATEINIFILE makes the setting persistent, so the form reads it at construction the
    // way it would from the system.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, row.atStart, nullptr, SPIF_UPDATEINIFILE));
    CreateMainForm();
    EXPECT_EQ(form()->TrackBar1->Position, row.position);
    EXPECT_EQ(GetDoubleClickTime(), row.afterStart);
    UserClick(form()->BackToDefaultButton);
    EXPECT_EQ(GetDoubleClickTime(), 760u);
    DestroyMainForm();
  }
}

TEST_F(MainWindowTest, TheGesturePathTakesAppDataPathUpTo259Characters) {
  const struct {
    std::string path;
    bool taken;
  } table[] = {{"C:\\Gesture\\Swipetool.ini", true}, {std::string(259, 'a'), true}, {std::string(260, 'a'), false}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.path.size());
    // The global is cleared before each row because a rejected path leaves whatever it held.
    GestureIniPath[0] = '\0';
    SetMachineString("AppDataPath", row.path);
    CreateMainForm();
    EXPECT_EQ(std::string(GestureIniPath), row.taken ? row.path : std::string());
    DestroyMainForm();
  }
}

// ---- Configure -------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, WithoutDevicesConfigureDoesNothingAndAboutSaysDeviceNotFound) {
  CreateShownMainForm();
  // Page 3 is About, whose list says "Device Not Found" as its one line when no device is listed.
  kvvcl::test::UserSelectPage(form()->PageControl1, 3);
  // With no devices, neither the button nor a double-click opens a settings window.
  UserClick(form()->btnDeviceSetup);
  UserDblClick(form()->DeviceListView);
  EXPECT_TRUE(form()->settingForms.empty());
  EXPECT_EQ(form()->DeviceListView->Items->Count, 0);
  ASSERT_EQ(form()->FirmwareVerListBox->Items->Count, 1);
  EXPECT_EQ(String(form()->FirmwareVerListBox->Items->Strings[0]), "Device Not Found");
}

TEST_F(MainWindowTest, ConfigureWithNothingSelectedOpensTheFirstDevice) {
  AddUsbDevice(0);
  AddUsbDevice(1);
  CreateMainForm();
  // The show handler is called directly to fill the list without showing the form.
  form()->DeviceTabSheetShow(nullptr);
  ASSERT_EQ(form()->DeviceListView->Items->Count, 2);
  // With nothing selected, Configure selects item 0 and opens that device's window.
  UserClick(form()->btnDeviceSetup);
  ASSERT_EQ(form()->settingForms.size(), 1u);
  EXPECT_EQ(form()->settingForms[0]->deviceIndex, 0);
  EXPECT_EQ(form()->settingForms[0]->device, DeviceManager->devices[0]);
  EXPECT_EQ(form()->DeviceListView->ItemIndex, 0);
  EXPECT_TRUE(form()->settingForms[0]->Visible);
}

TEST_F(MainWindowTest, ConfigureOpensOneWindowPerDeviceAndANewOneAfterItClosed) {
  AddUsbDevice(0);
  AddUsbDevice(1);
  CreateMainForm();
  form()->DeviceTabSheetShow(nullptr);
  UserSelect(form()->DeviceListView, 1);
  UserClick(form()->btnDeviceSetup);
  ASSERT_EQ(form()->settingForms.size(), 1u);
  TDeviceSettingForm* first = form()->settingForms[0];
  EXPECT_EQ(first->deviceIndex, 1);

  // The device already has an open window, so a double-click opens no second one.
  UserDblClick(form()->DeviceListView);
  EXPECT_EQ(form()->settingForms.size(), 1u);

  // Closing removes the window from settingForms, so the next click opens a new form object for
  // the same device.
  first->Close();
  EXPECT_TRUE(form()->settingForms.empty());
  UserClick(form()->btnDeviceSetup);
  ASSERT_EQ(form()->settingForms.size(), 1u);
  EXPECT_NE(form()->settingForms[0], first);
  EXPECT_EQ(form()->settingForms[0]->deviceIndex, 1);
}

TEST_F(MainWindowTest, TheSettingsWindowOpensOnTheSettingPageForModelNumbersBelow4000) {
  const struct {
    std::uint16_t model;
    int page;
  } table[] = {{0, 0}, {1, 1}, {KV_MODEL_NUMBER_ATIK, 1}, {3999, 1}, {4000, 0}, {KV_MODEL_NUMBER_VEGA, 0}};
  // Devices are numbered in table order, so list item i is table row i.
  for (int i = 0; i < static_cast<int>(std::size(table)); ++i) AddUsbDevice(i, table[i].model);
  CreateMainForm();
  form()->DeviceTabSheetShow(nullptr);
  for (int i = 0; i < static_cast<int>(std::size(table)); ++i) {
    SCOPED_TRACE(table[i].model);
    UserSelect(form()->DeviceListView, i);
    UserClick(form()->btnDeviceSetup);
    // Each device is a different one, so each click adds one more window.
    ASSERT_EQ(form()->settingForms.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(form()->settingForms.back()->PageControl1->ActivePageIndex, table[i].page);
  }
}

TEST_F(MainWindowTest, TheSettingsWindowsCaptionFollowsTheTranslatedDevicePage) {
  AddUsbDevice(0);
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 1);
  CreateMainForm();
  // The page caption is changed before the list is filled; both the settings caption and the About
  // lines are built from it, the index and the device name.
  form()->DeviceTabSheet->Caption = "Gerät";
  form()->DeviceTabSheetShow(nullptr);
  // The USB device is item 0 and the serial controller item 1.
  UserSelect(form()->DeviceListView, 1);
  UserClick(form()->btnDeviceSetup);
  ASSERT_EQ(form()->settingForms.size(), 1u);
  EXPECT_EQ(form()->settingForms[0]->Caption, "Gerät 1 (Korvanta Vega RS232)");

  form()->AboutTabSheetShow(nullptr);
  ASSERT_EQ(form()->FirmwareVerListBox->Items->Count, 2);
  EXPECT_EQ(String(form()->FirmwareVerListBox->Items->Strings[0]), "Gerät 0 (Korvanta Vega USB)");
  EXPECT_EQ(String(form()->FirmwareVerListBox->Items->Strings[1]), "Gerät 1 (Korvanta Vega RS232)");
}

TEST_F(MainWindowTest, TheSupportLinksOpenThroughTheShellAndOnlyWebAddressesAsTheWebsite) {
  CreateMainForm();
  form()->EmailLabel->Caption = "help@korvanta.example";
  // The email label opens "mailto:" followed by its caption.
  UserClick(form()->EmailLabel);
  const struct {
    const char* caption;
    bool opened;
  } table[] = {{"http://www.korvanta.example", true}, {"HTTPS://www.korvanta.example/help", true},
               {"install.exe", false}, {"C:\\Windows\\notepad.exe", false}, {"file:///etc/passwd", false}};
  for (const auto& row : table) {
    form()->WebsiteLabel->Caption = row.caption;
    UserClick(form()->WebsiteLabel);
  }
  const auto opened = launches();
  // Three opens: the mailto and the two web addresses, all through ShellExecuteA with "open" and
  // SW_RESTORE.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].file, "mailto:help@korvanta.example");
  EXPECT_EQ(opened[1].file, "http://www.korvanta.example");
  EXPECT_EQ(opened[2].file, "HTTPS://www.korvanta.example/help");
  for (const auto& request : opened) {
    EXPECT_EQ(request.api, "ShellExecuteA");
    EXPECT_EQ(request.verb, "open");
    EXPECT_EQ(request.show, SW_RESTORE);
  }
}

// ---- Refresh ---------------------------------------------------------------------------------------------

class RefreshTest : public MainWindowTest {
 protected:
  // Every Refresh test starts with the form built but not shown.
  RefreshTest() { CreateMainForm(); }
  // Busy needs all four together: the flag set, both buttons disabled and the notice shown; Idle
  // needs the opposite of each.
  bool Busy() {
    return InstallerBusy && !form()->btnDeviceSetup->Enabled && !form()->btnDeviceRefresh->Enabled &&
           form()->Label10->Visible;
  }
  bool Idle() {
    return !InstallerBusy && form()->btnDeviceSetup->Enabled && form()->btnDeviceRefresh->Enabled &&
           !form()->Label10->Visible;
  }
};

TEST_F(RefreshTest, RefreshStartsTheInstallerBesideTheProgramAndWaits) {
  // The handler is called directly; the launch hook answers 33, so the start counts as a success.
  form()->btnDeviceRefreshClick(nullptr);
  const auto started = launches();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].api, "ShellExecuteA");
  EXPECT_EQ(started[0].verb, "");
  EXPECT_EQ(started[0].parameters, "-s");
  EXPECT_EQ(started[0].show, SW_SHOWNORMAL);
  char program[260] = {};
  GetModuleFileNameA(nullptr, program, sizeof(program));
  std::string folder(program);
  // Keeps the trailing separator, so the folder joins straight onto "install.exe".
  folder.erase(folder.find_last_of("\\/") + 1);
  EXPECT_EQ(started[0].file, folder + "install.exe");
  EXPECT_TRUE(Busy());
}

TEST_F(RefreshTest, AccessDeniedGetsExactlyOneMoreStartAsAdministrator) {
  // Every install.exe start is refused, including the one with "runas".
  launchAnswers_ = {{"install.exe", SE_ERR_ACCESSDENIED}};
  form()->btnDeviceRefreshClick(nullptr);
  const auto started = launches();
  ASSERT_EQ(started.size(), 2u);
  // The second start uses the "runas" verb with the same file and arguments; after a second
  // refusal nothing more is tried.
  EXPECT_EQ(started[1].verb, "runas");
  EXPECT_EQ(started[1].file, started[0].file);
  EXPECT_EQ(started[1].parameters, "-s");
  // The second refusal leaves nothing running: the window does not wait for it.
  EXPECT_TRUE(Idle());
}

TEST_F(RefreshTest, AnInstallerThatDoesNotStartLeavesTheWindowIdle) {
  // 0, 32 and SE_ERR_FNF are all 32 or below, so they count as failures; each leaves the window
  // idle, so the next click is not ignored.
  for (UINT answer : {UINT{SE_ERR_FNF}, UINT{0}, UINT{32}}) {
    SCOPED_TRACE(answer);
    launchAnswers_ = {{"install.exe", answer}};
    form()->btnDeviceRefreshClick(nullptr);
    EXPECT_TRUE(Idle());
  }
  // 33 is the lowest success, and only then does the window wait.
  launchAnswers_ = {{"install.exe", 33}};
  form()->btnDeviceRefreshClick(nullptr);
  EXPECT_TRUE(Busy());
}

TEST_F(RefreshTest, WhileBusyConfigureAndRefreshDoNothing) {
  AddUsbDevice(0);
  form()->RebuildDeviceList();
  // The first click makes the window busy; the repeat click and Configure are ignored until the
  // install finishes.
  form()->btnDeviceRefreshClick(nullptr);
  ASSERT_TRUE(Busy());
  form()->btnDeviceRefreshClick(nullptr);
  form()->btnDeviceSetupClick(nullptr);
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_TRUE(form()->settingForms.empty());
}

TEST_F(RefreshTest, InstallFinishedTellsTheRotationMonitorUnlessXP64AndRebuilds) {
  AddUsbDevice(0);
  form()->RebuildDeviceList();
  for (bool xp64 : {false, true}) {
    SCOPED_TRACE(xp64);
    // A new monitor window each round, so its record holds this round's messages only.
    StandInWindow monitor("TForm1", "Korvanta Monitor");
    form()->isXP64 = xp64;
    // Refresh first, so that WM_INSTALL_FINISHED ends a busy state as it would in use.
    form()->btnDeviceRefreshClick(nullptr);
    const std::size_t opens = UsbOpens(0);
    const std::size_t closes = rig().usb().Closes("KVUVega_API0");
    // The device is closed and opened afresh once, the window goes idle, and the monitor gets
    // WM_DISPLAYCHANGE unless isXP64 is set.
    EXPECT_EQ(Send(form(), WM_INSTALL_FINISHED, 0, nullptr), 0);
    // The device was let go and opened afresh, once.
    EXPECT_EQ(rig().usb().Closes("KVUVega_API0"), closes + 1);
    EXPECT_EQ(UsbOpens(0), opens + 1);
    ASSERT_EQ(DeviceManager->devices.size(), 1u);
    EXPECT_NE(DeviceManager->devices[0]->handle.load(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Idle());
    const std::vector<Received> expected =
        xp64 ? std::vector<Received>{} : std::vector<Received>{{WM_DISPLAYCHANGE, 0, 0}};
    EXPECT_EQ(monitor.received(), expected);
  }
}

// ---- Device notifications --------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheWindowWatchesFourInterfaceClassesUntilItIsDestroyed) {
  const std::size_t before = kvwin32::LiveDeviceNotifications();
  CreateMainForm();
  // One registration for each of the four NotifyInterfaceGuids; destroying the form gives all four
  // up.
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), before + 4);
  for (HDEVNOTIFY handle : InterfaceNotifyHandles) EXPECT_NE(handle, nullptr);
  DestroyMainForm();
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), before);
}

TEST_F(MainWindowTest, AnInterfaceArrivalClosesEverySettingsWindowAndRebuilds) {
  AddUsbDevice(0);
  AddUsbDevice(1);
  CreateMainForm();
  form()->DeviceTabSheetShow(nullptr);
  for (int i : {0, 1}) {
    UserSelect(form()->DeviceListView, i);
    UserClick(form()->btnDeviceSetup);
  }
  const std::vector<TDeviceSettingForm*> open = form()->settingForms;
  ASSERT_EQ(open.size(), 2u);
  // Added after the list was built, so only the rebuilds open it: once per arrival, i+1 times in
  // all.
  AddUsbDevice(2);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::size_t opens = UsbOpens(0);
    InterfaceBroadcast arrival(NotifyInterfaceGuids[i]);
    // Each of the four classes triggers a rebuild, which also closes every open settings window.
    EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &arrival), 0);
    EXPECT_EQ(UsbOpens(0), opens + 1) << "every class's arrival rebuilds the list";
    EXPECT_EQ(UsbOpens(2), static_cast<std::size_t>(i + 1));
  }
  EXPECT_TRUE(form()->settingForms.empty());
  for (TDeviceSettingForm* closed : open) EXPECT_FALSE(closed->Visible);
  EXPECT_EQ(form()->DeviceListView->Items->Count, 3);
  EXPECT_EQ(form()->FirmwareVerListBox->Items->Count, 3);
  // The new device gets DoubleClick enable 0 like those found at construction.
  EXPECT_EQ(rig().usb().GetValue("KVUVega_API2", 0x223D0C)->bytes, kvusbstub::Value32(0).bytes);
}

TEST_F(MainWindowTest, OtherDeviceEventsLeaveTheListAlone) {
  AddUsbDevice(0);
  CreateMainForm();
  const KorvantaDeviceManager* before = DeviceManager;
  const std::size_t opens = UsbOpens(0);
  InterfaceBroadcast arrival(NotifyInterfaceGuids[0]);
  // A handle and a notification that belong to no listed device.
  const DEV_BROADCAST_HANDLE unknown = HandleBroadcast(reinterpret_cast<HANDLE>(0x7777), reinterpret_cast<HDEVNOTIFY>(0x7777));
  // Arrival with no record, query-remove and remove-pending with an interface record, and handle
  // events for an unknown device: none of them rebuilds or closes anything.
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, nullptr), 0);
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &arrival), 0);
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, &arrival), 0);
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &unknown), 0);
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &unknown), 0);
  EXPECT_EQ(DeviceManager, before);
  EXPECT_EQ(UsbOpens(0), opens);
  EXPECT_NE(DeviceManager->devices[0]->handle.load(), INVALID_HANDLE_VALUE);
}

TEST_F(MainWindowTest, QueryRemoveThenRemoveCompleteGiveHandleAndNotificationUpOnce) {
  AddUsbDevice(0);
  AddUsbDevice(1);
  CreateMainForm();
  KorvantaDevice* leaving = DeviceManager->devices[1];
  ASSERT_NE(leaving->notification, nullptr);
  const std::size_t notifications = kvwin32::LiveDeviceNotifications();
  const std::size_t closes = rig().usb().Closes("KVUVega_API1");

  const DEV_BROADCAST_HANDLE record = HandleBroadcast(leaving->handle.load(), leaving->notification);
  // Query-remove closes only the handle that matches the record; the other device stays open.
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &record), 0);
  EXPECT_EQ(leaving->handle.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(rig().usb().Closes("KVUVega_API1"), closes + 1);
  EXPECT_NE(DeviceManager->devices[0]->handle.load(), INVALID_HANDLE_VALUE);

  // The device is removed from the USB side too, so the later rebuild does not find it.
  ASSERT_TRUE(rig().usb().RemoveDevice("KVUVega_API1"));
  // Remove-complete unregisters that device's notification and clears its field, so it is given up
  // once only.
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &record), 0);
  EXPECT_EQ(leaving->notification, nullptr);
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), notifications - 1);

  InterfaceBroadcast removal(NotifyInterfaceGuids[0]);
  // The interface removal rebuilds the list; only the remaining device is registered again.
  EXPECT_EQ(Send(form(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &removal), 0);
  ASSERT_EQ(DeviceManager->devices.size(), 1u);
  // The rebuilt list holds the remaining device afresh: one registration each, the gone one's not again.
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), notifications - 1);
}

TEST_F(MainWindowTest, ARebuildThatFallsDueWhileTheListIsHeldRunsOnceWhenTheLastHoldEnds) {
  AddUsbDevice(0);
  CreateMainForm();
  KorvantaDeviceManager* held = DeviceManager;
  KorvantaDevice* device = held->devices[0];
  const std::size_t opens = UsbOpens(0);
  {
    // Holds nest: a rebuild that falls due is put off until the outer hold ends.
    TDeviceListHold outer(form());
    {
      TDeviceListHold inner(form());
      InterfaceBroadcast arrival(NotifyInterfaceGuids[2]);
      // An arrival, an install finish and an interface removal all fall due inside the hold, yet
      // they give a single rebuild.
      Send(form(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &arrival);
      Send(form(), WM_INSTALL_FINISHED, 0, nullptr);
      Send(form(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &arrival);
    }
    EXPECT_EQ(DeviceManager, held);
    EXPECT_EQ(UsbOpens(0), opens);
    DWORD value = 0;
    // The held manager and its device still work while the rebuild waits.
    EXPECT_EQ(device->getParameter("ProductNumber", &value), 1);
    // Handle broadcasts act at once.
    const DEV_BROADCAST_HANDLE record = HandleBroadcast(device->handle.load(), device->notification);
    // A handle query-remove is acted on at once, even under a hold.
    Send(form(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &record);
    EXPECT_EQ(device->handle.load(), INVALID_HANDLE_VALUE);
    // Added during the hold, so it is found by the put-off rebuild.
    AddUsbDevice(1);
  }
  // One rebuild: the device given up opened afresh, the one arrived meanwhile opened once.
  EXPECT_EQ(UsbOpens(0), opens + 1);
  EXPECT_EQ(UsbOpens(1), 1u);
  EXPECT_EQ(DeviceManager->devices.size(), 2u);
  EXPECT_EQ(form()->FirmwareVerListBox->Items->Count, 2);

  // Nothing is left due: a new hold ends without a rebuild.
  KorvantaDeviceManager* rebuilt = DeviceManager;
  { TDeviceListHold again(form()); }
  EXPECT_EQ(DeviceManager, rebuilt);
  EXPECT_EQ(UsbOpens(0), opens + 1);
}

TEST_F(MainWindowTest, AnArrivalDuringTheCommandLineCalibrationRebuildsOnceAfterTheRestore) {
  AddUsbDevice(0);
  kvusbstub::ParameterValue mode = kvusbstub::Value32(3);
  // OperationMode 3 is set so that the calibration's restore has a value to put back.
  ASSERT_TRUE(rig().usb().SetValue("KVUVega_API0", 0x223C6C /* OperationMode */, mode));
  CreateMainForm();
  KorvantaDeviceManager* held = DeviceManager;
  const std::size_t opens = rig().usb().Opens("KVUVega_API0");
  int modalRuns = 0;
  // The arrival comes while the calibration form is modal; the list is held, so nothing is rebuilt
  // or reopened then.
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& calibration) {
    ++modalRuns;
    InterfaceBroadcast arrival(NotifyInterfaceGuids[0]);
    Send(form(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &arrival);
    EXPECT_EQ(DeviceManager, held);
    EXPECT_EQ(rig().usb().Opens("KVUVega_API0"), opens);
    calibration.ModalResult = mrCancel;
  });
  // Calibration runs as the command line starts it, against the form's device list.
  CalibrateAllDevices(form(), 4, nullptr);
  EXPECT_EQ(modalRuns, 1);
  EXPECT_EQ(rig().usb().Opens("KVUVega_API0"), opens + 1);
  // The restore reached the device before the rebuild let it go.
  EXPECT_EQ(rig().usb().GetValue("KVUVega_API0", 0x223C6C)->bytes, mode.bytes);
}

}  // namespace
}  // namespace kvpaneltest

namespace kvpaneltest {
namespace {

// Every page with two devices listed, the gesture controls installed and Refresh waiting, for a person
// to look at (KV_PICTURE_DIR).
TEST_F(MainWindowTest, PicturesOfEveryPage) {
  AddUsbDevice(0);
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 1);
  SetMachineInteger("GestureInstalled", 1);
  CreateShownMainForm();
  // Starts a Refresh so the installer's notice on the Device page is showing.
  form()->btnDeviceRefreshClick(nullptr);
  const char* names[] = {"main-window-device", "main-window-multimon", "main-window-tools", "main-window-about"};
  // On each page a control of its own shows its text: the two devices, the multi-monitor switch, the
  // drawing test's button, the About list of both devices.
  TControl* const shown[] = {form()->DeviceListView, form()->EnableMultiMonCheckBox, form()->DrawButton,
                             form()->FirmwareVerListBox};
  // Page indices: 0 Device, 1 Multiple Monitors, 2 Tools, 3 About; Pump lets each page paint
  // before it is checked and saved.
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(names[page]);
    kvvcl::test::UserSelectPage(form()->PageControl1, page);
    Pump();
    EXPECT_TRUE(ShowsInkOn(form(), shown[page]));
    SavePicture(form(), names[page]);
  }
  // Refresh's notice is painted while the installer runs.
  kvvcl::test::UserSelectPage(form()->PageControl1, 0);
  Pump();
  EXPECT_TRUE(ShowsInkOn(form(), form()->Label10));
  EXPECT_EQ(form()->DeviceListView->Items->Count, 2);
}

}  // namespace
}  // namespace kvpaneltest
