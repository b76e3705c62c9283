// The tablet device settings window's design: its components in their order of creation with their
// places and captions, and what the design cannot say of them.
#include "FormDesign.h"
#include "SettingForm.h"
#include "SettingFormShared.h"

namespace {

using B = TDeviceSettingBase;
using F = TDeviceSettingForm;

// The client area SetUpWindow sizes the window to, fitted to the designed places: PageControl1
// spans 8 + 391 = 399 and btnOK ends at 319 + 80 = 399, so the right margin is 8 pixels, the same
// as the left one at 8.
constexpr int kClientWidth = 407;
// Likewise in height: PageControl1 ends at 8 + 331 = 339, and the bottom buttons run from 349 to
// 349 + 27 = 376, ten pixels above the client's bottom edge.
constexpr int kClientHeight = 386;

// Every label fits its caption at once.
constexpr TComponentDesign kDesign[] = {
    {Field<&B::PageControl1>, "PageControl1", "TPageControl", nullptr, 8, 8, 391, 331},
    {Field<&B::CalibrateTabSheet>, "CalibrateTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Calibrate",
     {}, true, true},
    {Field<&B::SettingTabSheet>, "SettingTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Setting",
     {}, true, true},
    {Field<&B::EdgeTabSheet>, "EdgeTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Edge Compensation",
     {}, true, true},
    {Field<&B::AboutTabSheet>, "AboutTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "About",
     {}, true, true},
    {Field<&B::BackToDefaultButton>, "BackToDefaultButton", "TButton", nullptr, 8, 349, 129, 27, "Back to Defaul&t",
     {}, false},
    {Field<&B::btnOK>, "btnOK", "TButton", nullptr, 319, 349, 80, 27, "OK"},
    // Calibrate page
    {Field<&B::CalibrateImage>, "CalibrateImage", "TImage", "CalibrateTabSheet", 16, 12, 351, 80},
    {Field<&B::StandardCalibrationBevel>, "StandardCalibrationBevel", "TBevel", "CalibrateTabSheet", 38, 104, 135, 120},
    {Field<&B::StandardCalibrationButton>, "StandardCalibrationButton", "TButton", "CalibrateTabSheet", 46, 148, 119,
     30, "Standard &Calibration"},
    {Field<&B::AdvancedCalibrationBevel>, "AdvancedCalibrationBevel", "TBevel", "CalibrateTabSheet", 184, 104, 183,
     120, nullptr, {}, false},
    {Field<&B::AdvancedModeHeadingLabel>, "AdvancedModeHeadingLabel", "TLabel", "CalibrateTabSheet", 194, 118, 90, 13,
     "Advanced Mode", {}, false},
    {Field<&B::AdvancedModeComboBox>, "AdvancedModeComboBox", "TComboBox", "CalibrateTabSheet", 290, 114, 68, 21,
     nullptr, {}, false},
    {Field<&B::AdvancedCalibrationBitBtn>, "AdvancedCalibrationBitBtn", "TBitBtn", "CalibrateTabSheet", 194, 148, 164,
     30, "Advanced Calibration", {}, false},
    {Field<&B::PlotDataCheckBox>, "PlotDataCheckBox", "TCheckBox", "CalibrateTabSheet", 194, 192, 164, 17,
     "&Plot calibration data", {}, false},
    {Field<&B::cbDisableEEPROM>, "cbDisableEEPROM", "TCheckBox", "CalibrateTabSheet", 16, 244, 260, 17,
     "Turn off EEPROM storage."},
    {Field<&F::Button1>, "Button1", "TButton", "CalibrateTabSheet", 294, 240, 73, 25, "Set Offset", {}, false},
    // Setting page
    {Field<&F::OpModeRadioGroup>, "OpModeRadioGroup", "TRadioGroup", "SettingTabSheet", 8, 4, 367, 44, "Touch Mode"},
    {Field<&B::BeepBevel>, "BeepBevel", "TBevel", "SettingTabSheet", 8, 54, 164, 242},
    {Field<&B::BeepEnableCheckBox>, "BeepEnableCheckBox", "TCheckBox", "SettingTabSheet", 16, 62, 120, 17,
     "&Beep Sound"},
    {Field<&B::BeepRadioGroup>, "BeepRadioGroup", "TRadioGroup", "SettingTabSheet", 16, 82, 148, 78, "Beep Mode"},
    {Field<&B::SoundTypeLabel>, "SoundTypeLabel", "TLabel", "SettingTabSheet", 16, 164, 72, 13, "Kind of Sound"},
    {Field<&B::cbSoundType>, "cbSoundType", "TComboBox", "SettingTabSheet", 16, 178, 148, 21},
    {Field<&B::BeepFrequencyHeadingLabel>, "BeepFrequencyHeadingLabel", "TLabel", "SettingTabSheet", 16, 204, 80, 13,
     "Frequency"},
    {Field<&B::BeepFreqTrackBar>, "BeepFreqTrackBar", "TTrackBar", "SettingTabSheet", 12, 216, 96, 30},
    {Field<&B::beepFreqLabel>, "beepFreqLabel", "TLabel", "SettingTabSheet", 112, 222, 32, 13, "600"},
    {Field<&B::HzLabel>, "HzLabel", "TLabel", "SettingTabSheet", 146, 222, 20, 13, "Hz"},
    {Field<&B::BeepDurationHeadingLabel>, "BeepDurationHeadingLabel", "TLabel", "SettingTabSheet", 16, 248, 80, 13,
     "Duration"},
    {Field<&B::BeepDurationTrackBar>, "BeepDurationTrackBar", "TTrackBar", "SettingTabSheet", 12, 260, 96, 30},
    {Field<&B::beepDurationLabel>, "beepDurationLabel", "TLabel", "SettingTabSheet", 112, 266, 32, 13, "100"},
    {Field<&B::msLabel>, "msLabel", "TLabel", "SettingTabSheet", 146, 266, 20, 13, "ms"},
    {Field<&B::LongClickBevel>, "LongClickBevel", "TBevel", "SettingTabSheet", 178, 54, 197, 242},
    {Field<&B::cbLongClick>, "cbLongClick", "TCheckBox", "SettingTabSheet", 184, 62, 188, 17,
     "Use press and hold as right click"},
    {Field<&B::RightClickDelayHeadingLabel>, "RightClickDelayHeadingLabel", "TLabel", "SettingTabSheet", 186, 90, 120,
     13, "Delay (seconds)"},
    {Field<&B::RightClickDelayTrackBar>, "RightClickDelayTrackBar", "TTrackBar", "SettingTabSheet", 182, 106, 152, 30},
    {Field<&B::LongClickDelayLabel>, "LongClickDelayLabel", "TLabel", "SettingTabSheet", 340, 112, 30, 13, "2.0"},
    {Field<&B::CursorStabilizerImage>, "CursorStabilizerImage", "TImage", "SettingTabSheet", 186, 144, 32, 32},
    {Field<&B::CursorStabilizerCheckBox>, "CursorStabilizerCheckBox", "TCheckBox", "SettingTabSheet", 224, 152, 146, 17,
     "Cursor Stabilizer"},
    {Field<&B::AreaHeadingLabel>, "AreaHeadingLabel", "TLabel", "SettingTabSheet", 186, 240, 60, 13, "Area"},
    {Field<&B::AreaTrackBar>, "AreaTrackBar", "TTrackBar", "SettingTabSheet", 182, 254, 156, 30},
    {Field<&B::LongClickAreaShape>, "LongClickAreaShape", "TShape", "SettingTabSheet", 356, 283, 12, 10},
    // Edge Compensation page
    {Field<&B::EdgeHeadingLabel>, "EdgeHeadingLabel", "TLabel", "EdgeTabSheet", 16, 16, 300, 13,
     "Offset of each edge of the touch area"},
    {Field<&B::LeftHeadingLabel>, "LeftHeadingLabel", "TLabel", "EdgeTabSheet", 16, 60, 60, 13, "Left"},
    {Field<&B::LeftTrackBar>, "LeftTrackBar", "TTrackBar", "EdgeTabSheet", 80, 52, 240, 30},
    {Field<&B::LeftOffsetLabel>, "LeftOffsetLabel", "TLabel", "EdgeTabSheet", 330, 60, 40, 13, "10"},
    {Field<&B::RightHeadingLabel>, "RightHeadingLabel", "TLabel", "EdgeTabSheet", 16, 116, 60, 13, "Right"},
    {Field<&B::RightTrackBar>, "RightTrackBar", "TTrackBar", "EdgeTabSheet", 80, 108, 240, 30},
    {Field<&B::RightOffsetLabel>, "RightOffsetLabel", "TLabel", "EdgeTabSheet", 330, 116, 40, 13, "10"},
    {Field<&B::TopHeadingLabel>, "TopHeadingLabel", "TLabel", "EdgeTabSheet", 16, 172, 60, 13, "Top"},
    {Field<&B::TopTrackBar>, "TopTrackBar", "TTrackBar", "EdgeTabSheet", 80, 164, 240, 30},
    {Field<&B::TopOffsetLabel>, "TopOffsetLabel", "TLabel", "EdgeTabSheet", 330, 172, 40, 13, "10"},
    {Field<&B::BottomHeadingLabel>, "BottomHeadingLabel", "TLabel", "EdgeTabSheet", 16, 228, 60, 13, "Bottom"},
    {Field<&B::BottomTrackBar>, "BottomTrackBar", "TTrackBar", "EdgeTabSheet", 80, 220, 240, 30},
    {Field<&B::BottomOffsetLabel>, "BottomOffsetLabel", "TLabel", "EdgeTabSheet", 330, 228, 40, 13, "10"},
    // About page
    {Field<&B::KVLogoImage>, "KVLogoImage", "TImage", "AboutTabSheet", 16, 16, 120, 60},
    {Field<&B::DeviceName>, "DeviceName", "TLabel", "AboutTabSheet", 16, 100, 351, 13, "DeviceName"},
    {Field<&B::DriverVersionHeadingLabel>, "DriverVersionHeadingLabel", "TLabel", "AboutTabSheet", 16, 132, 120, 13,
     "Driver Version:"},
    {Field<&B::DriverVersion>, "DriverVersion", "TLabel", "AboutTabSheet", 144, 132, 223, 13, "DriverVersion"},
    {Field<&B::FirmwareVersionHeadingLabel>, "FirmwareVersionHeadingLabel", "TLabel", "AboutTabSheet", 16, 156, 120,
     13, "Firmware Version:"},
    {Field<&B::FirmwareVersion>, "FirmwareVersion", "TLabel", "AboutTabSheet", 144, 156, 223, 13, "FirmwareVersion"},
    {Field<&B::Label3>, "Label3", "TLabel", "AboutTabSheet", 16, 180, 120, 13, "Firmware Config Data", {}, false},
    {Field<&B::FirmwareConfig>, "FirmwareConfig", "TLabel", "AboutTabSheet", 144, 180, 223, 13, "FirmwareConfig", {},
     false},
};

}  // namespace

// Runs from the constructor before Construct, in an order each step leans on: the size is set
// first, then the designed components are created so the fields used below exist, then the tabs
// and the radio group's items are settled, and handlers are attached last of all.
void TDeviceSettingForm::CreateControls() {
  SetUpWindow(kClientWidth, kClientHeight);
  // Creates the entries of kDesign in their listed order, so PageControl1 and each tab sheet exist
  // before the controls whose parent they name.
  CreateDesigned(this, kDesign);
  // This edition offers no Setting tab.
  SettingTabSheet->TabVisible = false;
  // The window opens on the Calibrate page; Construct may still hide this tab afterwards when the
  // product class is 3 or lower.
  PageControl1->ActivePage = CalibrateTabSheet;
  // The base's setup of the designed controls runs once the tabs are settled and before the
  // edition's own radio group gets its items.
  SetUpDesignedControls();
  // Two columns put the two modes side by side in the 44-pixel-high group. The item order is the
  // value sent: OpModeRadioGroupClick writes ItemIndex as OperationMode, so index 0, Mouse
  // Emulation, is what SettingPageToDefault writes and what SettingTabSheetShow shows when the
  // read gives its fallback 0.
  OpModeRadioGroup->Columns = 2;
  kvsettings::AddItems(OpModeRadioGroup->Items, {"&Mouse Emulation", "&Click on Touch"});
  // Starts on the first mode; no click handler is attached yet, so setting it sends nothing to the
  // device.
  OpModeRadioGroup->ItemIndex = 0;

  // The base's handlers come first; Button1 and OpModeRadioGroup are this class's own fields, so
  // their handlers are attached here.
  ConnectHandlers();
  // Set Offset writes the offsets through WriteIniOffsets; the button is created hidden, so this
  // runs only once something makes it visible.
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  // Each choice in the group is sent to the device at once as OperationMode.
  OpModeRadioGroup->OnClick = [this](TObject* s) { OpModeRadioGroupClick(s); };
}
