// The tablet edition's main window: its components, construction, handlers and messages. The
// command-line actions of FormCreate and CalibrateAllDevices are in TabletStart.cpp.
#include "TabletMain.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "FormPlacing.h"
#include "DeviceListHold.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "PanelPictures.h"
#include "PanelRegistry.h"
#include "TabletSettingForm.h"
#include "kvshared.h"

namespace {

// Both types must have the same size, which the static_assert checks at compile time. The bytes
// are then copied as they are into a zeroed GUID, with no field-by-field conversion.
GUID ToGuid(const KV_GUID& g) {
  GUID guid{};
  static_assert(sizeof(GUID) == sizeof(KV_GUID));
  std::memcpy(&guid, &g, sizeof(guid));
  return guid;
}

}  // namespace

// These are filled by dynamic initialization through ToGuid. The GUID array and the handle array
// below share kNotifyInterfaceCount and are passed together to WatchDeviceInterfaces in
// FinishConstruction.
const GUID NotifyInterfaceGuids[kNotifyInterfaceCount] = {
    ToGuid(KV_INTERFACE_CLASS_A), ToGuid(KV_INTERFACE_CLASS_B), ToGuid(KV_INTERFACE_CLASS_C),
    ToGuid(KV_INTERFACE_CLASS_D), ToGuid(KV_INTERFACE_CLASS_E),
};
// The handles start null until WatchDeviceInterfaces receives the array.
HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount] = {};

// Nothing in this file assigns it, so readers must allow null, as the TDeviceListHold constructor
// does.
TMainForm* MainForm = nullptr;

// The order matters. BindEvents sets ToolsTabSheet->OnShow, and OpenDevices takes the page control
// d, so both need CreateComponents first. CustomID must be read before FinishConstruction tests it
// for 3.
TMainForm::TMainForm(TComponent* Owner) : TMainFormBase(Owner) {
  CreateComponents();
  BindEvents();
  OpenDevices(d);

  // A missing value gives 0. The cast keeps only the low 16 bits, so a stored 65539 becomes 3.
  CustomID = static_cast<std::uint16_t>(ReadMachineInteger("CustomID").value_or(0));
  CreateUserKey();

  CentreOnScreen();
  advancedCalibration = true;
  FinishConstruction();
}

void TMainForm::FinishConstruction() {
  // The Refresh button is hidden by either of two settings: this nonzero SerEnumInstalled, or
  // CustomID 3 below.
  if (ReadMachineInteger("SerEnumInstalled").value_or(0) != 0) btnDeviceRefresh->Visible = false;
  // A missing value reads as 4. Only 4, 9 and 16 are taken, so a stored 5 leaves
  // DefaultCalibrationMode unchanged.
  const int defaultMode = ReadMachineInteger("DefaultCalibMode").value_or(4);
  if (defaultMode == 4 || defaultMode == 9 || defaultMode == 16) DefaultCalibrationMode = defaultMode;

  // static_cast<unsigned>(-1) is the largest unsigned value. It is above 2, so rightButtonOn comes
  // from FindRightButtonTool. The radio buttons already exist at this point, because
  // CreateComponents ran first.
  UpdateRightButtonIcon(static_cast<unsigned>(-1));

  WatchDeviceInterfaces(NotifyInterfaceGuids, InterfaceNotifyHandles);
  if (CustomID == 3) btnDeviceRefresh->Visible = false;
}

// ---- Components ----

namespace {

// A pen's stroke on a small white screen: the drawing test's picture.
void DrawScribble(TImage* image) {
  // Everything is drawn on the image's bitmap canvas. The white brush fills the rectangle and the
  // gray pen gives it a border.
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clWhite;
  canvas->Pen->Color = clGray;
  canvas->Rectangle(0, 0, image->Width, image->Height);
  canvas->Pen->Color = clBlue;
  canvas->Pen->Width = 2;
  // The zigzag is scaled to the image. For the 32 x 32 image on the Tools page, the points are
  // (5,24), (10,8), (21,22) and (27,10), using integer division.
  canvas->MoveTo(5, image->Height - 8);
  canvas->LineTo(image->Width / 3, 8);
  canvas->LineTo(image->Width * 2 / 3, image->Height - 10);
  canvas->LineTo(image->Width - 5, 10);
}

}  // namespace

void TMainForm::CreateComponents() {
  // The size matches the layout. 8 + 340 + 8 = 356 across the page control, and the buttons end at
  // 288 + 25 = 313, leaving an 8 pixel margin below.
  SetUpWindow(356, 321);
  Font->Name = "Tahoma";
  Font->Height = -11;

  // The page control is passed to OpenDevices in the constructor, after all four pages exist.
  d = Place<TPageControl>(this, this, "d", nullptr, 8, 8, 340, 270);
  CreateDevicePage();
  CreateMultiMonPage();
  CreateToolsPage();
  CreateAboutPage();

  btnOK = Place<TButton>(this, this, "btnOK", "OK", 273, 288, 75, 25);
  btnOK->Default = true;
  BackToDefaultButton = Place<TButton>(this, this, "BackToDefaultButton", "Back to Defaul&t", 8, 288, 100, 25);
  // Nothing in this file shows it, and ToolsTabSheetShow leaves it hidden.
  BackToDefaultButton->Visible = false;
}

void TMainForm::CreateDevicePage() {
  DeviceTabSheet = AddPage(d, "DeviceTabSheet", "Device");
  Label3 = Place<TLabel>(this, DeviceTabSheet, "Label3", "Select a device to configure.", 12, 10, 300, 16);
  CreateDeviceImageList();
  DeviceListView = Place<TListView>(this, DeviceTabSheet, "DeviceListView", nullptr, 12, 30, 308, 160);
  SetUpDeviceListView();
  btnDeviceSetup = Place<TButton>(this, DeviceTabSheet, "btnDeviceSetup", "Configure", 12, 200, 85, 25);
  btnDeviceRefresh = Place<TButton>(this, DeviceTabSheet, "btnDeviceRefresh", "Refresh", 105, 200, 85, 25);
  Label7 = Place<TLabel>(this, DeviceTabSheet, "Label7", "Please wait....", 200, 205, 110, 16);
  Label7->Visible = false;
  // installerWaitLabel and Label7 point to the same control, so showing or hiding through either
  // name affects both.
  installerWaitLabel = Label7;
}

void TMainForm::CreateMultiMonPage() {
  // Its tab is hidden from the start and nothing shows it: this edition maps no monitors.
  MultiMonTabSheet = AddPage(d, "MultiMonTabSheet", "Multiple Monitors");
  MultiMonTabSheet->TabVisible = false;
  EnableMultiMonCheckBox =
      Place<TCheckBox>(this, MultiMonTabSheet, "EnableMultiMonCheckBox", "&Multiple Monitor Support", 12, 12, 200, 17);
  MapTouchScreenButton =
      Place<TButton>(this, MultiMonTabSheet, "MapTouchScreenButton", "Map &Touch Screens", 12, 40, 120, 25);
  MapTouchScreenButton->Enabled = false;
  MultiMonImage = Place<TImage>(this, MultiMonTabSheet, "MultiMonImage", nullptr, 12, 76, 300, 150);
}

void TMainForm::CreateToolsPage() {
  ToolsTabSheet = AddPage(d, "ToolsTabSheet", "Tools");
  DrawImage = PlaceImage(this, ToolsTabSheet, "DrawImage", 12, 12, 32, 32);
  DrawScribble(DrawImage);
  DrawButton = Place<TButton>(this, ToolsTabSheet, "DrawButton", "&Draw", 56, 16, 85, 25);
  DrawHelpLabel = Place<TLabel>(this, ToolsTabSheet, "DrawHelpLabel", "Test the touch screen by drawing on it.", 12, 52,
                               308, 16);

  // The companion programs' controls exist but this edition never shows them.
  BitBtnRightButtonIcon =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnRightButtonIcon", "Right Button Icon", 56, 84, 120, 25);
  DiplayRighClickLabel = Place<TLabel>(this, ToolsTabSheet, "DiplayRighClickLabel", "Display right click icon on:", 12,
                                      116, 200, 16);
  DesktopRadioButton = Place<TRadioButton>(this, ToolsTabSheet, "DesktopRadioButton", "Desktop", 12, 136, 90, 17);
  SystemTrayRadioButton =
      Place<TRadioButton>(this, ToolsTabSheet, "SystemTrayRadioButton", "System Tray", 110, 136, 100, 17);
  // Desktop is only the starting choice. UpdateRightButtonIcon replaces both checks whenever the
  // user's SystemTrayIcon value exists.
  DesktopRadioButton->Checked = true;
  BitBtnRotationDetection =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnRotationDetection", "Screen Rotation Monitor", 56, 164, 150, 25);
  Label2 = Place<TLabel>(this, ToolsTabSheet, "Label2", nullptr, 212, 168, 100, 16);
  RotationDetectionImage = Place<TImage>(this, ToolsTabSheet, "RotationDetectionImage", nullptr, 12, 160, 32, 32);
  BitBtnAdvancedCalibration =
      Place<TBitBtn>(this, ToolsTabSheet, "BitBtnAdvancedCalibration", "Advanced Calibration", 56, 204, 150, 25);
  AdvancedCalibrationLabel = Place<TLabel>(this, ToolsTabSheet, "AdvancedCalibrationLabel", nullptr, 212, 208, 100, 16);
  AdvancedCalibrationImage = Place<TImage>(this, ToolsTabSheet, "AdvancedCalibrationImage", nullptr, 12, 200, 32, 32);
  HideAll({BitBtnRightButtonIcon, DiplayRighClickLabel, DesktopRadioButton, SystemTrayRadioButton, BitBtnRotationDetection,
           Label2, RotationDetectionImage, BitBtnAdvancedCalibration, AdvancedCalibrationLabel,
           AdvancedCalibrationImage});
}

void TMainForm::CreateAboutPage() {
  AboutTabSheet = AddPage(d, "AboutTabSheet", "About");
  KVLogoImage = PlaceImage(this, AboutTabSheet, "KVLogoImage", 12, 10, 48, 48);
  DrawLogo(KVLogoImage);
  ProductLabel = Place<TLabel>(this, AboutTabSheet, "ProductLabel", "Korvanta Control Panel", 72, 12, 240, 16);
  ProductLabel->Font->Style = TFontStyles{fsBold};
  VERSION = Place<TLabel>(this, AboutTabSheet, "VERSION", "Version", 72, 34, 60, 16);
  APVERSION = Place<TLabel>(this, AboutTabSheet, "APVERSION", nullptr, 140, 34, 170, 16);
  Label4 = Place<TLabel>(this, AboutTabSheet, "Label4", "Driver Version", 72, 52, 90, 16);
  Label6 = Place<TLabel>(this, AboutTabSheet, "Label6", nullptr, 170, 52, 140, 16);
  // The driver version heading and its value are created but stay hidden.
  Label4->Visible = false;
  Label6->Visible = false;
  Label1 = Place<TLabel>(this, AboutTabSheet, "Label1", "Installed Device(s)", 12, 72, 200, 16);
  FirmwareVerListBox = Place<TListBox>(this, AboutTabSheet, "FirmwareVerListBox", nullptr, 12, 90, 308, 90);
  SetUpFirmwareList();
  EmailHeadingLabel = Place<TLabel>(this, AboutTabSheet, "EmailHeadingLabel", "Support E-mail :", 12, 190, 100, 16);
  EmailLabel = Place<TLabel>(this, AboutTabSheet, "EmailLabel", nullptr, 116, 190, 204, 16);
  Label5 = Place<TLabel>(this, AboutTabSheet, "Label5", "Support Website :", 12, 210, 100, 16);
  WebsiteLabel = Place<TLabel>(this, AboutTabSheet, "WebsiteLabel", nullptr, 116, 210, 204, 16);
  MakeLink(EmailLabel);
  MakeLink(WebsiteLabel);
  HideAll({EmailHeadingLabel, EmailLabel, Label5, WebsiteLabel});
}

void TMainForm::BindEvents() {
  OnCreate = TNotifyEvent(this, &TMainForm::FormCreate);
  BindSharedEvents();
  // This is assigned after BindSharedEvents, so it is the handler left on the Tools tab's OnShow,
  // whatever the shared binding set there.
  ToolsTabSheet->OnShow = TNotifyEvent(this, &TMainForm::ToolsTabSheetShow);
}

// ---- Handlers ----

void TMainForm::btnDeviceSetupClick(TObject*) {
  // No installer test: the button itself is disabled while the installer runs, a double click is not.
  if (!DeviceManager) return;
  // With no selection, the first device is selected and opened. An empty list or an index past the
  // end opens nothing.
  const int count = static_cast<int>(DeviceManager->devices.size());
  int index = DeviceListView->ItemIndex;
  if (index < 0) {
    if (count == 0) return;
    DeviceListView->ItemIndex = 0;
    index = 0;
  }
  if (index >= count) return;
  // Only one window is allowed per device index. A second click on an open device returns without
  // showing or focusing anything.
  for (TDeviceSettingForm* open : settingForms) {
    if (open->deviceIndex == index) return;
  }
  KorvantaDevice* device = DeviceManager->devices[index];
  auto* form = new TDeviceSettingForm(this, index, device);
  // For example, the caption reads "Device 0 (name)", with the tab caption first and the driver's
  // display name in brackets.
  form->Caption = DeviceTabSheet->Caption + String().sprintf(" %d (%s)", index, device->driver->displayName);
  // A failed read counts as model 0: the Edge Compensation page.
  DWORD productNumber = 0;
  if (!device->getParameter("ProductNumber", &productNumber)) productNumber = 0;
  // 65536000 is 65536 * 1000, so this equals the settings form's (productNumber >> 16) / 1000
  // test. For example, 196608000 gives 3 and opens page 2, while 262144000 gives 4 and opens page
  // 0. This overrides the Calibrate page the form picked for itself.
  form->PageControl1->ActivePageIndex = productNumber / 65536000u <= 3 ? 2 : 0;
  form->Show();
  // The list entry is removed again by RemoveSettingForm when the window closes.
  settingForms.push_back(form);
}

void TMainForm::ToolsTabSheetShow(TObject*) {
  // Back to default is never offered in this edition.
}

// ---- Operations ----

void TMainForm::RemoveSettingForm(TDeviceSettingForm* form) { ForgetSettingForm(settingForms, form); }

void TMainForm::UpdateRightButtonIcon(unsigned state) {
  // Both radio buttons are set only when the user value exists. Any nonzero value selects System
  // Tray.
  if (const std::optional<int> trayIcon = ReadUserInteger("SystemTrayIcon")) {
    SystemTrayRadioButton->Checked = *trayIcon != 0;
    DesktopRadioButton->Checked = !SystemTrayRadioButton->Checked;
  }
  // States 0 and 1 set the flag directly. State 2 leaves it as it was. Any state above 2 asks
  // FindRightButtonTool.
  if (state == 0 || state == 1) {
    rightButtonOn = state == 1;
  } else if (state > 2) {
    rightButtonOn = FindRightButtonTool() != nullptr;
  }
}

void TMainForm::RebuildDeviceList() {
  // The settings windows are closed first, because each one holds a device pointer and index taken
  // from the list that RenewDeviceManager replaces.
  CloseSettingForms(settingForms);
  RenewDeviceManager(Handle);
  FillDeviceList(DeviceListView);
}

TDeviceListHold::TDeviceListHold(TMainForm* mainForm)
    : TDeviceListHold(mainForm ? &mainForm->deviceListRebuild : nullptr) {}

// ---- Messages ----

void TMainForm::WMBeepChanged(TMessage& Message) {
  // The same message, with its parameters unchanged, is forwarded to every open settings window,
  // whose own WMBeepChanged handler receives it.
  for (TDeviceSettingForm* form : settingForms) form->Perform(Message.Msg, Message.WParam, Message.LParam);
}

void TMainForm::WMInstallFinished(TMessage&) {
  // The busy state is cleared before the device list is told it changed.
  SetInstallerBusy(false);
  DeviceListChanged(false);
}

void TMainForm::WndProc(TMessage& Message) {
  // The Edge page pairs bars with offsets by the display orientation, so every open window rereads
  // it when the display changes. The message still goes on to the base WndProc.
  if (Message.Msg == WM_DISPLAYCHANGE) {
    for (TDeviceSettingForm* form : settingForms) form->RefreshEdgePage();
  }
  TMainFormBase::WndProc(Message);
}
