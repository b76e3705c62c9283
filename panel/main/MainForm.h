// TMainForm: the control panel's main window and the application's main form. It lists the opened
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
#include "MainFormBase.h"
#include "vcl.h"
#include "windows.h"

class TDeviceSettingForm;

// Path of the gesture tool's INI file (up to 259 characters); empty until the constructor copies the
// machine-wide AppDataPath into it.
extern char GestureIniPath[260];
// The gesture switch, key "Enable" of section "Gesture Enable" in the INI file at GestureIniPath ("1"
// on, "0" off, read as a decimal integer). Without a path it reads off and nothing is written.
bool ReadGestureSwitch();
void WriteGestureSwitch(bool on);
// The device-interface classes whose arrivals and removals the main window watches, and the
// notification handles registered for them (null where the registration failed).
constexpr int kNotifyInterfaceCount = 4;
extern const GUID NotifyInterfaceGuids[kNotifyInterfaceCount];
extern HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount];

class TMainForm : public TMainFormBase {
  VCL_DECLARE_CLASS(TMainForm, TMainFormBase)
 public:
  explicit TMainForm(TComponent* Owner);

  // ---- Components of this edition, beside TMainFormBase's ----
  TPageControl* PageControl1;
  TLabel* Label10;
  TBevel* Bevel2;
  TBitBtn* BitBtnGestureEnable;
  TButton* GSettingButton;
  TTrackBar* TrackBar1;
  TLabel* Label4;
  TLabel* Label6;
  TLabel* Label7;
  TImage* LedONImage;
  TImage* LedOFFImage;

  // ---- Event handlers (the shared ones in TMainFormBase) ----
  // The command line's actions, the translation and the About data.
  void FormCreate(TObject* Sender);
  // Configure: one settings window per device, on the page its family is set up on first; not while
  // the installer runs.
  void btnDeviceSetupClick(TObject* Sender) override;
  void MultiMonTabSheetShow(TObject* Sender);
  // Multi-monitor support on or off, as the box now shows.
  void EnableMultiMonCheckBoxClick(TObject* Sender);
  void MapTouchScreenButtonClick(TObject* Sender);
  void ToolsTabSheetShow(TObject* Sender);
  void BitBtnRightButtonIconClick(TObject* Sender);
  void BitBtnGestureEnableClick(TObject* Sender);
  void GSettingButtonClick(TObject* Sender);
  void TrackBar1Change(TObject* Sender);
  void BackToDefaultButtonClick(TObject* Sender);
  void BitBtnRotationDetectionClick(TObject* Sender);
  void BitBtnAdvancedCalibrationClick(TObject* Sender);

  // ---- Operations other windows call ----
  // A settings window closes: it leaves settingForms unless every window is being closed.
  void RemoveSettingForm(TDeviceSettingForm* form);
  // The right-click tool's icon place and state, its lamp on the Tools page.
  void UpdateRightButtonIcon(unsigned state) override;
  // Closes every settings window and enumerates the devices afresh, each with double-click off.
  void RebuildDeviceList() override;

  // ---- Messages ----
  void WMBeepChanged(TMessage& Message);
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
  END_MESSAGE_MAP(TMainFormBase)

  // ---- The window's state ----
  std::vector<TDeviceSettingForm*> settingForms;  // open settings windows in opening order
  bool displayChangeDisabled = false;             // the hidden rotation button's state (true: monitor off)
  bool gestureOn = false;                         // gesture input enabled
  bool isXP64 = false;                            // the machine-wide IsXP64 setting

 private:
  // The window, its components from the design table (MainFormDesign.cpp), then what the table cannot
  // say: pictures, lists, Default, Checked, Enabled, the track bar's range.
  void CreateComponents();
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
  // The on or off glyph on a button.
  void SetLamp(TBitBtn* button, bool on);
  // The Double Click Speed bar's position for the system's double-click time.
  static int DoubleClickSpeedPosition();
  // Tells the right-click tool to quit and takes it as stopped.
  void QuitRightButtonTool();
};

extern TMainForm* MainForm;

// Runs the calibration window for the command line over every device (device none: the one touched
// last) or over one device, with each device's click behaviour switched off for the calibration and
// given back afterwards. A window that cannot open is reported in the error box and counts as a failed
// calibration (CalibExitCode 3).
void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode, KorvantaDevice* device);
