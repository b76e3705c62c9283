// TDeviceSettingBase: what the device settings windows of both editions have alike. Each edition's
// window (a class named TDeviceSettingForm in each program) derives from it: the base holds the
// components both windows carry (each edition creates them from its own design table), wires every
// common component's handler, and handles the Setting page's beep, press-and-hold and stabilizer controls, the
// Edge page's bars, the EEPROM box, the advanced combo box and the window's translation and OK button.
// What differs stays in the edition's class: the pure virtual handlers below, the operation mode
// control, the hidden buttons of the Calibrate page, construction and the pairing of the Edge bars.
#pragma once

#include <cstdint>
#include <memory>

#include "Companions.h"
#include "DeviceAccess.h"
#include "vcl.h"

// Each edition's main window; the base only keeps the pointer.
class TMainForm;

// The INI readers of the window, on files beside the program, opened anew by every window construction.
extern std::unique_ptr<TIniFile> OffsetIniFile;        // "Offset.ini": the Set Offset button's values
extern std::unique_ptr<TIniFile> FirmwareParaIniFile;  // "FirmwarePara.ini": the firmware parameters

class TDeviceSettingBase : public TForm {
  VCL_DECLARE_CLASS(TDeviceSettingBase, TForm)
 public:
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

  // ---- Setting page ----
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
  // Reads the beep parameters into the beep controls.
  void RefreshBeepPage();
  // Enables or disables the frequency and duration controls with their labels.
  void EnableBeepTone(bool enabled);
  // Each Edge bar at value / 5, its label the value.
  void SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom);
  // Writes one bar's value (0 left, 1 right, 2 top, 3 bottom) to the offset it stands for now.
  virtual void WriteEdgeOffset(int bar, unsigned value) = 0;

  // ---- Messages ----
  void WMBeepChanged(TMessage& Message);
  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_BEEP_CHANGED, TMessage, WMBeepChanged)
  END_MESSAGE_MAP(TForm)

  // ---- Handlers both editions have alike ----
  void FormCreate(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void CalibrateTabSheetShow(TObject* Sender);
  void EdgeTabSheetShow(TObject* Sender);
  void AdvancedModeComboBoxChange(TObject* Sender);
  void cbDisableEEPROMClick(TObject* Sender);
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
  // Back to default of the page shown: the Setting page or the Edge page; nothing without a device.
  void BackToDefaultButtonClick(TObject* Sender);

  // ---- Handlers each edition has its own of ----
  virtual void FormClose(TObject* Sender, TCloseAction& Action) = 0;
  virtual void SettingTabSheetShow(TObject* Sender) = 0;
  virtual void AboutTabSheetShow(TObject* Sender) = 0;
  virtual void StandardCalibrationButtonClick(TObject* Sender) = 0;
  virtual void AdvancedCalibrationBitBtnClick(TObject* Sender) = 0;

  // ---- Data ----
  KorvantaDevice* device = nullptr;  // not owned; null for the form alone
  std::int32_t deviceIndex = 0;      // the device's index in DeviceManager's list when opened
  TMainForm* mainForm = nullptr;     // the main window that created the window

 protected:
  TDeviceSettingBase(TComponent* Owner, TMainForm* mainForm, int deviceIndex, KorvantaDevice* device);

  // ---- Creation, in the order each edition calls them ----
  // The window's name, caption, border, font and client size.
  void SetUpWindow(int clientWidth, int clientHeight);
  // What the design table of an edition cannot say of the common components: pictures, list items,
  // track bar ranges and the tone bars disabled.
  void SetUpDesignedControls();
  // The handlers of every component both editions have.
  void ConnectHandlers();

  // ---- Steps of the editions' handlers and construction ----
  // The window centred on the screen.
  void CenterOnScreen();
  // The EEPROM box at construction: with CustomID 1 EEPROM storage is switched on and the box hidden;
  // otherwise the box as a Calibrate page show sets it.
  void SetUpEepromBox();
  // The EEPROM box as a Calibrate page show sets it.
  void RefreshEepromBox();
  // The BeepMode that the radio group and the beep box stand for.
  void WriteBeepMode();
  // The area preview w wide and h high around its old centre.
  void ResizeAreaPreview(int width, int height);
  // The Setting page's show after its operation-mode control has been set.
  void SettingPageShown();
  // Back to default of the Setting page after the operation mode: the beep switched off on the buzzer,
  // press and hold as given, delay 2 s, area 12 x 9 with its preview at (previewLeft, previewTop), the
  // stabilizer on.
  void SettingPageRestToDefault(int pressAndHold, int previewLeft, int previewTop);
  // The four offsets shown in the pairing of a row (0 to 3) of the Edge bars' table.
  void ShowEdgeOffsets(const DWORD offsets[4], DWORD row);
  // One Edge bar moved: value = position x 5, shown, written.
  void EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label);
  // Back to default of the Edge page: HKLM's Offset on all four bars and offsets.
  void EdgePageToDefault();
  // Back to default of the Setting page, which each edition has its own of.
  virtual void SettingPageToDefault() = 0;
  // Set Offset: the four offsets of Offset.ini's section Offset (default 0), unpaired.
  void WriteIniOffsets();
  // The About page without a device; false when there is one.
  bool AboutWithoutDevice();

 private:
  void EnableBeepControls(bool enabled);
};
