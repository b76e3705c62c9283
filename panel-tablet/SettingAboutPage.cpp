// The tablet device settings window's About page: the device line with the port when the device has a
// baud rate, the driver version, and the firmware version by product class, classes 1 to 3 in their
// own format.
#include "SettingForm.h"
#include "SettingFormShared.h"

using kvsettings::ReadOr;

void TDeviceSettingForm::AboutTabSheetShow(TObject*) {
  if (AboutWithoutDevice()) return;
  BackToDefaultButton->Visible = false;

  const DWORD baudRate = ReadOr(device, "BaudRate", 0);
  const DWORD comNumber = ReadOr(device, "Device_Id", 0);
  const DWORD adcBits = ReadOr(device, "ADCBits", 0);
  const String displayName = device->driver->displayName;
  DeviceName->Caption = baudRate != 0
                            ? Format("%s (%d-bit) [COM%d@%dbps]", displayName, adcBits, comNumber, baudRate)
                            : Format("%s (%d-bit)", displayName, adcBits);

  const String driverVersion = Format("%d.%d.%d", ReadOr(device, "MajorVersion", 0),
                                      ReadOr(device, "MinorVersion", 0), ReadOr(device, "BuildNumber", 0));
  DriverVersion->Caption = driverVersion;

  const DWORD p = ReadOr(device, "ProductNumber", 0);
  const DWORD d = ReadOr(device, "DevelopmentNumber", 0);
  String firmwareVersion = driverVersion;  // a class without a format shows the driver version
  const DWORD productClass = ProductClassOf(p);
  if (productClass >= 1 && productClass <= 3) {
    firmwareVersion = Format("Ross.%d.%d.%d", p & 0xFF, d >> 16, d & 0xFFFF);
    Label3->Visible = false;
    FirmwareConfig->Visible = false;
  } else {
    kvsettings::FirmwareVersionOfClass(device, p, d, firmwareVersion, Label3, FirmwareConfig);
  }
  FirmwareVersion->Caption = firmwareVersion;
}
