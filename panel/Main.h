// Main: the control panel's main window and the application's main form. It lists the opened
// controllers and opens one settings window per controller, switches multi-monitor support and starts
// the monitor mapping, offers the drawing test and the companion programs' controls, shows the About
// page and keeps the device list current as devices arrive and leave. Its OnCreate handler carries out
// the command line's actions before the window is ever shown.
#pragma once

#include <cstdint>
#include <vector>

#include "Companions.h"
#include "DeviceAccess.h"
#include "DeviceListUpdates.h"
#include "vcl.h"
#include "windows.h"

class TDeviceSettingForm;

// The installer runs from Refresh until it reports WM_INSTALL_FINISHED.
extern bool InstallerBusy;
// Path of the gesture tool's INI file (up to 259 characters); empty until the constructor copies the
// machine-wide AppDataPath into it.
extern char GestureIniPath[260];
// The device-interface classes whose arrivals and removals the main window watches, and the
// notification handles registered for them (null where the registration failed).
constexpr int kNotifyInterfaceCount = 4;
extern const GUID NotifyInterfaceGuids[kNotifyInterfaceCount];
extern HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount];

class TMainForm : public TForm {
  VCL_DECLARE_CLASS(TMainForm, TForm)
 public:
  explicit TMainForm(TComponent* Owner);

  // ---- Components, in the window's component order ----
  TPageControl* PageControl1;
  TTabSheet* DeviceTabSheet;
  TLabel* Label3;
  TListView* DeviceListView;
  TImageList* DeviceImageList;
  TButton* btnDeviceSetup;
  TButton* btnDeviceRefresh;
  TLabel* Label10;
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
  TBevel* Bevel2;
  TBitBtn* BitBtnGestureEnable;
  TButton* GSettingButton;
  TTrackBar* TrackBar1;
  TLabel* Label4;
  TLabel* Label6;
  TLabel* Label7;
  TImage* LedONImage;
  TImage* LedOFFImage;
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

  // ---- Event handlers ----
  // The command line's actions, the translation and the About data.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void DeviceTabSheetShow(TObject* Sender);
  void DeviceListViewSelectItem(TObject* Sender, TListItem* Item, bool Selected);
  void btnDeviceSetupClick(TObject* Sender);
  void DeviceListViewDblClick(TObject* Sender);
  void btnDeviceRefreshClick(TObject* Sender);
  void MultiMonTabSheetShow(TObject* Sender);
  // Multi-monitor support on or off, as the box now shows.
  void EnableMultiMonCheckBoxClick(TObject* Sender);
  void MapTouchScreenButtonClick(TObject* Sender);
  void ToolsTabSheetShow(TObject* Sender);
  void DrawButtonClick(TObject* Sender);
  void BitBtnRightButtonIconClick(TObject* Sender);
  void DesktopRadioButtonClick(TObject* Sender);
  void SystemTrayRadioButtonClick(TObject* Sender);
  void BitBtnGestureEnableClick(TObject* Sender);
  void GSettingButtonClick(TObject* Sender);
  void TrackBar1Change(TObject* Sender);
  void BackToDefaultButtonClick(TObject* Sender);
  void AboutTabSheetShow(TObject* Sender);
  void FirmwareVerListBoxEnter(TObject* Sender);
  void EmailLabelClick(TObject* Sender);
  void WebsiteLabelClick(TObject* Sender);
  void BitBtnRotationDetectionClick(TObject* Sender);
  void BitBtnAdvancedCalibrationClick(TObject* Sender);

  // ---- Operations other windows call ----
  // A settings window closes: it leaves settingForms unless every window is being closed.
  void RemoveSettingForm(TDeviceSettingForm* form);
  // The right-click tool's icon place and state: 0 stopped, 1 running, 2 only the icon place, above 2
  // whatever the tool's window says.
  void UpdateRightButtonIcon(unsigned state);
  // Closes every settings window and enumerates the devices afresh.
  void RebuildDeviceList();
  // The About page's list of installed devices.
  void FillFirmwareList();
  // The device list changed: rebuilds it at once (refilling the About list when asked) or, while a
  // TDeviceListHold (DeviceListHold.h) lives, records the rebuild for the last hold's end.
  void DeviceListChanged(bool refillAbout);

  // ---- Messages ----
  void WMDeviceChange(TMessage& Message);
  void WMBeepChanged(TMessage& Message);
  void WMRightButtonIcon(TMessage& Message);
  void WMEdgeChanged(TMessage& Message);
  void WMInstallFinished(TMessage& Message);
  void WMGestureState(TMessage& Message);

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_DEVICECHANGE, TMessage, WMDeviceChange)
    VCL_MESSAGE_HANDLER(WM_BEEP_CHANGED, TMessage, WMBeepChanged)
    VCL_MESSAGE_HANDLER(WM_RIGHTBUTTON_ICON, TMessage, WMRightButtonIcon)
    VCL_MESSAGE_HANDLER(WM_EDGE_CHANGED, TMessage, WMEdgeChanged)
    VCL_MESSAGE_HANDLER(WM_INSTALL_FINISHED, TMessage, WMInstallFinished)
    VCL_MESSAGE_HANDLER(WM_GESTURE_STATE, TMessage, WMGestureState)
  END_MESSAGE_MAP(TForm)

  // ---- The window's state ----
  std::vector<TDeviceSettingForm*> settingForms;  // open settings windows in opening order
  bool closingAll = false;                        // RebuildDeviceList is closing every settings window
  bool rightButtonOn = false;                     // the right-click tool is taken as running
  bool displayChangeDisabled = false;             // the hidden rotation button's state (true: monitor off)
  bool gestureOn = false;                         // gesture input enabled
  bool advancedCalibration = false;               // the hidden advanced-calibration button's state
  bool isXP64 = false;                            // the machine-wide IsXP64 setting
  // The holds on the device list (TDeviceListHold) and the rebuild that fell due meanwhile.
  DeferredRebuild deviceListRebuild{[this] {
    RebuildDeviceList();
    FillFirmwareList();
  }};

 private:
  // Creates the components with their design captions, places and states, and binds their events.
  void CreateComponents();
  void CreateDevicePage();
  void CreateMultiMonPage();
  void CreateToolsPage();
  void CreateAboutPage();
  void BindEvents();
  // The command line's actions in their order; true when the program ends after them.
  bool RunCommandLine();
  // "-mmondev" and "-calibmmon": device D mapped to monitor area M (then calibrated with "-calibmmon").
  void MapDeviceToMonitor();
  // "-mmon": multi-monitor support on and the monitor mapping run.
  void RunMonitorMapping();
  // The command line's end: the worker threads stopped, the application terminated, the process ended
  // with the calibration's exit code.
  void EndCommandLine();
  // The program version and, unless the customer variant hides them, the support links.
  void ShowAboutData();
  // The construction steps after the device list and the user's key: centring, the machine-wide
  // settings, the gesture switch, the right-click tool, the device notifications, Refresh's
  // visibility and the double-click speed.
  void FinishConstruction();
  // The device list view, one item per device of DeviceManager.
  void FillDeviceListView();
  void RegisterInterfaceNotifications();
  // Refresh's wait for the installer: Configure and Refresh disabled, "Please wait...." shown.
  void SetInstallerBusy(bool busy);
  // The on or off glyph on a button.
  void SetLamp(TBitBtn* button, bool on);
  // Tells the right-click tool to quit and takes it as stopped.
  void QuitRightButtonTool();
};

extern TMainForm* MainForm;

// Runs the calibration window for the command line over every device (device none: the one touched
// last) or over one device, with each device's click behaviour switched off for the calibration and
// given back afterwards.
void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode, KorvantaDevice* device);
