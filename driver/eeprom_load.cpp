// Loading the calibration image from the controller's EEPROM into block 0.
//
// A load is one command sequence from the presence test to the end command, under the device's command
// sequence. Every word (Nash: every block) must be read; an image with a word that could not be read is
// refused as a whole, and so is one whose fields are not plausible.
#include "kvcomtch.h"

namespace {

constexpr ULONG KV_EEPROM_READ_TRIES = 3;
constexpr UCHAR KV_EEPROM_FILL = 0x01;
constexpr ULONG KV_DEGREES_PER_ORIENTATION = 90;
constexpr ULONG KV_MAX_STORED_CALIB_OFFSET = 15;

}  // namespace

// One word of a Vega or Lyra EEPROM, the image's or the firmware-calibration blob's: TRUE when a try
// was answered with the frame's first three bytes.
BOOLEAN KvReadEepromWord(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Address, PUCHAR Word) {
  for (ULONG attempt = 0; attempt < KV_EEPROM_READ_TRIES; ++attempt) {
    UCHAR response[KV_FRAME_LENGTH] = {};
    if (KvSendFrameCommand(DeviceExtension, KV_CMD_EEPROM_READ, 0, Address, 0, 0, response) &&
        response[0] == KV_CMD_EEPROM_READ && response[1] == 0 && response[2] == Address) {
      Word[0] = response[3];
      Word[1] = response[4];
      return TRUE;
    }
  }
  return FALSE;
}

namespace {

// Nash: one block of four bytes.
BOOLEAN KvReadImageBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Block, PUCHAR Bytes) {
  const UCHAR command = static_cast<UCHAR>(KV_CMD_NASH_BLOCK_READ + Block);
  for (ULONG attempt = 0; attempt < KV_EEPROM_READ_TRIES; ++attempt) {
    UCHAR response[KV_FRAME_LENGTH] = {};
    if (KvSendFrameCommand(DeviceExtension, command, 0, 0, 0, 0, response)) {
      RtlCopyMemory(Bytes, response + 1, 4);
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when every word or block was read; stops at the first that failed all its tries.
BOOLEAN KvReadImage(PKV_DEVICE_EXTENSION DeviceExtension, KV_FAMILY Family, PKV_EEPROM_IMAGE Image) {
  switch (Family) {
    case KvFamilyVega:
    case KvFamilyLyra:
      for (ULONG address = 0; address < KV_EEPROM_IMAGE_SIZE; address += 2) {
        if (!KvReadEepromWord(DeviceExtension, static_cast<UCHAR>(address), Image->Bytes + address)) return FALSE;
      }
      return TRUE;
    case KvFamilyNash:
      for (ULONG block = 0; block < KV_NASH_EEPROM_BLOCKS; ++block) {
        if (!KvReadImageBlock(DeviceExtension, block, Image->Bytes + 4 * block)) return FALSE;
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// A failed load: 1 while the variant's own calibration is on, else 0 with the error-log entry.
ULONG KvFailLoad(PKV_DEVICE_EXTENSION DeviceExtension, PCSTR Line) {
  const ULONG result = DeviceExtension->FwCalibActive == 1 ? 1 : 0;
  if (result == 0) KvWriteErrorLog(DeviceExtension, KV_ERRLOG_EEPROM_COMMAND_FAILED);
  if (DeviceExtension->DbgLevel > 0) KvLog(Line);
  DeviceExtension->EepromLoaded = static_cast<UCHAR>(result);
  return result;
}

// Block 0 becomes current. IRQL: <= DISPATCH_LEVEL.
PKV_CALIB_BLOCK KvMakeBlockZeroCurrent(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
  DeviceExtension->CurrentBlockIndex = 0;
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
  return &DeviceExtension->CalibBlocks[0];
}

// Takes a checked image into block 0.
VOID KvTakeImage(PKV_DEVICE_EXTENSION DeviceExtension, const KV_EEPROM_IMAGE* Image, ULONG Base) {
  const BOOLEAN logOn = DeviceExtension->DbgLevel > 0;
  const UCHAR* bytes = Image->Bytes;
  const PKV_CALIB_BLOCK block = KvMakeBlockZeroCurrent(DeviceExtension);
  block->RefScreenOrientation = bytes[KV_EEPROM_OFFSET_ORIENTATION] * KV_DEGREES_PER_ORIENTATION;
  if (DeviceExtension->FwCalibVariant) {
    block->ADbit = 10;
  } else {
    KvReadAdcBits(DeviceExtension);
  }

  if (DeviceExtension->FwCalibActive == 1 && bytes[KV_EEPROM_OFFSET_POINTS] == 4) {
    if (logOn) KvLog("Loading EEPROM : [ABORTED] Use Firmware Caliration Data Instead !\r\n");
  } else {
    block->Rotate = bytes[KV_EEPROM_OFFSET_ROTATE];
    DeviceExtension->FwCalibActive = 0;
    if (DeviceExtension->FwCalibVariant) {
      KvFwCalibSwitch(DeviceExtension, 0);
      if (logOn) KvLog("Loading EEPROM : Disable Firmware calibration !\r\n");
    }
    block->CalibPoints = bytes[KV_EEPROM_OFFSET_POINTS];
    block->Cal_Left_X = KvEepromValue(Image, KV_EEPROM_OFFSET_LEFT_X, Base);
    block->Cal_Right_X = KvEepromValue(Image, KV_EEPROM_OFFSET_RIGHT_X, Base);
    block->Cal_Left_Y = KvEepromValue(Image, KV_EEPROM_OFFSET_LEFT_Y, Base);
    block->Cal_Right_Y = KvEepromValue(Image, KV_EEPROM_OFFSET_RIGHT_Y, Base);
    for (LONG i = 0; i < block->CalibPoints; ++i) {
      block->X[i] = static_cast<LONG>(KvEepromValue(Image, KV_EEPROM_OFFSET_POINT + 4 * i, Base));
      block->Y[i] = static_cast<LONG>(KvEepromValue(Image, KV_EEPROM_OFFSET_POINT + 4 * i + 2, Base));
    }
    if (block->CalibPoints > 0 && bytes[KV_EEPROM_OFFSET_CALIB_OFFSET] <= KV_MAX_STORED_CALIB_OFFSET)
      block->CalibOffset = bytes[KV_EEPROM_OFFSET_CALIB_OFFSET];
    block->CheckSUM = bytes[KV_EEPROM_OFFSET_CHECKSUM];
    if (logOn) KvLog("Loading EEPROM : [OK] !\r\n");
  }

  DeviceExtension->EepromLoaded = 1;
  DeviceExtension->InterpolationOn = block->CalibPoints > 0 ? 1 : 0;
}

ULONG KvLoadImageSequence(PKV_DEVICE_EXTENSION DeviceExtension) {
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  const ULONG base = KvEepromBase(family);
  KV_EEPROM_IMAGE image;
  RtlFillMemory(&image, sizeof(image), KV_EEPROM_FILL);
  KvGetCurrentBlock(DeviceExtension);

  if (DeviceExtension->BusAnswered && !KvCmdEnd(DeviceExtension)) {
    if (DeviceExtension->DbgLevel > 0) KvLog("Loading EEPROM : [ABORTED] No Device !\r\n");
    return 0;
  }
  KvCmdBegin(DeviceExtension);
  const BOOLEAN read = KvReadImage(DeviceExtension, family, &image);
  KvCmdEnd(DeviceExtension);

  if (!read) return KvFailLoad(DeviceExtension, "Loading EEPROM : [FAILED] Send command failed !\r\n");
  if (!KvCheckEepromImage(&image, base))
    return KvFailLoad(DeviceExtension, "Loading EEPROM : [FAILED] Invalid Data !\r\n");
  KvTakeImage(DeviceExtension, &image, base);
  return 1;
}

}  // namespace

// DetectionHold is 1 while the load runs. The load does not mark the block valid; its callers do.
// IRQL: PASSIVE_LEVEL.
ULONG KvLoadEeprom(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!KvAcquireSequence(DeviceExtension)) return 0;
  WriteUCharRelease(&DeviceExtension->DetectionHold, 1);
  const ULONG result = KvLoadImageSequence(DeviceExtension);
  WriteUCharRelease(&DeviceExtension->DetectionHold, 0);
  KvReleaseSequence(DeviceExtension);
  return result;
}
