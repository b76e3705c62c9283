// The device settings window: construction, the Setting and Edge Compensation pages, Back to default,
// against devices of the USB stand-in and the simulated Vega of the serial driver.
#include <string>
#include <vector>

#include "Lang.h"
#include "CommandLine.h"
#include "panel_form_test.h"
#include "settings_test_support.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::UserClick;
using kvvcl::test::UserMove;
using kvvcl::test::UserSelect;
using kvvcl::test::UserSelectPage;

// Page selectors that Open takes to choose the page the window is shown on; each returns the
// window's own sheet.
TTabSheet* SettingPage(TDeviceSettingForm& f) { return f.SettingTabSheet; }
TTabSheet* EdgePage(TDeviceSettingForm& f) { return f.EdgeTabSheet; }
TTabSheet* AboutPage(TDeviceSettingForm& f) { return f.AboutTabSheet; }

// Converts a VCL String to std::string so gtest can compare and print captions and item texts.
std::string S(const String& text) { return text.c_str(); }

// Copies a control's item list into a vector so a whole list is checked with one equality, and a
// mismatch prints every item.
std::vector<std::string> Items(TStrings* items) {
  std::vector<std::string> texts;
  for (int i = 0; i < items->Count; ++i) texts.push_back(S(items->Strings[i]));
  return texts;
}

// ---- Construction ---------------------------------------------------------------------------------

class ConstructionTest : public SettingsTest {};

// A device with no values set is enough here, since only the layout is checked. Centring uses
// integer halves: 493 / 2 is 246, so on a 1024-wide screen Left is 512 - 246 = 266.
TEST_F(ConstructionTest, TheFormIsBuiltWithItsPagesAndCentred) {
  TDeviceSettingForm* form = Open(AddDevice({}));
  EXPECT_EQ(form->ClientWidth, 493);
  EXPECT_EQ(form->ClientHeight, 384);
  EXPECT_EQ(form->BorderStyle, bsSingle);
  EXPECT_EQ(form->BorderIcons, (TBorderIcons{biSystemMenu, biMinimize}));
  EXPECT_EQ(String(form->Font->Name), "Tahoma");
  EXPECT_EQ(form->Font->Height, -11);
  EXPECT_EQ(form->Left, Screen->Width / 2 - 493 / 2);
  EXPECT_EQ(form->Top, Screen->Height / 2 - 384 / 2);
  // ASSERT rather than EXPECT, because the caption loop below indexes pages 0 to 3 and would run
  // past a shorter page list.
  ASSERT_EQ(form->PageControl1->PageCount, 4);
  const char* captions[] = {"Calibrate", "Setting", "Edge Compensation", "About"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form->PageControl1->Pages[i]->Caption, captions[i]);
  EXPECT_EQ(form->PageControl1->ActivePage, form->CalibrateTabSheet);
  EXPECT_EQ(form->btnOK->Caption, "OK");
  EXPECT_EQ(form->BackToDefaultButton->Caption, "Back to Defaul&t");
  EXPECT_FALSE(form->OffsetButton->Visible);
  EXPECT_FALSE(form->Button1->Visible);
  EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Visible) << "the constructor shows the advanced panel";
  EXPECT_TRUE(form->EdgeTabSheet->TabVisible);
  EXPECT_EQ(form->StandardCalibrationBevel->Left, 16);
  EXPECT_EQ(form->StandardCalibrationButton->Left, 34);
  EXPECT_EQ(Items(form->cbOpMode->Items),
            (std::vector<std::string>{"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"}));
  EXPECT_EQ(Items(form->BeepRadioGroup->Items),
            (std::vector<std::string>{"Beep on pen d&own", "Beep on pen &up", "Beep on &both"}));
  EXPECT_EQ(Items(form->cbSoundType->Items), (std::vector<std::string>{"Buzzer Beep", "Audio Beep"}));
  // The long-click preview starts 12 wide and 10 high at 422, 273; the Setting page tests trace
  // its moves from here.
  EXPECT_EQ(form->LongClickAreaShape->BoundsRect, TRect(422, 273, 434, 283));
  // Saves one picture per page. The unary plus turns the capture-less lambda into a plain function
  // pointer, so it fits in the same list as the named page selectors.
  for (TTabSheet* (*page)(TDeviceSettingForm&) :
       {+[](TDeviceSettingForm& f) { return f.CalibrateTabSheet; }, SettingPage, EdgePage, AboutPage}) {
    TTabSheet* sheet = page(*form);
    form->PageControl1->ActivePage = sheet;
    SavePicture(form, "settings_" + S(sheet->Name));
  }
}

// Every check box and label shows its whole caption on every page, as the pages fill them.
TEST_F(ConstructionTest, EveryPageShowsItsCaptionsWhole) {
  // CutCaptions lists the captions that do not fit their controls, so an empty vector is the pass.
  // The streamed page caption names the page that failed.
  TDeviceSettingForm* form = Open(AddDevice({}));
  for (int i = 0; i < form->PageControl1->PageCount; ++i) {
    form->PageControl1->ActivePageIndex = i;
    EXPECT_EQ(CutCaptions(form), std::vector<std::string>{}) << S(form->PageControl1->Pages[i]->Caption);
  }
}

// The window's pictures fill their images, each in the colours of what it shows: the targets' red, the
// ring's blue and the arrowheads' teal; the pointer's outline and fill and the steady trail's blue; the
// mark's navy and white.
TEST_F(ConstructionTest, ThePicturesFillTheirImages) {
  // Each case pairs an image with its expected size and with colours that must appear in it at
  // least once.
  TDeviceSettingForm* form = Open(AddDevice({}));
  const struct {
    TImage* image;
    int width, height;
    std::vector<TColor> shown;
  } cases[] = {{form->CalibrateImage, 437, 96, {clRed, clBlue, clTeal}},
               {form->CursorStabilizerImage, 32, 32, {clBlack, clWhite, clBlue}},
               {form->KVLogoImage, 120, 60, {clNavy, clWhite}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(S(c.image->Name));
    EXPECT_EQ(c.image->Width, c.width);
    EXPECT_EQ(c.image->Height, c.height);
    // ASSERT on the picture's own size, because counting pixels of a picture with the wrong size
    // would report misleading colour failures.
    ASSERT_EQ(c.image->Picture->Width, c.width);
    ASSERT_EQ(c.image->Picture->Height, c.height);
    // Colours are printed in hex so a failing TColor value can be read directly.
    for (TColor colour : c.shown) EXPECT_GT(PicturePixels(c.image, colour), 0) << std::hex << colour;
  }
}

// One advanced-list case. The name labels the instance, defaultMode goes into
// DefaultCalibrationMode, and storedIndex, when it is not -1, goes into the HKCU value. The last
// two fields are the expected list and shown text.
struct AdvancedListCase {
  const char* name;
  int defaultMode;
  int storedIndex;  // -1: none stored
  std::vector<std::string> items;
  std::string text;
};

class AdvancedListTest : public SettingsTest, public ::testing::WithParamInterface<AdvancedListCase> {};

// Both globals are set before Construct, because the list is filled while the window is built.
// Without a stored index the text is "9" even when 9 is not in the list (Default9, Default16).
// With one, it picks from the list: Default9Index0 gives "16".
TEST_P(AdvancedListTest, OffersOnlyModesAboveTheStandardOne) {
  const AdvancedListCase& c = GetParam();
  DefaultCalibrationMode = c.defaultMode;
  if (c.storedIndex >= 0) SetUserInteger("AdvancedCalibrationIndex", c.storedIndex);
  TDeviceSettingForm* form = Construct(AddDevice({}));
  EXPECT_EQ(Items(form->AdvancedModeComboBox->Items), c.items);
  EXPECT_EQ(S(form->AdvancedModeComboBox->Text), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AdvancedListTest,
    ::testing::Values(AdvancedListCase{"Default4", 4, -1, {"9", "16", "25"}, "9"},
                      AdvancedListCase{"Default9", 9, -1, {"16", "25"}, "9"},
                      AdvancedListCase{"Default16", 16, -1, {"25"}, "9"},
                      AdvancedListCase{"Default4Index0", 4, 0, {"9", "16", "25"}, "9"},
                      AdvancedListCase{"Default9Index0", 9, 0, {"16", "25"}, "16"},
                      AdvancedListCase{"Default4Index2", 4, 2, {"9", "16", "25"}, "25"}),
    [](const auto& info) { return std::string(info.param.name); });

// Picking item 2 writes AdvancedCalibrationIndex 2 to HKCU SOFTWARE\Korvanta. A second window then
// opens with item 2, "25", showing that the index is read back when a window is built.
TEST_F(ConstructionTest, PickingAnAdvancedModeStoresItsIndexForTheNextWindow) {
  TDeviceSettingForm* form = Construct(AddDevice({}));
  UserSelect(form->AdvancedModeComboBox, 2);
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", false));
  EXPECT_EQ(registry.ReadInteger("AdvancedCalibrationIndex"), 2);
  // The second device uses number 1 so it gets its own name, KVUVega_API1, next to the first
  // device's KVUVega_API0. The display name "x" is otherwise unused by the check.
  EXPECT_EQ(S(Construct(AddDevice({}, "kvusbvega", "x", "KVUVega_API", 1))->AdvancedModeComboBox->Text),
            "25");
}

// One EEPROM-box case: the customer ID, the device's EEPROMNotSupported and EEPROM values, and the
// box state and EEPROM writes expected after construction.
struct EepromCase {
  const char* name;
  int customId;
  bool unsupportedFails;
  std::uint32_t notSupported, eeprom;
  bool visible, enabled, checked;
  Writes writes;  // EEPROM writes of the construction
};

class EepromBoxTest : public SettingsTest, public ::testing::WithParamInterface<EepromCase> {};

// Only EEPROM writes are kept, since construction also writes other parameters. Reading the cases
// together: customer 1 hides and disables the box and writes 1. An unsupported device hides it,
// checks it and writes 0. Otherwise EEPROM 0 gives a checked box plus a write of 0, and EEPROM 1
// gives an unchecked box with no write.
TEST_P(EepromBoxTest, FollowsTheCustomerAndTheDevice) {
  const EepromCase& c = GetParam();
  CustomID = static_cast<std::uint16_t>(c.customId);
  KorvantaDevice* device = AddDevice({{"EEPROMNotSupported", c.notSupported}, {"EEPROM", c.eeprom}}, "zrtvega");
  TDeviceSettingForm* form = Construct(device);
  EXPECT_EQ(form->cbDisableEEPROM->Visible, c.visible);
  EXPECT_EQ(form->cbDisableEEPROM->Enabled, c.enabled);
  EXPECT_EQ(form->cbDisableEEPROM->Checked, c.checked);
  Writes eepromWrites;
  for (const Write& w : WritesSinceMark()) {
    if (w.first == "EEPROM") eepromWrites.push_back(w);
  }
  EXPECT_EQ(eepromWrites, c.writes);

  // Every Calibrate page show looks again, without the customer rule.
  SetValue("EEPROM", 0);
  // The window was built without choosing a page, so it shows on the Calibrate page. That show
  // reads EEPROM again, now 0, for every case including customer 1.
  form->Show();
  EXPECT_TRUE(form->cbDisableEEPROM->Checked);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EepromBoxTest,
    ::testing::Values(EepromCase{"Customer1", 1, false, 1, 0, false, false, false, {{"EEPROM", 1}}},
                      EepromCase{"NotSupported", 0, false, 1, 1, false, false, true, {{"EEPROM", 0}}},
                      EepromCase{"EepromOff", 0, false, 0, 0, true, true, true, {{"EEPROM", 0}}},
                      EepromCase{"EepromOn", 0, false, 0, 1, true, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One jitter case: the customer ID, the device kind's service name, and whether
// FirmwareJitterConfig is expected to be written during construction.
struct JitterCase {
  const char* name;
  int customId;
  const char* service;
  bool written;
};

class FirmwareJitterTest : public SettingsTest, public ::testing::WithParamInterface<JitterCase> {};

// Any FirmwareJitterConfig write found must carry 2. Customer 1 writes it on kvusbvega but not on
// zrtvega or ZRTVega, so the service name is matched without regard to case. Customer 0 writes
// nothing.
TEST_P(FirmwareJitterTest, TheCustomerSetsItOnEveryKindButTheSerialVega) {
  const JitterCase& c = GetParam();
  CustomID = static_cast<std::uint16_t>(c.customId);
  Construct(AddDevice({}, c.service));
  bool written = false;
  for (const Write& w : WritesSinceMark()) {
    if (w.first == "FirmwareJitterConfig") {
      EXPECT_EQ(w.second, 2u);
      written = true;
    }
  }
  EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareJitterTest,
                         ::testing::Values(JitterCase{"Vega", 1, "zrtvega", false},
                                           JitterCase{"VegaUpperCase", 1, "ZRTVega", false},
                                           JitterCase{"UsbVega", 1, "kvusbvega", true},
                                           JitterCase{"OtherCustomer", 0, "kvusbvega", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One model case: the model number, whether the ProductNumber read fails, and whether the
// Calibrate tab is expected to show.
struct ModelCase {
  std::uint32_t model;
  bool fails;
  bool calibrateTab;
};

class CalibrateTabTest : public SettingsTest, public ::testing::WithParamInterface<ModelCase> {};

// The model goes in the upper 16 bits of ProductNumber with 6 in the low bits, e.g. 2500 << 16 | 6
// = 163840006. Models 2500 and 3999 hide the tab, 0 and 4000 show it, and a failed read shows it
// even for 2500.
TEST_P(CalibrateTabTest, IsHiddenForModelsOneToThreeThousandNineHundredNinetyNine) {
  const ModelCase& c = GetParam();
  KorvantaDevice* device = AddDevice({{"ProductNumber", c.model << 16 | 6}});
  if (c.fails) Fail("ProductNumber");
  TDeviceSettingForm* form = Construct(device);
  EXPECT_EQ(form->CalibrateTabSheet->TabVisible, c.calibrateTab);
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrateTabTest,
                         ::testing::Values(ModelCase{0, false, true}, ModelCase{2500, false, false},
                                           ModelCase{3999, false, false}, ModelCase{4000, false, true},
                                           ModelCase{2500, true, true}),
                         [](const auto& info) {
                           // Instance names such as "2500" or "2500ReadFails", since a model
                           // number alone repeats across cases.
                           return std::to_string(info.param.model) + (info.param.fails ? "ReadFails" : "");
                         });

// The HKLM VisiblePlotcalibrationdata value decides the plot box, whatever ShowAdvancedCalibration
// is passed. Hiding the advanced panel moves the standard bevel from 16 to 144 and its button from
// 34 to 162, both by 128.
TEST_F(ConstructionTest, TheMachineDecidesAloneWhetherThePlotBoxShows) {
  SetMachineBool("VisiblePlotcalibrationdata", true);
  TDeviceSettingForm* form = Construct(AddDevice({}));
  form->ShowAdvancedCalibration(false);
  EXPECT_TRUE(form->PlotDataCheckBox->Visible);
  EXPECT_FALSE(form->AdvancedCalibrationBitBtn->Visible);
  EXPECT_FALSE(form->AdvancedModeComboBox->Visible);
  EXPECT_FALSE(form->AdvancedModeHeadingLabel->Visible);
  EXPECT_FALSE(form->AdvancedCalibrationBevel->Visible);
  EXPECT_EQ(form->StandardCalibrationBevel->Left, 144);
  EXPECT_EQ(form->StandardCalibrationButton->Left, 162);

  // With the machine value now false, showing the advanced panel hides the plot box, so the
  // registry is read again on each call.
  SetMachineBool("VisiblePlotcalibrationdata", false);
  form->ShowAdvancedCalibration(true);
  EXPECT_FALSE(form->PlotDataCheckBox->Visible);
  EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Visible);
}

// The Edge page goes with the advanced panel. Hiding the panel while Edge is active moves the
// window to the Setting page, and showing the panel again brings back the tab but not the page.
TEST_F(ConstructionTest, HidingTheAdvancedPanelLeavesTheEdgePageForTheSettingPage) {
  TDeviceSettingForm* form = Open(AddDevice({}), EdgePage);
  ASSERT_EQ(form->PageControl1->ActivePage, form->EdgeTabSheet);
  form->ShowAdvancedCalibration(false);
  EXPECT_EQ(form->PageControl1->ActivePage, form->SettingTabSheet);
  EXPECT_FALSE(form->EdgeTabSheet->TabVisible);
  EXPECT_TRUE(form->BackToDefaultButton->Visible);
  form->ShowAdvancedCalibration(true);
  EXPECT_TRUE(form->EdgeTabSheet->TabVisible);
  EXPECT_EQ(form->PageControl1->ActivePage, form->SettingTabSheet);
}

TEST_F(ConstructionTest, TheFormAloneHasNoDeviceToActOn) {
  // Built directly with Application as owner and no device, bypassing Construct and Open.
  auto* form = new TDeviceSettingForm(Application);
  form->PageControl1->ActivePage = form->AboutTabSheet;
  form->Show();
  EXPECT_EQ(form->device, nullptr);
  EXPECT_EQ(form->deviceIndex, 0);
  // With no device, the About page shows fixed fallback captions instead of device data.
  EXPECT_EQ(form->DeviceName->Caption, "Invalid Device");
  EXPECT_EQ(form->DriverVersion->Caption, "Unknown");
  EXPECT_EQ(form->FirmwareVersion->Caption, "Unknown");
  UserSelectPage(form->PageControl1, 0);
  EXPECT_FALSE(form->StandardCalibrationButton->Enabled);
  EXPECT_FALSE(form->AdvancedCalibrationBitBtn->Enabled);
  // The click, page change, bar move and Back to default below have no expectations. The test
  // passes as long as each returns on a window whose device is null.
  UserClick(form->StandardCalibrationButton);
  UserSelectPage(form->PageControl1, 1);
  UserMove(form->BeepFreqTrackBar, 40);
  UserClick(form->BackToDefaultButton);
}

// ---- Setting page ---------------------------------------------------------------------------------

class SettingPageTest : public SettingsTest {
 protected:
  // A window on the Setting page of a device whose values the page shows as they are (no write-back).
  TDeviceSettingForm* OpenSettingPage() {
    // The values sit on the controls' steps: 600 Hz is frequency bar 12 at 50 Hz a step, 2000000
    // is delay bar 2, width 12 and height 9 are area bar 3, and JitterThreshold 2 checks the
    // stabilizer box. Showing the page therefore writes nothing back.
    KorvantaDevice* device = AddDevice({{"OperationMode", 2},
                                        {"BeepMode", 1},
                                        {"SoundType", 0},
                                        {"BeepFrequency", 600},
                                        {"BeepDuration", 100000},
                                        {"LongClickMode", 1},
                                        {"RightClickTimeout", 2000000},
                                        {"RightClickAreaWidth", 12},
                                        {"RightClickAreaHeight", 9},
                                        {"JitterThreshold", 2},
                                        {"XMinOffset", 10},
                                        {"XMaxOffset", 10},
                                        {"YMinOffset", 10},
                                        {"YMaxOffset", 10},
                                        {"EEPROM", 1}});
    TDeviceSettingForm* form = Open(device, SettingPage);
    // Mark after Open, so each test's WritesSinceMark holds only what its own actions write.
    Mark();
    return form;
  }
};

// 100000 shows as "100" and 2000000 as "2.0". Switching to Calibrate and back must also write
// nothing, so showing the page again is quiet when values are settled.
TEST_F(SettingPageTest, ShowingThePageWithSettledValuesWritesNothing) {
  TDeviceSettingForm* form = OpenSettingPage();
  EXPECT_TRUE(form->BackToDefaultButton->Visible);
  EXPECT_EQ(form->cbOpMode->ItemIndex, 2);
  EXPECT_TRUE(form->BeepEnableCheckBox->Checked);
  EXPECT_EQ(form->BeepRadioGroup->ItemIndex, 0);
  EXPECT_EQ(form->beepFreqLabel->Caption, "600");
  EXPECT_EQ(form->beepDurationLabel->Caption, "100");
  EXPECT_TRUE(form->cbLongClick->Checked);
  EXPECT_EQ(form->RightClickDelayTrackBar->Position, 2);
  EXPECT_EQ(form->LongClickDelayLabel->Caption, "2.0");
  EXPECT_EQ(form->AreaTrackBar->Position, 3);
  EXPECT_TRUE(form->CursorStabilizerCheckBox->Checked);
  SavePicture(form, "settings_setting_values");
  UserSelectPage(form->PageControl1, 0);
  UserSelectPage(form->PageControl1, 1);
  EXPECT_EQ(WritesSinceMark(), Writes{});
}

// One control-change case: the action, the exact writes it must cause, and optionally a label
// whose caption is checked afterwards.
struct UserChangeCase {
  const char* name;
  void (*change)(TDeviceSettingForm&);
  Writes writes;
  const char* label;  // the control's label afterwards, when it has one
  TLabel* (*labelOf)(TDeviceSettingForm&);
};

class SettingChangeTest : public SettingPageTest, public ::testing::WithParamInterface<UserChangeCase> {};

// The writes must match exactly, in order, so an extra or repeated write fails the case.
TEST_P(SettingChangeTest, WritesTheParameterAndShowsIt) {
  const UserChangeCase& c = GetParam();
  TDeviceSettingForm* form = OpenSettingPage();
  c.change(*form);
  EXPECT_EQ(WritesSinceMark(), c.writes);
  if (c.labelOf) EXPECT_EQ(c.labelOf(*form)->Caption, c.label);
}

// Worked steps: frequency is 50 Hz per step (100 gives 5000). Duration is 100000 + 9000 per step
// (7 gives 163000, labelled "160"). Delay is 1000000 + 500000 per step (5 gives 3500000). Area
// step n gives height 3n and width 4n, height written first.
INSTANTIATE_TEST_SUITE_P(
    Controls, SettingChangeTest,
    ::testing::Values(
        UserChangeCase{"OpMode", [](TDeviceSettingForm& f) { UserSelect(f.cbOpMode, 3); }, {{"OperationMode", 3}}},
        UserChangeCase{"Frequency", [](TDeviceSettingForm& f) { UserMove(f.BeepFreqTrackBar, 100); },
                       {{"BeepFrequency", 5000}}, "5000", [](TDeviceSettingForm& f) { return f.beepFreqLabel; }},
        UserChangeCase{"Duration", [](TDeviceSettingForm& f) { UserMove(f.BeepDurationTrackBar, 7); },
                       {{"BeepDuration", 163000}}, "160", [](TDeviceSettingForm& f) { return f.beepDurationLabel; }},
        UserChangeCase{"DurationTop", [](TDeviceSettingForm& f) { UserMove(f.BeepDurationTrackBar, 100); },
                       {{"BeepDuration", 1000000}}, "1000",
                       [](TDeviceSettingForm& f) { return f.beepDurationLabel; }},
        UserChangeCase{"BeepBoth", [](TDeviceSettingForm& f) { UserSelect(f.BeepRadioGroup, 2); }, {{"BeepMode", 3}}},
        UserChangeCase{"BeepUpUnchecked",
                       [](TDeviceSettingForm& f) {
                         // Unchecking the beep box sets the off bit: BeepMode 1 becomes 5. The
                         // radio group is force-enabled so item 1 can be picked, which writes 6
                         // (up bit 2 plus off bit 4), keeping the off bit.
                         UserClick(f.BeepEnableCheckBox);
                         f.BeepRadioGroup->Enabled = true;
                         UserSelect(f.BeepRadioGroup, 1);
                       },
                       {{"BeepMode", 5}, {"BeepMode", 6}}},
        UserChangeCase{"SoundAudio", [](TDeviceSettingForm& f) { UserSelect(f.cbSoundType, 1); }, {{"SoundType", 1}}},
        UserChangeCase{"LongClickOff", [](TDeviceSettingForm& f) { UserClick(f.cbLongClick); }, {{"LongClickMode", 0}}},
        UserChangeCase{"Delay", [](TDeviceSettingForm& f) { UserMove(f.RightClickDelayTrackBar, 5); },
                       {{"RightClickTimeout", 3500000}}, "3.5",
                       [](TDeviceSettingForm& f) { return f.LongClickDelayLabel; }},
        UserChangeCase{"DelayZero", [](TDeviceSettingForm& f) { UserMove(f.RightClickDelayTrackBar, 0); },
                       {{"RightClickTimeout", 1000000}}, "1.0",
                       [](TDeviceSettingForm& f) { return f.LongClickDelayLabel; }},
        UserChangeCase{"Area", [](TDeviceSettingForm& f) { UserMove(f.AreaTrackBar, 10); },
                       {{"RightClickAreaHeight", 30}, {"RightClickAreaWidth", 40}}},
        UserChangeCase{"StabilizerOff", [](TDeviceSettingForm& f) { UserClick(f.CursorStabilizerCheckBox); },
                       {{"JitterThreshold", 0}}},
        UserChangeCase{"StabilizerOffAndOnAgain",
                       [](TDeviceSettingForm& f) {
                         // Turning the stabilizer off writes 0 and turning it on again writes 2,
                         // the value shown on opening.
                         UserClick(f.CursorStabilizerCheckBox);
                         UserClick(f.CursorStabilizerCheckBox);
                       },
                       {{"JitterThreshold", 0}, {"JitterThreshold", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Audio sound type (item 1) disables every tone control and label but not the sound-type list
// itself. Unchecking the beep box disables the beep controls including the list. The final check
// shows each change writes once: SoundType 1 and 0, then BeepMode 5 and 1.
TEST_F(SettingPageTest, TheBeepBoxAndTheSoundKindEnableTheToneControls) {
  TDeviceSettingForm* form = OpenSettingPage();
  EXPECT_TRUE(form->BeepFreqTrackBar->Enabled);
  UserSelect(form->cbSoundType, 1);
  for (TControl* c : std::initializer_list<TControl*>{form->BeepFreqTrackBar, form->BeepDurationTrackBar, form->HzLabel,
                                                      form->msLabel, form->beepFreqLabel, form->beepDurationLabel,
                                                      form->BeepFrequencyHeadingLabel, form->BeepDurationHeadingLabel}) {
    EXPECT_FALSE(c->Enabled) << S(c->Name);
  }
  EXPECT_TRUE(form->cbSoundType->Enabled);
  UserSelect(form->cbSoundType, 0);
  EXPECT_TRUE(form->BeepDurationTrackBar->Enabled);

  UserClick(form->BeepEnableCheckBox);
  EXPECT_FALSE(form->BeepRadioGroup->Enabled);
  EXPECT_FALSE(form->SoundTypeLabel->Enabled);
  EXPECT_FALSE(form->cbSoundType->Enabled);
  EXPECT_FALSE(form->BeepFreqTrackBar->Enabled);
  UserClick(form->BeepEnableCheckBox);
  EXPECT_TRUE(form->BeepRadioGroup->Enabled);
  EXPECT_TRUE(form->BeepFreqTrackBar->Enabled);
  EXPECT_EQ(WritesSinceMark(), (Writes{{"SoundType", 1}, {"SoundType", 0}, {"BeepMode", 5}, {"BeepMode", 1}}));
}

// Each move recentres from the shape's current bounds, not from the first ones, so the inline
// offsets are taken from the previous rectangle.
TEST_F(SettingPageTest, TheAreaPreviewGrowsAroundItsCentre) {
  TDeviceSettingForm* form = OpenSettingPage();
  UserMove(form->AreaTrackBar, 4);  // 12 x 10 at 422, 273 -> 16 x 12, offsets -2 and -1
  EXPECT_EQ(form->LongClickAreaShape->BoundsRect, TRect(420, 272, 436, 284));
  UserMove(form->AreaTrackBar, 1);  // -> 4 x 3, offsets 6 and 4 (halved toward zero)
  EXPECT_EQ(form->LongClickAreaShape->BoundsRect, TRect(426, 276, 430, 279));
  UserMove(form->AreaTrackBar, 2);  // -> 8 x 6, offsets -2 and -1 (-1.5 toward zero)
  EXPECT_EQ(form->LongClickAreaShape->BoundsRect, TRect(424, 275, 432, 281));
}

// Values off the bars' steps are written back rounded down. Timeout 1700000 lands on delay bar 1
// and is written as 1500000 ("1.5"). Width 18 gives area bar 4 (18 / 4 = 4.5), written as height
// 12 and width 16.
TEST_F(SettingPageTest, ShowingThePageWritesBackWhatItsControlsCanShow) {
  KorvantaDevice* device = AddDevice({{"RightClickTimeout", 1700000},
                                      {"RightClickAreaWidth", 18},
                                      {"BeepMode", 1},
                                      {"BeepFrequency", 600},
                                      {"BeepDuration", 100000},
                                      {"JitterThreshold", 0},
                                      {"LongClickMode", 0}});
  TDeviceSettingForm* form = Construct(device);
  form->PageControl1->ActivePage = form->SettingTabSheet;
  Mark();
  form->Show();
  // The beep box turns checked (bit 2 clear), the delay and area bars move: each writes its value.
  EXPECT_EQ(WritesSinceMark(), (Writes{{"BeepMode", 1},
                                       {"RightClickTimeout", 1500000},
                                       {"RightClickAreaHeight", 12},
                                       {"RightClickAreaWidth", 16}}));
  EXPECT_EQ(form->LongClickDelayLabel->Caption, "1.5");
  EXPECT_EQ(form->AreaTrackBar->Position, 4);
}

// Timeout 500000 is below the delay bar's 1000000 base and lands on the top position 5. Duration
// 50000 is below the 100000 base and lands on 100. Both tops are written back.
TEST_F(SettingPageTest, ValuesBelowABarsBaseLandOnItsMaximum) {
  KorvantaDevice* device = AddDevice({{"RightClickTimeout", 500000}, {"BeepDuration", 50000}, {"BeepMode", 1},
                                      {"RightClickAreaWidth", 12}, {"LongClickMode", 1}, {"JitterThreshold", 2},
                                      {"BeepFrequency", 600}});
  TDeviceSettingForm* form = Open(device, SettingPage);
  EXPECT_EQ(form->RightClickDelayTrackBar->Position, 5);
  EXPECT_EQ(form->BeepDurationTrackBar->Position, 100);
  EXPECT_EQ(Value("RightClickTimeout"), 3500000u);
  EXPECT_EQ(Value("BeepDuration"), 1000000u);
}

// One beep-mode case: the BeepMode value, the radio item expected afterwards, and whether the beep
// box ends checked.
struct BeepCase {
  const char* name;
  std::uint32_t mode;
  int item;
  bool checked;
};

class RefreshBeepTest : public SettingPageTest, public ::testing::WithParamInterface<BeepCase> {};

// ItemIndex is set to 1 first, so the cases with neither direction bit show that index. Bit 1
// alone gives item 0, bit 2 alone item 1, both bits item 2. Bit 4 unchecks the box and disables
// the group and the sound list.
TEST_P(RefreshBeepTest, ShowsTheBeepModeBits) {
  const BeepCase& c = GetParam();
  TDeviceSettingForm* form = OpenSettingPage();
  form->BeepRadioGroup->ItemIndex = 1;
  SetValue("BeepMode", c.mode);
  SetValue("SoundType", 1);
  form->RefreshBeepPage();
  EXPECT_EQ(form->BeepRadioGroup->ItemIndex, c.item);
  EXPECT_EQ(form->BeepEnableCheckBox->Checked, c.checked);
  EXPECT_EQ(form->BeepRadioGroup->Enabled, c.checked);
  EXPECT_EQ(form->cbSoundType->Enabled, c.checked);
  EXPECT_EQ(form->cbSoundType->ItemIndex, 1);
  EXPECT_FALSE(form->BeepFreqTrackBar->Enabled) << "audio beeps have no tone";
}

INSTANTIATE_TEST_SUITE_P(Modes, RefreshBeepTest,
                         ::testing::Values(BeepCase{"Neither", 0, 1, true}, BeepCase{"Down", 1, 0, true},
                                           BeepCase{"Up", 2, 1, true}, BeepCase{"Both", 3, 2, true},
                                           BeepCase{"BothOff", 7, 2, false}, BeepCase{"OffAlone", 4, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frequency 1234 lands on bar 24 (1234 / 50 = 24.68, rounded down). The bar's change then writes
// 1200. Duration 1000000 lands on the top, 100, and is written back unchanged, before the
// frequency.
TEST_F(SettingPageTest, RefreshShowsTheToneOfABuzzerAndItsRounding) {
  TDeviceSettingForm* form = OpenSettingPage();
  SetValue("BeepDuration", 1000000);
  SetValue("BeepFrequency", 1234);
  form->RefreshBeepPage();
  EXPECT_EQ(form->BeepDurationTrackBar->Position, 100);
  EXPECT_EQ(form->BeepFreqTrackBar->Position, 24);
  EXPECT_EQ(form->beepFreqLabel->Caption, "1200") << "the bar's change writes and shows its own value";
  EXPECT_TRUE(form->BeepFreqTrackBar->Enabled);
  EXPECT_EQ(WritesSinceMark(), (Writes{{"BeepDuration", 1000000}, {"BeepFrequency", 1200}}));
}

// ---- Edge Compensation page -----------------------------------------------------------------------

struct RotationCase {
  // One rotation case: the RotateDegsCCW value, the four bar positions expected, and the offset
  // parameter the left bar must write.
  std::uint32_t rotation;
  int left, right, top, bottom;  // bar positions for XMin 5, XMax 10, YMin 20, YMax 30
  const char* leftBarWrites;     // the offset the left bar writes, or nullptr
};

class EdgePageTest : public SettingsTest, public ::testing::WithParamInterface<RotationCase> {};

// Bars are offset / 5 (5→1, 10→2, 20→4, 30→6), and moving the left bar to 3 writes 15. At 90 the
// left bar shows and writes YMaxOffset. At 45 and 360 every bar shows 2, i.e. offset 10. At 360
// the left bar writes nothing, although its label still reads 15.
TEST_P(EdgePageTest, PairsTheBarsWithTheOffsetsByRotation) {
  const RotationCase& c = GetParam();
  KorvantaDevice* device = AddDevice(
      {{"XMinOffset", 5}, {"XMaxOffset", 10}, {"YMinOffset", 20}, {"YMaxOffset", 30}, {"RotateDegsCCW", c.rotation}});
  TDeviceSettingForm* form = Construct(device);
  EXPECT_EQ(form->LeftTrackBar->Position, c.left);
  EXPECT_EQ(form->RightTrackBar->Position, c.right);
  EXPECT_EQ(form->TopTrackBar->Position, c.top);
  EXPECT_EQ(form->BottomTrackBar->Position, c.bottom);
  form->PageControl1->ActivePage = form->EdgeTabSheet;
  form->Show();
  EXPECT_TRUE(form->BackToDefaultButton->Visible);
  Mark();
  UserMove(form->LeftTrackBar, 3);
  EXPECT_EQ(form->LeftOffsetLabel->Caption, "15");
  if (c.leftBarWrites) {
    EXPECT_EQ(WritesSinceMark(), (Writes{{c.leftBarWrites, 15}}));
  } else {
    EXPECT_EQ(WritesSinceMark(), Writes{});
  }
}

INSTANTIATE_TEST_SUITE_P(Rotations, EdgePageTest,
                         ::testing::Values(RotationCase{0, 1, 2, 4, 6, "XMinOffset"},
                                           RotationCase{90, 6, 4, 1, 2, "YMaxOffset"},
                                           RotationCase{180, 2, 1, 6, 4, "XMaxOffset"},
                                           RotationCase{270, 4, 6, 2, 1, "YMinOffset"},
                                           RotationCase{45, 2, 2, 2, 2, "XMinOffset"},
                                           RotationCase{360, 2, 2, 2, 2, nullptr}),
                         [](const auto& info) { return std::to_string(info.param.rotation); });

// After the rotated write of YMaxOffset 15, a refresh reads it back onto the left bar. The top
// bar, paired with XMinOffset 10, stays at 2.
TEST_F(ConstructionTest, ARotatedBarShowsItsOffsetAfterARefresh) {
  KorvantaDevice* device = AddDevice({{"XMinOffset", 10}, {"XMaxOffset", 10}, {"YMinOffset", 10},
                                      {"YMaxOffset", 10}, {"RotateDegsCCW", 90}});
  TDeviceSettingForm* form = Open(device, EdgePage);
  UserMove(form->LeftTrackBar, 3);
  EXPECT_EQ(Value("YMaxOffset"), 15u);
  form->RefreshEdgePage();
  EXPECT_EQ(form->LeftTrackBar->Position, 3);
  EXPECT_EQ(form->LeftOffsetLabel->Caption, "15");
  EXPECT_EQ(form->TopTrackBar->Position, 2);
}

// All four offsets hold 30, but their reads and the rotation read fail, so every label falls back
// to "10" and the left bar to 2 (10 / 5).
TEST_F(ConstructionTest, FailedOffsetReadsShowTen) {
  KorvantaDevice* device = AddDevice({{"XMinOffset", 30}, {"XMaxOffset", 30}, {"YMinOffset", 30}, {"YMaxOffset", 30}});
  for (const char* name : {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset", "RotateDegsCCW"}) Fail(name);
  TDeviceSettingForm* form = Construct(device);
  for (TLabel* label : {form->LeftOffsetLabel, form->RightOffsetLabel, form->TopOffsetLabel, form->BottomOffsetLabel}) {
    EXPECT_EQ(label->Caption, "10");
  }
  EXPECT_EQ(form->LeftTrackBar->Position, 2);
}

// The serial driver's own controller keeps what the pages write.
TEST_F(ConstructionTest, TheSimulatedVegaTakesTheSettingAndEdgeChanges) {
  // The simulated Vega runs on COM3. The MovingClock lets its controller's clock waits complete
  // while this thread is blocked in the window's requests.
  KorvantaDevice* device = OpenSimulatedVega(3);
  MovingClock clock(rig());
  TDeviceSettingForm* form = Open(device, SettingPage);
  UserMove(form->BeepFreqTrackBar, 20);
  UserMove(form->RightClickDelayTrackBar, 4);
  UserSelectPage(form->PageControl1, 2);
  UserMove(form->LeftTrackBar, 5);
  // Bar 20 at 50 Hz gives 1000, delay bar 4 gives 1000000 + 4 × 500000, and edge bar 5 gives 25.
  const std::pair<const char*, DWORD> expected[] = {
      {"BeepFrequency", 1000}, {"RightClickTimeout", 3000000}, {"XMinOffset", 25}};
  for (const auto& [name, value] : expected) {
    DWORD read = 0;
    // The values are read back from the device rather than from the write log. The test treats a
    // return of 1 as a successful read.
    ASSERT_EQ(device->getParameter(name, &read), 1) << name;
    EXPECT_EQ(read, value) << name;
  }
  form->RefreshEdgePage();
  EXPECT_EQ(form->LeftTrackBar->Position, 5);
}

// ---- Back to default ------------------------------------------------------------------------------

const Writes kSettingDefaults = {{"OperationMode", 0},      {"SoundType", 0},        {"BeepMode", 5},
                                 {"BeepDuration", 100000},  {"BeepFrequency", 600},  {"LongClickMode", 1},
                                 {"RightClickTimeout", 2000000}, {"RightClickAreaHeight", 9},
                                 {"RightClickAreaWidth", 12},    {"JitterThreshold", 2}};

// Fixture whose windows start on the Setting page, with helpers that set up the Back to default
// tests.
class BackToDefaultTest : public SettingPageTest {
 protected:
  // The window on the Setting page with its controls already at the defaults' places, so that only
  // the explicit writes follow.
  TDeviceSettingForm* OpenAtDefaults() {
    TDeviceSettingForm* form = OpenSettingPage();
    // Setting BeepMode 5 and refreshing unchecks the beep box beforehand. Otherwise the default
    // BeepMode 5 would flip the box during Back to default and add its own write to the log.
    SetValue("BeepMode", 5);
    form->RefreshBeepPage();
    Mark();
    return form;
  }
};

// The defaults come out in kSettingDefaults' order. BeepMode 5 carries the off bit, so the beep
// box ends unchecked and the tone controls disabled. Area height 9 leaves the shape at 422, 273,
// 434, 282.
TEST_F(BackToDefaultTest, WithoutKorvantaIniWritesTheTenDefaultsInOrder) {
  TDeviceSettingForm* form = OpenAtDefaults();
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(WritesSinceMark(), kSettingDefaults);
  EXPECT_EQ(form->cbOpMode->ItemIndex, 0);
  EXPECT_FALSE(form->BeepEnableCheckBox->Checked);
  EXPECT_FALSE(form->BeepRadioGroup->Enabled);
  EXPECT_FALSE(form->BeepFreqTrackBar->Enabled);
  EXPECT_EQ(form->beepDurationLabel->Caption, "100");
  EXPECT_EQ(form->beepFreqLabel->Caption, "600");
  EXPECT_EQ(form->LongClickDelayLabel->Caption, "2.0");
  EXPECT_EQ(form->LongClickAreaShape->BoundsRect, TRect(422, 273, 434, 282));
  EXPECT_TRUE(form->cbLongClick->Checked);
  EXPECT_TRUE(form->CursorStabilizerCheckBox->Checked);
}

// One INI-text case: the text placed in Korvanta.ini and the value expected to be written from it.
struct OperationCase {
  const char* name;
  const char* text;
  std::uint32_t written;
};

class BackToDefaultOperationTest : public BackToDefaultTest, public ::testing::WithParamInterface<OperationCase> {};

// Operation text is read as decimal, with sign and trailing junk accepted. A result outside the
// four list items (0 to 3) becomes 0: " -2x", "7", "12" and "-21" all write 0, while "003" writes
// 3. RBtnPressNHold=0 writes LongClickMode 0 and unchecks the box.
TEST_P(BackToDefaultOperationTest, ReadsTheOperationAsADecimalInList) {
  const OperationCase& c = GetParam();
  WriteKorvantaIni(std::string("[Option]\nOperation=") + c.text + "\nRBtnPressNHold=0\n");
  TDeviceSettingForm* form = OpenAtDefaults();
  UserClick(form->BackToDefaultButton);
  const Writes writes = WritesSinceMark();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), (Write{"OperationMode", c.written}));
  EXPECT_EQ(form->cbOpMode->ItemIndex, static_cast<int>(c.written));
  EXPECT_FALSE(form->cbLongClick->Checked);
  EXPECT_EQ(Value("LongClickMode"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, BackToDefaultOperationTest,
                         ::testing::Values(OperationCase{"SignedWithTail", " -2x", 0}, OperationCase{"Three", "3", 3},
                                           OperationCase{"OutOfList", "7", 0}, OperationCase{"PlusOne", " +1z", 1},
                                           OperationCase{"NoDigits", "x", 0}, OperationCase{"LeadingZeros", "003", 3},
                                           OperationCase{"TwoDigitsOutOfList", "12", 0},
                                           OperationCase{"TwoDigitsNegative", "-21", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The press-and-hold mode is written as read, every digit of it.
class BackToDefaultPressAndHoldTest : public BackToDefaultTest, public ::testing::WithParamInterface<OperationCase> {};

// Unlike the operation, no range applies here. "0010" gives 10, so the digits are read as decimal.
// "-12" is written as the unsigned 4294967284, and any non-zero value checks the long-click box.
TEST_P(BackToDefaultPressAndHoldTest, TakesEveryDigit) {
  const OperationCase& c = GetParam();
  WriteKorvantaIni(std::string("[Option]\nOperation=2\nRBtnPressNHold=") + c.text + "\n");
  TDeviceSettingForm* form = OpenAtDefaults();
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(Value("OperationMode"), 2u);
  EXPECT_EQ(Value("LongClickMode"), c.written);
  EXPECT_EQ(form->cbLongClick->Checked, c.written != 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, BackToDefaultPressAndHoldTest,
                         ::testing::Values(OperationCase{"TwoDigits", "25", 25}, OperationCase{"ThreeWithTail", " +107x", 107},
                                           OperationCase{"LeadingZeros", "0010", 10},
                                           OperationCase{"Negative", "-12", static_cast<std::uint32_t>(-12)},
                                           OperationCase{"NoDigits", "x", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The HKLM Offset 12 is written to all four offsets. The bars land on 2 (12 / 5 rounded down),
// while the labels show 12.
TEST_F(BackToDefaultTest, TheEdgePageTakesTheMachinesOffset) {
  SetMachineInteger("Offset", 12);
  TDeviceSettingForm* form = OpenSettingPage();
  UserSelectPage(form->PageControl1, 2);
  Mark();
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(WritesSinceMark(),
            (Writes{{"XMinOffset", 12}, {"XMaxOffset", 12}, {"YMinOffset", 12}, {"YMaxOffset", 12}}));
  for (TTrackBar* bar : {form->LeftTrackBar, form->RightTrackBar, form->TopTrackBar, form->BottomTrackBar}) {
    EXPECT_EQ(bar->Position, 2);
  }
  for (TLabel* label : {form->LeftOffsetLabel, form->RightOffsetLabel, form->TopOffsetLabel, form->BottomOffsetLabel}) {
    EXPECT_EQ(label->Caption, "12");
  }
}

// Without that machine value, Back to default on the Edge page writes offset 10 to all four sides.
TEST_F(BackToDefaultTest, TheEdgePageWithoutTheMachinesOffsetTakesTen) {
  TDeviceSettingForm* form = OpenSettingPage();
  UserSelectPage(form->PageControl1, 2);
  Mark();
  UserClick(form->BackToDefaultButton);
  EXPECT_EQ(WritesSinceMark(),
            (Writes{{"XMinOffset", 10}, {"XMaxOffset", 10}, {"YMinOffset", 10}, {"YMaxOffset", 10}}));
}

// ---- Hidden buttons and the EEPROM box ------------------------------------------------------------

TEST_F(ConstructionTest, SetOffsetWritesTheOffsetIniValuesUnpaired) {
  // Offset.ini sits beside the program. 0x10 is read as 16 and keys that are absent are written as
  // 0.
  WriteProgramFile("Offset.ini", "[Offset]\nXMinOffset=3\nYMaxOffset=0x10\n");
  KorvantaDevice* device = AddDevice({{"RotateDegsCCW", 90}});
  TDeviceSettingForm* form = Open(device);
  Mark();
  // The handler is called directly, since the button is hidden. With rotation 90 the names are
  // still written as the file gives them, with no pairing to bars.
  form->OffsetButtonClick(form->OffsetButton);
  EXPECT_EQ(WritesSinceMark(),
            (Writes{{"XMinOffset", 3}, {"XMaxOffset", 0}, {"YMinOffset", 0}, {"YMaxOffset", 16}}));
}

// EEPROM 1 leaves the box unchecked. Checking it writes 0 and unchecking it writes 1, so the box
// means storage off.
TEST_F(ConstructionTest, TheEepromBoxTurnsStorageOffAndOn) {
  TDeviceSettingForm* form = Open(AddDevice({{"EEPROM", 1}}));
  Mark();
  UserClick(form->cbDisableEEPROM);
  UserClick(form->cbDisableEEPROM);
  EXPECT_EQ(WritesSinceMark(), (Writes{{"EEPROM", 0}, {"EEPROM", 1}}));
}

// ---- Lifecycle ------------------------------------------------------------------------------------

TEST_F(ConstructionTest, TwoWindowsAreTranslatedFromTheSharedKeys) {
  // Keys under [VEXPANEL] prefixed with "DeviceSettingForm." must reach both windows. Their
  // component names differ, but each contains "DeviceSettingForm".
  WriteProgramFile("Lang/GER.lng",
                   "[VEXPANEL]\nDeviceSettingForm.btnOK.Caption=Gut\n"
                   "DeviceSettingForm.SettingTabSheet.Caption=Einstellung\n"
                   "DeviceSettingForm.cbOpMode.item1=Klick\n");
  // 0x0407 is German, matching GER.lng. The provider is set before LoadLanguage so the language is
  // chosen from it.
  kvlang::SetLocaleProvider([] { return LCID(0x0407); });
  LoadLanguage();
  auto* first = new TDeviceSettingForm(Application);
  auto* second = new TDeviceSettingForm(Application);
  first->Show();
  second->Show();
  for (TDeviceSettingForm* form : {first, second}) {
    EXPECT_NE(S(form->Name).find("DeviceSettingForm"), std::string::npos);
    EXPECT_EQ(form->btnOK->Caption, "Gut");
    EXPECT_EQ(form->SettingTabSheet->Caption, "Einstellung");
    EXPECT_EQ(S(form->cbOpMode->Items->Strings[1]), "Klick");
  }
  EXPECT_NE(first->Name, second->Name);
  // Only EXPECTs come before this, so the language is unloaded and the provider reset even when a
  // check fails, keeping later tests untranslated.
  UnloadLanguage();
  kvlang::SetLocaleProvider(nullptr);
}

// OK only hides the window. The test checks Visible, not whether the form was freed.
TEST_F(ConstructionTest, OkHidesTheWindow) {
  TDeviceSettingForm* form = Open(AddDevice({}));
  UserClick(form->btnOK);
  EXPECT_FALSE(form->Visible);
}

}  // namespace
}  // namespace kvpaneltest
