// The main window as it is built: its components with their design captions and states at load.
#include <gtest/gtest.h>

#include <memory>

#include "CommandLine.h"
#include "MainForm.h"
#include "panel_form_test.h"

namespace {

class MainFormTest : public kvpaneltest::PanelFormTest {
 protected:
  // The form is released first, while the global DeviceManager it may have set still exists; that
  // pointer is then deleted and nulled, so the next test starts without it, and deleting it is
  // harmless when it was never made.
  void TearDown() override {
    form_.reset();
    delete DeviceManager;
    DeviceManager = nullptr;
    ResetPanelGlobals();
    PanelFormTest::TearDown();
  }
  std::unique_ptr<TMainForm> form_;
};

// One row of the design table: a component's name as FindComponent knows it, with the caption,
// visibility and enabled state it has right after construction.
struct Design {
  const char* name;
  const char* caption;  // nullptr: not checked
  bool visible;
  bool enabled;
};

// The form is built but never shown, so every state read here is the state at load.
TEST_F(MainFormTest, ComponentsCarryTheirDesignCaptionsAndStates) {
  form_ = std::make_unique<TMainForm>(Application);
  EXPECT_EQ(form_->Caption, "Korvanta Control Panel");
  EXPECT_EQ(form_->ClientWidth, 457);
  EXPECT_EQ(form_->ClientHeight, 321);
  EXPECT_EQ(form_->PageControl1->PageCount, 4);
  EXPECT_EQ(form_->PageControl1->ActivePage, form_->DeviceTabSheet);

  // Rows marked invisible are the optional features the form hides until later code turns them on;
  // MapTouchScreenButton is the one visible control that starts disabled.
  const Design table[] = {
      {"DeviceTabSheet", "Device", true, true},
      {"MultiMonTabSheet", "Multiple Monitors", true, true},
      {"ToolsTabSheet", "Tools", true, true},
      {"AboutTabSheet", "About", true, true},
      {"Label3", "Select a device to configure.", true, true},
      {"btnDeviceSetup", "Configure", true, true},
      {"btnDeviceRefresh", "Refresh", true, true},
      {"Label10", "Please wait....", false, true},
      {"EnableMultiMonCheckBox", "&Multiple Monitor Support", true, true},
      {"MapTouchScreenButton", "Map &Touch Screens", true, false},
      {"DrawButton", "&Draw", true, true},
      {"BitBtnRightButtonIcon", "Right Button Icon", true, true},
      {"DesktopRadioButton", "Desktop", true, true},
      {"SystemTrayRadioButton", "System Tray", true, true},
      {"BitBtnGestureEnable", "Gesture Enable", false, true},
      {"GSettingButton", "Gesture Setting", false, true},
      {"Bevel2", nullptr, false, true},
      {"Label4", "Double Click Speed", true, true},
      {"Label6", "Slow", true, true},
      {"Label7", "Fast", true, true},
      {"LedONImage", nullptr, false, true},
      {"LedOFFImage", nullptr, false, true},
      {"BitBtnRotationDetection", "Screen Rotation Monitor", false, true},
      {"Label2", nullptr, false, true},
      {"RotationDetectionImage", nullptr, false, true},
      {"BitBtnAdvancedCalibration", "Advanced Calibration", false, true},
      {"AdvancedCalibrationLabel", nullptr, false, true},
      {"AdvancedCalibrationImage", nullptr, false, true},
      {"ProductLabel", "Korvanta Control Panel", true, true},
      {"VERSION", "Version", true, true},
      {"Label1", "Installed Device(s)", true, true},
      {"EmailHeadingLabel", "Support E-mail :", false, true},
      {"Label5", "Support Website :", false, true},
      {"EmailLabel", nullptr, false, true},
      {"WebsiteLabel", nullptr, false, true},
      {"btnOK", "OK", true, true},
      {"BackToDefaultButton", "Back to Defaul&t", true, true},
  };
  for (const Design& row : table) {
    // Each failure message carries the row's component name.
    SCOPED_TRACE(row.name);
    // dynamic_cast yields null both for an absent name and for a component that is not a TControl;
    // the ASSERT then ends the whole test at that row.
    auto* control = dynamic_cast<TControl*>(form_->FindComponent(row.name));
    ASSERT_NE(control, nullptr);
    // A null caption skips only the caption check: visibility and enabled state are still
    // compared.
    if (row.caption) {
      EXPECT_EQ(control->Caption, row.caption);
    }
    EXPECT_EQ(control->Visible, row.visible);
    EXPECT_EQ(control->Enabled, row.enabled);
  }
  EXPECT_FALSE(form_->EnableMultiMonCheckBox->Checked);
  EXPECT_TRUE(form_->DesktopRadioButton->Checked);
  EXPECT_FALSE(form_->SystemTrayRadioButton->Checked);
  EXPECT_EQ(form_->TrackBar1->Min, 0);
  EXPECT_EQ(form_->TrackBar1->Max, 10);
  EXPECT_TRUE(form_->btnOK->Default);
  EXPECT_EQ(form_->DeviceListView->LargeImages, form_->DeviceImageList);
  EXPECT_FALSE(form_->FirmwareVerListBox->TabStop);
  EXPECT_NE(form_->FindComponent("DeviceImageList"), nullptr);
}

// Pictures of the four pages for a person to look at (KV_PICTURE_DIR); the tab strip shows every page.
TEST_F(MainFormTest, EveryPageShowsItsTab) {
  form_ = std::make_unique<TMainForm>(Application);
  form_->Show();
  // Picture names follow page order, so names[page] matches the page selected below.
  const char* names[] = {"main-device", "main-multimon", "main-tools", "main-about"};
  for (int page = 0; page < form_->PageControl1->PageCount; ++page) {
    SCOPED_TRACE(names[page]);
    // A zero-width rectangle would mean the tab was not laid out on the strip at all.
    EXPECT_GT(form_->PageControl1->TabRect(page).Width(), 0);
    // The tab's caption is painted on the strip.
    EXPECT_TRUE(kvpaneltest::ShowsInkOn(form_.get(), form_->PageControl1, form_->PageControl1->TabRect(page)));
    // The page is selected before the picture is saved, so each saved picture shows that page's
    // content under its own tab.
    kvvcl::test::UserSelectPage(form_->PageControl1, page);
    kvpaneltest::SavePicture(form_.get(), names[page]);
  }
}

}  // namespace
