// TMainForm: the tablet edition's main window and the application's main form. It lists the opened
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
#include "MainFormBase.h"
#include "vcl.h"
#include "windows.h"

class TDeviceSettingForm;

// The device-interface classes whose arrivals and removals the main window watches: the main
// edition's four, then the Vega USB resistive digitizer kind's; and the notification handles
// registered for them (null where the registration failed).
constexpr int kNotifyInterfaceCount = 5;
extern const GUID NotifyInterfaceGuids[kNotifyInterfaceCount];
extern HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount];

class TMainForm : public TMainFormBase {
  VCL_DECLARE_CLASS(TMainForm, TMainFormBase)
 public:
  explicit TMainForm(TComponent* Owner);

  // ---- Components of this edition, beside TMainFormBase's ----
  TPageControl* d;
  TLabel* Label7;
  TImage* DrawImage;
  TLabel* Label4;
  TLabel* Label6;

  // ---- Event handlers (the shared ones in TMainFormBase) ----
  // The command line's actions, the translation and the About data.
  void FormCreate(TObject* Sender);
  // Configure: one settings window per device, on its Edge Compensation page for the older models.
  void btnDeviceSetupClick(TObject* Sender) override;
  void ToolsTabSheetShow(TObject* Sender);

  // ---- Operations other windows call ----
  // A settings window closes: it leaves settingForms unless every window is being closed.
  void RemoveSettingForm(TDeviceSettingForm* form);
  // The right-click tool's icon place and state; only hidden controls follow it in this edition.
  void UpdateRightButtonIcon(unsigned state) override;
  // Closes every settings window and enumerates the devices afresh.
  void RebuildDeviceList() override;

  // ---- Messages ----
  void WMBeepChanged(TMessage& Message);
  void WMInstallFinished(TMessage& Message);

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_DEVICECHANGE, TMessage, WMDeviceChange)
    VCL_MESSAGE_HANDLER(WM_BEEP_CHANGED, TMessage, WMBeepChanged)
    VCL_MESSAGE_HANDLER(WM_RIGHTBUTTON_ICON, TMessage, WMRightButtonIcon)
    VCL_MESSAGE_HANDLER(WM_INSTALL_FINISHED, TMessage, WMInstallFinished)
  END_MESSAGE_MAP(TMainFormBase)

  // A display change refreshes the edge page of every open settings window, then goes on as usual.
  void WndProc(TMessage& Message) override;

  // ---- The window's state ----
  std::vector<TDeviceSettingForm*> settingForms;  // open settings windows in opening order

 private:
  // The window, its components from the design table (MainFormDesign.cpp), then what the table cannot
  // say: pictures, lists, the hidden tab, Default, Checked, Enabled.
  void CreateComponents();
  void BindEvents();
  // The machine-wide settings, the right-click tool's state, the device notifications and Refresh's
  // visibility, after the device list and the window's place.
  void FinishConstruction();
};

extern TMainForm* MainForm;

// Runs the calibration window for the command line over every device (the one the user touches),
// leaving each device's click behaviour as it is.
void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode);
