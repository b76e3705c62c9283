// Control device: the device-control dispatch, the gate, the read and write of 32-bit parameters and
// the codes whose handling is a value with a twist.
//
// The read and write of one 32-bit value: output length 4 copies the value out (byte count 4), any
// other nonzero output length sets STATUS_INVALID_BUFFER_SIZE and goes on; input length 4 stores the
// input's first 32 bits and saves the per-port parameter set, any other nonzero input length sets
// STATUS_INVALID_BUFFER_SIZE. Input and output share the system buffer, so with both lengths 4 the old
// value is stored again.
#include <cstddef>

#include "kvcomtch.h"

namespace {

// Code indexes (code = 0x223C00 + 4 x index).
enum : ULONG {
  // Code = 0x223C00 + 4 × index, so 5 is 0x223C14. An index missing from this list is either in
  // the generic table or falls to the dispatch default.
  KV_IDX_CAL_RIGHT_Y = 5,
  KV_IDX_LAST_RAW_X = 6,
  KV_IDX_LAST_RAW_Y = 7,
  KV_IDX_BUTTON = 8,
  KV_IDX_ROTATE = 13,
  KV_IDX_JUST_PRESSED = 17,
  KV_IDX_WAIT_TOUCH_EVENT = 18,
  KV_IDX_RELOAD_CALIB_POINTS = 21,
  KV_IDX_DISABLE_INTERPOLATION = 22,
  KV_IDX_BEEP_DURATION = 25,
  KV_IDX_SAVE_CALIB_TO_EEPROM = 40,
  KV_IDX_PRODUCT_NUMBER = 42,
  KV_IDX_BAUD_RATE = 45,
  // 46 gives 0x223CB8, the first code of the firmware table. The dispatch also routes 47 to 49
  // (0x223CBC, 0x223CC0, 0x223CC4) to the firmware handler.
  KV_IDX_FW_JITTER = 46,
  KV_IDX_FW_DIGITAL_FILTER = 50,
  // 60 and 61 give 0x223CF0 and 0x223CF4, which the firmware handler looks up by full code.
  KV_IDX_FW_OUTER = 60,
  KV_IDX_FW_ADJOIN = 61,
  KV_IDX_ENABLE_DEVICE = 72,
  KV_IDX_TOUCH_REPORT_TYPE = 77,
  KV_IDX_LAST_RAW_X1 = 78,
  KV_IDX_LAST_RAW_Y1 = 79,
  KV_IDX_WAIT_RAW_PACKET = 81,
  KV_IDX_COORDINATE_RANGE = 86,
  KV_IDX_TOUCH_SCREEN_SIZE = 87,
  KV_IDX_LAST_RAW_XY = 89,
  KV_IDX_LAST_POINT_XY = 90,
  KV_IDX_MAIN_BUTTON = 94,
  KV_IDX_WAIT_RAW_PACKET1 = 97,
  KV_IDX_RAW_COMMAND = 98,
  KV_IDX_RAW_RESPONSE = 99,
  KV_IDX_CALIB_OFFSET = 105,
  KV_IDX_CALIB_INIT = 112,
  KV_IDX_DEVICE_DET = 113,
  KV_IDX_ACT_DEVICE_ID = 114,
  KV_IDX_HAL_BEEP = 115,
};

// The coordinate-range read returns this value unchanged.
constexpr ULONG KV_COORDINATE_RANGE = 0x10001000;
// ScaledRaw uses this when XRange or YRange is 0.
constexpr LONG KV_DEFAULT_RAW_RANGE = 2047;  // an Atik or Ross range the controller did not report

// Where a generic parameter lives.
enum KV_FIELD_KIND { KvInExtension, KvInBlock };

// Index is the code index. Offset is resolved against the extension or the current calibration
// block, depending on Kind, at each request.
struct KV_GENERIC_PARAMETER {
  ULONG Index;
  KV_FIELD_KIND Kind;
  SIZE_T Offset;
};

// Each macro supplies both Kind and Offset, so a table entry reads {index, macro(field)}.
#define KV_EXT(Field) KvInExtension, offsetof(KV_DEVICE_EXTENSION, Field)
#define KV_BLOCK(Field) KvInBlock, offsetof(KV_CALIB_BLOCK, Field)

// The generic parameters. Whether a write reaches the registry follows from the field: the save after
// every write stores the per-port values, so a block field, a shared value or a device-information
// value changes in memory only.
constexpr KV_GENERIC_PARAMETER KvGenericParameters[] = {
    {0, KV_EXT(MajorVersion)},
    {1, KV_EXT(MinorVersion)},
    {2, KV_BLOCK(Cal_Left_X)},
    {3, KV_BLOCK(Cal_Left_Y)},
    {4, KV_BLOCK(Cal_Right_X)},
    {9, KV_EXT(BeepMode)},
    {11, KV_EXT(PenDown)},
    {16, KV_EXT(ComNumber)},
    {23, KV_EXT(RelRotationDegCCW)},
    {24, KV_EXT(BeepFreq)},
    {26, KV_EXT(BeepType)},
    {27, KV_EXT(OperationMode)},
    {28, KV_EXT(RightButtonEnable)},
    {29, KV_EXT(RightButtonTimeout)},
    {30, KV_EXT(RightButtonOffset)},
    {31, KV_EXT(RightButtonOffset)},
    {32, KV_EXT(BuildNumber)},
    {33, KV_EXT(XSCALE)},
    {34, KV_EXT(YSCALE)},
    {35, KV_EXT(XOFFSET)},
    {36, KV_EXT(YOFFSET)},
    {37, KV_EXT(MultiMonitorMode)},
    {38, KV_EXT(MultiMonCalibMode)},
    {39, KV_EXT(JitterEnable)},
    {41, KV_EXT(EnableEEPROM)},
    {43, KV_EXT(DevelopmentNumber)},
    {51, KV_BLOCK(ADbit)},
    {52, KV_EXT(EEPROMNotSupported)},
    {53, KV_EXT(CustomActiveScreenRect)},
    {54, KV_EXT(ActiveScreenRectTop)},
    {55, KV_EXT(ActiveScreenRectBottom)},
    {56, KV_EXT(ActiveScreenRectLeft)},
    {57, KV_EXT(ActiveScreenRectRight)},
    {58, KV_EXT(ActualScreenWidth)},
    {59, KV_EXT(ActualScreenHeight)},
    {65, KV_EXT(DoubleClickOffset)},
    {66, KV_EXT(DoubleClickTimeout)},
    {67, KV_EXT(DoubleClickEnable)},
    {68, KV_EXT(XMinOffset)},
    {69, KV_EXT(XMaxOffset)},
    {70, KV_EXT(YMinOffset)},
    {71, KV_EXT(YMaxOffset)},
    {73, KV_EXT(ModelCode)},
    {74, KV_EXT(SmoothingEnable)},
    {75, KV_EXT(SmoothingOffset)},
    {76, KV_EXT(SmoothingPoints)},
    {80, KV_BLOCK(RefScreenOrientation)},
    {82, KV_EXT(CurrentSample.TouchRegion)},
    {84, KV_EXT(CurrentSample.TouchMode)},
    {91, KV_EXT(CurrentSample.ContactId)},
    {108, KV_EXT(JitterThreshold)},
};

#undef KV_EXT
#undef KV_BLOCK

ULONG InputLength(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.InputBufferLength; }
ULONG OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// Four bytes are always copied, but the byte count reported is the caller's: the
// calibration-offset read passes 1.
VOID PutValue(PIRP Irp, ULONG Value, ULONG ByteCount) {
  RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, &Value, sizeof(Value));
  Irp->IoStatus.Information = ByteCount;
}

// Reads the first 32 bits of the system buffer; every caller checks for an input length of 4
// first.
ULONG GetValue(PIRP Irp) {
  ULONG value;
  RtlCopyMemory(&value, Irp->AssociatedIrp.SystemBuffer, sizeof(value));
  return value;
}

// How a write of ReadWriteValue stores its value; the set is saved afterwards.
using KV_VALUE_STORE = VOID (*)(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value);

VOID StorePlain(PKV_DEVICE_EXTENSION, PULONG Field, ULONG Value) { *Field = Value; }

// Reads and writes the value of Field (read as Current when the value has no field of its own); a write
// saves the per-port parameter set.
NTSTATUS ReadWriteValue(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG Index, PULONG Field, ULONG Current,
                        KV_VALUE_STORE Store = StorePlain) {
  // The read and the write are both tried. A bad output length does not stop a valid write: output
  // 2 with input 4 stores the value, saves it and returns STATUS_INVALID_BUFFER_SIZE.
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG output = OutputLength(Irp);
  const ULONG input = InputLength(Irp);
  if (output == sizeof(ULONG)) {
    PutValue(Irp, Current, sizeof(ULONG));
  } else if (output != 0) {
    status = STATUS_INVALID_BUFFER_SIZE;
  }
  if (input == sizeof(ULONG)) {
    // The parameter set is saved after every accepted write, even when the store callback changes
    // nothing, as StoreNothing does.
    Store(DeviceExtension, Field, GetValue(Irp));
    KvSaveParameters(DeviceExtension, DeviceExtension->ComNumber);
  } else if (input != 0) {
    status = STATUS_INVALID_BUFFER_SIZE;
  }
  KvDbgPrintControlCodeOk(Index, static_cast<ULONG>(status));
  return status;
}

// Current is read from the field before any write, so a request that both reads and writes reports
// the value from before the write.
NTSTATUS ReadWriteValue(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG Index, PULONG Field,
                        KV_VALUE_STORE Store = StorePlain) {
  return ReadWriteValue(DeviceExtension, Irp, Index, Field, *Field, Store);
}

// A linear search that returns the first match. Indexes 30 and 31 both map to RightButtonOffset,
// and no index here is also a case of the dispatch switch.
const KV_GENERIC_PARAMETER* FindGeneric(ULONG Index) {
  for (const KV_GENERIC_PARAMETER& parameter : KvGenericParameters) {
    if (parameter.Index == Index) return &parameter;
  }
  return nullptr;
}

// Block fields resolve against CurrentBlock at the time of the request, so they follow the active
// sub-device. The dispatch sets CurrentBlock before it gets here.
PULONG GenericField(PKV_DEVICE_EXTENSION DeviceExtension, const KV_GENERIC_PARAMETER& Parameter) {
  PUCHAR base = Parameter.Kind == KvInBlock ? reinterpret_cast<PUCHAR>(DeviceExtension->CurrentBlock)
                                            : reinterpret_cast<PUCHAR>(DeviceExtension);
  return reinterpret_cast<PULONG>(base + Parameter.Offset);
}

// Atik and Ross report raw values in their own range; the read gives them on 10 bits.
ULONG ScaledRaw(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Raw, LONG Range) {
  // Other families return the raw value untouched.
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyAtik && family != KvFamilyRoss) return Raw;
  if (Range == 0) Range = KV_DEFAULT_RAW_RANGE;
  // Raw << 10 divided by the range: raw 1023 in the default range 2047 gives 1047552 / 2047 = 511.
  return static_cast<ULONG>(static_cast<LONG>(Raw << 10) / Range);
}

// Output length must be 4, else STATUS_NOT_SUPPORTED. Codes 6 and 7 read contact 0, and 78 and 79
// read contact 1.
NTSTATUS LastRaw(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG Index) {
  if (OutputLength(Irp) != sizeof(ULONG)) return STATUS_NOT_SUPPORTED;
  PKV_SAMPLE sample = &DeviceExtension->CurrentSample;
  const ULONG contact = (Index == KV_IDX_LAST_RAW_X || Index == KV_IDX_LAST_RAW_Y) ? 0 : 1;
  // Only the X read of contact 0 fetches a new raw point from the firmware variant, so a later Y
  // read returns the Y of that same fetch.
  if (Index == KV_IDX_LAST_RAW_X && DeviceExtension->FwCalibVariant) {
    KvReadFwRawPoint(DeviceExtension, &sample->RawX[0], &sample->RawY[0]);
  }
  const bool isX = Index == KV_IDX_LAST_RAW_X || Index == KV_IDX_LAST_RAW_X1;
  const ULONG value = isX ? ScaledRaw(DeviceExtension, sample->RawX[contact], DeviceExtension->XRange)
                          : ScaledRaw(DeviceExtension, sample->RawY[contact], DeviceExtension->YRange);
  PutValue(Irp, value, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// A read-only constant-like value: output length 4 or STATUS_NOT_SUPPORTED.
NTSTATUS ReadOnly(PIRP Irp, ULONG Value) {
  // Used for values that accept no write.
  if (OutputLength(Irp) != sizeof(ULONG)) return STATUS_NOT_SUPPORTED;
  PutValue(Irp, Value, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// The model number goes in the high half, as KvModelNumberOf reads it, and the development number
// in the low half. Lyra and any other family get 0, so the product number stays 0 and the default
// is tried again at the next query.
ULONG DefaultProductNumber(PKV_DEVICE_EXTENSION DeviceExtension) {
  switch (KvGetFamily(DeviceExtension)) {
    case KvFamilyVega: return (static_cast<ULONG>(KV_MODEL_NUMBER_VEGA) << 16) | 6;
    case KvFamilyNash: return static_cast<ULONG>(KV_MODEL_NUMBER_NASH) << 16;
    case KvFamilyAtik: return (static_cast<ULONG>(KV_MODEL_NUMBER_ATIK) << 16) | 1;
    case KvFamilyRoss: return (static_cast<ULONG>(KV_MODEL_NUMBER_ROSS) << 16) | 1;
    default: return 0;
  }
}

// Value 2 sets the button map and TouchMainButton instead of Field, so the swap request keeps its
// old value. Any other value goes to Field.
VOID StoreButton(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value) {
  if (Value == 2) {
    KvSetButtonMap(DeviceExtension, 2);
    DeviceExtension->TouchMainButton = 2;
  } else {
    *Field = Value;
  }
}

// The button map is set before the field is stored.
VOID StoreMainButton(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value) {
  KvSetButtonMap(DeviceExtension, Value);
  *Field = Value;
}

// Value 1 sets reporting, type and device to 0, 0, 0; 2 sets 1, 1, 1; 3 sets 1, 1, 2. Any other
// value is only stored in TouchReportEnable.
VOID StoreEnableDevice(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value) {
  struct Selection {
    ULONG Reporting, Type, Device;
  };
  static constexpr Selection selections[] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 2}};
  if (Value >= 1 && Value <= 3) {
    const Selection& s = selections[Value - 1];
    DeviceExtension->TouchReporting = s.Reporting;
    DeviceExtension->TouchReportType = s.Type;
    DeviceExtension->TouchDeviceType = s.Device;
  }
  *Field = Value;
}

// Any value above 1 becomes 0 (5 is stored as 0), and TouchReporting follows the stored value.
VOID StoreTouchReportType(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value) {
  const ULONG clamped = Value > 1 ? 0 : Value;
  *Field = clamped;
  DeviceExtension->TouchReporting = clamped;
}

// Unlike codes 2 to 4, which change memory only, writing this corner also seals and saves the
// current block.
VOID StoreCalRightY(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Field, ULONG Value) {
  *Field = Value;
  KvCommitCalibBlock(DeviceExtension);
}

// The write is accepted and ignored; ReadWriteValue still saves the parameter set afterwards.
VOID StoreNothing(PKV_DEVICE_EXTENSION, PULONG, ULONG) {}

// The output length is checked first, so a request with both lengths 4 only reads. A write saves
// the calibration block but not the per-port parameters.
NTSTATUS Rotate(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  ULONG index;
  PKV_CALIB_BLOCK block = KvTakeCurrentBlock(DeviceExtension, &index);
  if (OutputLength(Irp) == sizeof(ULONG)) {
    PutValue(Irp, block->Rotate, sizeof(ULONG));
    return STATUS_SUCCESS;
  }
  if (InputLength(Irp) == sizeof(ULONG)) {
    block->Rotate = GetValue(Irp);
    KvSaveCalibBlock(DeviceExtension, DeviceExtension->ComNumber, index);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_BUFFER_SIZE;
}

// BeepTime is kept in units of 1000 of the caller's value: writing 2500 stores 2, which reads back
// as 2000.
NTSTATUS BeepDuration(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (OutputLength(Irp) == sizeof(ULONG)) {
    PutValue(Irp, DeviceExtension->BeepTime * 1000, sizeof(ULONG));
    return STATUS_SUCCESS;
  }
  if (InputLength(Irp) == sizeof(ULONG)) {
    DeviceExtension->BeepTime = GetValue(Irp) / 1000;
    KvSaveParameters(DeviceExtension, DeviceExtension->ComNumber);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_BUFFER_SIZE;
}

// Any nonzero input starts the save; its content is ignored.
NTSTATUS SaveCalibToEeprom(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (InputLength(Irp) == 0 || DeviceExtension->EEPROMNotSupported || DeviceExtension->EnableEEPROM != 1) {
    return STATUS_NOT_SUPPORTED;
  }
  // Both outcomes are success codes for the caller: 1 saved, 0 not.
  return KvSaveEeprom(DeviceExtension) ? static_cast<NTSTATUS>(1) : STATUS_SUCCESS;
}

// Width goes in the high 16 bits and height in the low 16. On a write the width is sign-extended
// and the height is not: 0xFFFF0300 stores width 0xFFFFFFFF and height 0x300.
NTSTATUS TouchScreenSize(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG output = OutputLength(Irp);
  const ULONG input = InputLength(Irp);
  if (output == sizeof(ULONG)) {
    PutValue(Irp, (DeviceExtension->TouchScreenWidth << 16) | DeviceExtension->TouchScreenHeight, sizeof(ULONG));
  } else if (output != 0) {
    status = STATUS_INVALID_BUFFER_SIZE;
  }
  if (input == sizeof(ULONG)) {
    const ULONG value = GetValue(Irp);
    DeviceExtension->TouchScreenWidth = static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(value >> 16)));
    DeviceExtension->TouchScreenHeight = value & 0xFFFF;
    KvSaveParameters(DeviceExtension, DeviceExtension->ComNumber);
  } else if (input != 0) {
    status = STATUS_INVALID_BUFFER_SIZE;
  }
  return status;
}

// Accepts 0 to 15, else STATUS_INVALID_PARAMETER. The value is stored in the extension and the
// current block, with no save. The read copies four bytes but reports one.
NTSTATUS CalibOffset(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (InputLength(Irp) == sizeof(ULONG)) {
    const ULONG value = GetValue(Irp);
    if (value > 15) return STATUS_INVALID_PARAMETER;
    DeviceExtension->CalibOffset = value;
    DeviceExtension->CurrentBlock->CalibOffset = value;
    return STATUS_SUCCESS;
  }
  if (OutputLength(Irp) == sizeof(ULONG)) PutValue(Irp, DeviceExtension->CalibOffset, 1);
  return STATUS_SUCCESS;
}

// Returns 1 without sub-devices and 0 with them; an output shorter than 4 bytes gets
// STATUS_INVALID_BUFFER_SIZE.
NTSTATUS CalibInit(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  const ULONG output = OutputLength(Irp);
  if (output == 0) return STATUS_NOT_SUPPORTED;
  if (output < sizeof(ULONG)) return STATUS_INVALID_BUFFER_SIZE;
  PutValue(Irp, (DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) ? 0 : 1, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// A read takes precedence over a write. Wrong lengths still return success, and the value is not
// saved.
NTSTATUS DeviceDet(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (OutputLength(Irp) == sizeof(ULONG)) {
    PutValue(Irp, DeviceExtension->DetectEnable, sizeof(ULONG));
  } else if (InputLength(Irp) == sizeof(ULONG)) {
    DeviceExtension->DetectEnable = GetValue(Irp);
  }
  return STATUS_SUCCESS;
}

// Answers 1 to any output of at least 4 bytes; nothing else is done.
NTSTATUS HalBeep(PIRP Irp) {
  if (OutputLength(Irp) < sizeof(ULONG)) return STATUS_NOT_SUPPORTED;
  PutValue(Irp, 1, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// All three flags are read with acquire semantics. The gate opens only for a started device that
// is neither surprise-removed nor removed.
BOOLEAN GateOpen(const KV_DEVICE_EXTENSION* DeviceExtension) {
  return ReadUCharAcquire(&DeviceExtension->Started) && !ReadUCharAcquire(&DeviceExtension->SurpriseRemoved) &&
         !ReadUCharAcquire(&DeviceExtension->Removed);
}

}  // namespace

NTSTATUS KvControlDeviceIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (!GateOpen(DeviceExtension)) return STATUS_UNSUCCESSFUL;
  // The generic block fields and the block cases below dereference CurrentBlock, so it must not be
  // null here.
  if (!DeviceExtension->CurrentBlock) DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
  const ULONG code = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.IoControlCode;
  const ULONG index = KvControlIndex(code);
  KvDbgPrintControlCode(index);
  // Only the codes of this device's own layout are named; any other is unknown.
  if ((code & ~0x3FCu) != KvControlCode(0)) return STATUS_SUCCESS;

  // The generic table is searched before the switch; its indexes and the switch cases do not
  // overlap.
  if (const KV_GENERIC_PARAMETER* parameter = FindGeneric(index)) {
    return ReadWriteValue(DeviceExtension, Irp, index, GenericField(DeviceExtension, *parameter));
  }
  switch (index) {
    case KV_IDX_CAL_RIGHT_Y:
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->CurrentBlock->Cal_Right_Y, StoreCalRightY);
    case KV_IDX_LAST_RAW_X:
    case KV_IDX_LAST_RAW_Y:
    case KV_IDX_LAST_RAW_X1:
    case KV_IDX_LAST_RAW_Y1:
      return LastRaw(DeviceExtension, Irp, index);
    case KV_IDX_BUTTON: {
      // StoreButton works on a copy of SwapRequest, which is written back only when it changed; a
      // write of 2 leaves the copy as it was.
      ULONG swap = DeviceExtension->SwapRequest;
      const NTSTATUS status = ReadWriteValue(DeviceExtension, Irp, index, &swap, StoreButton);
      if (swap != DeviceExtension->SwapRequest) DeviceExtension->SwapRequest = swap;
      return status;
    }
    case KV_IDX_ROTATE:
      return Rotate(DeviceExtension, Irp);
    case KV_IDX_JUST_PRESSED: {
      // The main device id is never set by this driver, so only a COM number of 0 matches it.
      ULONG pressed = DeviceExtension->ComNumber == 0 ? 1 : 0;
      // The value is computed on each request, and any write is discarded.
      return ReadWriteValue(DeviceExtension, Irp, index, &pressed, StoreNothing);
    }
    case KV_IDX_WAIT_TOUCH_EVENT:
      return KvWaitTouchEvent(DeviceExtension, Irp);
    case KV_IDX_RELOAD_CALIB_POINTS:
      return KvCalibPointsIoctl(DeviceExtension, Irp);
    case KV_IDX_DISABLE_INTERPOLATION:
      // Clears the point count of the current block in memory only; nothing is saved.
      DeviceExtension->InterpolationOn = 0;
      DeviceExtension->CurrentBlock->CalibPoints = 0;
      return STATUS_SUCCESS;
    case KV_IDX_BEEP_DURATION:
      return BeepDuration(DeviceExtension, Irp);
    case KV_IDX_SAVE_CALIB_TO_EEPROM:
      return SaveCalibToEeprom(DeviceExtension, Irp);
    case KV_IDX_PRODUCT_NUMBER:
      // A zero product number is replaced by the family default at the first query and kept; a
      // write can overwrite it.
      if (DeviceExtension->ProductNumber == 0) DeviceExtension->ProductNumber = DefaultProductNumber(DeviceExtension);
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->ProductNumber);
    case KV_IDX_BAUD_RATE:
      // Only a read refreshes the device information before BaudRate is reported.
      if (OutputLength(Irp) == sizeof(ULONG)) KvGetDeviceInfo(DeviceExtension);
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->BaudRate);
    case KV_IDX_FW_JITTER:
    case KV_IDX_FW_JITTER + 1:
    case KV_IDX_FW_JITTER + 2:
    case KV_IDX_FW_JITTER + 3:
    case KV_IDX_FW_DIGITAL_FILTER:
    case KV_IDX_FW_OUTER:
    case KV_IDX_FW_ADJOIN:
      // The full code is passed, because the firmware handler matches on codes rather than
      // indexes.
      return KvFirmwareConfigIoctl(DeviceExtension, Irp, code);
    case KV_IDX_ENABLE_DEVICE:
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->TouchReportEnable, StoreEnableDevice);
    case KV_IDX_TOUCH_REPORT_TYPE:
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->TouchReportType, StoreTouchReportType);
    case KV_IDX_WAIT_RAW_PACKET:
      return KvWaitRawPacket(DeviceExtension, Irp, 0);
    case KV_IDX_WAIT_RAW_PACKET1:
      return KvWaitRawPacket(DeviceExtension, Irp, 1);
    case KV_IDX_COORDINATE_RANGE:
      return ReadOnly(Irp, KV_COORDINATE_RANGE);
    case KV_IDX_TOUCH_SCREEN_SIZE:
      return TouchScreenSize(DeviceExtension, Irp);
    case KV_IDX_LAST_RAW_XY:
      // The same raw Y fills both halves: 0x123 gives 0x01230123.
      return ReadOnly(Irp, DeviceExtension->CurrentSample.RawY[0] * 0x10001);
    case KV_IDX_LAST_POINT_XY: {
      const KV_SAMPLE* sample = KvContactSample(DeviceExtension, 0);
      // LastY goes in the high half and LastX in the low half of contact 0's sample.
      return ReadOnly(Irp, (sample->LastY << 16) + sample->LastX);
    }
    case KV_IDX_MAIN_BUTTON:
      return ReadWriteValue(DeviceExtension, Irp, index, &DeviceExtension->TouchMainButton, StoreMainButton);
    case KV_IDX_RAW_COMMAND:
      return KvRawCommandIoctl(DeviceExtension, Irp);
    case KV_IDX_RAW_RESPONSE:
      return KvRawResponseIoctl(DeviceExtension, Irp);
    case KV_IDX_CALIB_OFFSET:
      return CalibOffset(DeviceExtension, Irp);
    case KV_IDX_CALIB_INIT:
      return CalibInit(DeviceExtension, Irp);
    case KV_IDX_DEVICE_DET:
      return DeviceDet(DeviceExtension, Irp);
    case KV_IDX_ACT_DEVICE_ID:
      return KvActDeviceIdIoctl(DeviceExtension, Irp);
    case KV_IDX_HAL_BEEP:
      return HalBeep(Irp);
    default:
      return STATUS_SUCCESS;  // the codes without effect and every unknown one
  }
}

// Every request of the control device holds a remove-lock reference on the function device (tagged
// with the request) from here until it is completed, so that the removal, which waits for them, never
// frees the extension under it. A pended wait keeps its reference until whoever completes it (the
// touch, the cancel routine, the teardown) releases it after the completion.
NTSTATUS KvDispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  Irp->IoStatus.Information = 0;
  auto* control = static_cast<PKV_CONTROL_EXTENSION>(DeviceObject->DeviceExtension);
  PKV_DEVICE_EXTENSION extension = nullptr;
  // A reference is taken only when the tag matches. Without one, the request completes with
  // STATUS_UNSUCCESSFUL.
  if (control && control->ExtensionTag == KV_CONTROL_EXTENSION_TAG) extension = KvReferenceFromControl(control, Irp);
  if (extension != nullptr) {
    status = KvControlDeviceIoctl(extension, Irp);
    // A pended request is neither completed nor dereferenced here; whoever completes it releases
    // the reference.
    if (status == STATUS_PENDING) return status;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // The reference is released only after the completion, so the removal cannot free the extension
  // while the request is still being completed.
  if (extension != nullptr) KvDereferenceFromControl(extension, Irp);
  return status;
}
