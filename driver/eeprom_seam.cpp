// Stand-ins for the EEPROM, firmware-calibration and device-change-detection routines that the settings
// reload calls, until those routines are written (they replace this file). Each behaves as for a
// controller with neither an EEPROM copy nor a firmware calibration: nothing is sent to the controller
// and nothing in the extension changes.
#include "kvcomtch.h"

ULONG KvLoadFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceExtension);
  return 0;
}

BOOLEAN KvDetectDeviceChange(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceExtension);
  return FALSE;
}

BOOLEAN KvFwCalibSwitch(PKV_DEVICE_EXTENSION DeviceExtension, ULONG On) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceExtension);
  UNREFERENCED_PARAMETER(On);
  return FALSE;
}
