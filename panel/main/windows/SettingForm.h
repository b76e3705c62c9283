// TDeviceSettingForm: the modeless window in which the user sets up one controller: its calibration
// runs, beep, operation mode, press-and-hold right click, cursor stabilizer, edge compensation, EEPROM
// storage, the firmware parameters sent when the window opens, and what the device tells about itself.
//
// The components and handlers it shares with the tablet edition's window come from TDeviceSettingBase;
// this class adds the operation mode box, the hidden Set Offset and Reset Calibration buttons, the Edge
// page paired with the device's offsets by RotateDegsCCW, the chain of calibration runs and the About
// page in its formats. Setting a check box, a radio group's item or a track bar's position from code
// runs its handler as a user's change does, so showing a page writes back what it shows in the rounding
// of its controls.
//
// The unit's sources: SettingForm.cpp (construction, closing), SettingFormDesign.cpp (the components),
// SettingCalibratePage.cpp (the advanced panel and the calibration runs), SettingSettingPage.cpp (with
// the Setting page's defaults for Back to default, whose handler is the base's), SettingEdgePage.cpp and
// SettingAboutPage.cpp.
#pragma once

#include "SettingFormBase.h"

class TDeviceSettingForm : public TDeviceSettingBase {
  VCL_DECLARE_CLASS(TDeviceSettingForm, TDeviceSettingBase)
 public:
  // The form alone: no device, index 0, no main window. Its device handlers do nothing.
  explicit TDeviceSettingForm(TComponent* Owner);
  // The window of one device as the main window's Configure opens it; the main window then sets the
  // caption and the first page and shows it.
  TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device);

  // ---- Calibrate page ----
  TButton* OffsetButton;
  TButton* Button1;

  // ---- Setting page ----
  TLabel* OpModeHeadingLabel;
  TComboBox* cbOpMode;

  // ---- Routines ----
  // Shows or hides the advanced calibration panel and the Edge page's tab; HKLM's
  // VisiblePlotcalibrationdata, when present, alone decides whether the plot box shows.
  void ShowAdvancedCalibration(bool shown);
  // Reads the four edge offsets into the Edge page, paired with the bars by RotateDegsCCW.
  void RefreshEdgePage();
  void WriteEdgeOffset(int bar, unsigned value) override;
  // One calibration run of the device, or a chain of five for a controller behind a screen switch; the
  // device's modes are switched for it and restored afterwards.
  void RunCalibration(bool advanced);

  // ---- Handlers ----
  void FormClose(TObject* Sender, TCloseAction& Action) override;
  void SettingTabSheetShow(TObject* Sender) override;
  void AboutTabSheetShow(TObject* Sender) override;
  void StandardCalibrationButtonClick(TObject* Sender) override;
  void AdvancedCalibrationBitBtnClick(TObject* Sender) override;
  void OffsetButtonClick(TObject* Sender);
  void Button1Click(TObject* Sender);
  void cbOpModeChange(TObject* Sender);

 private:
  void CreateControls();
  // Construction steps after the controls exist.
  void Construct();
  void SettingPageToDefault() override;
  // A 32-bit read with a preset kept when the read fails.
  DWORD ReadOr(const char* name, DWORD preset);
};
