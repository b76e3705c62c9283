// The main window and the device settings windows it opens: the companions' beep and edge messages
// reaching every open window, the advanced-calibration switch, closing and opening again, and the
// device list held while a window runs a calibration.
#include <gtest/gtest.h>

#include "CaliForm.h"
#include "Companions.h"
#include "SettingForm.h"
#include "main_window_fixture.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserSelect;

class MainSettingsTest : public MainWindowTest {
 protected:
  void SetValue(int number, const char* name, std::uint32_t value) {
    DWORD code = 0;
    ASSERT_EQ(translateParameterName(name, &code), 1);
    ASSERT_TRUE(rig().usb().SetValue("KVUVega_API" + std::to_string(number), code, kvusbstub::Value32(value)));
  }

  // Two devices and a settings window open for each, through Configure.
  void OpenTwoWindows() {
    AddUsbDevice(0);
    AddUsbDevice(1);
    CreateMainForm();
    form()->DeviceTabSheetShow(nullptr);
    for (int i = 0; i < 2; ++i) {
      UserSelect(form()->DeviceListView, i);
      UserClick(form()->btnDeviceSetup);
    }
    ASSERT_EQ(form()->settingForms.size(), 2u);
  }
};

TEST_F(MainSettingsTest, TheBeepMessageRefreshesEveryOpenWindow) {
  OpenTwoWindows();
  for (int i = 0; i < 2; ++i) SetValue(i, "BeepMode", 7);
  SendMessageA(form()->Handle, WM_BEEP_CHANGED, 0, 0);
  for (TDeviceSettingForm* window : form()->settingForms) {
    EXPECT_EQ(window->BeepRadioGroup->ItemIndex, 2);
    EXPECT_FALSE(window->BeepEnableCheckBox->Checked);
  }
}

TEST_F(MainSettingsTest, TheEdgeMessageRefreshesEveryOpenWindow) {
  OpenTwoWindows();
  for (int i = 0; i < 2; ++i) SetValue(i, "XMinOffset", 30);
  SendMessageA(form()->Handle, WM_EDGE_CHANGED, 0, 0);
  for (TDeviceSettingForm* window : form()->settingForms) {
    EXPECT_EQ(window->LeftTrackBar->Position, 6);
    EXPECT_EQ(window->LeftOffsetLabel->Caption, "30");
  }
}

TEST_F(MainSettingsTest, TheAdvancedCalibrationSwitchReachesEveryOpenWindow) {
  OpenTwoWindows();
  // Each click turns the switch over; every open window follows it.
  for (int click = 0; click < 2; ++click) {
    UserClick(form()->BitBtnAdvancedCalibration);
    const bool shown = form()->advancedCalibration;
    for (TDeviceSettingForm* window : form()->settingForms) {
      EXPECT_EQ(window->AdvancedCalibrationBitBtn->Visible, shown);
      EXPECT_EQ(window->EdgeTabSheet->TabVisible, shown);
    }
  }
}

TEST_F(MainSettingsTest, AClosedWindowIsHiddenAndKeptWhileConfigureMakesANewOne) {
  OpenTwoWindows();
  TDeviceSettingForm* closed = form()->settingForms[0];
  UserClick(closed->btnOK);
  EXPECT_FALSE(closed->Visible);
  ASSERT_EQ(form()->settingForms.size(), 1u);
  EXPECT_EQ(closed->GetOwner(), form());

  UserSelect(form()->DeviceListView, 0);
  UserClick(form()->btnDeviceSetup);
  ASSERT_EQ(form()->settingForms.size(), 2u);
  TDeviceSettingForm* fresh = form()->settingForms[1];
  EXPECT_NE(fresh, closed);
  EXPECT_EQ(fresh->deviceIndex, 0);
  EXPECT_TRUE(fresh->Visible);
  EXPECT_EQ(closed->GetOwner(), form()) << "the closed window lives until the main window goes";
}

TEST_F(MainSettingsTest, ACalibrationRunHoldsTheDeviceListUntilItsRestore) {
  OpenTwoWindows();
  TDeviceSettingForm* window = form()->settingForms[0];
  SetValue(0, "OperationMode", 3);
  SetValue(0, "CalibInit", 1);  // one calibration window, no chain
  KorvantaDeviceManager* before = DeviceManager;
  const std::size_t opens = UsbOpens(0);
  bool shown = false;
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& f) {
    if (!dynamic_cast<TCalibrateForm*>(&f)) return;
    shown = true;
    // The installer's end falls due while the calibration window is open.
    SendMessageA(form()->Handle, WM_INSTALL_FINISHED, 0, 0);
    EXPECT_EQ(DeviceManager, before);
    EXPECT_EQ(UsbOpens(0), opens);
    kvvcl::test::UserKey(&f, VK_ESCAPE, 27);
  });
  UserClick(window->StandardCalibrationButton);
  EXPECT_TRUE(shown);
  DWORD mode = 0;
  EXPECT_EQ(UsbOpens(0), opens + 1) << "the rebuild ran once the run was over";
  ASSERT_EQ(DeviceManager->devices.size(), 2u);
  EXPECT_EQ(DeviceManager->devices[0]->getParameter("OperationMode", &mode), 1);
  EXPECT_EQ(mode, 3u) << "the restore reached the device before the list was rebuilt";
  EXPECT_TRUE(form()->settingForms.empty());
  EXPECT_FALSE(window->Visible);
}

}  // namespace
}  // namespace kvpaneltest
