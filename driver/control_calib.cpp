// Control device: the calibration point set, the commit of a two-point calibration and the switch
// between sub-devices.
//
// The point-set write and the sub-device switch hold the device's command sequence for their whole
// run: the device-change check holds it too, so it cannot run in between, and no flag of the detection
// has to be cleared and restored around them.
#include "kvcomtch.h"

namespace {

// The handlers tell a read from a write only by these two lengths of the device-control request,
// taken from the current stack location.
ULONG InputLength(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.InputBufferLength; }
ULONG OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// The EEPROM copy counts as in use only when the controller supports it and EnableEEPROM is
// exactly 1; any other value, 2 for example, counts as off.
BOOLEAN EepromInUse(const KV_DEVICE_EXTENSION* DeviceExtension) {
  return !DeviceExtension->EEPROMNotSupported && DeviceExtension->EnableEEPROM == 1;
}

// Marks the block valid with its checksum and writes the EEPROM header where the copy is kept.
VOID SealBlock(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CALIB_BLOCK Block) {
  // Valid is set before the checksum is taken, so the sum is computed over the block as it will be
  // saved.
  Block->Valid = 1;
  Block->CheckSUM = KvCalibChecksum(KvGetFamily(DeviceExtension), Block);
  if (EepromInUse(DeviceExtension)) KvWriteEepromHeader(DeviceExtension);
}

// Holds the command sequence when the engine is open; TRUE when it was taken.
BOOLEAN HoldSequence(PKV_DEVICE_EXTENSION DeviceExtension) { return KvAcquireSequence(DeviceExtension); }

// Input is a LONG count followed by count pairs of X and Y LONGs, 8 bytes a pair: 9 points need 4
// + 72 = 76 bytes. A count that KvIsGridCount rejects is still stored in CalibPoints, with the old
// points and orientation left as they were.
NTSTATUS WritePoints(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  const ULONG input = InputLength(Irp);
  const PUCHAR buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  if (input < sizeof(ULONG)) return STATUS_INVALID_BUFFER_SIZE;
  LONG count;
  RtlCopyMemory(&count, buffer, sizeof(count));
  const BOOLEAN grid = KvIsGridCount(count);
  if (grid && input < sizeof(ULONG) + 8 * static_cast<ULONG>(count)) return STATUS_INVALID_BUFFER_SIZE;

  // When the sequence is not taken, the write still goes ahead; only the release at the end is
  // skipped.
  const BOOLEAN held = HoldSequence(DeviceExtension);
  ULONG index;
  // The block is taken after the hold, so a sub-device switch, which holds the sequence too,
  // cannot change the current block during the write.
  PKV_CALIB_BLOCK block = KvTakeCurrentBlock(DeviceExtension, &index);
  block->CalibPoints = count;
  if (grid) {
    for (LONG i = 0; i < count; ++i) {
      RtlCopyMemory(&block->X[i], buffer + 4 + 8 * i, sizeof(LONG));
      RtlCopyMemory(&block->Y[i], buffer + 8 + 8 * i, sizeof(LONG));
    }
    block->RefScreenOrientation = DeviceExtension->RelRotationDegCCW;
  }
  // Interpolation is turned on for any count, grid or not.
  DeviceExtension->InterpolationOn = 1;
  block->CalibOffset = DeviceExtension->CalibOffset;
  SealBlock(DeviceExtension, block);
  // The per-port parameters are saved first, then the sealed block under the index it was taken
  // with.
  KvSaveParameters(DeviceExtension, DeviceExtension->ComNumber);
  KvSaveCalibBlock(DeviceExtension, DeviceExtension->ComNumber, index);
  if (held) KvReleaseSequence(DeviceExtension);
  return STATUS_SUCCESS;
}

// The reply is always KV_CALIB_POINT_SET_SIZE bytes, zeroed first, so unused slots and a non-grid
// count leave zeros after the count.
NTSTATUS ReadPoints(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  ULONG index;
  const KV_CALIB_BLOCK* block = KvTakeCurrentBlock(DeviceExtension, &index);
  const PUCHAR buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  RtlZeroMemory(buffer, KV_CALIB_POINT_SET_SIZE);
  const LONG count = block->CalibPoints;
  RtlCopyMemory(buffer, &count, sizeof(count));
  if (KvIsGridCount(count)) {
    for (LONG i = 0; i < count; ++i) {
      RtlCopyMemory(buffer + 4 + 8 * i, &block->X[i], sizeof(LONG));
      RtlCopyMemory(buffer + 8 + 8 * i, &block->Y[i], sizeof(LONG));
    }
  }
  Irp->IoStatus.Information = KV_CALIB_POINT_SET_SIZE;
  return STATUS_SUCCESS;
}

}  // namespace

// Without sub-devices this is always block 0, with no lock taken. With them, the index and the
// pointer are read together under BlockLock, so they match the pair that KvActDeviceIdIoctl sets.
PKV_CALIB_BLOCK KvTakeCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension, PULONG BlockIndex) {
  if (!(DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES)) {
    *BlockIndex = 0;
    return &DeviceExtension->CalibBlocks[0];
  }
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &oldIrql);
  *BlockIndex = DeviceExtension->CurrentBlockIndex;
  PKV_CALIB_BLOCK block = DeviceExtension->CurrentBlock;
  KeReleaseSpinLock(&DeviceExtension->BlockLock, oldIrql);
  return block;
}

// The current block is sealed and saved, but the per-port parameters are not.
VOID KvCommitCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension) {
  ULONG index;
  PKV_CALIB_BLOCK block = KvTakeCurrentBlock(DeviceExtension, &index);
  SealBlock(DeviceExtension, block);
  KvSaveCalibBlock(DeviceExtension, DeviceExtension->ComNumber, index);
}

// Any nonzero input length means a write, whatever the output length; a read needs the exact set
// size.
NTSTATUS KvCalibPointsIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (InputLength(Irp) != 0) return WritePoints(DeviceExtension, Irp);
  if (OutputLength(Irp) == KV_CALIB_POINT_SET_SIZE) return ReadPoints(DeviceExtension, Irp);
  return STATUS_INVALID_BUFFER_SIZE;
}

// The input holds the block index in its low 16 bits and a header-write flag in its high 16 bits:
// 0x00010002 selects block 2 and writes the EEPROM header. An index out of range changes nothing
// and still returns success.
NTSTATUS KvActDeviceIdIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (!(DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES)) return STATUS_NOT_SUPPORTED;
  if (InputLength(Irp) == sizeof(ULONG)) {
    ULONG value;
    RtlCopyMemory(&value, Irp->AssociatedIrp.SystemBuffer, sizeof(value));
    const ULONG index = value & 0xFFFF;
    const ULONG writeHeader = value >> 16;
    if (index < KV_CALIB_BLOCK_COUNT) {
      const BOOLEAN held = HoldSequence(DeviceExtension);
      KIRQL oldIrql;
      KeAcquireSpinLock(&DeviceExtension->BlockLock, &oldIrql);
      DeviceExtension->CurrentBlockIndex = index;
      DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[index];
      KeReleaseSpinLock(&DeviceExtension->BlockLock, oldIrql);
      // KvReadAdcBits writes ADbit into CurrentBlock, so it must run after the switch to fill the
      // newly chosen block.
      KvReadAdcBits(DeviceExtension);
      if (writeHeader) KvWriteEepromHeader(DeviceExtension);
      if (held) KvReleaseSequence(DeviceExtension);
    }
    return STATUS_SUCCESS;
  }
  if (OutputLength(Irp) == sizeof(ULONG)) {
    ULONG index;
    KvTakeCurrentBlock(DeviceExtension, &index);
    RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, &index, sizeof(index));
    Irp->IoStatus.Information = 1;
  }
  return STATUS_SUCCESS;
}
