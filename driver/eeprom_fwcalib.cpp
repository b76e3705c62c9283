// Firmware calibration of the calibrating Vega variant: the four-corner blob in the controller's EEPROM
// from address 0x80, the switch of the controller's own calibration and the read of its uncalibrated
// point. Every routine does nothing (result 0) for any other controller.
#include "kvcomtch.h"

namespace {

constexpr ULONG KV_FW_CALIB_WORDS = KV_FW_CALIB_BLOB_SIZE / 2;
constexpr ULONG KV_FW_CALIB_WRITE_TRIES = 2;
constexpr ULONG KV_FW_CALIB_CHECKSUM = 16;

// Corner points of each grid: top-left, top-right, bottom-right, bottom-left.
struct KV_GRID_CORNERS {
  LONG Points;
  ULONG Corner[4];
};
constexpr KV_GRID_CORNERS KvGridCorners[] = {
    {4, {0, 1, 2, 3}},
    {9, {0, 2, 8, 6}},
    {16, {0, 3, 15, 12}},
    {25, {0, 4, 24, 20}},
};

const KV_GRID_CORNERS* KvCornersFor(LONG Points) {
  for (const KV_GRID_CORNERS& corners : KvGridCorners) {
    if (corners.Points == Points) return &corners;
  }
  return nullptr;
}

VOID KvPutBigEndian(PUCHAR Bytes, LONG Value) {
  Bytes[0] = static_cast<UCHAR>((Value >> 8) & 0xFF);
  Bytes[1] = static_cast<UCHAR>(Value & 0xFF);
}

LONG KvGetBigEndian(const UCHAR* Bytes) { return (static_cast<LONG>(Bytes[0]) << 8) | Bytes[1]; }

// One blob word: TRUE when a try succeeded with r2 echoing the address.
BOOLEAN KvWriteBlobWord(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Address, UCHAR High, UCHAR Low) {
  for (ULONG attempt = 0; attempt < KV_FW_CALIB_WRITE_TRIES; ++attempt) {
    UCHAR response[KV_FRAME_LENGTH] = {};
    if (KvSendFrameCommand(DeviceExtension, KV_CMD_EEPROM_WRITE, 0, Address, High, Low, response) &&
        response[2] == Address) {
      return TRUE;
    }
  }
  return FALSE;
}

// Begin, the reads of the nine words, end. TRUE when every word was read.
BOOLEAN KvReadBlob(PKV_DEVICE_EXTENSION DeviceExtension, PKV_FW_CALIB_BLOB Blob) {
  BOOLEAN complete = TRUE;
  KvCmdBegin(DeviceExtension);
  for (ULONG k = 0; k < KV_FW_CALIB_WORDS; ++k) {
    if (!KvReadEepromWord(DeviceExtension, static_cast<UCHAR>(KV_FW_CALIB_ADDRESS + 2 * k), Blob->Bytes + 2 * k))
      complete = FALSE;
  }
  KvCmdEnd(DeviceExtension);
  return complete;
}

}  // namespace

// Runs inside the save's sequence (begin ... end). IRQL: PASSIVE_LEVEL.
ULONG KvSaveFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!DeviceExtension->FwCalibVariant) return 0;
  const PKV_CALIB_BLOCK block = KvLockedCurrentBlock(DeviceExtension);
  const KV_GRID_CORNERS* corners = KvCornersFor(block->CalibPoints);
  if (corners == nullptr) return 0;

  KV_FW_CALIB_BLOB blob = {};
  for (ULONG corner = 0; corner < 4; ++corner) {
    KvPutBigEndian(blob.Bytes + 4 * corner, block->X[corners->Corner[corner]]);
    KvPutBigEndian(blob.Bytes + 4 * corner + 2, block->Y[corners->Corner[corner]]);
  }
  blob.Bytes[KV_FW_CALIB_CHECKSUM] = KvFwCalibBlobChecksum(&blob);

  if (!KvAcquireSequence(DeviceExtension)) return 0;
  for (ULONG k = 0; k < KV_FW_CALIB_WORDS; ++k) {
    const UCHAR address = static_cast<UCHAR>(KV_FW_CALIB_ADDRESS + 2 * k);
    if (!KvWriteBlobWord(DeviceExtension, address, blob.Bytes[2 * k], blob.Bytes[2 * k + 1])) {
      if (DeviceExtension->DbgLevel > 0) KvLog("Saving firmware calibration data FAILED !\r\n");
      KvWriteErrorLog(DeviceExtension, KV_ERRLOG_FW_CALIB_SAVE_FAILED);
    }
  }
  KvReleaseSequence(DeviceExtension);
  return 1;
}

// The current block gets the blob's four corners as a 4-point calibration of 10 bits; its two-point
// values and Valid stay. IRQL: PASSIVE_LEVEL.
ULONG KvLoadFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!DeviceExtension->FwCalibVariant) return 0;
  if (!KvAcquireSequence(DeviceExtension)) return 0;
  KV_FW_CALIB_BLOB blob = {};
  const BOOLEAN complete = KvReadBlob(DeviceExtension, &blob);
  KvReleaseSequence(DeviceExtension);

  const BOOLEAN logOn = DeviceExtension->DbgLevel > 0;
  if (!complete) {
    if (logOn) KvLog("Loading firmware calibration data FAILED : Invalid Data !\r\n");
    return 0;
  }
  if (blob.Bytes[KV_FW_CALIB_CHECKSUM] != KvFwCalibBlobChecksum(&blob)) {
    if (logOn) KvLog("Loading firmware calibration data FAILED : Invalid CheckSUM !\r\n");
    return 0;
  }
  if (logOn) KvLog("Loading firmware calibration data OK !\r\n");
  const PKV_CALIB_BLOCK block = KvLockedCurrentBlock(DeviceExtension);
  block->CalibPoints = 4;
  block->ADbit = 10;
  for (ULONG corner = 0; corner < 4; ++corner) {
    block->X[corner] = KvGetBigEndian(blob.Bytes + 4 * corner);
    block->Y[corner] = KvGetBigEndian(blob.Bytes + 4 * corner + 2);
  }
  return 1;
}

// Begin, 0xE6 with p4 = On, end. IRQL: PASSIVE_LEVEL.
BOOLEAN KvFwCalibSwitch(PKV_DEVICE_EXTENSION DeviceExtension, ULONG On) {
  PAGED_CODE();
  if (!DeviceExtension->FwCalibVariant) return FALSE;
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;
  KvCmdBegin(DeviceExtension);
  UCHAR response[KV_FRAME_LENGTH];
  const BOOLEAN switched =
      KvSendFrameCommand(DeviceExtension, KV_CMD_FW_CALIB_SWITCH, 0, 0, 0, static_cast<UCHAR>(On), response);
  KvCmdEnd(DeviceExtension);
  KvReleaseSequence(DeviceExtension);
  return switched;
}

// Begin, 0xE5, end; RawX and RawY receive the point when the answer carries it. IRQL: PASSIVE_LEVEL.
BOOLEAN KvReadFwRawPoint(PKV_DEVICE_EXTENSION DeviceExtension, PULONG RawX, PULONG RawY) {
  PAGED_CODE();
  if (!DeviceExtension->FwCalibVariant) return FALSE;
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;
  KvCmdBegin(DeviceExtension);
  UCHAR response[KV_FRAME_LENGTH] = {};
  const BOOLEAN read = KvSendFrameCommand(DeviceExtension, KV_CMD_FW_RAW_POINT, 0, 0, 0, 0, response);
  if (read && response[0] == KV_CMD_FW_RAW_POINT) {
    *RawX = response[1] * 256u + response[2];
    *RawY = response[3] * 256u + response[4];
  }
  KvCmdEnd(DeviceExtension);
  KvReleaseSequence(DeviceExtension);
  return read;
}
