// The device settings window's design: its components in their order of creation with their places and
// captions, and what the design cannot say of them.
#include "FormDesign.h"
#include "SettingForm.h"
#include "SettingFormShared.h"

namespace {

using B = TDeviceSettingBase;
using F = TDeviceSettingForm;

// The client area fits the layout with its margins: PageControl1 spans 8 to 485 across (8 + 477),
// leaving 8 pixels at the right of 493, and btnOK also ends at 485 (405 + 80), so the OK button
// lines up with the pages' right edge.
constexpr int kClientWidth = 493;
// Down the window, PageControl1 ends at 337 (8 + 329), both buttons sit 10 below it from 347 to
// 374 (347 + 27), and 10 more reach the height of 384.
constexpr int kClientHeight = 384;

// The window takes a control's caption before its place (the rows that keep their size): its labels keep
// their design sizes until their captions change. The Edge and About pages' labels fit their captions.
constexpr TComponentDesign kDesign[] = {
    {Field<&B::PageControl1>, "PageControl1", "TPageControl", nullptr, 8, 8, 477, 329},
    {Field<&B::CalibrateTabSheet>, "CalibrateTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Calibrate",
     {}, true, true},
    {Field<&B::SettingTabSheet>, "SettingTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Setting",
     {}, true, true},
    {Field<&B::EdgeTabSheet>, "EdgeTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Edge Compensation",
     {}, true, true},
    {Field<&B::AboutTabSheet>, "AboutTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "About",
     {}, true, true},
    {Field<&B::BackToDefaultButton>, "BackToDefaultButton", "TButton", nullptr, 8, 347, 129, 27, "Back to Defaul&t",
     {}, true, true},
    {Field<&B::btnOK>, "btnOK", "TButton", nullptr, 405, 347, 80, 27, "OK", {}, true, true},
    // Calibrate page
    {Field<&B::CalibrateImage>, "CalibrateImage", "TImage", "CalibrateTabSheet", 16, 12, 437, 96},
    {Field<&B::StandardCalibrationBevel>, "StandardCalibrationBevel", "TBevel", "CalibrateTabSheet", 16, 120, 181, 120},
    {Field<&B::StandardCalibrationButton>, "StandardCalibrationButton", "TButton", "CalibrateTabSheet", 34, 164, 145,
     30, "Standard &Calibration", {}, true, true},
    {Field<&B::AdvancedCalibrationBevel>, "AdvancedCalibrationBevel", "TBevel", "CalibrateTabSheet", 212, 120, 241,
     120, nullptr, {}, false},
    {Field<&B::AdvancedModeHeadingLabel>, "AdvancedModeHeadingLabel", "TLabel", "CalibrateTabSheet", 228, 134, 90, 13,
     "Advanced Mode", {}, false, true},
    {Field<&B::AdvancedModeComboBox>, "AdvancedModeComboBox", "TComboBox", "CalibrateTabSheet", 336, 130, 100, 21,
     nullptr, {}, false},
    {Field<&B::AdvancedCalibrationBitBtn>, "AdvancedCalibrationBitBtn", "TBitBtn", "CalibrateTabSheet", 228, 164, 208,
     30, "Advanced Calibration", {}, false, true},
    {Field<&B::PlotDataCheckBox>, "PlotDataCheckBox", "TCheckBox", "CalibrateTabSheet", 228, 206, 208, 17,
     "&Plot calibration data", {}, false, true},
    {Field<&B::cbDisableEEPROM>, "cbDisableEEPROM", "TCheckBox", "CalibrateTabSheet", 16, 256, 281, 17,
     "Turn off EEPROM storage.", {}, true, true},
    {Field<&F::OffsetButton>, "OffsetButton", "TButton", "CalibrateTabSheet", 300, 252, 73, 25, "Set Offset", {},
     false, true},
    {Field<&F::Button1>, "Button1", "TButton", "CalibrateTabSheet", 380, 252, 73, 25, "Reset Calibration", {}, false,
     true},
    // Setting page
    {Field<&F::OpModeHeadingLabel>, "OpModeHeadingLabel", "TLabel", "SettingTabSheet", 12, 10, 120, 13,
     "Operation Mode", {}, true, true},
    {Field<&F::cbOpMode>, "cbOpMode", "TComboBox", "SettingTabSheet", 12, 26, 216, 21},
    {Field<&B::BeepBevel>, "BeepBevel", "TBevel", "SettingTabSheet", 8, 56, 224, 234},
    {Field<&B::BeepEnableCheckBox>, "BeepEnableCheckBox", "TCheckBox", "SettingTabSheet", 16, 62, 120, 17,
     "&Beep Sound", {}, true, true},
    {Field<&B::BeepRadioGroup>, "BeepRadioGroup", "TRadioGroup", "SettingTabSheet", 16, 82, 208, 78, "Beep Mode", {},
     true, true},
    {Field<&B::SoundTypeLabel>, "SoundTypeLabel", "TLabel", "SettingTabSheet", 16, 170, 80, 13, "Kind of Sound", {},
     true, true},
    {Field<&B::cbSoundType>, "cbSoundType", "TComboBox", "SettingTabSheet", 104, 166, 120, 21},
    {Field<&B::BeepFrequencyHeadingLabel>, "BeepFrequencyHeadingLabel", "TLabel", "SettingTabSheet", 16, 194, 80, 13,
     "Frequency", {}, true, true},
    {Field<&B::BeepFreqTrackBar>, "BeepFreqTrackBar", "TTrackBar", "SettingTabSheet", 12, 208, 150, 30},
    {Field<&B::beepFreqLabel>, "beepFreqLabel", "TLabel", "SettingTabSheet", 166, 214, 32, 13, "600", {}, true, true},
    {Field<&B::HzLabel>, "HzLabel", "TLabel", "SettingTabSheet", 200, 214, 24, 13, "Hz", {}, true, true},
    {Field<&B::BeepDurationHeadingLabel>, "BeepDurationHeadingLabel", "TLabel", "SettingTabSheet", 16, 242, 80, 13,
     "Duration", {}, true, true},
    {Field<&B::BeepDurationTrackBar>, "BeepDurationTrackBar", "TTrackBar", "SettingTabSheet", 12, 256, 150, 30},
    {Field<&B::beepDurationLabel>, "beepDurationLabel", "TLabel", "SettingTabSheet", 166, 262, 32, 13, "100", {}, true,
     true},
    {Field<&B::msLabel>, "msLabel", "TLabel", "SettingTabSheet", 200, 262, 24, 13, "ms", {}, true, true},
    {Field<&B::CursorStabilizerImage>, "CursorStabilizerImage", "TImage", "SettingTabSheet", 244, 8, 32, 32},
    {Field<&B::CursorStabilizerCheckBox>, "CursorStabilizerCheckBox", "TCheckBox", "SettingTabSheet", 284, 20, 170, 17,
     "Cursor Stabilizer", {}, true, true},
    {Field<&B::LongClickBevel>, "LongClickBevel", "TBevel", "SettingTabSheet", 240, 56, 221, 234},
    {Field<&B::cbLongClick>, "cbLongClick", "TCheckBox", "SettingTabSheet", 248, 62, 208, 17,
     "Use press and hold as right click", {}, true, true},
    {Field<&B::RightClickDelayHeadingLabel>, "RightClickDelayHeadingLabel", "TLabel", "SettingTabSheet", 248, 100, 120,
     13, "Delay (seconds)", {}, true, true},
    {Field<&B::RightClickDelayTrackBar>, "RightClickDelayTrackBar", "TTrackBar", "SettingTabSheet", 244, 116, 160, 30},
    {Field<&B::LongClickDelayLabel>, "LongClickDelayLabel", "TLabel", "SettingTabSheet", 410, 122, 40, 13, "2.0", {},
     true, true},
    {Field<&B::AreaHeadingLabel>, "AreaHeadingLabel", "TLabel", "SettingTabSheet", 248, 228, 120, 13, "Area", {}, true,
     true},
    {Field<&B::AreaTrackBar>, "AreaTrackBar", "TTrackBar", "SettingTabSheet", 244, 246, 160, 30},
    {Field<&B::LongClickAreaShape>, "LongClickAreaShape", "TShape", "SettingTabSheet", 422, 273, 12, 10},
    // Edge Compensation page
    {Field<&B::EdgeHeadingLabel>, "EdgeHeadingLabel", "TLabel", "EdgeTabSheet", 24, 16, 300, 13,
     "Offset of each edge of the touch area"},
    {Field<&B::LeftHeadingLabel>, "LeftHeadingLabel", "TLabel", "EdgeTabSheet", 24, 60, 70, 13, "Left"},
    {Field<&B::LeftTrackBar>, "LeftTrackBar", "TTrackBar", "EdgeTabSheet", 100, 52, 280, 30},
    {Field<&B::LeftOffsetLabel>, "LeftOffsetLabel", "TLabel", "EdgeTabSheet", 392, 60, 40, 13, "10"},
    {Field<&B::RightHeadingLabel>, "RightHeadingLabel", "TLabel", "EdgeTabSheet", 24, 116, 70, 13, "Right"},
    {Field<&B::RightTrackBar>, "RightTrackBar", "TTrackBar", "EdgeTabSheet", 100, 108, 280, 30},
    {Field<&B::RightOffsetLabel>, "RightOffsetLabel", "TLabel", "EdgeTabSheet", 392, 116, 40, 13, "10"},
    {Field<&B::TopHeadingLabel>, "TopHeadingLabel", "TLabel", "EdgeTabSheet", 24, 172, 70, 13, "Top"},
    {Field<&B::TopTrackBar>, "TopTrackBar", "TTrackBar", "EdgeTabSheet", 100, 164, 280, 30},
    {Field<&B::TopOffsetLabel>, "TopOffsetLabel", "TLabel", "EdgeTabSheet", 392, 172, 40, 13, "10"},
    {Field<&B::BottomHeadingLabel>, "BottomHeadingLabel", "TLabel", "EdgeTabSheet", 24, 228, 70, 13, "Bottom"},
    {Field<&B::BottomTrackBar>, "BottomTrackBar", "TTrackBar", "EdgeTabSheet", 100, 220, 280, 30},
    {Field<&B::BottomOffsetLabel>, "BottomOffsetLabel", "TLabel", "EdgeTabSheet", 392, 228, 40, 13, "10"},
    // About page
    {Field<&B::KVLogoImage>, "KVLogoImage", "TImage", "AboutTabSheet", 16, 16, 120, 60},
    {Field<&B::DeviceName>, "DeviceName", "TLabel", "AboutTabSheet", 16, 100, 437, 13, "DeviceName"},
    {Field<&B::DriverVersionHeadingLabel>, "DriverVersionHeadingLabel", "TLabel", "AboutTabSheet", 16, 132, 130, 13,
     "Driver Version:"},
    {Field<&B::DriverVersion>, "DriverVersion", "TLabel", "AboutTabSheet", 160, 132, 293, 13, "DriverVersion"},
    {Field<&B::FirmwareVersionHeadingLabel>, "FirmwareVersionHeadingLabel", "TLabel", "AboutTabSheet", 16, 156, 130,
     13, "Firmware Version:"},
    {Field<&B::FirmwareVersion>, "FirmwareVersion", "TLabel", "AboutTabSheet", 160, 156, 293, 13, "FirmwareVersion"},
    {Field<&B::Label3>, "Label3", "TLabel", "AboutTabSheet", 16, 180, 130, 13, "Firmware Config Data", {}, false},
    {Field<&B::FirmwareConfig>, "FirmwareConfig", "TLabel", "AboutTabSheet", 160, 180, 293, 13, "FirmwareConfig", {},
     false},
};

}  // namespace

// Builds every component before any device is touched; both constructors call it first, and the
// device constructor's Construct relies on the fields it fills.
void TDeviceSettingForm::CreateControls() {
  // The client size is set first, so the designed places below fall within 493 by 384.
  SetUpWindow(kClientWidth, kClientHeight);
  // Creates the table's components in its order and fills each field. Each parent is listed before
  // its children (PageControl1 before the four tab sheets, each sheet before its controls), so the
  // parent named by a child's string already exists when that child is made. The tabs appear in
  // table order: Calibrate, Setting, Edge Compensation, About. The Edge page's four rows sit 56
  // pixels apart (52, 108, 164, 220), and each offset label starts with the caption 10.
  CreateDesigned(this, kDesign);
  // The form alone opens on the Calibrate page; for a device's window the main window chooses the
  // first page afterwards.
  PageControl1->ActivePage = CalibrateTabSheet;
  // This runs after CreateDesigned because it reaches the controls through the fields that call
  // has just filled.
  SetUpDesignedControls();
  // A drop-down list takes no typed text, so a user's choice is always one of the four items added
  // next, and cbOpModeChange writes that item's index.
  cbOpMode->Style = csDropDownList;
  // The item order is the OperationMode value: Pen Input Emulation 0, Click On Touch 1, Mouse
  // Emulation 2, Click On Release 3. Picking Mouse Emulation writes 2, SettingTabSheetShow shows
  // the device's value as this index, and Back to default turns any ini Operation outside 0 to 3
  // into 0 by the item count.
  kvsettings::AddItems(cbOpMode->Items,
                       {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"});

  // Handlers come after every setup step: setting a control's value from code runs its handler as
  // a user's change does, and no handler is attached yet while ActivePage and the op mode box are
  // set up above.
  ConnectHandlers();
  // These three handlers are this class's own, declared without override, so they are attached
  // here by lambdas that call them on this form.
  OffsetButton->OnClick = [this](TObject* s) { OffsetButtonClick(s); };
  // Button1 is the button captioned Reset Calibration in the design table; its click runs
  // Button1Click.
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  // cbOpModeChange writes the chosen index to the device's OperationMode at once, before OK is
  // pressed; without a device it writes nothing.
  cbOpMode->OnChange = [this](TObject* s) { cbOpModeChange(s); };
}
