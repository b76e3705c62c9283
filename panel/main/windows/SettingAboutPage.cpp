// The device settings window's About page: the device line, the driver version and the firmware version
// in the format of the device's product class.
#include "SettingForm.h"
#include "SettingFormShared.h"
#include "kvshared.h"
#include "windows.h"

namespace {

// The serial kinds whose device line shows the port and the rate.
bool IsPortKind(const char* serviceName) {
  for (const char* kind :
       {KV_SERVICE_KUMA_SERIAL, KV_SERVICE_NASH_SERIAL, KV_SERVICE_VEGA_SERIAL, KV_SERVICE_LYRA_SERIAL}) {
    if (SameText(serviceName, kind)) return true;
  }
  return false;
}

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

void TDeviceSettingForm::AboutTabSheetShow(TObject*) {
  if (AboutWithoutDevice()) return;
  BackToDefaultButton->Visible = false;

  // EEPROM is written back only when it was read: a failed read has no value to give back.
  DWORD eeprom = 0;
  const bool eepromRead = device->getParameter("EEPROM", &eeprom) != 0;
  const DWORD baudRate = ReadOr("BaudRate", 0);
  const DWORD comNumber = ReadOr("Device_Id", 0);
  const DWORD adcBits = ReadOr("ADCBits", 0);
  if (eepromRead) device->setParameter("EEPROM", eeprom);

  const KorvantaDriver* kind = device->driver;
  const String displayName = kind->displayName;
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
      Format(SameText(kind->serviceName, KV_SERVICE_KUMA_SERIAL) ? "%d.%dN.%d" : "%d.%d.%d", major, minor, build);
  DriverVersion->Caption = driverVersion;

  const DWORD p = ReadOr("ProductNumber", 0);
  const DWORD d = ReadOr("DevelopmentNumber", 0);
  String firmwareVersion = driverVersion;  // a class without a format shows the driver version
  const DWORD productClass = ProductClassOf(p);
  if (productClass >= 1 && productClass <= 3) {
    firmwareVersion = ClassOneToThreeVersion(p, d);
    Label3->Visible = false;
    FirmwareConfig->Visible = false;
  } else {
    kvsettings::FirmwareVersionOfClass(device, p, d, firmwareVersion, Label3, FirmwareConfig);
  }
  FirmwareVersion->Caption = firmwareVersion;
}
