// The settings at every start of a device and the choice between mouse and touch reports.
//
// KvReloadSettings runs in the device-state initialisation of every start: it loads the parameter set
// and the calibration blocks again, takes the device's own calibration margin, sets up the current
// block for the new start, reads back the firmware calibration, runs one device-change check and
// reports whether the calibration came from the controller's EEPROM.
#include "kvcomtch.h"

namespace {

// Largest calibration margin in percent a device's hardware key may set.
constexpr ULONG KV_MAX_CALIB_OFFSET = 15;

// Sets up the current block for a new start. With five sub-devices the block in use before the restart
// stays current and CurrentBlockIndex names it, so that the calibration in use and the index the
// named parameters and the EEPROM header see agree; the device-change check that follows switches
// both when the controller reports another sub-device. Without sub-devices block 0 is the only block
// used, so it becomes current with index 0. IRQL: <= DISPATCH_LEVEL, takes BlockLock.
VOID KvSetUpCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  if (DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) {
    const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);
    DeviceExtension->CurrentBlockIndex = static_cast<ULONG>(block - DeviceExtension->CalibBlocks);
  } else {
    DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
    DeviceExtension->CurrentBlockIndex = 0;
  }
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
}

// Version 6.2 and later, and 6.1 and later.
BOOLEAN KvVersionAtLeast(const KV_OS_VERSION& Version, ULONG Major, ULONG Minor) {
  return Version.MajorVersion > Major || (Version.MajorVersion == Major && Version.MinorVersion >= Minor);
}

}  // namespace

// Returns STATUS_SUCCESS whatever the steps gave; failures of the loads leave the previous values.
// IRQL: PASSIVE_LEVEL.
NTSTATUS KvReloadSettings(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const ULONG comNumber = DeviceExtension->ComNumber;
  KvLoadParameters(DeviceExtension, comNumber);

  const ULONG deviceCalibOffset = KvReadDeviceCalibOffset(DeviceExtension->Pdo);
  if (deviceCalibOffset <= KV_MAX_CALIB_OFFSET) DeviceExtension->CalibOffset = deviceCalibOffset;

  const ULONG blockCount = (DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) ? KV_CALIB_BLOCK_COUNT : 1;
  for (ULONG block = 0; block < blockCount; ++block) KvLoadCalibBlock(DeviceExtension, comNumber, block);

  KvSetUpCurrentBlock(DeviceExtension);

  DeviceExtension->FwCalibActive = KvLoadFwCalibration(DeviceExtension);

  if (!DeviceExtension->LimitedController) {
    KvDetectDeviceChange(DeviceExtension);
    if (DeviceExtension->FwCalibVariant) {
      DeviceExtension->FwCalibActive = KvLockedCurrentBlock(DeviceExtension)->CalibPoints == 4 ? 1 : 0;
      KvFwCalibSwitch(DeviceExtension, DeviceExtension->FwCalibActive);
    }
  }

  const PKV_CALIB_BLOCK current = KvLockedCurrentBlock(DeviceExtension);
  if (DeviceExtension->EepromLoaded) {
    current->Valid = 1;
    KvWriteErrorLog(DeviceExtension, KV_ERRLOG_CALIB_FROM_EEPROM);
  } else {
    KvWriteErrorLog(DeviceExtension, KV_ERRLOG_CALIB_NOT_FROM_EEPROM);
  }

  if (current->CalibPoints > 0) DeviceExtension->InterpolationOn = 1;
  return STATUS_SUCCESS;
}

// Decides TouchReporting from the device's TabletPC value, the system's version (0.0 when the system
// cannot tell) and the settings "Touch Report Type" (before 6.1) and "Touch Device Type" (6.2 and later).
// IRQL: PASSIVE_LEVEL.
VOID KvDecideTouchReporting(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (DeviceExtension->TabletPC == 0) {
    DeviceExtension->TouchReporting = 0;
    if (DeviceExtension->DbgLevel > 0) KvLog("Load touch device setting : Mouse\r\n");
    return;
  }

  KV_OS_VERSION version;
  KvGetOsVersion(&version);
  if (!KvVersionAtLeast(version, 6, 1))
    DeviceExtension->TouchReporting = DeviceExtension->TouchReportType;
  else
    DeviceExtension->TouchReporting = KvVersionAtLeast(version, 6, 2) && DeviceExtension->TouchDeviceType == 2 ? 1 : 0;
  if (DeviceExtension->DbgLevel > 0)
    KvLogFormat("Load touch device setting : (%d)\r\n", static_cast<int>(DeviceExtension->TouchReporting));
}
