// Device-change detection: the check that compares the calibration stored in the connected controller
// with the driver's, and the system thread that runs it for Vega and Nash devices.
//
// Single block: another checksum in the controller's EEPROM header means another controller (or another
// calibration) is connected, and its calibration is loaded. Five sub-devices: the device index in the
// header selects the calibration block. A check is one command sequence under the device's command
// sequence, the load it may start included.
#include "kvcomtch.h"

namespace {

constexpr UCHAR KV_STATUS_NOTHING_R3 = 0xAA;  // the status query's parameters, answered as they are when
constexpr UCHAR KV_STATUS_NOTHING_R4 = 0xBB;  // nothing is stored
constexpr LONGLONG KV_DETECT_PERIOD = -400 * 10000LL;
constexpr LONGLONG KV_DETECT_PERIOD_SUB_DEVICES = -150 * 10000LL;

// The status query of the family into Response. FALSE when it failed or the family has none.
BOOLEAN KvQueryStatus(PKV_DEVICE_EXTENSION DeviceExtension, KV_FAMILY Family, PUCHAR Response) {
  switch (Family) {
    case KvFamilyVega:
    case KvFamilyLyra:
      return KvSendFrameCommand(DeviceExtension, KV_CMD_EEPROM_READ, 0, KV_EEPROM_HEADER_ADDRESS,
                                KV_STATUS_NOTHING_R3, KV_STATUS_NOTHING_R4, Response);
    case KvFamilyNash:
      if (!KvReadVersions(DeviceExtension) || DeviceExtension->EEPROMNotSupported) return FALSE;
      return KvSendFrameCommand(DeviceExtension, static_cast<UCHAR>(KV_CMD_NASH_BLOCK_READ + KV_NASH_EEPROM_BLOCKS - 1),
                                0, 0, 0, 0, Response);
    default:
      return FALSE;
  }
}

// Five sub-devices: switches to the block the stored index names. The indices are taken under
// BlockLock and logged after it is released.
VOID KvSwitchSubDevice(PKV_DEVICE_EXTENSION DeviceExtension, ULONG StoredIndex) {
  BOOLEAN switched = FALSE;
  ULONG oldIndex = 0;
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  if (StoredIndex < KV_CALIB_BLOCK_COUNT && StoredIndex != DeviceExtension->CurrentBlockIndex &&
      DeviceExtension->DetectEnable == 1 && ReadUCharAcquire(&DeviceExtension->DetectionHold) == 0) {
    oldIndex = DeviceExtension->CurrentBlockIndex;
    DeviceExtension->CurrentBlockIndex = StoredIndex;
    DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[StoredIndex];
    switched = TRUE;
  }
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
  if (switched && DeviceExtension->DbgLevel > 1) {
    KvLogFormat("Device change detected ! (%d) -> (%d)\r\n", static_cast<int>(oldIndex), static_cast<int>(StoredIndex));
  }
}

// Single block: reloads the image when the stored checksum differs from the current block's.
VOID KvCompareChecksum(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR StoredChecksum) {
  const BOOLEAN logOn = DeviceExtension->DbgLevel > 1;
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  const ULONG checksum = KvGetCurrentBlock(DeviceExtension)->CheckSUM;
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
  if (StoredChecksum == checksum) return;

  if (logOn) KvLog("Device change detected !\r\n");
  if (DeviceExtension->EEPROMNotSupported != 0 || DeviceExtension->EnableEEPROM != 1) return;
  DeviceExtension->EepromLoaded = static_cast<UCHAR>(KvLoadEeprom(DeviceExtension));
  if (DeviceExtension->EepromLoaded == 1) {
    if (logOn) KvLog("Device Setting Reloaded !\r\n");
    KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
    const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);
    const ULONG index = DeviceExtension->CurrentBlockIndex;
    KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
    block->Valid = 1;
    KvSaveCalibBlock(DeviceExtension, DeviceExtension->ComNumber, index);
  } else if (logOn) {
    KvLog("Device Setting Reload FAILED !\r\n");
  }
}

}  // namespace

// IRQL: PASSIVE_LEVEL.
BOOLEAN KvDetectDeviceChange(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyVega && family != KvFamilyLyra && family != KvFamilyNash) return FALSE;
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;

  UCHAR response[KV_FRAME_LENGTH] = {};
  BOOLEAN answered = KvQueryStatus(DeviceExtension, family, response);
  if (answered && response[3] == KV_STATUS_NOTHING_R3 && response[4] == KV_STATUS_NOTHING_R4) answered = FALSE;
  if (answered) {
    if (DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) {
      KvSwitchSubDevice(DeviceExtension, response[4]);
    } else {
      KvCompareChecksum(DeviceExtension, response[3]);
    }
  }
  KvReleaseSequence(DeviceExtension);
  return answered;
}

// The detection thread: checks, then sleeps for DetectPeriod (read anew each time), until DetectStop.
// DetectStop is cleared by its creator before the thread exists, never here: a stop that comes before
// the first check still ends the thread. IRQL: PASSIVE_LEVEL.
VOID KvDetectThread(PVOID StartContext) {
  const auto deviceExtension = static_cast<PKV_DEVICE_EXTENSION>(StartContext);
  WriteUCharRelease(&deviceExtension->DetectionHold, 0);
  WriteUShortRelease(&deviceExtension->CommandTimeout, KV_COMMAND_TIMEOUT_MS);
  WriteRelease64(&deviceExtension->DetectPeriod.QuadPart, (deviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES)
                                                              ? KV_DETECT_PERIOD_SUB_DEVICES
                                                              : KV_DETECT_PERIOD);

  while (ReadUCharAcquire(&deviceExtension->DetectStop) != 1) {
    if (deviceExtension->DetectEnable == 1 && ReadUCharAcquire(&deviceExtension->DetectionHold) == 0 &&
        deviceExtension->FwCalibActive == 0) {
      KvDetectDeviceChange(deviceExtension);
    }
    LARGE_INTEGER period;
    period.QuadPart = ReadAcquire64(&deviceExtension->DetectPeriod.QuadPart);
    KeDelayExecutionThread(KernelMode, FALSE, &period);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvStartDetection(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyVega && family != KvFamilyNash) return STATUS_SUCCESS;
  if (DeviceExtension->DetectThread != nullptr) return STATUS_SUCCESS;

  if (DeviceExtension->DbgLevel > 0) KvLog("Start device change detection\r\n");
  WriteUCharRelease(&DeviceExtension->DetectStop, 0);
  HANDLE thread = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, KvDetectThread, DeviceExtension);
  if (!NT_SUCCESS(status)) return status;
  PVOID object = nullptr;
  status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
  ZwClose(thread);
  if (NT_SUCCESS(status)) {
    DeviceExtension->DetectThread = static_cast<PKTHREAD>(object);
  } else {
    // A thread that could not be kept cannot be awaited: it is told to end at its first pause.
    WriteUCharRelease(&DeviceExtension->DetectStop, 1);
  }
  return status;
}

// Waits without time-out for the thread's end. IRQL: PASSIVE_LEVEL.
VOID KvStopDetection(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  WriteUCharRelease(&DeviceExtension->DetectStop, 1);
  if (DeviceExtension->DbgLevel > 0) KvLog("Stop device change detection\r\n");
  const PKTHREAD thread = DeviceExtension->DetectThread;
  if (thread == nullptr) return;
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  DeviceExtension->DetectThread = nullptr;
}

// The read path's choice of pause (400 ms touching, 150 ms released with five sub-devices); the thread
// reads it anew before every pause.
VOID KvSetDetectPeriod(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds) {
  InterlockedExchange64(&DeviceExtension->DetectPeriod.QuadPart, -static_cast<LONGLONG>(Milliseconds) * 10'000);
}
