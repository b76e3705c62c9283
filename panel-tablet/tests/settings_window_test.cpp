// The tablet edition's device settings window, opened by the main window's Configure against the
// device rig: the Edge page paired by the display orientation, the Calibrate tab by model number, the
// construction's firmware writes, the calibration runs with their Tablet PC data question, the advanced
// panel, Back to default and the About page.
#include <atomic>
#include <stdexcept>
#include <filesystem>
#include <thread>

#include "PanelCommon.h"
#include "clock.h"
#include "CaliForm.h"
#include "Companions.h"
#include "MainForm.h"
#include "TabletPcTiltData.h"
#include "SettingForm.h"
#include "kvshared.h"
#include "launch.h"
#include "panel_form_test.h"
#include "session.h"
#include "stand_in_window.h"
#include "tablet_test_support.h"
#include "vcl/vcltest.h"
#include "windisplay.h"

namespace kvtablettest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserEdit;
using kvvcl::test::UserMove;
using kvvcl::test::UserSelect;
using kvvcl::test::UserSelectPage;

// The rig's device name for the KVUAtik_API device at number 0, used for every value and request
// lookup below.
const char* const kAtik = "KVUAtik_API0";
// The order here is what PairingCase::offsetOfBar and the Back to default loop index into.
const char* const kOffsets[4] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};

// An odd orientation swaps the sides to 768 x 1024, and an even one keeps 1024 x 768. Only the
// primary monitor is reported.
std::vector<kvwin32::MonitorLayout> OneMonitor(DWORD orientation) {
  kvwin32::MonitorLayout monitor;
  monitor.rect = orientation % 2 ? RECT{0, 0, 768, 1024} : RECT{0, 0, 1024, 768};
  monitor.primary = true;
  monitor.orientation = orientation;
  return {monitor};
}

class TabletSettingsTest : public TabletTest {
 protected:
  // The two ini file globals are reset before the base teardown, so the next test starts without
  // them.
  void TearDown() override {
    OffsetIniFile.reset();
    FirmwareParaIniFile.reset();
    TabletTest::TearDown();
  }

  // The settings window of device index, as Configure opens it.
  TDeviceSettingForm* Configure(int index = 0) {
    // The main window is created on first use, so a test adds its devices before calling this. The
    // newest window is returned, or nullptr with a failed expectation when Configure opened none.
    if (!MainForm) CreateMainWindow();
    UserSelect(MainForm->DeviceListView, index);
    UserClick(MainForm->btnDeviceSetup);
    EXPECT_FALSE(MainForm->settingForms.empty());
    return MainForm->settingForms.empty() ? nullptr : MainForm->settingForms.back();
  }

  // The first four stored bytes are read little-endian, so bytes 1E 00 00 00 give 30. A code with
  // no stored value returns 0xFFFFFFFF.
  std::uint32_t Value(const char* name, const std::string& device = kAtik) {
    const auto value = usb().GetValue(device, CodeOf(name));
    if (!value) return 0xFFFFFFFFu;
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 4 && i < value->bytes.size(); ++i) result |= std::uint32_t{value->bytes[i]} << (8 * i);
    return result;
  }

  // The labels come back in left, right, top, bottom order, the same order as the bars and
  // offsetOfBar.
  std::vector<String> EdgeLabels(TDeviceSettingForm* form) {
    return {form->LeftOffsetLabel->Caption, form->RightOffsetLabel->Caption, form->TopOffsetLabel->Caption,
            form->BottomOffsetLabel->Caption};
  }
};

// ---- Edge page by display orientation ----------------------------------------------------------------

struct PairingCase {
  // Passed to OneMonitor, so odd values give a portrait rectangle.
  DWORD orientation;
  int offsetOfBar[4];  // index into kOffsets for the left, right, top and bottom bar
};

class EdgePairingTest : public TabletSettingsTest, public ::testing::WithParamInterface<PairingCase> {};

// Each bar's label shows its paired offset and its position is that offset / 5. For orientation 1,
// the left bar pairs index 3 (YMaxOffset = 20), so it shows "20" at position 4. RotateDegsCCW 180
// must not change the pairing.
TEST_P(EdgePairingTest, TheOrientationAloneChoosesTheOffsetOfEachBar) {
  const PairingCase& c = GetParam();
  // Offsets 5, 10, 15, 20 and a driver rotation that would pair them otherwise.
  AddUsbDevice("KVUAtik_API", 0,
               {{"ProductNumber", 2500u << 16}, {"XMinOffset", 5}, {"XMaxOffset", 10}, {"YMinOffset", 15},
                {"YMaxOffset", 20}, {"RotateDegsCCW", 180}});
  kvwin32::ScopedMonitors monitors(OneMonitor(c.orientation));
  TDeviceSettingForm* form = Configure();
  ASSERT_EQ(form->PageControl1->ActivePage, form->EdgeTabSheet);

  TTrackBar* const bars[4] = {form->LeftTrackBar, form->RightTrackBar, form->TopTrackBar, form->BottomTrackBar};
  const std::uint32_t shown[4] = {5, 10, 15, 20};
  for (int bar = 0; bar < 4; ++bar) {
    SCOPED_TRACE(bar);
    EXPECT_EQ(EdgeLabels(form)[bar], IntToStr(static_cast<long long>(shown[c.offsetOfBar[bar]])));
    EXPECT_EQ(bars[bar]->Position, static_cast<int>(shown[c.offsetOfBar[bar]] / 5));
  }
  // Each bar moved to 6 writes 30 to its own offset, one after the other.
  for (int bar = 0; bar < 4; ++bar) {
    SCOPED_TRACE(bar);
    // Writes are counted before each move, so only that move's write is checked. After all four
    // moves every offset reads 30, which proves each bar wrote a different offset.
    const std::size_t before = WritesOf(usb(), kAtik, kOffsets[c.offsetOfBar[bar]]).size();
    UserMove(bars[bar], 6);
    const auto writes = WritesOf(usb(), kAtik, kOffsets[c.offsetOfBar[bar]]);
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back(), 30u);
  }
  for (const char* offset : kOffsets) EXPECT_EQ(Value(offset), 30u) << offset;
}

INSTANTIATE_TEST_SUITE_P(Table, EdgePairingTest,
                         ::testing::Values(PairingCase{0, {0, 1, 2, 3}}, PairingCase{1, {3, 2, 0, 1}},
                                           PairingCase{2, {1, 0, 3, 2}}, PairingCase{3, {2, 3, 1, 0}}),
                         [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

// The inner portrait override is in effect when RefreshEdgePage runs, so the pairing changes
// without reopening the window. The left bar now pairs YMaxOffset, and moving it to 3 writes 3 * 5
// = 15.
TEST_F(TabletSettingsTest, RefreshEdgePageReadsTheOrientationAnew) {
  AddUsbDevice("KVUAtik_API", 0,
               {{"ProductNumber", 2500u << 16}, {"XMinOffset", 5}, {"XMaxOffset", 10}, {"YMinOffset", 15},
                {"YMaxOffset", 20}, {"RotateDegsCCW", 180}});
  kvwin32::ScopedMonitors landscape(OneMonitor(0));
  TDeviceSettingForm* form = Configure();
  EXPECT_EQ(EdgeLabels(form), (std::vector<String>{"5", "10", "15", "20"}));

  kvwin32::ScopedMonitors portrait(OneMonitor(1));
  form->RefreshEdgePage();
  EXPECT_EQ(EdgeLabels(form), (std::vector<String>{"20", "15", "5", "10"}));
  UserMove(form->LeftTrackBar, 3);
  EXPECT_EQ(Value("YMaxOffset"), 15u);
}

// ---- Construction -------------------------------------------------------------------------------------

struct ModelCase {
  const char* name;
  std::optional<std::uint32_t> model;  // none: the stand-in has no ProductNumber
  bool calibrateTab;
};

class CalibrateTabTest : public TabletSettingsTest, public ::testing::WithParamInterface<ModelCase> {};

// The Calibrate tab is visible only from model 4000 upward. In every row the Setting tab is hidden
// and the Edge tab is visible.
TEST_P(CalibrateTabTest, HiddenForModelsUpTo3999) {
  const ModelCase& c = GetParam();
  std::vector<std::pair<const char*, std::uint32_t>> values;
  if (c.model) values.emplace_back("ProductNumber", *c.model << 16);
  AddUsbDevice("KVUAtik_API", 0, values);
  TDeviceSettingForm* form = Configure();
  EXPECT_EQ(form->CalibrateTabSheet->TabVisible, c.calibrateTab);
  EXPECT_FALSE(form->SettingTabSheet->TabVisible);
  EXPECT_TRUE(form->EdgeTabSheet->TabVisible);
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrateTabTest,
                         ::testing::Values(ModelCase{"NoProductNumber", std::nullopt, false},
                                           ModelCase{"Model999", 999, false}, ModelCase{"Model3999", 3999, false},
                                           ModelCase{"Model4000", 4000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// CustomID must be 0 for this path. FirmwareJitterConfig is set to 7 before Configure, so reading
// 2 afterwards shows that opening the window wrote it.
TEST_F(TabletSettingsTest, TheSimulatedVegaGetsJitterConfig2WithoutCustomerVariant) {
  ASSERT_EQ(CustomID, 0);
  rig().StartSimulatedVega(4);
  CreateMainWindow();
  ASSERT_EQ(DeviceManager->devices.size(), 1u);
  KorvantaDevice* device = DeviceManager->devices[0];
  ASSERT_TRUE(device->setParameter("FirmwareJitterConfig", 7));
  TDeviceSettingForm* form = Configure();
  ASSERT_NE(form, nullptr);
  DWORD jitter = 0;
  ASSERT_TRUE(device->getParameter("FirmwareJitterConfig", &jitter));
  EXPECT_EQ(jitter, 2u);
}

// Model 5000 opens on the Calibrate page. Back to default and Button1 are hidden there. Left 38
// and 46 are the standard controls' places beside a shown advanced panel, and 124 and 134 are
// their places once it is hidden.
TEST_F(TabletSettingsTest, TheFormHasItsTabletControls) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 5000u << 16}});
  TDeviceSettingForm* form = Configure();
  EXPECT_EQ(form->ClientWidth, 407);
  EXPECT_EQ(form->ClientHeight, 386);
  EXPECT_EQ(form->OpModeRadioGroup->Caption, "Touch Mode");
  EXPECT_EQ(form->OpModeRadioGroup->Columns, 2);
  ASSERT_EQ(form->OpModeRadioGroup->Items->Count, 2);
  EXPECT_EQ((*form->OpModeRadioGroup->Items)[0], "&Mouse Emulation");
  EXPECT_EQ((*form->OpModeRadioGroup->Items)[1], "&Click on Touch");
  EXPECT_EQ(form->OpModeRadioGroup->ItemIndex, 0);
  EXPECT_EQ(form->Button1->Caption, "Set Offset");
  EXPECT_FALSE(form->Button1->Visible);
  EXPECT_EQ(form->PageControl1->ActivePage, form->CalibrateTabSheet);
  EXPECT_FALSE(form->BackToDefaultButton->Visible);
  // The advanced panel starts shown, the standard panel beside it.
  EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Visible);
  EXPECT_TRUE(form->PlotDataCheckBox->Visible);
  EXPECT_EQ(form->StandardCalibrationBevel->Left, 38);
  EXPECT_EQ(form->StandardCalibrationButton->Left, 46);
}

// Every check box and label of the narrower window shows its whole caption on every page, the hidden
// Setting page's included, as the pages fill them.
TEST_F(TabletSettingsTest, EveryPageShowsItsCaptionsWhole) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 5000u << 16}});
  TDeviceSettingForm* form = Configure();
  // ActivePageIndex is set directly, so the hidden Setting page is laid out too. A non-empty
  // CutCaptions result names the clipped controls, and the page caption is streamed with a
  // failure.
  for (int i = 0; i < form->PageControl1->PageCount; ++i) {
    form->PageControl1->ActivePageIndex = i;
    EXPECT_EQ(kvpaneltest::CutCaptions(form), std::vector<std::string>{})
        << String(form->PageControl1->Pages[i]->Caption).c_str();
  }
}

// The pictures of the narrower window fill their images as the main edition's do.
TEST_F(TabletSettingsTest, ThePicturesFillTheirImages) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 5000u << 16}});
  TDeviceSettingForm* form = Configure();
  const struct {
    TImage* image;
    int width, height;
    std::vector<TColor> shown;
  } cases[] = {{form->CalibrateImage, 351, 80, {clRed, clBlue, clTeal}},
               {form->CursorStabilizerImage, 32, 32, {clBlack, clWhite, clBlue}},
               {form->KVLogoImage, 120, 60, {clNavy, clWhite}}};
  // Each image must have the given picture size and at least one pixel of every listed colour.
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.image->Name).c_str());
    ASSERT_EQ(c.image->Picture->Width, c.width);
    ASSERT_EQ(c.image->Picture->Height, c.height);
    for (TColor colour : c.shown) EXPECT_GT(kvpaneltest::PicturePixels(c.image, colour), 0) << std::hex << colour;
  }
}

// ---- Calibration runs ---------------------------------------------------------------------------------

struct SeenRun {
  // The number of TCalibrateForm windows shown. otherModals counts any other modal form.
  int windows = 0;
  int otherModals = 0;
  // -1 stays if no calibration window was seen. The three modes are read while the window is open.
  std::int32_t mode = -1;
  bool plot = false;
  std::uint32_t operationMode = 0, longClickMode = 0, deviceDet = 0;
};

class CalibrationRunTest : public TabletSettingsTest {
 protected:
  // OperationMode 1 and LongClickMode 1 are the values a run must give back. CalibInit defaults to
  // 1.
  void AddDevice(std::uint32_t deviceDet, std::uint32_t calibInit = 1) {
    AddUsbDevice("KVUAtik_API", 0,
                 {{"ProductNumber", 5000u << 16}, {"OperationMode", 1}, {"LongClickMode", 1},
                  {"DeviceDet", deviceDet}, {"CalibInit", calibInit}});
  }

  // Runs a click with the calibration window seen and closed by the modal hook (after extra, when set).
  SeenRun Run(TControl* button, const std::function<void()>& extra = {}) {
    // Every modal form reaches the hook. A non-calibration form is counted and closed. For the
    // calibration window the hook records its mode and plot flag, reads the device modes, and
    // checks the window's Device and that the button is disabled during the run. extra runs before
    // Close, so it can throw or change the rig mid-run.
    SeenRun seen;
    kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) {
      auto* window = dynamic_cast<TCalibrateForm*>(&form);
      if (!window) {
        ++seen.otherModals;
        form.Close();
        return;
      }
      ++seen.windows;
      seen.mode = window->CalibMode;
      seen.plot = window->PlotRequested;
      seen.operationMode = Value("OperationMode");
      seen.longClickMode = Value("LongClickMode");
      seen.deviceDet = Value("DeviceDet");
      EXPECT_EQ(window->Device, DeviceManager->devices[0]);
      EXPECT_FALSE(button->Enabled);
      if (extra) extra();
      form.Close();
    });
    UserClick(button);
    return seen;
  }
};

struct RunCase {
  const char* name;
  bool advanced;
  std::uint32_t deviceDet;
  bool plot;
  std::vector<std::uint32_t> deviceDetWrites;
};

class RunModesTest : public CalibrationRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunModesTest, SwitchesTheModesForTheWindowAndGivesThemBack) {
  const RunCase& c = GetParam();
  AddDevice(c.deviceDet);
  TDeviceSettingForm* form = Configure();
  // Set after Configure and before the click, the standard run must use 9. The advanced run uses
  // the combo text, 16.
  DefaultCalibrationMode = 9;  // the main window has taken the machine's default at its construction
  UserEdit(form->AdvancedModeComboBox, "16");
  if (c.plot) UserClick(form->PlotDataCheckBox);
  TControl* button = c.advanced ? static_cast<TControl*>(form->AdvancedCalibrationBitBtn)
                                : static_cast<TControl*>(form->StandardCalibrationButton);
  const SeenRun seen = Run(button);

  EXPECT_EQ(seen.windows, 1);
  EXPECT_EQ(seen.mode, c.advanced ? 16 : 9);
  EXPECT_EQ(seen.plot, c.plot);
  // While the window is open, OperationMode is 2, LongClickMode 0 and DeviceDet 0. The write
  // histories below show how each is given back.
  EXPECT_EQ(seen.operationMode, 2u);
  EXPECT_EQ(seen.longClickMode, 0u);
  EXPECT_EQ(seen.deviceDet, 0u);
  // In OperationMode the 2 and 1 are the run's switch and give-back. LongClickMode is switched to
  // 0 and given back as 1. DeviceDet 3 is given back as 1, not 3, and DeviceDet 0 gets only the
  // switch write.
  EXPECT_EQ(WritesOf(usb(), kAtik, "OperationMode"), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(WritesOf(usb(), kAtik, "LongClickMode"), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(WritesOf(usb(), kAtik, "DeviceDet"), c.deviceDetWrites);
  // The run never touches CalibInit or ActDeviceID, not even to read them.
  EXPECT_EQ(RequestsWith(usb(), kAtik, "CalibInit"), 0u);
  EXPECT_EQ(RequestsWith(usb(), kAtik, "ActDeviceID"), 0u);
  EXPECT_TRUE(button->Enabled);
}

INSTANTIATE_TEST_SUITE_P(Table, RunModesTest,
                         ::testing::Values(RunCase{"Standard", false, 3, false, {0, 1}},
                                           RunCase{"StandardDeviceDet0", false, 0, true, {0}},
                                           RunCase{"Advanced", true, 1, true, {0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With CalibInit 0 the run still shows exactly one calibration window and no other modal form.
TEST_F(CalibrationRunTest, AControllerOfFiveScreensGetsOneWindowAndNoPrompt) {
  AddDevice(1, 0);
  TDeviceSettingForm* form = Configure();
  const SeenRun seen = Run(form->StandardCalibrationButton);
  EXPECT_EQ(seen.windows, 1);
  EXPECT_EQ(seen.otherModals, 0);
}

TEST_F(CalibrationRunTest, AnAdvancedTextThatIsNoModeAsksNothing) {
  AddDevice(1);
  TDeviceSettingForm* form = Configure();
  // Both texts end the click before any device request: the request counter is unchanged, no
  // window shows and the button stays enabled.
  for (const char* text : {"abc", "5"}) {
    SCOPED_TRACE(text);
    UserEdit(form->AdvancedModeComboBox, text);
    const std::size_t requests = usb().Requests(kAtik);
    const SeenRun seen = Run(form->AdvancedCalibrationBitBtn);
    EXPECT_EQ(seen.windows, 0);
    EXPECT_EQ(usb().Requests(kAtik), requests);
    EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Enabled);
  }
}

TEST_F(CalibrationRunTest, AModeWhoseReadFailedIsNotWrittenBack) {
  AddDevice(1);
  TDeviceSettingForm* form = Configure();
  // The LongClickMode read fails as the run starts. extra removes the failure while the window is
  // open, so a write-back would succeed. LongClickMode still reads 1 afterwards, so none was made.
  const std::int32_t failure = static_cast<std::int32_t>(0xC0000001);
  ASSERT_TRUE(usb().FailCode(kAtik, CodeOf("LongClickMode"), failure));
  const SeenRun seen = Run(form->StandardCalibrationButton,
                           [&] { ASSERT_TRUE(usb().FailCode(kAtik, CodeOf("LongClickMode"), 0)); });
  EXPECT_EQ(seen.windows, 1);
  EXPECT_EQ(Value("LongClickMode"), 1u);
  EXPECT_EQ(Value("OperationMode"), 1u);
}

// A calibration window that fails while it runs: the modes are back before the error box shows, and
// the button is enabled again.
TEST_F(CalibrationRunTest, AFailingCalibrationWindowStillGivesTheModesBack) {
  // The box hook records each message and the OperationMode at that moment. Reading 1 there shows
  // the modes were given back before the box appeared.
  AddDevice(1);
  TDeviceSettingForm* form = Configure();
  std::vector<std::string> boxes;
  std::vector<std::uint32_t> modesAtBox;
  kvwin32::ScopedMessageBoxHook box([&](const kvwin32::MessageBoxRequest& request) {
    boxes.push_back(request.text);
    modesAtBox.push_back(Value("OperationMode"));
    return IDOK;
  });
  const SeenRun seen = Run(form->StandardCalibrationButton, [] { throw std::runtime_error("calibration window failed"); });
  EXPECT_EQ(seen.windows, 1);
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 checks that the text starts with the exception message.
  EXPECT_EQ(boxes[0].rfind("calibration window failed", 0), 0u) << boxes[0];
  EXPECT_EQ(modesAtBox, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(WritesOf(usb(), kAtik, "OperationMode"), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(WritesOf(usb(), kAtik, "LongClickMode"), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(WritesOf(usb(), kAtik, "DeviceDet"), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(form->StandardCalibrationButton->Enabled);
}

// The right-click tool, running when the run starts, is told to quit and is started again once, also
// when the window is closed from outside its run or raises while it is open.
class RightButtonToolTest : public CalibrationRunTest, public ::testing::WithParamInterface<bool> {};

// The TRightButton window must get exactly one WM_RIGHTBUTTON_QUIT with zero parameters.
// Holdkey.exe must be launched once, in both the plain and the raising case. The box hook answers
// the error box the raising case shows.
TEST_P(RightButtonToolTest, IsStartedAgainOnceHoweverTheWindowEnds) {
  const bool raises = GetParam();
  AddDevice(1);
  TDeviceSettingForm* form = Configure();
  kvpaneltest::StandInWindow tool("TRightButton", "");
  int toolStarts = 0;
  kvwin32::ScopedLaunchHook launches([&](const kvwin32::LaunchRequest& request) -> UINT {
    toolStarts += request.file == "Holdkey.exe";
    return 33;
  });
  kvwin32::ScopedMessageBoxHook box([](const kvwin32::MessageBoxRequest&) { return IDOK; });
  const SeenRun seen = Run(form->StandardCalibrationButton, [raises] {
    if (raises) throw std::runtime_error("calibration window failed");
  });
  EXPECT_EQ(seen.windows, 1);
  EXPECT_EQ(tool.received(), (std::vector<kvpaneltest::Received>{{WM_RIGHTBUTTON_QUIT, 0, 0}}));
  EXPECT_EQ(toolStarts, 1);
}

// false runs the plain close, named ClosedFromOutside, and true the throwing close, named Raises.
INSTANTIATE_TEST_SUITE_P(Ends, RightButtonToolTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Raises" : "ClosedFromOutside");
                         });

// ---- Tablet PC data around a run ---------------------------------------------------------------------

struct TiltCase {
  const char* name;
  // questions is how many Logout boxes appear, and logOffs how many session-end requests are
  // recorded.
  bool clearInWindow;  // the window clears the data, as a verified calibration does
  int questions;
  std::size_t logOffs;
};

class TiltRunTest : public CalibrationRunTest, public ::testing::WithParamInterface<TiltCase> {};

// Writing PenTilt makes the Tablet PC data exist. The session-end hook returns FALSE, so a log off
// is only recorded, and the record is cleared before and after. When the window clears the data,
// one Logout question answered yes gives one request with flags 0. Otherwise nothing is asked or
// requested.
TEST_P(TiltRunTest, TheLogOffIsOfferedWhenTheRunRemovedTheData) {
  const TiltCase& c = GetParam();
  AddDevice(1);
  {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("Control Panel\\TabletPC\\PenTiltData\\Landscape", true));
    registry.WriteInteger("PenTilt", 1);
  }
  ASSERT_TRUE(TabletPcTiltDataExists());
  kvwin32::ClearSessionEndRequests();
  kvwin32::ScopedSessionEndHook sessionEnd([](UINT, DWORD) { return FALSE; });
  int questions = 0;
  kvwin32::ScopedMessageBoxHook boxes([&](const kvwin32::MessageBoxRequest& request) {
    ++questions;
    EXPECT_EQ(request.caption, "Logout");
    return IDYES;
  });
  TDeviceSettingForm* form = Configure();
  const SeenRun seen = Run(form->StandardCalibrationButton, [&] {
    if (c.clearInWindow) ClearTabletPcTiltData();
  });
  EXPECT_EQ(seen.windows, 1);
  EXPECT_EQ(questions, c.questions);
  const auto requests = kvwin32::SessionEndRequests();
  ASSERT_EQ(requests.size(), c.logOffs);
  if (!requests.empty()) {
    EXPECT_EQ(requests[0].flags, 0u);
    EXPECT_EQ(requests[0].reason, 0xFFFFFFFFu);
  }
  kvwin32::ClearSessionEndRequests();
}

INSTANTIATE_TEST_SUITE_P(Table, TiltRunTest,
                         ::testing::Values(TiltCase{"Cleared", true, 1, 1}, TiltCase{"Cancelled", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Advanced panel, Back to default, About ---------------------------------------------------------

TEST_F(TabletSettingsTest, HidingTheAdvancedPanelLeavesTheEdgePageAlone) {
  // Model 2500 opens on the Edge page. Hiding the advanced panel keeps that page and its tab. The
  // standard bevel and button move from 38 and 46 to 124 and 134.
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 2500u << 16}});
  TDeviceSettingForm* form = Configure();
  ASSERT_EQ(form->PageControl1->ActivePage, form->EdgeTabSheet);
  form->ShowAdvancedCalibration(false);
  EXPECT_EQ(form->PageControl1->ActivePage, form->EdgeTabSheet);
  EXPECT_TRUE(form->EdgeTabSheet->TabVisible);
  for (TControl* control : std::initializer_list<TControl*>{form->AdvancedCalibrationBevel,
                                                            form->AdvancedModeHeadingLabel, form->AdvancedModeComboBox,
                                                            form->PlotDataCheckBox, form->AdvancedCalibrationBitBtn}) {
    EXPECT_FALSE(control->Visible) << control->Name;
  }
  EXPECT_EQ(form->StandardCalibrationBevel->Left, 124);
  EXPECT_EQ(form->StandardCalibrationButton->Left, 134);
}

// The machine-wide Offset of 12 under HKEY_LOCAL_MACHINE replaces the device's 30 in all four
// offsets. Each bar goes to 12 / 5 = 2.
TEST_F(TabletSettingsTest, BackToDefaultOnTheEdgePageWritesTheMachineOffset) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 2500u << 16}, {"XMinOffset", 30}});
  {
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteInteger("Offset", 12);
  }
  TDeviceSettingForm* form = Configure();
  ASSERT_TRUE(form->BackToDefaultButton->Visible);
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(EdgeLabels(form), (std::vector<String>{"12", "12", "12", "12"}));
  for (TTrackBar* bar : {form->LeftTrackBar, form->RightTrackBar, form->TopTrackBar, form->BottomTrackBar}) {
    EXPECT_EQ(bar->Position, 2);
  }
  for (const char* offset : kOffsets) EXPECT_EQ(Value(offset), 12u) << offset;
}

// The Setting tab is hidden, so the page is selected directly. OperationMode 1 first shows as item
// 1. Back to default then writes the fixed list below and moves the radio group back to item 0.
TEST_F(TabletSettingsTest, BackToDefaultOnTheSettingPageWritesTheFixedValues) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 5000u << 16}, {"OperationMode", 1}, {"LongClickMode", 0}});
  TDeviceSettingForm* form = Configure();
  form->PageControl1->ActivePage = form->SettingTabSheet;
  EXPECT_EQ(form->OpModeRadioGroup->ItemIndex, 1);
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(form->OpModeRadioGroup->ItemIndex, 0);
  const std::pair<const char*, std::uint32_t> expected[] = {
      {"OperationMode", 0},        {"SoundType", 0},          {"BeepMode", 5},
      {"BeepDuration", 100000},    {"BeepFrequency", 600},    {"LongClickMode", 1},
      {"RightClickTimeout", 2000000}, {"RightClickAreaHeight", 9}, {"RightClickAreaWidth", 12},
      {"JitterThreshold", 2}};
  for (const auto& [name, value] : expected) EXPECT_EQ(Value(name), value) << name;
  EXPECT_TRUE(form->cbLongClick->Checked);
  // The long-click shape is centred in a 40 x 30 box at 342, 273. The width of 12 gives Left 342 +
  // 14 = 356, and the height of 9 gives Top 273 + 21 / 2 = 273 + 10 = 283.
  EXPECT_EQ(form->LongClickAreaShape->Left, 342 + (40 - 12) / 2);
  EXPECT_EQ(form->LongClickAreaShape->Top, 273 + (30 - 9) / 2);
  EXPECT_EQ(form->LongClickAreaShape->Width, 12);
  EXPECT_EQ(form->LongClickAreaShape->Height, 9);
}

TEST_F(TabletSettingsTest, OpModeRadioGroupWritesTheOperationMode) {
  AddUsbDevice("KVUAtik_API", 0, {{"ProductNumber", 5000u << 16}, {"OperationMode", 0}});
  TDeviceSettingForm* form = Configure();
  // Item 1 writes OperationMode 1, the item index itself.
  UserSelect(form->OpModeRadioGroup, 1);
  EXPECT_EQ(Value("OperationMode"), 1u);
}

// The USB device has BaudRate 0 and gets a line without a port. The simulated serial device's line
// adds "[COM3@rate]" built from the BaudRate and ADCBits it reports. Back to default is hidden on
// About for both devices.
TEST_F(TabletSettingsTest, AboutShowsTheDeviceLineByBaudRate) {
  AddUsbDevice("KVUAtik_API", 0,
               {{"ProductNumber", (2500u << 16) | 0x0307}, {"DevelopmentNumber", (4u << 16) | 9}, {"ADCBits", 12},
                {"BaudRate", 0}, {"MajorVersion", 2}, {"MinorVersion", 1}, {"BuildNumber", 40}, {"EEPROM", 1}});
  rig().StartSimulatedVega(3);
  // Reading a serial controller's BaudRate sets its port up and detects the rate on the platform
  // clock, moved on meanwhile.
  std::atomic<bool> done{false};
  // Whenever something waits on the platform clock, the rig is moved on 10 ms, so the serial rate
  // detection finishes. done stops the thread and it is joined at the end.
  std::thread clock([&] {
    while (!done) {
      if (kvplat::TimedWaiterCount() > 0) rig().AdvanceMs(10);
      std::this_thread::yield();
    }
  });
  CreateMainWindow();
  ASSERT_EQ(DeviceManager->devices.size(), 2u);
  for (int index : {0, 1}) {
    TDeviceSettingForm* form = Configure(index);
    KorvantaDevice* device = DeviceManager->devices[index];
    const std::size_t eepromRequests = RequestsWith(usb(), kAtik, "EEPROM");
    // Index 3 is the About page.
    UserSelectPage(form->PageControl1, 3);
    const String name = device->driver->displayName;
    if (String(device->driver->apiName) == "KVUAtik_API") {
      EXPECT_EQ(form->DeviceName->Caption, name + " (12-bit)");
      EXPECT_EQ(form->DriverVersion->Caption, "2.1.40");
      EXPECT_EQ(form->FirmwareVersion->Caption, "Ross.7.4.9");
      EXPECT_FALSE(form->Label3->Visible);
      // The USB device's About page sends no EEPROM request, and Label3 stays hidden.
      EXPECT_EQ(RequestsWith(usb(), kAtik, "EEPROM"), eepromRequests);
    } else {
      DWORD baud = 0, adc = 0;
      EXPECT_TRUE(device->getParameter("BaudRate", &baud));
      EXPECT_TRUE(device->getParameter("ADCBits", &adc));
      EXPECT_NE(baud, 0u);
      EXPECT_EQ(form->DeviceName->Caption, Format("%s (%d-bit) [COM3@%dbps]", name, static_cast<int>(adc),
                                                  static_cast<int>(baud)));
    }
    EXPECT_FALSE(form->BackToDefaultButton->Visible);
  }
  done = true;
  clock.join();
}

}  // namespace
}  // namespace kvtablettest

namespace kvtablettest {
namespace {

// Each page of the window with a device's values, as pictures to look at (KV_PICTURE_DIR).
TEST_F(TabletSettingsTest, PicturesOfEveryPage) {
  // The values are chosen so each page has text in the control it is checked by: ShowsInkOn must
  // find drawn pixels there.
  AddUsbDevice("KVUAtik_API", 0,
               {{"ProductNumber", 5000u << 16}, {"ADCBits", 12}, {"BeepMode", 1}, {"BeepFrequency", 600},
                {"BeepDuration", 100000}, {"LongClickMode", 1}, {"RightClickTimeout", 2000000},
                {"RightClickAreaWidth", 12}, {"JitterThreshold", 2}, {"XMinOffset", 10}, {"XMaxOffset", 15},
                {"YMinOffset", 20}, {"YMaxOffset", 5}});
  TDeviceSettingForm* form = Configure();
  // Each page shows a control of its own with its text: the calibration button, the sound kind, the
  // left offset's value, the device line.
  const struct {
    int index;
    const char* picture;
    TControl* shown;
  } pages[] = {{0, "tablet_settings_calibrate", form->StandardCalibrationButton},
               {1, "tablet_settings_setting", form->SoundTypeLabel},
               {2, "tablet_settings_edge", form->LeftOffsetLabel},
               {3, "tablet_settings_about", form->DeviceName}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.picture);
    form->PageControl1->ActivePageIndex = page.index;
    EXPECT_EQ(form->PageControl1->ActivePageIndex, page.index);
    EXPECT_TRUE(kvpaneltest::ShowsInkOn(form, page.shown));
    kvpaneltest::SavePicture(form, page.picture);
  }
  // The last picture is the Calibrate page with the advanced panel hidden, leaving only the
  // standard button.
  form->ShowAdvancedCalibration(false);
  form->PageControl1->ActivePageIndex = 0;
  EXPECT_TRUE(kvpaneltest::ShowsInkOn(form, form->StandardCalibrationButton));
  EXPECT_FALSE(form->AdvancedModeComboBox->Visible);
  kvpaneltest::SavePicture(form, "tablet_settings_calibrate_standard_only");
}

}  // namespace
}  // namespace kvtablettest
