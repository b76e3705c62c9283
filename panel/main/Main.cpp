// The main window's components, their places and design states, the first construction steps (device
// list, click behaviour, customer variant, the user's key) and the multi-monitor switch.
#include "Main.h"

#include "FormPlacing.h"
#include "PanelGlobals.h"
#include "PanelPictures.h"

// Starts null.
TMainForm* MainForm = nullptr;

namespace {

// A round lamp on the button face colour: the on and off glyphs of the Tools page's buttons.
void DrawLamp(TImage* image, TColor lamp) {
  // Fills the whole image with the button face colour, then draws a grey-outlined lamp inset by 2
  // pixels. On a 16 by 16 image the ellipse spans 2 to 14.
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clBtnFace;
  canvas->FillRect(TRect(0, 0, image->Width, image->Height));
  canvas->Pen->Color = clGray;
  canvas->Brush->Color = lamp;
  canvas->Ellipse(2, 2, image->Width - 2, image->Height - 2);
}

// Two monitors side by side, each with its own touch screen.
void DrawMonitors(TImage* image) {
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clBtnFace;
  canvas->FillRect(TRect(0, 0, image->Width, image->Height));
  // Monitors start at x 10 and 100, each 80 wide, so the second ends at 180, inside the 190-wide
  // image. Below each screen, a neck (32..48) and a wider foot (22..58) form the stand.
  for (int left : {10, 100}) {
    canvas->Pen->Color = clBlack;
    canvas->Brush->Color = clGray;
    canvas->Rectangle(left, 20, left + 80, 80);
    canvas->Brush->Color = clAqua;
    canvas->Rectangle(left + 5, 25, left + 75, 75);
    canvas->Brush->Color = clGray;
    canvas->Rectangle(left + 32, 80, left + 48, 88);
    canvas->Rectangle(left + 22, 88, left + 58, 92);
  }
}

}  // namespace

// Components are created before BindEvents, which reads their pointers. FinishConstruction runs
// last because it uses CustomID and the finished controls, and it sets the track bar whose
// OnChange is bound by then.
TMainForm::TMainForm(TComponent* Owner) : TMainFormBase(Owner) {
  CreateComponents();
  BindEvents();

  // The form is created with no settings window open and its Device page in front.
  OpenDevices(PageControl1);

  // Each listed device has DoubleClickEnable set to 0.
  for (KorvantaDevice* device : DeviceManager->devices) device->setParameter("DoubleClickEnable", 0);

  {
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    // CustomID changes only when both the key and the value exist. The cast keeps the low 16 bits,
    // so 65539 becomes 3.
    if (registry.OpenKeyReadOnly("Software\\Korvanta") && registry.ValueExists("CustomID")) {
      CustomID = static_cast<std::uint16_t>(registry.ReadInteger("CustomID"));
    }
  }
  CreateUserKey();

  FinishConstruction();
}

void TMainForm::CreateComponents() {
  // The numbers below fit 457 by 321: the page control leaves 8 on each side (8 + 441 + 8 = 457),
  // and the buttons at 289 end at 314.
  SetUpWindow(457, 321);

  PageControl1 = Place<TPageControl>(this, this, "PageControl1", nullptr, 8, 8, 441, 273);
  CreateDevicePage();
  CreateMultiMonPage();
  CreateToolsPage();
  CreateAboutPage();

  btnOK = Place<TButton>(this, this, "btnOK", "OK", 374, 289, 75, 25);
  // Default makes Enter press OK.
  btnOK->Default = true;
  BackToDefaultButton = Place<TButton>(this, this, "BackToDefaultButton", "Back to Defaul&t", 8, 289, 113, 25);
}

void TMainForm::CreateDevicePage() {
  DeviceTabSheet = AddPage(PageControl1, "DeviceTabSheet", "Device");
  Label3 = Place<TLabel>(this, DeviceTabSheet, "Label3", "Select a device to configure.", 8, 8, 300, 16);

  CreateDeviceImageList();

  DeviceListView = Place<TListView>(this, DeviceTabSheet, "DeviceListView", nullptr, 8, 28, 417, 170);
  SetUpDeviceListView();

  btnDeviceSetup = Place<TButton>(this, DeviceTabSheet, "btnDeviceSetup", "Configure", 268, 208, 75, 25);
  btnDeviceRefresh = Place<TButton>(this, DeviceTabSheet, "btnDeviceRefresh", "Refresh", 350, 208, 75, 25);
  // installerWaitLabel is the same label as Label10, hidden until someone shows it.
  Label10 = Place<TLabel>(this, DeviceTabSheet, "Label10", "Please wait....", 8, 212, 150, 16);
  Label10->Visible = false;
  installerWaitLabel = Label10;
}

void TMainForm::CreateMultiMonPage() {
  MultiMonTabSheet = AddPage(PageControl1, "MultiMonTabSheet", "Multiple Monitors");
  EnableMultiMonCheckBox =
      Place<TCheckBox>(this, MultiMonTabSheet, "EnableMultiMonCheckBox", "&Multiple Monitor Support", 16, 20, 200, 17);
  // The page starts unchecked with the map button disabled. EnableMultiMonCheckBoxClick enables
  // the button once the box is checked.
  EnableMultiMonCheckBox->Checked = false;
  MapTouchScreenButton =
      Place<TButton>(this, MultiMonTabSheet, "MapTouchScreenButton", "Map &Touch Screens", 16, 52, 140, 25);
  MapTouchScreenButton->Enabled = false;
  MultiMonImage = PlaceImage(this, MultiMonTabSheet, "MultiMonImage", 228, 40, 190, 110);
  DrawMonitors(MultiMonImage);
}

void TMainForm::CreateToolsPage() {
  ToolsTabSheet = AddPage(PageControl1, "ToolsTabSheet", "Tools");

  DrawButton = Place<TButton>(this, ToolsTabSheet, "DrawButton", "&Draw", 12, 10, 150, 25);
  DrawHelpLabel =
      Place<TLabel>(this, ToolsTabSheet, "DrawHelpLabel", "Test the touch screen by drawing.", 172, 14, 250, 16);

  BitBtnRightButtonIcon =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnRightButtonIcon", "Right Button Icon", 12, 48, 150, 25);
  DiplayRighClickLabel =
      Place<TLabel>(this, ToolsTabSheet, "DiplayRighClickLabel", "Show the right button icon on:", 172, 44, 250, 16);
  DesktopRadioButton = Place<TRadioButton>(this, ToolsTabSheet, "DesktopRadioButton", "Desktop", 172, 62, 90, 17);
  DesktopRadioButton->Checked = true;
  SystemTrayRadioButton =
      Place<TRadioButton>(this, ToolsTabSheet, "SystemTrayRadioButton", "System Tray", 270, 62, 110, 17);

  // The gesture row stays hidden unless FinishConstruction finds GestureInstalled non-zero.
  Bevel2 = Place<TBevel>(this, ToolsTabSheet, "Bevel2", nullptr, 8, 88, 417, 2);
  Bevel2->Visible = false;
  BitBtnGestureEnable = Place<TBitBtn>(this, ToolsTabSheet, "BitBtnGestureEnable", "Gesture Enable", 12, 98, 150, 25);
  BitBtnGestureEnable->Visible = false;
  GSettingButton = Place<TButton>(this, ToolsTabSheet, "GSettingButton", "Gesture Setting", 172, 98, 120, 25);
  GSettingButton->Visible = false;

  Label4 = Place<TLabel>(this, ToolsTabSheet, "Label4", "Double Click Speed", 12, 150, 130, 16);
  // Positions 0 to 10. FinishConstruction derives the position from the system's double-click
  // time, and TrackBar1Change maps it back as 900 - 70 * position (position 5 gives 550 ms).
  TrackBar1 = Place<TTrackBar>(this, ToolsTabSheet, "TrackBar1", nullptr, 150, 142, 240, 30);
  TrackBar1->Min = 0;
  TrackBar1->Max = 10;
  TrackBar1->Position = 0;
  Label6 = Place<TLabel>(this, ToolsTabSheet, "Label6", "Slow", 156, 176, 40, 16);
  Label7 = Place<TLabel>(this, ToolsTabSheet, "Label7", "Fast", 362, 176, 40, 16);

  // The lamps stay hidden; they only hold the on and off pictures.
  LedONImage = PlaceImage(this, ToolsTabSheet, "LedONImage", 400, 200, 16, 16);
  DrawLamp(LedONImage, clLime);
  LedONImage->Visible = false;
  LedOFFImage = PlaceImage(this, ToolsTabSheet, "LedOFFImage", 400, 220, 16, 16);
  DrawLamp(LedOFFImage, clGray);
  LedOFFImage->Visible = false;

  // Two features the form keeps out of sight: their buttons, labels and images never show.
  BitBtnRotationDetection =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnRotationDetection", "Screen Rotation Monitor", 12, 200, 180, 25);
  Label2 = Place<TLabel>(this, ToolsTabSheet, "Label2", "Follow the display's rotation.", 200, 204, 180, 16);
  RotationDetectionImage = PlaceImage(this, ToolsTabSheet, "RotationDetectionImage", 380, 200, 16, 16);
  BitBtnAdvancedCalibration =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnAdvancedCalibration", "Advanced Calibration", 12, 230, 180, 25);
  AdvancedCalibrationLabel = Place<TLabel>(this, ToolsTabSheet, "AdvancedCalibrationLabel",
                                           "Offer the advanced calibration.", 200, 234, 180, 16);
  AdvancedCalibrationImage = PlaceImage(this, ToolsTabSheet, "AdvancedCalibrationImage", 380, 230, 16, 16);
  HideAll({BitBtnRotationDetection, Label2, RotationDetectionImage, BitBtnAdvancedCalibration, AdvancedCalibrationLabel,
           AdvancedCalibrationImage});
}

void TMainForm::CreateAboutPage() {
  AboutTabSheet = AddPage(PageControl1, "AboutTabSheet", "About");
  KVLogoImage = PlaceImage(this, AboutTabSheet, "KVLogoImage", 12, 12, 64, 64);
  DrawLogo(KVLogoImage);
  ProductLabel = Place<TLabel>(this, AboutTabSheet, "ProductLabel", "Korvanta Control Panel", 92, 16, 300, 20);
  // A negative height is the character height in pixels, without internal leading.
  ProductLabel->Font->Height = -16;
  ProductLabel->Font->Style = TFontStyles{fsBold};
  VERSION = Place<TLabel>(this, AboutTabSheet, "VERSION", "Version", 92, 46, 60, 16);
  APVERSION = Place<TLabel>(this, AboutTabSheet, "APVERSION", nullptr, 156, 46, 150, 16);

  Label1 = Place<TLabel>(this, AboutTabSheet, "Label1", "Installed Device(s)", 12, 86, 200, 16);
  FirmwareVerListBox = Place<TListBox>(this, AboutTabSheet, "FirmwareVerListBox", nullptr, 12, 104, 409, 76);
  SetUpFirmwareList();

  // The support e-mail and website rows start hidden; their values are made into links but left
  // empty here.
  EmailHeadingLabel = Place<TLabel>(this, AboutTabSheet, "EmailHeadingLabel", "Support E-mail :", 12, 190, 110, 16);
  EmailHeadingLabel->Visible = false;
  EmailLabel = Place<TLabel>(this, AboutTabSheet, "EmailLabel", nullptr, 128, 190, 290, 16);
  MakeLink(EmailLabel);
  EmailLabel->Visible = false;
  Label5 = Place<TLabel>(this, AboutTabSheet, "Label5", "Support Website :", 12, 212, 110, 16);
  Label5->Visible = false;
  WebsiteLabel = Place<TLabel>(this, AboutTabSheet, "WebsiteLabel", nullptr, 128, 212, 290, 16);
  MakeLink(WebsiteLabel);
  WebsiteLabel->Visible = false;
}

void TMainForm::BindEvents() {
  OnCreate = TNotifyEvent(this, &TMainForm::FormCreate);
  BindSharedEvents();
  MultiMonTabSheet->OnShow = TNotifyEvent(this, &TMainForm::MultiMonTabSheetShow);
  EnableMultiMonCheckBox->OnClick = TNotifyEvent(this, &TMainForm::EnableMultiMonCheckBoxClick);
  MapTouchScreenButton->OnClick = TNotifyEvent(this, &TMainForm::MapTouchScreenButtonClick);
  ToolsTabSheet->OnShow = TNotifyEvent(this, &TMainForm::ToolsTabSheetShow);
  BitBtnRightButtonIcon->OnClick = TNotifyEvent(this, &TMainForm::BitBtnRightButtonIconClick);
  BitBtnGestureEnable->OnClick = TNotifyEvent(this, &TMainForm::BitBtnGestureEnableClick);
  GSettingButton->OnClick = TNotifyEvent(this, &TMainForm::GSettingButtonClick);
  TrackBar1->OnChange = TNotifyEvent(this, &TMainForm::TrackBar1Change);
  BackToDefaultButton->OnClick = TNotifyEvent(this, &TMainForm::BackToDefaultButtonClick);
  BitBtnRotationDetection->OnClick = TNotifyEvent(this, &TMainForm::BitBtnRotationDetectionClick);
  BitBtnAdvancedCalibration->OnClick = TNotifyEvent(this, &TMainForm::BitBtnAdvancedCalibrationClick);
}

// Opens the current user's key, creating it if absent. Checking sends a stored MultiMonitorMode to
// every device and writes it back unchanged. Unchecking sends 0 but keeps the stored mode, so
// checking again restores it.
void TMainForm::EnableMultiMonCheckBoxClick(TObject* /*Sender*/) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  registry.OpenKey("SOFTWARE\\Korvanta", true);
  if (EnableMultiMonCheckBox->Checked) {
    MapTouchScreenButton->Enabled = true;
    // Without a stored mode, checking tells the devices nothing and only records
    // MultiMonitorEnable.
    if (registry.ValueExists("MultiMonitorMode")) {
      const int monitors = registry.ReadInteger("MultiMonitorMode");
      DeviceManager->setParameterAll("MultiMonitor", static_cast<DWORD>(monitors));
      registry.WriteInteger("MultiMonitorMode", monitors);
    }
    registry.WriteInteger("MultiMonitorEnable", 1);
  } else {
    MapTouchScreenButton->Enabled = false;
    DeviceManager->setParameterAll("MultiMonitor", 0);
    registry.WriteInteger("MultiMonitorEnable", 0);
  }
}
