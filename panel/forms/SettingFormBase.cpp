// The device settings windows' common part: the window's setup, what the design tables cannot say of the
// common components, their wiring, and the Calibrate and About pages' handlers both editions have alike.
// The Setting and Edge Compensation pages' are in SettingFormBaseSettingPage.cpp and
// SettingFormBaseEdgePage.cpp.
//
// The window keeps no copy of a device value: every page show reads the device again, and the
// controls' handlers write what the user changed at once.
#include "SettingFormBase.h"

#include <initializer_list>
#include <utility>

#include "SettingFormShared.h"
#include "Lang.h"
#include "PanelCommon.h"
#include "PanelPictures.h"

// Shared by every settings window; WriteIniOffsets writes nothing while this is empty.
std::unique_ptr<TIniFile> OffsetIniFile;
std::unique_ptr<TIniFile> FirmwareParaIniFile;

using namespace kvsettings;

namespace {

// Character height of the window in pixels; SetUpWindow stores its negative in Font->Height.
constexpr int kFontHeight = 11;

}  // namespace

TDeviceSettingBase::TDeviceSettingBase(TComponent* Owner, TMainForm* mainForm, int deviceIndex,
                                       KorvantaDevice* device)
    : TForm(Owner), device(device), deviceIndex(deviceIndex), mainForm(mainForm) {}

// ---- Creation ---------------------------------------------------------------------------------------

void TDeviceSettingBase::SetUpWindow(int clientWidth, int clientHeight) {
  Name = UniqueFormName(GetOwner());
  Caption = "Device Setting";
  BorderStyle = bsSingle;
  // There is no maximize icon, and bsSingle keeps the window from being resized.
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  Font->Name = "Tahoma";
  Font->Height = -kFontHeight;
  ClientWidth = clientWidth;
  ClientHeight = clientHeight;
}

// Needs the controls the design table creates, since every line here uses them.
void TDeviceSettingBase::SetUpDesignedControls() {
  DrawCalibrationPicture(CalibrateImage);
  AddItems(AdvancedModeComboBox->Items, {"4", "9", "16", "25"});
  // Index 1 selects "9".
  AdvancedModeComboBox->ItemIndex = 1;

  AddItems(BeepRadioGroup->Items, {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"});
  BeepRadioGroup->ItemIndex = 0;
  cbSoundType->Style = csDropDownList;
  AddItems(cbSoundType->Items, {"Buzzer Beep", "Audio Beep"});
  SetRange(BeepFreqTrackBar, 100, 12);
  SetRange(BeepDurationTrackBar, 100, 0);
  for (TControl* control : std::initializer_list<TControl*>{BeepFreqTrackBar, BeepDurationTrackBar}) {
    // The frequency and duration bars start disabled, whatever the device holds.
    control->Enabled = false;
  }
  SetRange(RightClickDelayTrackBar, 5, 2);
  DrawStabilizerPicture(CursorStabilizerImage);
  SetRange(AreaTrackBar, 10, 3);
  // Set after SetRange, so this minimum replaces whatever minimum SetRange left.
  AreaTrackBar->Min = 1;

  for (TTrackBar* bar : {LeftTrackBar, RightTrackBar, TopTrackBar, BottomTrackBar}) SetRange(bar, 6, 2);
  DrawLogo(KVLogoImage);
}

void TDeviceSettingBase::ConnectHandlers() {
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  // OK only closes: each handler wrote its change to the device when the control changed, so
  // nothing is left to apply.
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  BackToDefaultButton->OnClick = [this](TObject* s) { BackToDefaultButtonClick(s); };
  CalibrateTabSheet->OnShow = [this](TObject* s) { CalibrateTabSheetShow(s); };
  SettingTabSheet->OnShow = [this](TObject* s) { SettingTabSheetShow(s); };
  EdgeTabSheet->OnShow = [this](TObject* s) { EdgeTabSheetShow(s); };
  AboutTabSheet->OnShow = [this](TObject* s) { AboutTabSheetShow(s); };
  StandardCalibrationButton->OnClick = [this](TObject* s) { StandardCalibrationButtonClick(s); };
  AdvancedCalibrationBitBtn->OnClick = [this](TObject* s) { AdvancedCalibrationBitBtnClick(s); };
  AdvancedModeComboBox->OnChange = [this](TObject* s) { AdvancedModeComboBoxChange(s); };
  cbDisableEEPROM->OnClick = [this](TObject* s) { cbDisableEEPROMClick(s); };
  BeepEnableCheckBox->OnClick = [this](TObject* s) { BeepEnableCheckBoxClick(s); };
  BeepRadioGroup->OnClick = [this](TObject* s) { BeepRadioGroupClick(s); };
  cbSoundType->OnChange = [this](TObject* s) { cbSoundTypeChange(s); };
  BeepFreqTrackBar->OnChange = [this](TObject* s) { BeepFreqTrackBarChange(s); };
  BeepDurationTrackBar->OnChange = [this](TObject* s) { BeepDurationTrackBarChange(s); };
  cbLongClick->OnClick = [this](TObject* s) { cbLongClickClick(s); };
  RightClickDelayTrackBar->OnChange = [this](TObject* s) { RightClickDelayTrackBarChange(s); };
  AreaTrackBar->OnChange = [this](TObject* s) { AreaTrackBarChange(s); };
  CursorStabilizerCheckBox->OnClick = [this](TObject* s) { CursorStabilizerCheckBoxClick(s); };
  LeftTrackBar->OnChange = [this](TObject* s) { LeftTrackBarChange(s); };
  RightTrackBar->OnChange = [this](TObject* s) { RightTrackBarChange(s); };
  TopTrackBar->OnChange = [this](TObject* s) { TopTrackBarChange(s); };
  BottomTrackBar->OnChange = [this](TObject* s) { BottomTrackBarChange(s); };
}

// ---- Construction steps -------------------------------------------------------------------------------

void TDeviceSettingBase::CenterOnScreen() {
  // Uses ClientWidth and ClientHeight, not the outer size: with a 1920-pixel-wide screen and a
  // 500-pixel client width, Left is 960 − 250 = 710.
  Left = Screen->Width / 2 - ClientWidth / 2;
  Top = Screen->Height / 2 - ClientHeight / 2;
}

void TDeviceSettingBase::SetUpEepromBox() {
  // CustomID 1 forces EEPROM on in the device and hides the box. Any other ID shows the device's
  // state.
  if (CustomID == 1) {
    // Without a device, only the box is hidden and cleared.
    if (device) device->setParameter("EEPROM", 1);
    cbDisableEEPROM->Checked = false;
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
  } else {
    RefreshEepromBox();
  }
}

// ---- Lifecycle --------------------------------------------------------------------------------------

void TDeviceSettingBase::FormCreate(TObject*) { TranslateForm(this); }

void TDeviceSettingBase::btnOKClick(TObject*) { Close(); }

void TDeviceSettingBase::BackToDefaultButtonClick(TObject*) {
  if (!device) return;
  // Only the Setting and Edge pages have defaults, so on any other page the button does nothing.
  if (PageControl1->ActivePage == SettingTabSheet) SettingPageToDefault();
  else if (PageControl1->ActivePage == EdgeTabSheet) EdgePageToDefault();
}

// ---- Calibrate page ---------------------------------------------------------------------------------

void TDeviceSettingBase::RefreshEepromBox() {
  if (!device) return;
  // A device reporting EEPROMNotSupported as 1 gets the box checked but hidden and disabled, and
  // EEPROM is not read.
  if (ReadOr(device, "EEPROMNotSupported", 0) == 1) {
    cbDisableEEPROM->Visible = false;
    cbDisableEEPROM->Enabled = false;
    cbDisableEEPROM->Checked = true;
    return;
  }
  DWORD eeprom = 0;
  // The box means disabled: EEPROM 0 checks it and any other value clears it. A failed read leaves
  // the box as it was.
  if (device->getParameter("EEPROM", &eeprom)) cbDisableEEPROM->Checked = eeprom == 0;
}

void TDeviceSettingBase::CalibrateTabSheetShow(TObject*) {
  BackToDefaultButton->Visible = false;
  // Without a device, both calibration buttons are disabled and the EEPROM box is not read.
  if (!device) {
    StandardCalibrationButton->Enabled = false;
    AdvancedCalibrationBitBtn->Enabled = false;
    return;
  }
  RefreshEepromBox();
}

void TDeviceSettingBase::AdvancedModeComboBoxChange(TObject*) { StoreAdvancedIndex(AdvancedModeComboBox); }

void TDeviceSettingBase::cbDisableEEPROMClick(TObject*) {
  // Checked writes 0 (EEPROM off) and cleared writes 1, the same meaning RefreshEepromBox reads.
  if (device) device->setParameter("EEPROM", cbDisableEEPROM->Checked ? 0 : 1);
}

void TDeviceSettingBase::WriteIniOffsets() {
  TIniFile* iniFile = OffsetIniFile.get();
  if (!device || !iniFile) return;
  for (const char* name : kOffsetNames) {
    // Every name of kOffsetNames is written from the [Offset] section; a name missing from the
    // file sends 0.
    device->setParameter(name, static_cast<DWORD>(iniFile->ReadInteger("Offset", name, 0)));
  }
}

// ---- About page -------------------------------------------------------------------------------------

bool TDeviceSettingBase::AboutWithoutDevice() {
  // True means the About page got placeholder captions because there is no device; false leaves
  // the captions unchanged.
  if (device) return false;
  DeviceName->Caption = "Invalid Device";
  DriverVersion->Caption = "Unknown";
  FirmwareVersion->Caption = "Unknown";
  return true;
}
