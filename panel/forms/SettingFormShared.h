// The helpers of both editions' device settings windows beside their common base (SettingFormBase):
// device reads with a preset, the windows' registry values, the firmware parameters sent at
// construction and the firmware version texts, the range of track bars, the pairing of the Edge bars
// with the device's offsets, and the guards of a calibration run.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "DeviceAccess.h"
#include "vcl.h"

namespace kvsettings {

inline const char* const kOffsetNames[4] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};
// The offset (index into kOffsetNames) each bar (left, right, top, bottom) stands for, by row: the
// screen turned 0, 90, 180 or 270 degrees.
inline constexpr int kEdgeOffsetTable[4][4] = {{0, 1, 2, 3}, {3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0}};
inline constexpr unsigned kEdgeStep = 5;
inline constexpr unsigned kEdgeOffsetPreset = 10;

// A 32-bit read of the device; the preset when there is no device or the read fails.
DWORD ReadOr(KorvantaDevice* device, const char* name, DWORD preset);
// A position computed from an unsigned value; the bar clamps it to its range.
int BarPosition(DWORD value);
// The press-and-hold delay of a bar position in seconds, "%.1f".
String SecondsText(int position);
// HKLM SOFTWARE\Korvanta's Offset, 10 when absent or not an integer.
unsigned MachineEdgeOffset();
// The advanced combo's list without the point counts at or below the standard calibration's.
void TrimAdvancedModes(TComboBox* combo, int defaultCalibrationMode);
// HKCU AdvancedCalibrationIndex (key created when missing) = the combo's item index.
void StoreAdvancedIndex(TComboBox* combo);
// HKCU AdvancedCalibrationIndex as the combo's item index, when it is stored.
void ApplyAdvancedIndex(TComboBox* combo);
// The firmware parameters of FirmwarePara.ini (when its switch is on) for this product number.
void SendFirmwareParameters(KorvantaDevice* device, TIniFile* iniFile, DWORD productNumber);
// The firmware version of product classes 5, 6 and 9 (class 6 also fills and shows the configuration
// line). False for other classes, which leave the labels alone.
bool FirmwareVersionOfClass(KorvantaDevice* device, DWORD productNumber, DWORD developmentNumber,
                            String& version, TLabel* configHeading, TLabel* config);

// ---- Controls -----------------------------------------------------------------------------------------

// A track bar's range 0 to max and its position.
void SetRange(TTrackBar* bar, int max, int position);
void AddItems(TStrings* items, std::initializer_list<const char*> texts);
// A name for a new settings window that no other component of the owner carries ("DeviceSettingForm",
// "DeviceSettingForm_1", ...), as the platform names a second instance of a form.
String UniqueFormName(TComponent* owner);

// ---- Edge Compensation page -------------------------------------------------------------------------

// The device's four offsets, 10 each when a read fails.
inline void ReadEdgeOffsets(KorvantaDevice* device, DWORD offsets[4]) {
  for (int i = 0; i < 4; ++i) offsets[i] = ReadOr(device, kOffsetNames[i], kEdgeOffsetPreset);
}

// One bar (0 left, 1 right, 2 top, 3 bottom) written through a row of kEdgeOffsetTable; a row above 3
// writes nothing.
inline void WriteEdgeOffsetInRow(KorvantaDevice* device, DWORD row, int bar, unsigned value) {
  if (!device || bar < 0 || bar > 3 || row > 3) return;
  device->setParameter(kOffsetNames[kEdgeOffsetTable[row][bar]], value);
}

// Enables a button again however the run that disabled it ends.
class ButtonDisabled {
 public:
  explicit ButtonDisabled(TControl* button) : button_(button) { button_->Enabled = false; }
  ~ButtonDisabled() { button_->Enabled = true; }
  ButtonDisabled(const ButtonDisabled&) = delete;
  ButtonDisabled& operator=(const ButtonDisabled&) = delete;

 private:
  TControl* button_;
};

// The modes a calibration run switches on a device (OperationMode 2, LongClickMode 0, DeviceDet 0),
// kept as read and given back when the object goes, however the run ends: DeviceDet 1 when it was
// nonzero, then OperationMode and LongClickMode; a value whose read failed is not written back.
class CalibrationModes {
 public:
  explicit CalibrationModes(KorvantaDevice* device);
  ~CalibrationModes();
  CalibrationModes(const CalibrationModes&) = delete;
  CalibrationModes& operator=(const CalibrationModes&) = delete;

 private:
  KorvantaDevice* device_;
  DWORD operationMode_ = 0, longClickMode_ = 0, deviceDet_ = 0;
  bool operationModeRead_ = false, longClickModeRead_ = false, deviceDetRead_ = false;
};

// The calibration mode of a run: DefaultCalibrationMode in a standard run, the advanced combo's text
// in an advanced one. False for a text that is no integer or a mode that is no calibration mode.
bool RunCalibrationMode(bool advanced, TComboBox* advancedCombo, int defaultMode, int& mode);

}  // namespace kvsettings
