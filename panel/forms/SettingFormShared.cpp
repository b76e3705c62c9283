// The helpers of both editions' device settings windows: device reads with a preset, registry values of
// the windows, the firmware parameters and the firmware version texts, and the device modes a
// calibration run switches.
#include "SettingFormShared.h"

#include <cstdio>
#include <iterator>

#include "Lang.h"
#include "PanelCommon.h"
#include "PanelRegistry.h"
#include "kvshared.h"
#include "windows.h"

namespace kvsettings {

namespace {

// Sleep waits this many milliseconds after each firmware parameter write, so six writes take at
// least 300 ms.
constexpr DWORD kFirmwareWritePauseMs = 50;

// Each entry holds a key of a firmware INI section, the device parameter it is sent to, and the
// value used when the key is missing.
struct FirmwareKey {
  const char* key;
  const char* parameter;
  int fallback;
};

// The Vega variant 3's five parameters, by resolution.
const FirmwareKey kVega3Keys10[] = {{"Jitter", "FirmwareJitterConfig", 6},
                                    {"SSD", "FirmwareSSDConfig", 36864},
                                    {"Z", "FirmwareZConfig", 341},
                                    {"Penup", "FirmwarePenupConfig", 32},
                                    {"DigitalFilter", "FirmwareDigitalFilterConfig", 7}};
// It has the same keys as the 10-bit table with other fallbacks; the send uses the 10-bit table's
// count of five for both.
const FirmwareKey kVega3Keys12[] = {{"Jitter", "FirmwareJitterConfig", 24},
                                    {"SSD", "FirmwareSSDConfig", 2304},
                                    {"Z", "FirmwareZConfig", 1365},
                                    {"Penup", "FirmwarePenupConfig", 32},
                                    {"DigitalFilter", "FirmwareDigitalFilterConfig", 7}};
// Later models' six parameters (the same defaults for both resolutions).
const FirmwareKey kDefaultKeys[] = {{"Jitter", "FirmwareJitterConfig", 6},
                                    {"Z", "FirmwareZConfig", 852},
                                    {"Penup", "FirmwarePenupConfig", 32},
                                    {"DigitalFilter", "FirmwareDigitalFilterConfig", 7},
                                    {"Outer", "FirmwareOuter", 255},
                                    {"Adjoin", "FirmwareAdjoin", 12}};

// The model goes in the high 16 bits and the variant in the low, so numbers order by model and
// then by variant: model 2, variant 5 gives 0x00020005.
constexpr DWORD ProductNumberOf(std::uint16_t model, std::uint16_t variant) {
  return (static_cast<DWORD>(model) << 16) | variant;
}

}  // namespace

// Max is set first so the new position is not held to the old range.
void SetRange(TTrackBar* bar, int max, int position) {
  bar->Max = max;
  bar->Position = position;
}

void AddItems(TStrings* items, std::initializer_list<const char*> texts) {
  for (const char* text : texts) items->Add(text);
}

String UniqueFormName(TComponent* owner) {
  const String base = kDeviceSettingPrefix;
  // It returns the bare prefix when there is no owner or no component uses it; otherwise it
  // returns the first free suffix from _1 up.
  if (!owner || !owner->FindComponent(base)) return base;
  for (int n = 1;; ++n) {
    const String name = base + "_" + IntToStr(n);
    if (!owner->FindComponent(name)) return name;
  }
}

DWORD ReadOr(KorvantaDevice* device, const char* name, DWORD preset) {
  // The preset is returned whenever the read fails, whatever getParameter left in value.
  DWORD value = preset;
  if (device && !device->getParameter(name, &value)) value = preset;
  return value;
}

// Values above INT_MAX become INT_MAX instead of turning negative in the cast.
int BarPosition(DWORD value) { return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(value); }

// Position 3 gives (1500000 + 1000000) / 1000000, which prints as 2.5.
String SecondsText(int position) { return Format("%.1f", (position * 500000.0 + 1000000.0) / 1000000.0); }

unsigned MachineEdgeOffset() {
  unsigned offset = kEdgeOffsetPreset;
  try {
    if (const auto value = ReadMachineInteger("Offset")) offset = static_cast<unsigned>(*value);
  } catch (const ERegistryException&) {
    // A value of another type counts as absent.
  }
  return offset;
}

void TrimAdvancedModes(TComboBox* combo, int defaultCalibrationMode) {
  // The first item always goes, a second for mode 9 or 16, and a third only for 16: three items
  // are removed for 16, two for 9 and one otherwise.
  combo->Items->Delete(0);
  if (defaultCalibrationMode == 9 || defaultCalibrationMode == 16) combo->Items->Delete(0);
  if (defaultCalibrationMode == 16) combo->Items->Delete(0);
}

void StoreAdvancedIndex(TComboBox* combo) {
  // ItemIndex is -1 when nothing is selected, and that is stored as well.
  WriteUserInteger("AdvancedCalibrationIndex", combo->ItemIndex);
}

void ApplyAdvancedIndex(TComboBox* combo) {
  try {
    if (const auto index = ReadUserInteger("AdvancedCalibrationIndex")) combo->ItemIndex = *index;
  } catch (const ERegistryException&) {
    // A value of another type selects nothing.
  }
}

void SendFirmwareParameters(KorvantaDevice* device, TIniFile* iniFile, DWORD productNumber) {
  if (!device || !iniFile) return;
  const DWORD adcBits = ReadOr(device, "ADCBits", 0);
  if (iniFile->ReadInteger("INI Reading", "switch", 0) == 0) return;
  // Only 10 and 12 bits have sections; any other ADCBits, including 0 from a failed read, sends
  // nothing.
  if (adcBits != 10 && adcBits != 12) return;

  const char* section = nullptr;
  const FirmwareKey* keys = nullptr;
  std::size_t count = 0;
  // Exactly Vega variant 3 uses its own tables. Any number at or above Vega variant 5, later
  // models included, uses the default tables, and all others send nothing.
  if (productNumber == ProductNumberOf(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3)) {
    section = adcBits == 10 ? "Vega.3 10 bit Parameter" : "Vega.3 12 bit Parameter";
    keys = adcBits == 10 ? kVega3Keys10 : kVega3Keys12;
    count = std::size(kVega3Keys10);
  } else if (productNumber >= ProductNumberOf(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_5)) {
    section = adcBits == 10 ? "Default 10 bit Parameter" : "Default 12 bit Parameter";
    keys = kDefaultKeys;
    count = std::size(kDefaultKeys);
  } else {
    return;
  }

  // Every value is read before the first is sent.
  int values[std::size(kDefaultKeys)] = {};
  for (std::size_t i = 0; i < count; ++i) values[i] = iniFile->ReadInteger(section, keys[i].key, keys[i].fallback);
  for (std::size_t i = 0; i < count; ++i) {
    device->setParameter(keys[i].parameter, static_cast<DWORD>(values[i]));
    Sleep(kFirmwareWritePauseMs);
  }
}

// p is the product number and d the development number. Class 5 prints them in decimal: p
// 0x00030002 and d 0x00010004 give 2.1.4.
bool FirmwareVersionOfClass(KorvantaDevice* device, DWORD p, DWORD d, String& version, TLabel* configHeading,
                            TLabel* config) {
  switch (ProductClassOf(p)) {
    case 5:
      version = Format("%d.%d.%d", p & 0xFFFF, d >> 16, d & 0xFFFF);
      configHeading->Visible = false;
      config->Visible = false;
      return true;
    case 6: {
      // The seven configuration values, each 0 when its read fails, fill the configuration line.
      const char* const names[] = {"FirmwareJitterConfig", "FirmwareSSDConfig", "FirmwareZConfig",
                                   "FirmwarePenupConfig", "FirmwareDigitalFilterConfig", "FirmwareOuter",
                                   "FirmwareAdjoin"};
      DWORD values[std::size(names)];
      for (std::size_t i = 0; i < std::size(names); ++i) values[i] = ReadOr(device, names[i], 0);
      config->Caption = Format("%d,%d,%d,%d,%d,%d,%d", values[0], values[1], values[2], values[3], values[4],
                               values[5], values[6]);
      const DWORD model = p >> 16;
      // Lyra models get the prefix Lyra.; any other model m puts its number in front, so with the
      // numbers above it gives m.2.1.4.
      version = model == KV_MODEL_NUMBER_LYRA ? Format("Lyra.%d.%d.%d", p & 0xFFFF, d >> 16, d & 0xFFFF)
                                              : Format("%d.%d.%d.%d", model, p & 0xFFFF, d >> 16, d & 0xFFFF);
      configHeading->Visible = true;
      config->Visible = true;
      return true;
    }
    case 9:
      // This works like class 5 but in hexadecimal: a low half of 0x1A prints as 1A.
      version = Format("%X.%X.%X", p & 0xFFFF, d >> 16, d & 0xFFFF);
      configHeading->Visible = false;
      config->Visible = false;
      return true;
    default:
      return false;
  }
}

CalibrationModes::CalibrationModes(KorvantaDevice* device) : device_(device) {
  // The old values are read before any write. The writes happen whether or not the reads succeed,
  // and DeviceDet is read only after OperationMode and LongClickMode have been switched.
  operationModeRead_ = device_->getParameter("OperationMode", &operationMode_) != 0;
  longClickModeRead_ = device_->getParameter("LongClickMode", &longClickMode_) != 0;
  device_->setParameter("OperationMode", 0);
  device_->setParameter("OperationMode", 2);
  device_->setParameter("LongClickMode", 0);
  deviceDetRead_ = device_->getParameter("DeviceDet", &deviceDet_) != 0;
  device_->setParameter("DeviceDet", 0);
}

CalibrationModes::~CalibrationModes() {
  // Any nonzero DeviceDet comes back as 1, so a read of 3 is restored as 1; a zero read leaves the
  // 0 written at construction.
  if (deviceDetRead_ && deviceDet_ != 0) device_->setParameter("DeviceDet", 1);
  if (operationModeRead_) device_->setParameter("OperationMode", operationMode_);
  if (longClickModeRead_) device_->setParameter("LongClickMode", longClickMode_);
}

bool RunCalibrationMode(bool advanced, TComboBox* advancedCombo, int defaultMode, int& mode) {
  mode = defaultMode;
  // A standard run ignores the combo. An advanced run takes the combo's text, and a text that is
  // no integer gives false.
  if (advanced && !TryStrToInt(advancedCombo->Text, mode)) return false;
  return IsCalibrationMode(mode);
}

}  // namespace kvsettings
