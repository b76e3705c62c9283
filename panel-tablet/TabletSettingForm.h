// TabletSettingForm: the tablet edition's device settings window (TDeviceSettingForm), one per device,
// owned by the main window. It is the main edition's window with these differences: a narrower form;
// the Setting page's tab hidden, with a two-item radio group for the operation mode; no Reset
// Calibration (Button1 is the hidden Set Offset button); the Edge Compensation page paired with the
// device's offsets by the display orientation the system reports, read anew at every use; calibration
// runs without a screen-switch chain, around which the Tablet PC pen data is looked for and the log-off
// offered; FirmwareJitterConfig 2 sent at every construction; the About page in its own formats.
//
// What behaves as in the main edition comes from the handlers both windows share (DeviceSettingShared).
// The unit's sources: TabletSettingForm.cpp (controls, construction, lifecycle), TabletSettingPages.cpp
// (Calibrate, Setting and Edge pages, Back to default), TabletSettingCalib.cpp (the calibration runs)
// and TabletSettingAbout.cpp (the About page).
#pragma once

#include <cstdint>
#include <memory>

#include "Companions.h"
#include "DeviceAccess.h"
#include "vcl.h"

class TMainForm;

// The INI readers of the unit, on files beside the program, opened anew by every window construction.
extern std::unique_ptr<TIniFile> OffsetIniFile;        // "Offset.ini": the Set Offset button's values
extern std::unique_ptr<TIniFile> FirmwareParaIniFile;  // "FirmwarePara.ini": the firmware parameters

// The orientation of the current display settings, 0 to 3 (DMDO_*); 0 when the settings cannot be read
// or do not carry it.
DWORD DisplayOrientation();

class TDeviceSettingForm : public TForm {
  VCL_DECLARE_CLASS(TDeviceSettingForm, TForm)
 public:
  TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device);

  // ---- Page control and buttons below it ----
  TPageControl* PageControl1;
  TTabSheet* CalibrateTabSheet;
  TTabSheet* SettingTabSheet;
  TTabSheet* EdgeTabSheet;
  TTabSheet* AboutTabSheet;
  TButton* btnOK;
  TButton* BackToDefaultButton;

  // ---- Calibrate page ----
  TImage* CalibrateImage;
  TBevel* StandardCalibrationBevel;
  TButton* StandardCalibrationButton;
  TBevel* AdvancedCalibrationBevel;
  TBitBtn* AdvancedCalibrationBitBtn;
  TLabel* AdvancedModeHeadingLabel;
  TComboBox* AdvancedModeComboBox;
  TCheckBox* PlotDataCheckBox;
  TCheckBox* cbDisableEEPROM;
  TButton* Button1;  // "Set Offset", hidden

  // ---- Setting page ----
  TRadioGroup* OpModeRadioGroup;
  TBevel* BeepBevel;
  TCheckBox* BeepEnableCheckBox;
  TRadioGroup* BeepRadioGroup;
  TLabel* SoundTypeLabel;
  TComboBox* cbSoundType;
  TLabel* BeepFrequencyHeadingLabel;
  TTrackBar* BeepFreqTrackBar;
  TLabel* beepFreqLabel;
  TLabel* HzLabel;
  TLabel* BeepDurationHeadingLabel;
  TTrackBar* BeepDurationTrackBar;
  TLabel* beepDurationLabel;
  TLabel* msLabel;
  TBevel* LongClickBevel;
  TCheckBox* cbLongClick;
  TLabel* RightClickDelayHeadingLabel;
  TTrackBar* RightClickDelayTrackBar;
  TLabel* LongClickDelayLabel;
  TLabel* AreaHeadingLabel;
  TTrackBar* AreaTrackBar;
  TShape* LongClickAreaShape;
  TImage* CursorStabilizerImage;
  TCheckBox* CursorStabilizerCheckBox;

  // ---- Edge Compensation page ----
  TLabel* EdgeHeadingLabel;
  TLabel* LeftHeadingLabel;
  TTrackBar* LeftTrackBar;
  TLabel* LeftOffsetLabel;
  TLabel* RightHeadingLabel;
  TTrackBar* RightTrackBar;
  TLabel* RightOffsetLabel;
  TLabel* TopHeadingLabel;
  TTrackBar* TopTrackBar;
  TLabel* TopOffsetLabel;
  TLabel* BottomHeadingLabel;
  TTrackBar* BottomTrackBar;
  TLabel* BottomOffsetLabel;

  // ---- About page ----
  TImage* KVLogoImage;
  TLabel* DeviceName;
  TLabel* DriverVersionHeadingLabel;
  TLabel* DriverVersion;
  TLabel* FirmwareVersionHeadingLabel;
  TLabel* FirmwareVersion;
  TLabel* Label3;
  TLabel* FirmwareConfig;

  // ---- Routines ----
  // Shows or hides the five advanced calibration controls and centres the standard panel when they
  // are hidden. The Edge page and its tab stay as they are.
  void ShowAdvancedCalibration(bool shown);
  // Reads the beep parameters into the beep controls.
  void RefreshBeepPage();
  // Reads the four edge offsets into the Edge page, paired with the bars by the display orientation.
  void RefreshEdgePage();
  // Enables or disables the frequency and duration controls with their labels.
  void EnableBeepTone(bool enabled);
  // Each Edge bar at value / 5, its label the value.
  void SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom);
  // Writes one bar's value (0 left, 1 right, 2 top, 3 bottom) to the offset it stands for at the
  // display orientation now.
  void WriteEdgeOffset(int bar, unsigned value);

  // ---- Messages ----
  void WMBeepChanged(TMessage& Message);
  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_BEEP_CHANGED, TMessage, WMBeepChanged)
  END_MESSAGE_MAP(TForm)

  // ---- Handlers ----
  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
  void BackToDefaultButtonClick(TObject* Sender);
  void CalibrateTabSheetShow(TObject* Sender);
  void SettingTabSheetShow(TObject* Sender);
  void EdgeTabSheetShow(TObject* Sender);
  void AboutTabSheetShow(TObject* Sender);
  void StandardCalibrationButtonClick(TObject* Sender);
  void AdvancedCalibrationBitBtnClick(TObject* Sender);
  void AdvancedModeComboBoxChange(TObject* Sender);
  void cbDisableEEPROMClick(TObject* Sender);
  void Button1Click(TObject* Sender);
  void OpModeRadioGroupClick(TObject* Sender);
  void BeepEnableCheckBoxClick(TObject* Sender);
  void BeepRadioGroupClick(TObject* Sender);
  void cbSoundTypeChange(TObject* Sender);
  void BeepFreqTrackBarChange(TObject* Sender);
  void BeepDurationTrackBarChange(TObject* Sender);
  void cbLongClickClick(TObject* Sender);
  void RightClickDelayTrackBarChange(TObject* Sender);
  void AreaTrackBarChange(TObject* Sender);
  void CursorStabilizerCheckBoxClick(TObject* Sender);
  void LeftTrackBarChange(TObject* Sender);
  void RightTrackBarChange(TObject* Sender);
  void TopTrackBarChange(TObject* Sender);
  void BottomTrackBarChange(TObject* Sender);

  // ---- Data ----
  KorvantaDevice* device = nullptr;  // not owned
  std::int32_t deviceIndex = 0;      // the device's index in DeviceManager's list when opened
  TMainForm* mainForm = nullptr;     // the main window that created the window

 private:
  void CreateControls();
  void CreateCalibratePage();
  void CreateSettingPage();
  void CreateEdgePage();
  void CreateAboutPage();
  void ConnectHandlers();
  // Construction steps after the controls exist.
  void Construct();
  // One tablet calibration run from the given button; advanced takes the mode from the advanced combo.
  void RunTabletCalibration(TControl* button, bool advanced);
};
