// The device settings window and the controller's firmware: the firmware parameters sent from
// FirmwarePara.ini when the window opens, and the About page with the device line, the driver version
// and the firmware version in the format of the device's product class.
#include "DeviceSettingForm.h"
#include "kvshared.h"
#include "windows.h"

namespace {

// Pause after each firmware parameter write in ApplyFirmwareParameters, including the last one.
constexpr DWORD kFirmwareWritePauseMs = 50;

// Links a key in a FirmwarePara.ini section to the device parameter it is sent to. fallback is
// used when the section lacks the key.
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
// Same keys in the same order as the 10-bit table, with other fallbacks, so the count taken from
// kVega3Keys10 below fits both tables.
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

// Puts the model in the upper 16 bits and the variant in the lower, so model 5 with variant 3
// gives 0x00050003. Because the model sits above the variant, any later model compares greater
// than every variant of an earlier one.
constexpr DWORD ProductNumberOf(std::uint16_t model, std::uint16_t variant) {
  return (static_cast<DWORD>(model) << 16) | variant;
}

// The serial kinds whose device line shows the port and the rate.
bool IsPortKind(const char* serviceName) {
  // SameText compares without regard to case, so any capitalization of these service names counts
  // as a serial kind.
  for (const char* kind : {"zrtkuma", "zrtnash", "zrtvega", "zrtlyra"}) {
    if (SameText(serviceName, kind)) return true;
  }
  return false;
}

// Unpacks the fields: model is the top 16 bits of p, the letter is bits 8 to 15 and the variant is
// the low byte. The development number is the top byte of d, minor the next byte and build the low
// 16 bits. A nonzero letter is shown as letter+64, so 1 gives 'A'. For example, p=0x03E90102 and
// d=0x00040010 give "KV1001A.2.4.16". A nonzero development number is shown as D with two digits,
// as in D05.
String ClassOneToThreeVersion(DWORD p, DWORD d) {
  const DWORD model = p >> 16;
  const DWORD letter = (p >> 8) & 0xFF;
  const DWORD development = d >> 24;
  const DWORD variant = p & 0xFF;
  const DWORD minor = (d >> 16) & 0xFF;
  const DWORD build = d & 0xFFFF;
  if (letter == 0 && development == 0) return Format("KV%d.%d.%d.%d", model, variant, minor, build);
  if (letter == 0) return Format("KV%d.D%02d.%d.%d.%d", model, development, variant, minor, build);
  const char c = static_cast<char>(letter + 64);
  if (development == 0) return Format("KV%d%c.%d.%d.%d", model, c, variant, minor, build);
  return Format("KV%d%c.D%02d.%d.%d.%d", model, c, development, variant, minor, build);
}

}  // namespace

// Sends nothing unless the ini switch is nonzero, the ADC width reads as 10 or 12, and the product
// is Vega variant 3 or at or above Vega variant 5.
void TDeviceSettingForm::ApplyFirmwareParameters(DWORD productNumber) {
  if (!device || !FirmwareParaIniFile) return;
  const DWORD adcBits = ReadOr("ADCBits", 0);
  if (FirmwareParaIniFile->ReadInteger("INI Reading", "switch", 0) == 0) return;
  if (adcBits != 10 && adcBits != 12) return;

  const char* section = nullptr;
  const FirmwareKey* keys = nullptr;
  std::size_t count = 0;
  if (productNumber == ProductNumberOf(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3)) {
    section = adcBits == 10 ? "Vega.3 10 bit Parameter" : "Vega.3 12 bit Parameter";
    keys = adcBits == 10 ? kVega3Keys10 : kVega3Keys12;
    // Both Vega 3 tables have five entries, so one count serves either resolution.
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
  // The values array holds six entries, as many as kDefaultKeys, which also fits the five Vega 3
  // entries.
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = FirmwareParaIniFile->ReadInteger(section, keys[i].key, keys[i].fallback);
  }
  for (std::size_t i = 0; i < count; ++i) {
    device->setParameter(keys[i].parameter, static_cast<DWORD>(values[i]));
    Sleep(kFirmwareWritePauseMs);
  }
}

// Fills the About page. The device line needs, for serial kinds, a nonzero port, rate and width,
// or else the page stops at "Unknown". The firmware version is then formatted by product class.
void TDeviceSettingForm::AboutTabSheetShow(TObject*) {
  if (!device) {
    DeviceName->Caption = "Invalid Device";
    DriverVersion->Caption = "Unknown";
    FirmwareVersion->Caption = "Unknown";
    return;
  }
  BackToDefaultButton->Visible = false;

  // EEPROM is written back only when it was read: a failed read has no value to give back.
  DWORD eeprom = 0;
  // A nonzero return from getParameter counts as a successful read.
  const bool eepromRead = device->getParameter("EEPROM", &eeprom) != 0;
  const DWORD baudRate = ReadOr("BaudRate", 0);
  const DWORD comNumber = ReadOr("Device_Id", 0);
  const DWORD adcBits = ReadOr("ADCBits", 0);
  if (eepromRead) device->setParameter("EEPROM", eeprom);

  const KorvantaDriver* kind = device->driver;
  const String displayName = kind->displayName;
  // Kinds without a port show only the bit width, even when it read as 0. A serial kind with any
  // of port, rate or width at 0 gets placeholders, and both versions stay "Unknown".
  if (!IsPortKind(kind->serviceName)) {
    DeviceName->Caption = Format("%s (%d-bit)", displayName, adcBits);
  } else if (comNumber != 0 && baudRate != 0 && adcBits != 0) {
    DeviceName->Caption = Format("%s (%d-bit) [COM%d@%dbps]", displayName, adcBits, comNumber, baudRate);
  } else {
    DeviceName->Caption = Format("%s (?-bit) [COM?@?bps]", displayName);
    DriverVersion->Caption = "Unknown";
    FirmwareVersion->Caption = "Unknown";
    return;
  }

  const DWORD major = ReadOr("MajorVersion", 0);
  const DWORD minor = ReadOr("MinorVersion", 0);
  const DWORD build = ReadOr("BuildNumber", 0);
  const String driverVersion =
      Format(SameText(kind->serviceName, "zrtkuma") ? "%d.%dN.%d" : "%d.%d.%d", major, minor, build);
  DriverVersion->Caption = driverVersion;

  const DWORD p = ReadOr("ProductNumber", 0);
  const DWORD d = ReadOr("DevelopmentNumber", 0);
  const DWORD model = p >> 16;
  String firmwareVersion = driverVersion;  // a class without a format shows the driver version
  // Because 65536000 is 65536 × 1000, this equals the model divided by 1000, the same class that
  // Construct uses. Classes without a case keep the driver version and leave Label3 and
  // FirmwareConfig visibility as it was.
  switch (p / 65536000u) {
    case 1:
    case 2:
    case 3:
      firmwareVersion = ClassOneToThreeVersion(p, d);
      Label3->Visible = false;
      FirmwareConfig->Visible = false;
      break;
    case 5:
      // Decimal: the low 16 bits of p, then the high and the low half of d.
      firmwareVersion = Format("%d.%d.%d", p & 0xFFFF, d >> 16, d & 0xFFFF);
      Label3->Visible = false;
      FirmwareConfig->Visible = false;
      break;
    case 6: {
      const char* const names[] = {"FirmwareJitterConfig", "FirmwareSSDConfig", "FirmwareZConfig",
                                   "FirmwarePenupConfig", "FirmwareDigitalFilterConfig", "FirmwareOuter",
                                   "FirmwareAdjoin"};
      // Seven configuration values, each 0 when its read fails, are joined with commas.
      DWORD config[std::size(names)];
      for (std::size_t i = 0; i < std::size(names); ++i) config[i] = ReadOr(names[i], 0);
      FirmwareConfig->Caption = Format("%d,%d,%d,%d,%d,%d,%d", config[0], config[1], config[2], config[3],
                                       config[4], config[5], config[6]);
      firmwareVersion = model == KV_MODEL_NUMBER_LYRA
                            ? Format("Lyra.%d.%d.%d", p & 0xFFFF, d >> 16, d & 0xFFFF)
                            : Format("%d.%d.%d.%d", model, p & 0xFFFF, d >> 16, d & 0xFFFF);
      Label3->Visible = true;
      FirmwareConfig->Visible = true;
      break;
    }
    case 9:
      // Class 9 shows the same three fields as class 5, but in hexadecimal.
      firmwareVersion = Format("%X.%X.%X", p & 0xFFFF, d >> 16, d & 0xFFFF);
      Label3->Visible = false;
      FirmwareConfig->Visible = false;
      break;
    default:
      break;
  }
  FirmwareVersion->Caption = firmwareVersion;
}
