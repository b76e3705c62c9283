// TabletMain: the tablet edition's main window and the application's main form. It lists the opened
// controllers and opens one settings window per controller, offers the drawing test and the About
// page, keeps the device list current as devices of five watched classes arrive and leave, and passes
// display changes on to its settings windows. Its OnCreate handler carries out the command line's
// actions ("-portrait", "-calibration") before the window is ever shown.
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
// The device-interface classes whose arrivals and removals the main window watches: the main
// edition's four, then the Vega USB resistive digitizer kind's; and the notification handles
// registered for them (null where the registration failed).
constexpr int kNotifyInterfaceCount = 5;
extern const GUID NotifyInterfaceGuids[kNotifyInterfaceCount];
extern HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount];

class TMainForm : public TForm {
  VCL_DECLARE_CLASS(TMainForm, TForm)
 public:
  explicit TMainForm(TComponent* Owner);

  // ---- Components, in the window's component order ----
  TPageControl* d;
  TTabSheet* DeviceTabSheet;
  TLabel* Label3;
  TListView* DeviceListView;
  TImageList* DeviceImageList;
  TButton* btnDeviceSetup;
  TButton* btnDeviceRefresh;
  TLabel* Label7;
  TTabSheet* MultiMonTabSheet;
  TCheckBox* EnableMultiMonCheckBox;
  TButton* MapTouchScreenButton;
  TImage* MultiMonImage;
  TTabSheet* ToolsTabSheet;
  TButton* DrawButton;
  TImage* DrawImage;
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
  TLabel* Label4;
  TLabel* Label6;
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
  void ToolsTabSheetShow(TObject* Sender);
  void DrawButtonClick(TObject* Sender);
  void DesktopRadioButtonClick(TObject* Sender);
  void SystemTrayRadioButtonClick(TObject* Sender);
  void AboutTabSheetShow(TObject* Sender);
  void FirmwareVerListBoxEnter(TObject* Sender);
  void EmailLabelClick(TObject* Sender);
  void WebsiteLabelClick(TObject* Sender);

  // ---- Operations other windows call ----
  // A settings window closes: it leaves settingForms unless every window is being closed.
  void RemoveSettingForm(TDeviceSettingForm* form);
  // The right-click tool's icon place and state: 0 stopped, 1 running, 2 only the icon place, above 2
  // whatever the tool's window says. Only hidden controls follow it in this edition.
  void UpdateRightButtonIcon(unsigned state);
  // Closes every settings window and enumerates the devices afresh.
  void RebuildDeviceList();
  // The device list changed: rebuilds it at once (refilling the About list when asked) or, while a
  // TDeviceListHold (DeviceListHold.h) lives, records the rebuild for the last hold's end.
  void DeviceListChanged(bool refillAbout);
  // The About page's list of installed devices.
  void FillFirmwareList();

  // ---- Messages ----
  void WMDeviceChange(TMessage& Message);
  void WMBeepChanged(TMessage& Message);
  void WMRightButtonIcon(TMessage& Message);
  void WMInstallFinished(TMessage& Message);

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_DEVICECHANGE, TMessage, WMDeviceChange)
    VCL_MESSAGE_HANDLER(WM_BEEP_CHANGED, TMessage, WMBeepChanged)
    VCL_MESSAGE_HANDLER(WM_RIGHTBUTTON_ICON, TMessage, WMRightButtonIcon)
    VCL_MESSAGE_HANDLER(WM_INSTALL_FINISHED, TMessage, WMInstallFinished)
  END_MESSAGE_MAP(TForm)

  // A display change refreshes the edge page of every open settings window, then goes on as usual.
  void WndProc(TMessage& Message) override;

  // ---- The window's state ----
  std::vector<TDeviceSettingForm*> settingForms;  // open settings windows in opening order
  bool closingAll = false;                        // RebuildDeviceList is closing every settings window
  bool rightButtonOn = false;                     // the right-click tool is taken as running
  bool advancedCalibration = false;               // the hidden advanced-calibration button's state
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
  // The machine-wide settings, the right-click tool's state, the device notifications and Refresh's
  // visibility, after the device list and the window's place.
  void FinishConstruction();
};

extern TMainForm* MainForm;

// Runs the calibration window for the command line over every device (the one the user touches),
// leaving each device's click behaviour as it is.
void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode);
