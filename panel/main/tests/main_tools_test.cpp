// The main window's Tools and Multiple Monitors pages: the right-click tool, the gesture tool, the
// hidden buttons, Back to default and multi-monitor support, with windows of this process standing in
// for the companion programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DrawFormUnit.h"
#include "MultiMonForm.h"
#include "PanelRegistry.h"
#include "main_window_fixture.h"
#include "panel_form_test.h"
#include "paths.h"
#include "profile.h"
#include "usbstub.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserSelectPage;

// Adds the gesture tool's INI file and a per-file launch count to the main window fixture, for the
// tests of the Tools and Multiple Monitors pages.
class ToolsTest : public MainWindowTest {
 protected:
  // The gesture tool's INI file on the root's drive C, named by AppDataPath.
  void UseGestureIni(const char* content) {
    // The same Windows-style path goes into the registry, and HostPath maps it onto the root's
    // files, so the form reads this INI through AppDataPath.
    const char* path = "C:\\Gesture\\Swipetool.ini";
    gestureIni_ = *kvwin32::HostPath(path);
    // The ofstream does not create folders, so the gesture folder has to exist before the file is
    // written.
    std::filesystem::create_directories(gestureIni_.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before any form is created.
    std::ofstream(gestureIni_) << content;
    SetMachineString("AppDataPath", path);
  }
  std::string GestureIniText() {
    std::ifstream in(gestureIni_);
    // Reads the whole file as one string (empty when the file is missing), so a test can check
    // that it was left byte for byte as written.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t Launches(const std::string& file) {
    std::size_t n = 0;
    // Compares the whole file name exactly and case-sensitively; each match adds the bool as 1.
    for (const auto& r : launches()) n += r.file == file;
    return n;
  }
  std::filesystem::path gestureIni_;
};

// wParam 3 changes nothing; wParam 2 checks the radio button that matches the stored
// SystemTrayIcon and leaves the on flag alone; wParam 1 marks the tool as running.
TEST_F(ToolsTest, RightButtonIconMessagesAbove2AreIgnoredAnd2MovesOnlyTheRadioButtons) {
  CreateMainForm();
  ASSERT_FALSE(form()->rightButtonOn);
  ASSERT_TRUE(form()->DesktopRadioButton->Checked);
  // Stored as 1 so that wParam 2 has to move the check from Desktop to the system-tray button.
  SetUserInteger("SystemTrayIcon", 1);

  EXPECT_EQ(SendMessageA(form()->Handle, WM_RIGHTBUTTON_ICON, 3, 0), 0);
  EXPECT_TRUE(form()->DesktopRadioButton->Checked);

  // A window of class TRightButton in this process is what the form finds and sends to; before it
  // exists, nothing can receive the icon message.
  StandInWindow tool("TRightButton", "");
  EXPECT_EQ(SendMessageA(form()->Handle, WM_RIGHTBUTTON_ICON, 2, 0), 0);
  EXPECT_TRUE(form()->SystemTrayRadioButton->Checked);
  EXPECT_FALSE(form()->DesktopRadioButton->Checked);
  EXPECT_FALSE(form()->rightButtonOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRightButtonIcon, false));
  // The newly checked button's handler tells the tool where its icon goes.
  EXPECT_EQ(tool.received(), (std::vector<Received>{{WM_RIGHTBUTTON_ICON, 1, 0}}));

  // wParam 1 turns the flag and the lamp on without touching the radio buttons.
  EXPECT_EQ(SendMessageA(form()->Handle, WM_RIGHTBUTTON_ICON, 1, 0), 0);
  EXPECT_TRUE(form()->rightButtonOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRightButtonIcon, true));
}

// With no TRightButton window, the first click starts the tool's program through WinExec and
// stores 1 twice; once the window exists, the second click tells it to quit instead of starting it
// again.
TEST_F(ToolsTest, TheRightButtonIconButtonStartsOrQuitsTheTool) {
  CreateMainForm();
  form()->SystemTrayRadioButton->Checked = true;
  UserClick(form()->BitBtnRightButtonIcon);
  ASSERT_EQ(Launches("Holdkey.exe"), 1u);
  EXPECT_EQ(launches().back().api, "WinExec");
  EXPECT_EQ(launches().back().show, SW_SHOWNORMAL);
  EXPECT_EQ(UserInteger("SystemTrayIcon"), 1);
  EXPECT_EQ(UserInteger("Ctrl_RightPanel"), 1);
  EXPECT_TRUE(form()->rightButtonOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRightButtonIcon, true));

  StandInWindow tool("TRightButton", "");
  form()->DesktopRadioButton->Checked = true;
  UserClick(form()->BitBtnRightButtonIcon);
  // The count stays at 1: a running tool is never started a second time.
  EXPECT_EQ(Launches("Holdkey.exe"), 1u);
  EXPECT_EQ(UserInteger("SystemTrayIcon"), 0);
  EXPECT_EQ(UserInteger("Ctrl_RightPanel"), 0);
  EXPECT_FALSE(form()->rightButtonOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRightButtonIcon, false));
  // The icon-place message comes first, from the Desktop button's handler, and the quit message
  // comes after it.
  EXPECT_EQ(tool.received(), (std::vector<Received>{{WM_RIGHTBUTTON_ICON, 0, 0}, {WM_RIGHTBUTTON_QUIT, 0, 0}}));
}

TEST_F(ToolsTest, ARunningToolIsFoundAtStart) {
  // The window exists before the form is built, so construction finds it and shows the on lamp.
  StandInWindow tool("TRightButton", "");
  CreateMainForm();
  EXPECT_TRUE(form()->rightButtonOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRightButtonIcon, true));
  // The two glyphs differ in their pixels.
  EXPECT_FALSE(ShowsLamp(form()->BitBtnRightButtonIcon, false));
}

TEST_F(ToolsTest, TheGestureButtonStartsAMissingToolAndTellsToolAndRotationMonitor) {
  SetMachineInteger("GestureInstalled", 1);
  // Enable=0, so the form starts with the gesture switch off.
  UseGestureIni("[Gesture Enable]\nEnable=0\n");
  // The rotation monitor is found as a TForm1 window with this title and hears every gesture state
  // change, with the state in lParam.
  StandInWindow monitor("TForm1", "Korvanta Monitor");
  CreateMainForm();
  EXPECT_FALSE(form()->gestureOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnGestureEnable, false));

  // Not running: started, looked up again at once (and still missing here), so only the monitor hears.
  UserClick(form()->BitBtnGestureEnable);
  // This one launch came from the click; the gesture tool's window is still missing right after
  // it, so only the monitor is told.
  EXPECT_EQ(Launches("Swipetool.exe"), 1u);
  EXPECT_TRUE(form()->gestureOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnGestureEnable, true));
  char text[16] = {};
  // GestureIniPath is the global that the form filled from AppDataPath during construction.
  GetPrivateProfileStringA("Gesture Enable", "Enable", "", text, sizeof(text), GestureIniPath);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(monitor.received(), (std::vector<Received>{{WM_GESTURE_STATE, 0, 1}}));

  // The gesture tool is looked up by its title only, so any window class will do.
  StandInWindow swipe("AnyClass", "Korvanta Swipetool");
  UserClick(form()->BitBtnGestureEnable);
  // Its window now exists, so this click switches it off without starting the program again; the
  // tool, the monitor and the INI all get 0.
  EXPECT_EQ(Launches("Swipetool.exe"), 1u);
  EXPECT_FALSE(form()->gestureOn);
  EXPECT_EQ(swipe.received(), (std::vector<Received>{{WM_GESTURE_STATE, 0, 0}}));
  EXPECT_EQ(monitor.received().back(), (Received{WM_GESTURE_STATE, 0, 0}));
  GetPrivateProfileStringA("Gesture Enable", "Enable", "", text, sizeof(text), GestureIniPath);
  EXPECT_STREQ(text, "0");

  // The settings button only forwards WM_GESTURE_SETTING to the tool's window.
  UserClick(form()->GSettingButton);
  EXPECT_EQ(swipe.received().back(), (Received{WM_GESTURE_SETTING, 0, 0}));

  // The tool reporting its state back (lParam 1) turns the form's switch and lamp on.
  EXPECT_EQ(SendMessageA(form()->Handle, WM_GESTURE_STATE, 0, 1), 0);
  EXPECT_TRUE(form()->gestureOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnGestureEnable, true));
}

TEST_F(ToolsTest, TheGestureSwitchIsReadAtStartAndWithoutAPathReadsOffAndWritesNothing) {
  UseGestureIni("[Gesture Enable]\nEnable=1\n");
  CreateMainForm();
  EXPECT_TRUE(form()->gestureOn);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnGestureEnable, true));
  // The form is destroyed so that the next one is built without AppDataPath.
  DestroyMainForm();

  TRegistry registry;
  registry.RootKey = HKEY_LOCAL_MACHINE;
  // false: the key is opened and not created, so the assertion proves that the earlier write made
  // it.
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", false));
  // Without this value the form takes no path; the global is cleared by hand because construction
  // fills it only when it does take one.
  registry.DeleteValue("AppDataPath");
  GestureIniPath[0] = '\0';
  CreateMainForm();
  EXPECT_FALSE(form()->gestureOn);
  // The switch still toggles in memory, but with no path nothing is read or written.
  UserClick(form()->BitBtnGestureEnable);
  EXPECT_TRUE(form()->gestureOn);
  // The file text is exactly what UseGestureIni wrote, so the click wrote nothing to it.
  EXPECT_EQ(GestureIniText(), "[Gesture Enable]\nEnable=1\n");
}

TEST_F(ToolsTest, MultiMonitorSupportDefaultsToOnForCustomerVariantTwo) {
  // A USB device has to be listed for the page's mode to be sent somewhere.
  AddUsbDevice(0);
  SetMachineInteger("CustomID", 2);
  // The stored mode 3 is what later shows up in the device's MultiMonitor value.
  SetUserInteger("MultiMonitorMode", 3);
  CreateShownMainForm();
  // Nothing is stored before the page is shown; its show handler decides the default.
  ASSERT_FALSE(UserInteger("MultiMonitorEnable"));
  // Selecting page 1 runs its show handler, which turns support on for variant 2, stores
  // MultiMonitorEnable=1 and writes mode 3 to the device.
  UserSelectPage(form()->PageControl1, 1);
  EXPECT_TRUE(form()->EnableMultiMonCheckBox->Checked);
  EXPECT_TRUE(form()->MapTouchScreenButton->Enabled);
  EXPECT_FALSE(form()->BackToDefaultButton->Visible);
  EXPECT_EQ(UserInteger("MultiMonitorEnable"), 1);
  EXPECT_EQ(rig().usb().GetValue("KVUVega_API0", 0x223C94 /* MultiMonitor */)->bytes, kvusbstub::Value32(3).bytes);
}

TEST_F(ToolsTest, MapTouchScreensHoldsTheDeviceListWhileTheMappingIsOpen) {
  // Two 800 by 600 monitors side by side, so that there is something to map.
  WriteDisplayIni({{0, 0, 800, 600, true}, {800, 0, 800, 600, false}});
  AddUsbDevice(0);
  CreateShownMainForm();
  UserClick(form()->EnableMultiMonCheckBox);
  ASSERT_TRUE(form()->MapTouchScreenButton->Enabled);
  // The manager pointer and the open count are taken now so that any rebuild during the modal
  // mapping would show up in them.
  KorvantaDeviceManager* held = DeviceManager;
  const std::size_t opens = UsbOpens(0);
  int mappings = 0;
  // Runs in place of the modal loop while the mapping form is open; an arrival sent from inside it
  // must only be put off.
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& mapping) {
    ++mappings;
    EXPECT_NE(dynamic_cast<TMultiMon*>(&mapping), nullptr);
    // The button is disabled while the mapping form is open, so a second click cannot open another
    // one.
    EXPECT_FALSE(form()->MapTouchScreenButton->Enabled);
    InterfaceBroadcast arrival(NotifyInterfaceGuids[0]);
    SendMessageA(form()->Handle, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
    EXPECT_EQ(DeviceManager, held);
    EXPECT_EQ(UsbOpens(0), opens);
    // mrCancel closes the mapping form, which ends the hold on the device list.
    mapping.ModalResult = mrCancel;
  });
  UserClick(form()->MapTouchScreenButton);
  EXPECT_EQ(mappings, 1);
  // The put-off arrival rebuilds the list exactly once, after the mapping closes.
  EXPECT_EQ(UsbOpens(0), opens + 1) << "the rebuild ran once the mapping was closed";
  EXPECT_TRUE(form()->MapTouchScreenButton->Enabled);
}

TEST_F(ToolsTest, DrawShowsTheDrawingTestModally) {
  CreateShownMainForm();
  // DrawForm is a global that the Draw button shows modally; the test creates it as start-up
  // would.
  Application->CreateForm(&DrawForm);
  TCustomForm* shown = nullptr;
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) {
    shown = &form;
    form.ModalResult = mrCancel;
  });
  UserClick(form()->DrawButton);
  EXPECT_EQ(shown, DrawForm);
  // Cleared so that the global does not keep pointing at this test's form.
  DrawForm = nullptr;
}

TEST_F(ToolsTest, WithoutAStoredStateTheRotationMonitorCountsAsOff) {
  CreateShownMainForm();
  // Page 2 is the Tools page; its show handler reads DisableDisplayChange, and when nothing is
  // stored it counts as disabled.
  UserSelectPage(form()->PageControl1, 2);
  EXPECT_TRUE(form()->BackToDefaultButton->Visible);
  EXPECT_TRUE(form()->displayChangeDisabled);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRotationDetection, false));

  StandInWindow monitor("TForm1", "Korvanta Monitor");
  // The handler is called directly: it flips the flag to enabled, stores 0 and sends
  // WM_ROTATION_DETECTION with 0 to the monitor.
  form()->BitBtnRotationDetectionClick(nullptr);
  EXPECT_FALSE(form()->displayChangeDisabled);
  EXPECT_EQ(UserInteger("DisableDisplayChange"), 0);
  EXPECT_TRUE(ShowsLamp(form()->BitBtnRotationDetection, true));
  EXPECT_EQ(monitor.received(), (std::vector<Received>{{WM_ROTATION_DETECTION, 0, 0}}));

  // With 0 stored, leaving page 2 and showing it again reads the value afresh and keeps detection
  // enabled.
  SetUserInteger("DisableDisplayChange", 0);
  UserSelectPage(form()->PageControl1, 0);
  UserSelectPage(form()->PageControl1, 2);
  EXPECT_FALSE(form()->displayChangeDisabled);
}

TEST_F(ToolsTest, TheHiddenAdvancedCalibrationButtonStoresItsState) {
  CreateMainForm();
  // With nothing stored, advanced calibration starts on.
  ASSERT_TRUE(form()->advancedCalibration);
  // Each call flips the state, so two calls go true to false to true, and each step stores 0 or 1
  // and swaps the glyph.
  for (bool expected : {false, true}) {
    form()->BitBtnAdvancedCalibrationClick(nullptr);
    EXPECT_EQ(form()->advancedCalibration, expected);
    EXPECT_EQ(UserInteger("AdvancedCalibration"), expected ? 1 : 0);
    EXPECT_TRUE(ShowsLamp(form()->BitBtnAdvancedCalibration, expected));
  }
}

TEST_F(ToolsTest, BackToDefaultOnTheToolsPageResetsTheToolsAndOffItOnlyTheDoubleClickSpeed) {
  UseGestureIni("[Gesture Enable]\nEnable=1\n");
  CreateShownMainForm();
  // Every value here is set away from its default, so the test can see what each reset touches.
  form()->SystemTrayRadioButton->Checked = true;
  form()->rightButtonOn = true;
  form()->advancedCalibration = false;
  form()->TrackBar1->Position = 7;

  // On page 3 (About), Back to default resets only the double-click bar, to position 2, and leaves
  // the tool settings as they are.
  UserSelectPage(form()->PageControl1, 3);
  form()->BackToDefaultButtonClick(nullptr);
  EXPECT_EQ(form()->TrackBar1->Position, 2);
  EXPECT_TRUE(form()->SystemTrayRadioButton->Checked);
  EXPECT_TRUE(form()->rightButtonOn);
  EXPECT_TRUE(form()->gestureOn);
  EXPECT_FALSE(form()->advancedCalibration);

  // Both tool windows exist, so the Tools page reset tells them instead of starting either
  // program.
  StandInWindow tool("TRightButton", "");
  StandInWindow swipe("X", "Korvanta Swipetool");
  form()->TrackBar1->Position = 7;
  UserSelectPage(form()->PageControl1, 2);
  // On page 2 the reset puts the icon back on the desktop, stops the right-click tool (icon 0,
  // then quit), switches gesture off in the tool and in the INI, and turns advanced calibration
  // back on.
  UserClick(form()->BackToDefaultButton);
  EXPECT_EQ(form()->TrackBar1->Position, 2);
  EXPECT_TRUE(form()->DesktopRadioButton->Checked);
  EXPECT_EQ(UserInteger("SystemTrayIcon"), 0);
  EXPECT_FALSE(form()->rightButtonOn);
  EXPECT_EQ(UserInteger("Ctrl_RightPanel"), 0);
  EXPECT_TRUE(form()->advancedCalibration);
  EXPECT_FALSE(form()->gestureOn);
  EXPECT_FALSE(ReadGestureSwitch());
  EXPECT_TRUE(ShowsLamp(form()->BitBtnGestureEnable, false));
  EXPECT_EQ(tool.received(), (std::vector<Received>{{WM_RIGHTBUTTON_ICON, 0, 0}, {WM_RIGHTBUTTON_QUIT, 0, 0}}));
  EXPECT_EQ(swipe.received(), (std::vector<Received>{{WM_GESTURE_STATE, 0, 0}}));
  // No program was started: both tools were already running.
  EXPECT_TRUE(launches().empty());
}

}  // namespace
}  // namespace kvpaneltest
