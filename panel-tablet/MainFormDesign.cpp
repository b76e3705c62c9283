// The tablet edition's main window layout: its design table, four pages on one page control (the
// Multiple Monitors page's tab hidden) with OK and Back to default below, and the pictures and states
// the table cannot hold.
#include "FormDesign.h"
#include "MainForm.h"
#include "PanelPictures.h"

namespace {

// In creation order, which is the order on the form and in the tab order.
constexpr TComponentDesign kMainFormDesign[] = {
    {Field<&TMainForm::d>, "d", "TPageControl", nullptr, 8, 8, 340, 270},

    // Device
    {Field<&TMainForm::DeviceTabSheet>, "DeviceTabSheet", "TTabSheet", "d", 0, 0, 0, 0, "Device"},
    {Field<&TMainForm::Label3>, "Label3", "TLabel", "DeviceTabSheet", 12, 10, 300, 16, "Select a device to configure."},
    {Field<&TMainForm::DeviceImageList>, "DeviceImageList", "TImageList", nullptr, 0, 0, 0, 0},
    {Field<&TMainForm::DeviceListView>, "DeviceListView", "TListView", "DeviceTabSheet", 12, 30, 308, 160},
    {Field<&TMainForm::btnDeviceSetup>, "btnDeviceSetup", "TButton", "DeviceTabSheet", 12, 200, 85, 25, "Configure"},
    {Field<&TMainForm::btnDeviceRefresh>, "btnDeviceRefresh", "TButton", "DeviceTabSheet", 105, 200, 85, 25, "Refresh"},
    {Field<&TMainForm::Label7>, "Label7", "TLabel", "DeviceTabSheet", 200, 205, 110, 16, "Please wait....", {}, false},

    // Multiple Monitors: this edition maps no monitors.
    {Field<&TMainForm::MultiMonTabSheet>, "MultiMonTabSheet", "TTabSheet", "d", 0, 0, 0, 0, "Multiple Monitors"},
    {Field<&TMainForm::EnableMultiMonCheckBox>, "EnableMultiMonCheckBox", "TCheckBox", "MultiMonTabSheet", 12, 12, 200,
     17, "&Multiple Monitor Support"},
    {Field<&TMainForm::MapTouchScreenButton>, "MapTouchScreenButton", "TButton", "MultiMonTabSheet", 12, 40, 120, 25,
     "Map &Touch Screens"},
    {Field<&TMainForm::MultiMonImage>, "MultiMonImage", "TImage", "MultiMonTabSheet", 12, 76, 300, 150},

    // Tools
    {Field<&TMainForm::ToolsTabSheet>, "ToolsTabSheet", "TTabSheet", "d", 0, 0, 0, 0, "Tools"},
    {Field<&TMainForm::DrawImage>, "DrawImage", "TImage", "ToolsTabSheet", 12, 12, 32, 32},
    {Field<&TMainForm::DrawButton>, "DrawButton", "TButton", "ToolsTabSheet", 56, 16, 85, 25, "&Draw"},
    {Field<&TMainForm::DrawHelpLabel>, "DrawHelpLabel", "TLabel", "ToolsTabSheet", 12, 52, 308, 16,
     "Test the touch screen by drawing on it."},
    // The companion programs' controls exist but this edition never shows them.
    {Field<&TMainForm::BitBtnRightButtonIcon>, "BitBtnRightButtonIcon", "TBitBtn", "ToolsTabSheet", 56, 84, 120, 25,
     "Right Button Icon", {}, false},
    {Field<&TMainForm::DiplayRighClickLabel>, "DiplayRighClickLabel", "TLabel", "ToolsTabSheet", 12, 116, 200, 16,
     "Display right click icon on:", {}, false},
    {Field<&TMainForm::DesktopRadioButton>, "DesktopRadioButton", "TRadioButton", "ToolsTabSheet", 12, 136, 90, 17,
     "Desktop", {}, false},
    {Field<&TMainForm::SystemTrayRadioButton>, "SystemTrayRadioButton", "TRadioButton", "ToolsTabSheet", 110, 136, 100,
     17, "System Tray", {}, false},
    {Field<&TMainForm::BitBtnRotationDetection>, "BitBtnRotationDetection", "TBitBtn", "ToolsTabSheet", 56, 164, 150,
     25, "Screen Rotation Monitor", {}, false},
    {Field<&TMainForm::Label2>, "Label2", "TLabel", "ToolsTabSheet", 212, 168, 100, 16, nullptr, {}, false},
    {Field<&TMainForm::RotationDetectionImage>, "RotationDetectionImage", "TImage", "ToolsTabSheet", 12, 160, 32, 32,
     nullptr, {}, false},
    {Field<&TMainForm::BitBtnAdvancedCalibration>, "BitBtnAdvancedCalibration", "TBitBtn", "ToolsTabSheet", 56, 204,
     150, 25, "Advanced Calibration", {}, false},
    {Field<&TMainForm::AdvancedCalibrationLabel>, "AdvancedCalibrationLabel", "TLabel", "ToolsTabSheet", 212, 208, 100,
     16, nullptr, {}, false},
    {Field<&TMainForm::AdvancedCalibrationImage>, "AdvancedCalibrationImage", "TImage", "ToolsTabSheet", 12, 200, 32,
     32, nullptr, {}, false},

    // About; the support links show once OnCreate has read them, the driver version never.
    {Field<&TMainForm::AboutTabSheet>, "AboutTabSheet", "TTabSheet", "d", 0, 0, 0, 0, "About"},
    {Field<&TMainForm::KVLogoImage>, "KVLogoImage", "TImage", "AboutTabSheet", 12, 10, 48, 48},
    {Field<&TMainForm::ProductLabel>, "ProductLabel", "TLabel", "AboutTabSheet", 72, 12, 240, 16,
     "Korvanta Control Panel", {.bold = true}},
    {Field<&TMainForm::VERSION>, "VERSION", "TLabel", "AboutTabSheet", 72, 34, 60, 16, "Version"},
    {Field<&TMainForm::APVERSION>, "APVERSION", "TLabel", "AboutTabSheet", 140, 34, 170, 16},
    {Field<&TMainForm::Label4>, "Label4", "TLabel", "AboutTabSheet", 72, 52, 90, 16, "Driver Version", {}, false},
    {Field<&TMainForm::Label6>, "Label6", "TLabel", "AboutTabSheet", 170, 52, 140, 16, nullptr, {}, false},
    {Field<&TMainForm::Label1>, "Label1", "TLabel", "AboutTabSheet", 12, 72, 200, 16, "Installed Device(s)"},
    {Field<&TMainForm::FirmwareVerListBox>, "FirmwareVerListBox", "TListBox", "AboutTabSheet", 12, 90, 308, 90},
    {Field<&TMainForm::EmailHeadingLabel>, "EmailHeadingLabel", "TLabel", "AboutTabSheet", 12, 190, 100, 16,
     "Support E-mail :", {}, false},
    {Field<&TMainForm::EmailLabel>, "EmailLabel", "TLabel", "AboutTabSheet", 116, 190, 204, 16, nullptr, {}, false},
    {Field<&TMainForm::Label5>, "Label5", "TLabel", "AboutTabSheet", 12, 210, 100, 16, "Support Website :", {}, false},
    {Field<&TMainForm::WebsiteLabel>, "WebsiteLabel", "TLabel", "AboutTabSheet", 116, 210, 204, 16, nullptr, {}, false},

    {Field<&TMainForm::btnOK>, "btnOK", "TButton", nullptr, 273, 288, 75, 25, "OK"},
    // Back to default is never offered in this edition.
    {Field<&TMainForm::BackToDefaultButton>, "BackToDefaultButton", "TButton", nullptr, 8, 288, 100, 25,
     "Back to Defaul&t", {}, false},
};

// A pen's stroke on a small white screen: the drawing test's picture.
void DrawScribble(TImage* image) {
  // The white brush fills the frame and the gray pen outlines it, then a blue pen two pixels wide
  // draws three segments. For the 32 by 32 DrawImage of the table, it runs from (5, 24) to (10, 8)
  // to (21, 22) to (27, 10).
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clWhite;
  canvas->Pen->Color = clGray;
  // Rectangle fills with the current brush and outlines with the current pen, so both colours are
  // set before it.
  canvas->Rectangle(0, 0, image->Width, image->Height);
  canvas->Pen->Color = clBlue;
  canvas->Pen->Width = 2;
  canvas->MoveTo(5, image->Height - 8);
  canvas->LineTo(image->Width / 3, 8);
  canvas->LineTo(image->Width * 2 / 3, image->Height - 10);
  canvas->LineTo(image->Width - 5, 10);
}

}  // namespace

void TMainForm::CreateComponents() {
  // The table's layout fits this size. The page control spans 8 + 340 = 348, and btnOK ends at 273
  // + 75 = 348 with its bottom at 288 + 25 = 313.
  SetUpWindow(356, 321);
  // Before the components, which take the form's font.
  Font->Name = "Tahoma";
  // A negative height gives the character height in pixels without the internal leading, the
  // Windows font convention.
  Font->Height = -11;
  // Each field named in the table is filled here, so every line below reaches members that exist
  // only after this call.
  CreateDesigned(this, kMainFormDesign);

  SetUpDeviceImageList();
  SetUpDeviceListView();
  // Label7 is the hidden "Please wait...." label on the Device page. The installer wait of the
  // shared code shows it through installerWaitLabel.
  installerWaitLabel = Label7;

  // Nothing shows this tab again.
  MultiMonTabSheet->TabVisible = false;
  // Besides hiding the tab, the mapping button is disabled.
  MapTouchScreenButton->Enabled = false;

  // It must run after CreateDesigned because DrawImage comes from the table, and its size decides
  // the stroke's points.
  DrawScribble(DrawImage);
  // This is only the start state. UpdateRightButtonIcon, run later by FinishConstruction, sets the
  // pair from the user's SystemTrayIcon value when one is stored.
  DesktopRadioButton->Checked = true;

  // The logo and firmware list are set up here because the design table holds no pictures or list
  // contents.
  DrawLogo(KVLogoImage);
  SetUpFirmwareList();
  // Both link labels are created hidden and empty. OnCreate fills them and may show them, but only
  // once the command line leaves the window to be shown.
  MakeLink(EmailLabel);
  MakeLink(WebsiteLabel);

  // Default makes Enter press OK anywhere on the form, a state the design table cannot hold.
  btnOK->Default = true;
}
