// What the main windows of both editions do alike (see the header).
#include "MainFormBase.h"

#include <cstdint>

#include "Companions.h"
#include "DeviceAccess.h"
#include "DrawFormUnit.h"
#include "PanelCommon.h"
#include "PanelPictures.h"
#include "PanelRegistry.h"

namespace {

// The shell's answers of 32 and below are failures.
constexpr std::intptr_t kLastShellError = 32;

// The right-click tool's icon place, stored for the current user and told to the tool.
void SetRightButtonIconPlace(int place) {
  // The place is written to the user's key before the tool is told, so it is stored whatever the
  // post does. 0 comes from the Desktop button and 1 from the System Tray button.
  WriteUserInteger("SystemTrayIcon", place);
  PostToCompanion(FindRightButtonTool(), WM_RIGHTBUTTON_ICON, static_cast<WPARAM>(place), 0);
}

}  // namespace

// This flag is program-wide, not per window. Refresh sets it, and SetInstallerBusy(false) clears
// it.
bool InstallerBusy = false;

TMainFormBase::TMainFormBase(TComponent* Owner) : TForm(Owner) {}

// ---- Construction ----------------------------------------------------------------------------------

void TMainFormBase::SetUpWindow(int clientWidth, int clientHeight) {
  Name = "MainForm";
  Caption = "Korvanta Control Panel";
  BorderStyle = bsSingle;
  // With bsSingle and no biMaximize, the window can be neither resized nor maximised.
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  ClientWidth = clientWidth;
  ClientHeight = clientHeight;
}

void TMainFormBase::SetUpDeviceImageList() {
  // The size is set before DrawDeviceIcon, which sizes its picture from the list, so the icon is
  // drawn at 32 x 32.
  DeviceImageList->Width = 32;
  DeviceImageList->Height = 32;
  DrawDeviceIcon(DeviceImageList);
}

void TMainFormBase::SetUpDeviceListView() {
  DeviceListView->ViewStyle = vsIcon;
  DeviceListView->ReadOnly = true;
  DeviceListView->LargeImages = DeviceImageList;
}

void TMainFormBase::SetUpFirmwareList() {
  FirmwareVerListBox->BorderStyle = bsNone;
  FirmwareVerListBox->TabStop = false;
}

void TMainFormBase::MakeLink(TLabel* label) {
  label->Font->Color = clBlue;
  label->Font->Style = TFontStyles{fsUnderline};
  label->Cursor = crHandPoint;
}

void TMainFormBase::BindSharedEvents() {
  OnDestroy = TNotifyEvent(this, &TMainFormBase::FormDestroy);
  btnOK->OnClick = TNotifyEvent(this, &TMainFormBase::btnOKClick);
  DeviceTabSheet->OnShow = TNotifyEvent(this, &TMainFormBase::DeviceTabSheetShow);
  DeviceListView->OnSelectItem = TLVSelectItemEvent(this, &TMainFormBase::DeviceListViewSelectItem);
  DeviceListView->OnDblClick = TNotifyEvent(this, &TMainFormBase::DeviceListViewDblClick);
  btnDeviceSetup->OnClick = TNotifyEvent(this, &TMainFormBase::btnDeviceSetupClick);
  btnDeviceRefresh->OnClick = TNotifyEvent(this, &TMainFormBase::btnDeviceRefreshClick);
  DrawButton->OnClick = TNotifyEvent(this, &TMainFormBase::DrawButtonClick);
  DesktopRadioButton->OnClick = TNotifyEvent(this, &TMainFormBase::DesktopRadioButtonClick);
  SystemTrayRadioButton->OnClick = TNotifyEvent(this, &TMainFormBase::SystemTrayRadioButtonClick);
  AboutTabSheet->OnShow = TNotifyEvent(this, &TMainFormBase::AboutTabSheetShow);
  FirmwareVerListBox->OnEnter = TNotifyEvent(this, &TMainFormBase::FirmwareVerListBoxEnter);
  EmailLabel->OnClick = TNotifyEvent(this, &TMainFormBase::EmailLabelClick);
  WebsiteLabel->OnClick = TNotifyEvent(this, &TMainFormBase::WebsiteLabelClick);
}

void TMainFormBase::OpenDevices(TPageControl* pages) {
  pages->ActivePageIndex = 0;

  // GetVersionExA fills the record only when dwOSVersionInfoSize is set first. The Windows 9x
  // platform hides the Multiple Monitors tab, and a failed call leaves the tab shown.
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    MultiMonTabSheet->TabVisible = false;
  }

  // Reading Handle makes the window's handle if it does not exist yet, so devices are registered
  // with this window. RotateAtikDevices and the other device code read this DeviceManager global.
  DeviceManager = new KorvantaDeviceManager();
  DeviceManager->registerAll(Handle);
}

// The object is made only to open the user key with create, so the key exists afterwards; it
// closes again when the function returns.
void TMainFormBase::CreateUserKey() { TPanelKey key(PanelScope::kUser); }

void TMainFormBase::CentreOnScreen() {
  // The window is centred by its client size, not its outer size, so the border and caption shift
  // it right and down. Example: a screen 1024 wide and ClientWidth 400 give Left = 512 - 200 =
  // 312.
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;
}

// ---- Handlers --------------------------------------------------------------------------------------

void TMainFormBase::btnOKClick(TObject* /*Sender*/) { Close(); }

void TMainFormBase::DeviceTabSheetShow(TObject* /*Sender*/) {
  // BackToDefaultButton is hidden whenever the Device or About page shows, and the device list is
  // refilled on every showing of this page.
  BackToDefaultButton->Visible = false;
  FillDeviceList(DeviceListView);
}

void TMainFormBase::DeviceListViewSelectItem(TObject* /*Sender*/, TListItem* /*Item*/, bool /*Selected*/) {
  // Any selection event enables Configure, a deselection too, since Selected is not read. Only
  // SetInstallerBusy(true) disables it again.
  btnDeviceSetup->Enabled = true;
}

void TMainFormBase::DeviceListViewDblClick(TObject* Sender) { btnDeviceSetupClick(Sender); }

void TMainFormBase::SetInstallerBusy(bool busy) {
  // The flag, both buttons and the wait label change together, so the Device page always matches
  // the program-wide flag.
  InstallerBusy = busy;
  btnDeviceSetup->Enabled = !busy;
  btnDeviceRefresh->Enabled = !busy;
  installerWaitLabel->Visible = busy;
}

void TMainFormBase::btnDeviceRefreshClick(TObject* /*Sender*/) {
  // A click during a running wait is ignored. The flag is set before the installer starts, so the
  // page already shows the wait while it launches.
  if (InstallerBusy) return;
  SetInstallerBusy(true);
  // Only WM_INSTALL_FINISHED ends a wait for a running installer; one that never started never sends it.
  if (reinterpret_cast<std::intptr_t>(StartInstaller()) <= kLastShellError) SetInstallerBusy(false);
}

void TMainFormBase::DrawButtonClick(TObject* /*Sender*/) {
  // RunPanelApplication makes DrawForm only after the main window, so it can still be null here.
  if (DrawForm) DrawForm->ShowModal();
}

void TMainFormBase::DesktopRadioButtonClick(TObject* /*Sender*/) { SetRightButtonIconPlace(0); }

void TMainFormBase::SystemTrayRadioButtonClick(TObject* /*Sender*/) { SetRightButtonIconPlace(1); }

void TMainFormBase::AboutTabSheetShow(TObject* /*Sender*/) {
  BackToDefaultButton->Visible = false;
  FillFirmwareList();
}

// The borderless list takes no tab stop, and focus given to it by a click is passed on to the
// page, so the list never keeps it.
void TMainFormBase::FirmwareVerListBoxEnter(TObject* /*Sender*/) { AboutTabSheet->SetFocus(); }

void TMainFormBase::EmailLabelClick(TObject* /*Sender*/) {
  // Format puts the caption after mailto:, and the shell opens whatever program handles that
  // scheme. Its answer is not checked.
  const String address = Format("mailto:%s", EmailLabel->Caption);
  ShellExecuteA(Handle, "open", address.c_str(), nullptr, nullptr, SW_RESTORE);
}

void TMainFormBase::WebsiteLabelClick(TObject* /*Sender*/) {
  const String address = WebsiteLabel->Caption;
  const String lower = address.LowerCase();
  if (lower.Pos("http://") != 1 && lower.Pos("https://") != 1) return;
  ShellExecuteA(Handle, "open", address.c_str(), nullptr, nullptr, SW_RESTORE);
}

// ---- The device list ---------------------------------------------------------------------------------

void TMainFormBase::FillFirmwareList() { ::FillFirmwareList(FirmwareVerListBox, DeviceTabSheet->Caption); }

void TMainFormBase::DeviceListChanged(bool refillAbout) {
  // While a hold lives, Defer() takes the call and returns true. The deferred rebuild always
  // refills the About list as well, whatever refillAbout was.
  if (deviceListRebuild.Defer()) return;
  RebuildDeviceList();
  if (refillAbout) FillFirmwareList();
}

void TMainFormBase::WMDeviceChange(TMessage& Message) {
  // Only broadcasts that HandleDeviceBroadcast accepts cause a rebuild, and such a rebuild also
  // refills the About list.
  if (HandleDeviceBroadcast(Message.WParam, Message.LParam)) DeviceListChanged(true);
}

void TMainFormBase::WMRightButtonIcon(TMessage& Message) {
  // From this message, only 0, 1 and 2 reach UpdateRightButtonIcon; any larger WParam is dropped.
  if (Message.WParam < 3) UpdateRightButtonIcon(static_cast<unsigned>(Message.WParam));
}

// ---- The program -----------------------------------------------------------------------------------------

void RunPanelApplication(const std::function<void()>& createMainForm) {
  Application->Initialize();
  Application->Title = "Korvanta Control Panel";
  // createMainForm runs before DrawForm is made, so the main window's construction cannot use
  // DrawForm.
  createMainForm();
  Application->CreateForm(DrawForm);
  Application->Run();
}

// ---- Device notifications ------------------------------------------------------------------------------

void TMainFormBase::WatchDeviceInterfaces(std::span<const GUID> classes, std::span<HDEVNOTIFY> handles) {
  // The span refers to the caller's array and does not copy it, so that array must outlive the
  // window for FormDestroy to reach the handles.
  notifyHandles_ = handles;
  // Registrations stop at the shorter of the two spans, one class per handle.
  for (std::size_t i = 0; i < classes.size() && i < handles.size(); ++i) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classes[i];
    // A failed registration stores null, which FormDestroy skips.
    handles[i] = RegisterDeviceNotificationA(Handle, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
}

void TMainFormBase::FormDestroy(TObject* /*Sender*/) {
  for (HDEVNOTIFY& notification : notifyHandles_) {
    if (notification) UnregisterDeviceNotification(notification);
    // Each handle is nulled after it ends, so a second pass over the array unregisters nothing
    // twice.
    notification = nullptr;
  }
}
