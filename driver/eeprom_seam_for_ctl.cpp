// Stand-ins for the EEPROM routines the control device calls, until the EEPROM concern lands and
// replaces this file. The checksum follows its definition; the controller is not written: the header
// write counts as done and the image save as not done.
#include "kvcomtch.h"

UCHAR KvCalibChecksum(KV_FAMILY Family, const KV_CALIB_BLOCK* Block) {
  ULONG sum = static_cast<ULONG>(Block->CalibPoints) + Block->CalibOffset + Block->RefScreenOrientation;
  if (Block->CalibPoints == 0) {
    sum += Block->Cal_Left_X + Block->Cal_Left_Y + Block->Cal_Right_X + Block->Cal_Right_Y;
  } else if (Block->CalibPoints > 0 && Block->CalibPoints < static_cast<LONG>(KV_MAX_CALIB_POINTS)) {
    for (LONG i = 0; i < Block->CalibPoints; ++i) sum += static_cast<ULONG>(Block->X[i] + Block->Y[i]);
  }
  const UCHAR checksum = static_cast<UCHAR>(sum & 0xFF);
  return Family == KvFamilyNash ? static_cast<UCHAR>(checksum & 0x7F) : checksum;
}

BOOLEAN KvSaveEeprom(PKV_DEVICE_EXTENSION DeviceExtension) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  return FALSE;
}

BOOLEAN KvWriteEepromHeader(PKV_DEVICE_EXTENSION DeviceExtension) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  return TRUE;
}

BOOLEAN KvReadFwRawPoint(PKV_DEVICE_EXTENSION DeviceExtension, PULONG RawX, PULONG RawY) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  UNREFERENCED_PARAMETER(RawX);
  UNREFERENCED_PARAMETER(RawY);
  return FALSE;
}
