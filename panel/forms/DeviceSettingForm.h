// DeviceSettingForm: the modeless window in which the user sets up one controller: its calibration
// runs, beep, operation mode, press-and-hold right click, cursor stabilizer, edge compensation, EEPROM
// storage, the firmware parameters sent when the window opens, and what the device tells about itself.
//
// The window keeps no copy of a device value: every page show reads the device again, and the
// controls' handlers write what the user changed at once. Setting a check box, a radio group's item or
// a track bar's position from code runs its handler as a user's change does, so showing a page writes
// back what it shows in the rounding of its controls.
//
// The unit's sources: DeviceSettingForm.cpp (the controls and construction), DeviceSettingPages.cpp
// (Calibrate, Setting and Edge Compensation pages, Back to default), DeviceSettingCalib.cpp (the
// calibration runs) and DeviceSettingFirmware.cpp (the firmware parameters and the About page).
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

class TDeviceSettingForm : public TForm {
  VCL_DECLARE_CLASS(TDeviceSettingForm, TForm)
 public:
  // The form alone: no device, index 0, no main window. Its device handlers do nothing.
  explicit TDeviceSettingForm(TComponent* Owner);
  // The window of one device as the main window's Configure opens it; the main window then sets the
  // caption and the first page and shows it.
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
  TButton* OffsetButton;
  TButton* Button1;

  // ---- Setting page ----
  TLabel* OpModeHeadingLabel;
  TComboBox* cbOpMode;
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
  // Shows or hides the advanced calibration panel and the Edge page's tab; HKLM's
  // VisiblePlotcalibrationdata, when present, alone decides whether the plot box shows.
  void ShowAdvancedCalibration(bool shown);
  // Reads the beep parameters into the beep controls.
  void RefreshBeepPage();
  // Reads the four edge offsets into the Edge page, paired with the bars by RotateDegsCCW.
  void RefreshEdgePage();
  // Enables or disables the frequency and duration controls with their labels.
  void EnableBeepTone(bool enabled);
  // Each Edge bar at value / 5, its label the value.
  void SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom);
  // Writes one bar's value (0 left, 1 right, 2 top, 3 bottom) to the offset it stands for now.
  void WriteEdgeOffset(int bar, unsigned value);
  // One calibration run of the device, or a chain of five for a controller behind a screen switch; the
  // device's modes are switched for it and restored afterwards.
  void RunCalibration(bool advanced);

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
  void OffsetButtonClick(TObject* Sender);
  void Button1Click(TObject* Sender);
  void cbOpModeChange(TObject* Sender);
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
  KorvantaDevice* device = nullptr;  // not owned; null for the form alone
  std::int32_t deviceIndex = 0;      // the device's index in DeviceManager's list when opened
  TMainForm* mainForm = nullptr;     // the main window that created the window

 private:
  void CreateControls();
  void CreateCalibratePage();
  void CreateSettingPage();
  void CreateEdgePage();
  void CreateAboutPage();
  // Construction steps after the controls exist.
  void Construct();
  // The firmware parameters from FirmwarePara.ini for a device of this product number.
  void ApplyFirmwareParameters(DWORD productNumber);
  // The EEPROM box as a Calibrate page show sets it (without the customer rule).
  void RefreshEepromBox();
  // The BeepMode that the radio group and the beep box stand for.
  void WriteBeepMode();
  // Back to default of the Setting and of the Edge page.
  void SettingPageToDefault();
  void EdgePageToDefault();
  // One Edge bar moved: value = position x 5, shown, written.
  void EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label);
  // The area preview w wide and 3w / 4 high around its old centre.
  void ResizeAreaPreview(int width, int height);
  // A 32-bit read with a preset kept when the read fails.
  DWORD ReadOr(const char* name, DWORD preset);
};
