// MainFormBase: what the main windows of both control panel editions are made of alike. Each edition's
// TMainForm derives from TMainFormBase, which declares the components both windows have (each edition's
// design table places them), the handlers that behave the same in both, the device list's
// rebuild with its hold, and the steps of construction both take.
//
// The two TMainForm classes share a name and never meet in one program; this base has a name of its
// own and is linked by both.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "DeviceListUpdates.h"
#include "vcl.h"
#include "windows.h"

// The installer runs from Refresh until it reports WM_INSTALL_FINISHED.
extern bool InstallerBusy;

class TMainFormBase : public TForm {
  VCL_DECLARE_CLASS(TMainFormBase, TForm)
 public:
  // ---- Components both editions have ----
  TTabSheet* DeviceTabSheet;
  TLabel* Label3;
  TListView* DeviceListView;
  TImageList* DeviceImageList;
  TButton* btnDeviceSetup;
  TButton* btnDeviceRefresh;
  TTabSheet* MultiMonTabSheet;
  TCheckBox* EnableMultiMonCheckBox;
  TButton* MapTouchScreenButton;
  TImage* MultiMonImage;
  TTabSheet* ToolsTabSheet;
  TButton* DrawButton;
  TLabel* DrawHelpLabel;
  TBitBtn* BitBtnRightButtonIcon;
  TLabel* DiplayRighClickLabel;
  TRadioButton* DesktopRadioButton;
  TRadioButton* SystemTrayRadioButton;
  TBitBtn* BitBtnRotationDetection;
  TLabel* Label2;
  TImage* RotationDetectionImage;
  TBitBtn* BitBtnAdvancedCalibration;
  TLabel* AdvancedCalibrationLabel;
  TImage* AdvancedCalibrationImage;
  TTabSheet* AboutTabSheet;
  TImage* KVLogoImage;
  TLabel* ProductLabel;
  TLabel* VERSION;
  TLabel* APVERSION;
  TLabel* Label1;
  TListBox* FirmwareVerListBox;
  TLabel* EmailHeadingLabel;
  TLabel* EmailLabel;
  TLabel* Label5;
  TLabel* WebsiteLabel;
  TButton* btnOK;
  TButton* BackToDefaultButton;

  // ---- Event handlers both editions share ----
  // The notifications of the watched device interfaces end.
  void FormDestroy(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void DeviceTabSheetShow(TObject* Sender);
  void DeviceListViewSelectItem(TObject* Sender, TListItem* Item, bool Selected);
  // Configure: a settings window for the selected device.
  virtual void btnDeviceSetupClick(TObject* Sender) = 0;
  void DeviceListViewDblClick(TObject* Sender);
  // Refresh: the installer started while the Device page waits for it.
  void btnDeviceRefreshClick(TObject* Sender);
  void DrawButtonClick(TObject* Sender);
  // The right-click tool's icon on the desktop or in the system tray: stored for the user, the tool told.
  void DesktopRadioButtonClick(TObject* Sender);
  void SystemTrayRadioButtonClick(TObject* Sender);
  void AboutTabSheetShow(TObject* Sender);
  void FirmwareVerListBoxEnter(TObject* Sender);
  void EmailLabelClick(TObject* Sender);
  // The caption comes from Korvanta.ini: only a web address is opened, never a program or a file.
  void WebsiteLabelClick(TObject* Sender);

  // ---- Operations other windows call ----
  // The right-click tool's icon place and state: 0 stopped, 1 running, 2 only the icon place, above 2
  // whatever the tool's window says.
  virtual void UpdateRightButtonIcon(unsigned state) = 0;
  // Closes every settings window and enumerates the devices afresh.
  virtual void RebuildDeviceList() = 0;
  // The About page's list of installed devices.
  void FillFirmwareList();
  // The device list changed: rebuilds it at once (refilling the About list when asked) or, while a
  // TDeviceListHold (DeviceListHold.h) lives, records the rebuild for the last hold's end.
  void DeviceListChanged(bool refillAbout);

  // ---- Messages ----
  void WMDeviceChange(TMessage& Message);
  void WMRightButtonIcon(TMessage& Message);

  // ---- The window's state ----
  bool closingAll = false;           // RebuildDeviceList is closing every settings window
  bool rightButtonOn = false;        // the right-click tool is taken as running
  bool advancedCalibration = false;  // the hidden advanced-calibration button's state
  // The holds on the device list (TDeviceListHold) and the rebuild that fell due meanwhile.
  DeferredRebuild deviceListRebuild{[this] {
    RebuildDeviceList();
    FillFirmwareList();
  }};

 protected:
  explicit TMainFormBase(TComponent* Owner);

  // The window "MainForm" with its caption and fixed single border, of the given client size.
  void SetUpWindow(int clientWidth, int clientHeight);
  // DeviceImageList of 32 x 32 pixels with the device icon.
  void SetUpDeviceImageList();
  // The device list shows the image list's icons and cannot be edited.
  void SetUpDeviceListView();
  // The About page's list of installed devices draws no border and takes no tab stop.
  void SetUpFirmwareList();
  // A label that reads as a link: blue, underlined, the hand cursor.
  static void MakeLink(TLabel* label);
  // The handlers above bound to their components.
  void BindSharedEvents();

  // The first construction steps: pages' first page in front, the Multiple Monitors page's tab hidden
  // on the old systems, the devices enumerated and registered with the window.
  void OpenDevices(TPageControl* pages);
  // The current user's key of the panel, created when missing.
  static void CreateUserKey();
  // The window at the centre of the screen.
  void CentreOnScreen();

  // Closes every settings window of forms (an edition's open settings windows, whose own removal is
  // ignored meanwhile) and empties the list.
  template <class SettingForm>
  void CloseSettingForms(std::vector<SettingForm*>& forms) {
    closingAll = true;
    for (SettingForm* form : forms) form->Close();
    closingAll = false;
    forms.clear();
  }
  // A settings window closes: the window of its device leaves forms, unless every window is being closed.
  template <class SettingForm>
  void ForgetSettingForm(std::vector<SettingForm*>& forms, SettingForm* form) {
    if (closingAll) return;
    const auto open =
        std::find_if(forms.begin(), forms.end(), [form](SettingForm* f) { return f->deviceIndex == form->deviceIndex; });
    if (open != forms.end()) forms.erase(open);
  }
  // The window's notifications of the watched interface classes, one per class in handles (null where
  // the registration failed); FormDestroy ends them.
  void WatchDeviceInterfaces(std::span<const GUID> classes, std::span<HDEVNOTIFY> handles);

  // Refresh's wait for the installer: Configure and Refresh disabled, the wait label shown.
  void SetInstallerBusy(bool busy);
  // The Device page's "Please wait...." label, shown while the installer runs.
  TLabel* installerWaitLabel = nullptr;

 private:
  std::span<HDEVNOTIFY> notifyHandles_;
};

// The application titled as the panel, with the main window that createMainForm makes (an edition's
// TMainForm, whose OnCreate carries the command line's actions out) and the drawing test's window,
// run until it ends.
void RunPanelApplication(const std::function<void()>& createMainForm);
