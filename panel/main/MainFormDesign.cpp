// The main window's layout: its design table, four pages on one page control with OK and Back to
// default below, and the pictures and states the table cannot hold.
#include "FormDesign.h"
#include "MainForm.h"
#include "PanelPictures.h"

namespace {

// In creation order, which is the order on the form and in the tab order.
constexpr TComponentDesign kMainFormDesign[] = {
    {Field<&TMainForm::PageControl1>, "PageControl1", "TPageControl", nullptr, 8, 8, 441, 273},

    // Device
    {Field<&TMainForm::DeviceTabSheet>, "DeviceTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Device"},
    {Field<&TMainForm::Label3>, "Label3", "TLabel", "DeviceTabSheet", 8, 8, 300, 16, "Select a device to configure."},
    {Field<&TMainForm::DeviceImageList>, "DeviceImageList", "TImageList", nullptr, 0, 0, 0, 0},
    {Field<&TMainForm::DeviceListView>, "DeviceListView", "TListView", "DeviceTabSheet", 8, 28, 417, 170},
    {Field<&TMainForm::btnDeviceSetup>, "btnDeviceSetup", "TButton", "DeviceTabSheet", 268, 208, 75, 25, "Configure"},
    {Field<&TMainForm::btnDeviceRefresh>, "btnDeviceRefresh", "TButton", "DeviceTabSheet", 350, 208, 75, 25, "Refresh"},
    {Field<&TMainForm::Label10>, "Label10", "TLabel", "DeviceTabSheet", 8, 212, 150, 16, "Please wait....", {}, false},

    // Multiple Monitors
    {Field<&TMainForm::MultiMonTabSheet>, "MultiMonTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0,
     "Multiple Monitors"},
    {Field<&TMainForm::EnableMultiMonCheckBox>, "EnableMultiMonCheckBox", "TCheckBox", "MultiMonTabSheet", 16, 20, 200,
     17, "&Multiple Monitor Support"},
    {Field<&TMainForm::MapTouchScreenButton>, "MapTouchScreenButton", "TButton", "MultiMonTabSheet", 16, 52, 140, 25,
     "Map &Touch Screens"},
    {Field<&TMainForm::MultiMonImage>, "MultiMonImage", "TImage", "MultiMonTabSheet", 228, 40, 190, 110},

    // Tools
    {Field<&TMainForm::ToolsTabSheet>, "ToolsTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "Tools"},
    {Field<&TMainForm::DrawButton>, "DrawButton", "TButton", "ToolsTabSheet", 12, 10, 150, 25, "&Draw"},
    {Field<&TMainForm::DrawHelpLabel>, "DrawHelpLabel", "TLabel", "ToolsTabSheet", 172, 14, 250, 16,
     "Test the touch screen by drawing."},
    {Field<&TMainForm::BitBtnRightButtonIcon>, "BitBtnRightButtonIcon", "TBitBtn", "ToolsTabSheet", 12, 48, 150, 25,
     "Right Button Icon"},
    {Field<&TMainForm::DiplayRighClickLabel>, "DiplayRighClickLabel", "TLabel", "ToolsTabSheet", 172, 44, 250, 16,
     "Show the right button icon on:"},
    {Field<&TMainForm::DesktopRadioButton>, "DesktopRadioButton", "TRadioButton", "ToolsTabSheet", 172, 62, 90, 17,
     "Desktop"},
    {Field<&TMainForm::SystemTrayRadioButton>, "SystemTrayRadioButton", "TRadioButton", "ToolsTabSheet", 270, 62, 110,
     17, "System Tray"},
    // The gesture tool's controls show only where the machine says the tool is installed.
    {Field<&TMainForm::Bevel2>, "Bevel2", "TBevel", "ToolsTabSheet", 8, 88, 417, 2, nullptr, {}, false},
    {Field<&TMainForm::BitBtnGestureEnable>, "BitBtnGestureEnable", "TBitBtn", "ToolsTabSheet", 12, 98, 150, 25,
     "Gesture Enable", {}, false},
    {Field<&TMainForm::GSettingButton>, "GSettingButton", "TButton", "ToolsTabSheet", 172, 98, 120, 25,
     "Gesture Setting", {}, false},
    {Field<&TMainForm::Label4>, "Label4", "TLabel", "ToolsTabSheet", 12, 150, 130, 16, "Double Click Speed"},
    {Field<&TMainForm::TrackBar1>, "TrackBar1", "TTrackBar", "ToolsTabSheet", 150, 142, 240, 30},
    {Field<&TMainForm::Label6>, "Label6", "TLabel", "ToolsTabSheet", 156, 176, 40, 16, "Slow"},
    {Field<&TMainForm::Label7>, "Label7", "TLabel", "ToolsTabSheet", 362, 176, 40, 16, "Fast"},
    // The lamps' glyphs, copied onto the buttons; never shown themselves.
    {Field<&TMainForm::LedONImage>, "LedONImage", "TImage", "ToolsTabSheet", 400, 200, 16, 16, nullptr, {}, false},
    {Field<&TMainForm::LedOFFImage>, "LedOFFImage", "TImage", "ToolsTabSheet", 400, 220, 16, 16, nullptr, {}, false},
    // Two features the form keeps out of sight: their buttons, labels and images never show.
    {Field<&TMainForm::BitBtnRotationDetection>, "BitBtnRotationDetection", "TBitBtn", "ToolsTabSheet", 12, 200, 180,
     25, "Screen Rotation Monitor", {}, false},
    {Field<&TMainForm::Label2>, "Label2", "TLabel", "ToolsTabSheet", 200, 204, 180, 16,
     "Follow the display's rotation.", {}, false},
    {Field<&TMainForm::RotationDetectionImage>, "RotationDetectionImage", "TImage", "ToolsTabSheet", 380, 200, 16, 16,
     nullptr, {}, false},
    {Field<&TMainForm::BitBtnAdvancedCalibration>, "BitBtnAdvancedCalibration", "TBitBtn", "ToolsTabSheet", 12, 230,
     180, 25, "Advanced Calibration", {}, false},
    {Field<&TMainForm::AdvancedCalibrationLabel>, "AdvancedCalibrationLabel", "TLabel", "ToolsTabSheet", 200, 234, 180,
     16, "Offer the advanced calibration.", {}, false},
    {Field<&TMainForm::AdvancedCalibrationImage>, "AdvancedCalibrationImage", "TImage", "ToolsTabSheet", 380, 230, 16,
     16, nullptr, {}, false},

    // About; the support links show once OnCreate has read them.
    {Field<&TMainForm::AboutTabSheet>, "AboutTabSheet", "TTabSheet", "PageControl1", 0, 0, 0, 0, "About"},
    {Field<&TMainForm::KVLogoImage>, "KVLogoImage", "TImage", "AboutTabSheet", 12, 12, 64, 64},
    {Field<&TMainForm::ProductLabel>, "ProductLabel", "TLabel", "AboutTabSheet", 92, 16, 300, 20,
     "Korvanta Control Panel", {.height = -16, .bold = true}},
    {Field<&TMainForm::VERSION>, "VERSION", "TLabel", "AboutTabSheet", 92, 46, 60, 16, "Version"},
    {Field<&TMainForm::APVERSION>, "APVERSION", "TLabel", "AboutTabSheet", 156, 46, 150, 16},
    {Field<&TMainForm::Label1>, "Label1", "TLabel", "AboutTabSheet", 12, 86, 200, 16, "Installed Device(s)"},
    {Field<&TMainForm::FirmwareVerListBox>, "FirmwareVerListBox", "TListBox", "AboutTabSheet", 12, 104, 409, 76},
    {Field<&TMainForm::EmailHeadingLabel>, "EmailHeadingLabel", "TLabel", "AboutTabSheet", 12, 190, 110, 16,
     "Support E-mail :", {}, false},
    {Field<&TMainForm::EmailLabel>, "EmailLabel", "TLabel", "AboutTabSheet", 128, 190, 290, 16, nullptr, {}, false},
    {Field<&TMainForm::Label5>, "Label5", "TLabel", "AboutTabSheet", 12, 212, 110, 16, "Support Website :", {}, false},
    {Field<&TMainForm::WebsiteLabel>, "WebsiteLabel", "TLabel", "AboutTabSheet", 128, 212, 290, 16, nullptr, {}, false},

    {Field<&TMainForm::btnOK>, "btnOK", "TButton", nullptr, 374, 289, 75, 25, "OK"},
    {Field<&TMainForm::BackToDefaultButton>, "BackToDefaultButton", "TButton", nullptr, 8, 289, 113, 25,
     "Back to Defaul&t"},
};

// A round lamp on the button face colour: the on and off glyphs of the Tools page's buttons.
void DrawLamp(TImage* image, TColor lamp) {
  // Paints the lamp into the image's own bitmap, which SetLamp later puts on a button as its
  // glyph.
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clBtnFace;
  // The fill comes first so the corners outside the round lamp show the button face colour and not
  // the bitmap's previous contents.
  canvas->FillRect(TRect(0, 0, image->Width, image->Height));
  canvas->Pen->Color = clGray;
  canvas->Brush->Color = lamp;
  // The lamp sits 2 pixels inside each edge: on the 16 by 16 lamp images of the design table its
  // box runs from (2,2) to (14,14), with a gray outline.
  canvas->Ellipse(2, 2, image->Width - 2, image->Height - 2);
}

// Two monitors side by side, each with its own touch screen.
void DrawMonitors(TImage* image) {
  // Draws on MultiMonImage, which the design table makes 190 by 110 pixels.
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clBtnFace;
  canvas->FillRect(TRect(0, 0, image->Width, image->Height));
  // Each pass draws one monitor 80 pixels wide: the first spans 10 to 90, the second 100 to 180,
  // leaving a 10-pixel gap between them and ending inside the 190-pixel width.
  for (int left : {10, 100}) {
    // Pen and brush are set again on every pass because the previous pass leaves the brush gray.
    canvas->Pen->Color = clBlack;
    canvas->Brush->Color = clGray;
    canvas->Rectangle(left, 20, left + 80, 80);
    canvas->Brush->Color = clAqua;
    // The screen is inset 5 pixels in the bezel: for the first monitor it spans 15 to 85 across
    // and 25 to 75 down.
    canvas->Rectangle(left + 5, 25, left + 75, 75);
    canvas->Brush->Color = clGray;
    // Neck and foot are both centred under the bezel: the neck spans left+32 to left+48 and the
    // foot left+22 to left+58, both around left+40, the middle of left to left+80.
    canvas->Rectangle(left + 32, 80, left + 48, 88);
    canvas->Rectangle(left + 22, 88, left + 58, 92);
  }
}

}  // namespace

// The window is 457 by 321, enough for the page control (8 + 441 = 449 wide) and the OK and Back
// to default row, which ends at 289 + 25 = 314.
void TMainForm::CreateComponents() {
  SetUpWindow(457, 321);
  // The steps below read fields of the components that the design table names, so they can only
  // run after the table has been built.
  CreateDesigned(this, kMainFormDesign);

  SetUpDeviceImageList();
  SetUpDeviceListView();
  // The base form gets the hidden "Please wait...." label as its installerWaitLabel.
  installerWaitLabel = Label10;

  // The constructor calls BindEvents only after CreateComponents returns, so none of the Checked,
  // Enabled or Position settings in this method runs an event handler. Unchecked box and disabled
  // Map button are a matching pair: MultiMonTabSheetShow later checks the box from the user's
  // setting, and EnableMultiMonCheckBoxClick enables the button only while the box is checked.
  EnableMultiMonCheckBox->Checked = false;
  MapTouchScreenButton->Enabled = false;
  DrawMonitors(MultiMonImage);

  // Desktop is the starting choice; UpdateRightButtonIcon, called from FinishConstruction, moves
  // it to System Tray when the user's SystemTrayIcon value says so.
  DesktopRadioButton->Checked = true;
  // The range 0 to 10 matches the time formula of TrackBar1Change: 0 gives 900 ms and 10 gives 900
  // - 70 * 10 = 200 ms.
  TrackBar1->Min = 0;
  TrackBar1->Max = 10;
  // This is only a starting position: FinishConstruction later sets the bar from the system's
  // double-click time.
  TrackBar1->Position = 0;
  // The two lamp images are the sources SetLamp copies onto buttons: green for on, gray for off.
  DrawLamp(LedONImage, clLime);
  DrawLamp(LedOFFImage, clGray);

  DrawLogo(KVLogoImage);
  SetUpFirmwareList();
  MakeLink(EmailLabel);
  MakeLink(WebsiteLabel);

  // OK is the default button, so Enter in the window presses it.
  btnOK->Default = true;
}
