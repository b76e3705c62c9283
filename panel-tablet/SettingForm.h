// TDeviceSettingForm: the tablet edition's device settings window, one per device,
// owned by the main window. It is the main edition's window with these differences: a narrower form;
// the Setting page's tab hidden, with a two-item radio group for the operation mode; no Reset
// Calibration (Button1 is the hidden Set Offset button); the Edge Compensation page paired with the
// device's offsets by the display orientation the system reports, read anew at every use; calibration
// runs without a screen-switch chain, around which the Tablet PC pen data is looked for and the log-off
// offered; FirmwareJitterConfig 2 sent at every construction; the About page in its own formats.
//
// What behaves as in the main edition comes from the window's base, TDeviceSettingBase.
// The unit's sources: SettingForm.cpp (construction, closing), SettingFormDesign.cpp (the components),
// SettingCalibratePage.cpp (the advanced panel and the calibration runs), SettingSettingPage.cpp (with
// the Setting page's defaults for Back to default, whose handler is the base's), SettingEdgePage.cpp and
// SettingAboutPage.cpp.
#pragma once

#include "SettingFormBase.h"

// The orientation of the current display settings, 0 to 3 (DMDO_*); 0 when the settings cannot be read
// or do not carry it.
DWORD DisplayOrientation();

class TDeviceSettingForm : public TDeviceSettingBase {
  VCL_DECLARE_CLASS(TDeviceSettingForm, TDeviceSettingBase)
 public:
  TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device);

  // ---- Calibrate page ----
  TButton* Button1;  // "Set Offset", hidden

  // ---- Setting page ----
  TRadioGroup* OpModeRadioGroup;

  // ---- Routines ----
  // Shows or hides the five advanced calibration controls and centres the standard panel when they
  // are hidden. The Edge page and its tab stay as they are.
  void ShowAdvancedCalibration(bool shown);
  // Reads the four edge offsets into the Edge page, paired with the bars by the display orientation.
  void RefreshEdgePage();
  // Writes one bar's value (0 left, 1 right, 2 top, 3 bottom) to the offset it stands for at the
  // display orientation now.
  void WriteEdgeOffset(int bar, unsigned value) override;

  // ---- Handlers ----
  void FormClose(TObject* Sender, TCloseAction& Action) override;
  void SettingTabSheetShow(TObject* Sender) override;
  void AboutTabSheetShow(TObject* Sender) override;
  void StandardCalibrationButtonClick(TObject* Sender) override;
  void AdvancedCalibrationBitBtnClick(TObject* Sender) override;
  void Button1Click(TObject* Sender);
  void OpModeRadioGroupClick(TObject* Sender);

 private:
  void CreateControls();
  // Construction steps after the controls exist.
  void Construct();
  void SettingPageToDefault() override;
  // One tablet calibration run from the given button; advanced takes the mode from the advanced combo.
  void RunTabletCalibration(TControl* button, bool advanced);
};
