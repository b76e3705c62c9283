// Saving the calibration image into the controller's EEPROM, and the header write that commits a new
// checksum and device index.
//
// A save is one command sequence from the presence test to the end command: the device's command
// sequence is held throughout, so that neither the detection thread nor a control request can send a
// command into it or read a half-written image. Every word must be written and echoed back; only then
// is the image committed.
#include "kvcomtch.h"

namespace {

constexpr ULONG KV_EEPROM_WRITE_TRIES = 3;
// Vega and Lyra: a save writes the image and zeros up to this address.
constexpr ULONG KV_EEPROM_SAVE_END = 256;

// One word of a Vega or Lyra EEPROM: TRUE when a try was answered with the frame's first five bytes.
BOOLEAN KvWriteImageWord(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Address, UCHAR High, UCHAR Low) {
  for (ULONG attempt = 0; attempt < KV_EEPROM_WRITE_TRIES; ++attempt) {
    UCHAR response[KV_FRAME_LENGTH] = {};
    if (KvSendFrameCommand(DeviceExtension, KV_CMD_EEPROM_WRITE, 0, Address, High, Low, response) &&
        response[0] == KV_CMD_EEPROM_WRITE && response[1] == 0 && response[2] == Address && response[3] == High &&
        response[4] == Low) {
      return TRUE;
    }
  }
  return FALSE;
}

// One block of a Nash EEPROM: TRUE when a try was answered with the frame's five bytes.
BOOLEAN KvWriteImageBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Block, const UCHAR* Bytes) {
  const UCHAR command = static_cast<UCHAR>(KV_CMD_NASH_BLOCK_WRITE + Block);
  for (ULONG attempt = 0; attempt < KV_EEPROM_WRITE_TRIES; ++attempt) {
    UCHAR response[KV_FRAME_LENGTH] = {};
    if (KvSendFrameCommand(DeviceExtension, command, Bytes[0], Bytes[1], Bytes[2], Bytes[3], response) &&
        response[0] == command && RtlEqualMemory(response + 1, Bytes, 4)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Writes the whole image; stops at the first word or block that fails all its tries.
BOOLEAN KvWriteImage(PKV_DEVICE_EXTENSION DeviceExtension, KV_FAMILY Family, const UCHAR* Buffer) {
  switch (Family) {
    case KvFamilyVega:
    case KvFamilyLyra:
      for (ULONG address = 0; address < KV_EEPROM_SAVE_END; address += 2) {
        if (!KvWriteImageWord(DeviceExtension, static_cast<UCHAR>(address), Buffer[address], Buffer[address + 1]))
          return FALSE;
      }
      return TRUE;
    case KvFamilyNash:
      for (ULONG block = 0; block < KV_NASH_EEPROM_BLOCKS; ++block) {
        if (!KvWriteImageBlock(DeviceExtension, block, Buffer + 4 * block)) return FALSE;
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// The current block and its number, block 0 becoming current when none is. IRQL: <= DISPATCH_LEVEL.
PKV_CALIB_BLOCK KvTakeCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension, PULONG BlockNumber, PULONG Index) {
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);
  if (BlockNumber != nullptr) *BlockNumber = static_cast<ULONG>(block - DeviceExtension->CalibBlocks);
  if (Index != nullptr) *Index = DeviceExtension->CurrentBlockIndex;
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
  return block;
}

// The save between taking and releasing the sequence.
BOOLEAN KvSaveImageSequence(PKV_DEVICE_EXTENSION DeviceExtension) {
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  const BOOLEAN logOn = DeviceExtension->DbgLevel > 0;
  ULONG blockNumber = 0;
  const PKV_CALIB_BLOCK block = KvTakeCurrentBlock(DeviceExtension, &blockNumber, nullptr);
  UCHAR buffer[KV_EEPROM_SAVE_END] = {};

  if (DeviceExtension->BusAnswered && !KvCmdEnd(DeviceExtension)) return FALSE;
  KvCmdBegin(DeviceExtension);

  KV_EEPROM_IMAGE image;
  KvEncodeEepromImage(family, block, blockNumber, DeviceExtension->CalibOffset, &image);
  RtlCopyMemory(buffer, image.Bytes, sizeof(image.Bytes));
  const BOOLEAN outcome = KvWriteImage(DeviceExtension, family, buffer);

  KvSaveFwCalibration(DeviceExtension);

  if (outcome) {
    KvCmdCommit(DeviceExtension);
    if (logOn) KvLog("Saving EEPROM : [OK] !\r\n");
  } else if (logOn) {
    KvLog("Saving EEPROM : [FAILED] !\r\n");
  }
  KvCmdEnd(DeviceExtension);

  if (DeviceExtension->FwCalibVariant) {
    if (block->CalibPoints == 4) {
      DeviceExtension->FwCalibActive = 1;
      if (logOn) KvLog("Saving EEPROM : Enable Firmware Calibration !\r\n");
    } else {
      DeviceExtension->FwCalibActive = 0;
      if (logOn) KvLog("Saving EEPROM : Disable Firmware Calibration !\r\n");
    }
    KvFwCalibSwitch(DeviceExtension, DeviceExtension->FwCalibActive);
  }
  return outcome;
}

}  // namespace

// DeviceInfoBusy and DetectionHold are 1 while the save runs. FALSE without a write when the presence
// test fails or the device's commands are closed. IRQL: PASSIVE_LEVEL.
BOOLEAN KvSaveEeprom(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;
  WriteUCharRelease(&DeviceExtension->DeviceInfoBusy, 1);
  WriteUCharRelease(&DeviceExtension->DetectionHold, 1);
  const BOOLEAN outcome = KvSaveImageSequence(DeviceExtension);
  WriteUCharRelease(&DeviceExtension->DetectionHold, 0);
  WriteUCharRelease(&DeviceExtension->DeviceInfoBusy, 0);
  KvReleaseSequence(DeviceExtension);
  return outcome;
}

// Vega and Lyra: the word at 0x7E := checksum, index (the answer is not compared); Nash: block 31 :=
// 0, the block's margin, checksum, index. Then the commit. IRQL: PASSIVE_LEVEL.
BOOLEAN KvWriteEepromHeader(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;
  ULONG index = 0;
  const PKV_CALIB_BLOCK block = KvTakeCurrentBlock(DeviceExtension, nullptr, &index);
  const UCHAR checksum = static_cast<UCHAR>(block->CheckSUM);
  UCHAR response[KV_FRAME_LENGTH];
  BOOLEAN written = TRUE;
  switch (family) {
    case KvFamilyVega:
    case KvFamilyLyra:
      written = KvSendFrameCommand(DeviceExtension, KV_CMD_EEPROM_WRITE, 0, KV_EEPROM_HEADER_ADDRESS, checksum,
                                   static_cast<UCHAR>(index), response);
      break;
    case KvFamilyNash:
      written = KvSendFrameCommand(DeviceExtension, KV_CMD_NASH_BLOCK_WRITE + KV_NASH_EEPROM_BLOCKS - 1, 0,
                                   static_cast<UCHAR>(block->CalibOffset), checksum, static_cast<UCHAR>(index),
                                   response);
      break;
    default:
      break;
  }
  KvCmdCommit(DeviceExtension);
  KvReleaseSequence(DeviceExtension);
  return written;
}
