// Parameter set and calibration blocks: the tables of registry values with their fields and
// defaults, the defaults of a fresh extension and of a fresh block, and the checks on the stored
// values that the transform relies on (active rectangle, default two-point corners).
#include <cstddef>
#include <type_traits>

#include "kvcomtch.h"

// The tables locate fields by offset, which needs plain structures.
static_assert(std::is_standard_layout_v<KV_DEVICE_EXTENSION>, "KV_DEVICE_EXTENSION must stay standard-layout");
static_assert(std::is_standard_layout_v<KV_CALIB_BLOCK>, "KV_CALIB_BLOCK must stay standard-layout");

#define KV_EXT_FIELD(Field) offsetof(KV_DEVICE_EXTENSION, Field)
#define KV_BLOCK_FIELD(Field) offsetof(KV_CALIB_BLOCK, Field)

const KV_PARAMETER KvSharedParameters[KV_SHARED_PARAMETER_COUNT] = {
    {u"CustomActiveScreenRect", KV_EXT_FIELD(CustomActiveScreenRect), 0},
    {u"CustomActiveScreenIgnoreMargin", KV_EXT_FIELD(CustomActiveScreenIgnoreMargin), 0},
    {u"ActiveScreenRectLeft", KV_EXT_FIELD(ActiveScreenRectLeft), 0},
    {u"ActiveScreenRectRight", KV_EXT_FIELD(ActiveScreenRectRight), 0},
    {u"ActiveScreenRectTop", KV_EXT_FIELD(ActiveScreenRectTop), 0},
    {u"ActiveScreenRectBottom", KV_EXT_FIELD(ActiveScreenRectBottom), 0},
    {u"ActualScreenWidth", KV_EXT_FIELD(ActualScreenWidth), 1},
    {u"ActualScreenHeight", KV_EXT_FIELD(ActualScreenHeight), 1},
};

const KV_PARAMETER KvPortParameters[KV_PORT_PARAMETER_COUNT] = {
    {u"DetectEnable", KV_EXT_FIELD(DetectEnable), 0},
    {u"XMinOffset", KV_EXT_FIELD(XMinOffset), 5},
    {u"XMaxOffset", KV_EXT_FIELD(XMaxOffset), 5},
    {u"YMinOffset", KV_EXT_FIELD(YMinOffset), 5},
    {u"YMaxOffset", KV_EXT_FIELD(YMaxOffset), 5},
    {u"CalibOffset", KV_EXT_FIELD(CalibOffset), 2},
    {u"UART FIFO", KV_EXT_FIELD(UartFifo), 4},
    {u"UART Wait Wake", KV_EXT_FIELD(UartWaitWake), 0},
    {u"JitterThreshold", KV_EXT_FIELD(JitterThreshold), 2},
    {u"JitterEnable", KV_EXT_FIELD(JitterEnable), 1},
    {u"EnableEEPROM", KV_EXT_FIELD(EnableEEPROM), 1},
    {u"XOFFSET", KV_EXT_FIELD(XOFFSET), 0},
    {u"YOFFSET", KV_EXT_FIELD(YOFFSET), 0},
    {u"XSCALE", KV_EXT_FIELD(XSCALE), 1024},
    {u"YSCALE", KV_EXT_FIELD(YSCALE), 1024},
    {u"RelRotationDegCCW", KV_EXT_FIELD(RelRotationDegCCW), 0},
    {u"BeepMode", KV_EXT_FIELD(BeepMode), 5},
    {u"BeepFreq", KV_EXT_FIELD(BeepFreq), 1000},
    {u"BeepTime", KV_EXT_FIELD(BeepTime), 100},
    {u"BeepType", KV_EXT_FIELD(BeepType), 0},
    {u"OperationMode", KV_EXT_FIELD(OperationMode), 2},
    {u"Touch MainButton", KV_EXT_FIELD(TouchMainButton), 1},
    {u"Touch Report Enable", KV_EXT_FIELD(TouchReportEnable), 1},
    {u"Touch Report Type", KV_EXT_FIELD(TouchReportType), 0},
    {u"Touch Device Type", KV_EXT_FIELD(TouchDeviceType), 1},
    {u"Touch Auto Repeat", KV_EXT_FIELD(TouchAutoRepeat), 1},
    {u"Touch Region", KV_EXT_FIELD(CurrentSample.TouchRegion), 65535},
    {u"Touch Mode", KV_EXT_FIELD(CurrentSample.TouchMode), 0},
    {u"Touch Check Enable", KV_EXT_FIELD(TouchCheckEnable), 0},
    {u"Touch Check Offset", KV_EXT_FIELD(TouchCheckOffset), 40},
    {u"Touch Check Timeout", KV_EXT_FIELD(TouchCheckTimeout), 10000},
    {u"RightButton enable", KV_EXT_FIELD(RightButtonEnable), 1},
    {u"RightButton Timeout", KV_EXT_FIELD(RightButtonTimeout), 2000000},
    {u"RightButton Offset", KV_EXT_FIELD(RightButtonOffset), 10},
    {u"DoubleClick enable", KV_EXT_FIELD(DoubleClickEnable), 0},
    {u"DoubleClick timeout", KV_EXT_FIELD(DoubleClickTimeout), 800000},
    {u"DoubleClick offset", KV_EXT_FIELD(DoubleClickOffset), 40},
    {u"Smoothing enable", KV_EXT_FIELD(SmoothingEnable), 1},
    {u"Smoothing offset", KV_EXT_FIELD(SmoothingOffset), 8},
    {u"Smoothing points", KV_EXT_FIELD(SmoothingPoints), 10},
    {u"TouchScreen Width", KV_EXT_FIELD(TouchScreenWidth), 12000},
    {u"TouchScreen Height", KV_EXT_FIELD(TouchScreenHeight), 9000},
    {u"TouchScreen Unit", KV_EXT_FIELD(TouchScreenUnit), 51},
    {u"Error Logging", KV_EXT_FIELD(ErrorLogging), 1},
    {u"DriverFlags", KV_EXT_FIELD(DriverFlags), 0},
    {u"DbgLevel", KV_EXT_FIELD(DbgLevel), 0},
    {u"MultiMonitorMode", KV_EXT_FIELD(MultiMonitorMode), 0},
};

// X_i and Y_i: point i of the block's point arrays.
#define KV_POINT_X(i) {u"X_" #i, KV_BLOCK_FIELD(X) + (i) * sizeof(LONG), 0, FALSE}
#define KV_POINT_Y(i) {u"Y_" #i, KV_BLOCK_FIELD(Y) + (i) * sizeof(LONG), 0, FALSE}

const KV_CALIB_VALUE KvCalibValues[KV_CALIB_VALUE_COUNT] = {
    {u"Valid", KV_BLOCK_FIELD(Valid), 0, FALSE},
    {u"Rotate", KV_BLOCK_FIELD(Rotate), 1, FALSE},
    {u"CheckSUM", KV_BLOCK_FIELD(CheckSUM), 0xFFFFFFFF, FALSE},
    {u"ADbit", KV_BLOCK_FIELD(ADbit), 10, FALSE},
    {u"RefScreenOrientation", KV_BLOCK_FIELD(RefScreenOrientation), 0, FALSE},
    {u"CalibPoints", KV_BLOCK_FIELD(CalibPoints), 0, FALSE},
    {u"CalibOffset", KV_BLOCK_FIELD(CalibOffset), 2, FALSE},
    {u"Cal_Left_X", KV_BLOCK_FIELD(Cal_Left_X), 0, FALSE},
    {u"Cal_Left_Y", KV_BLOCK_FIELD(Cal_Left_Y), 0, FALSE},
    {u"Cal_Right_X", KV_BLOCK_FIELD(Cal_Right_X), 1023, TRUE},
    {u"Cal_Right_Y", KV_BLOCK_FIELD(Cal_Right_Y), 1023, TRUE},
    KV_POINT_X(0), KV_POINT_X(1), KV_POINT_X(2), KV_POINT_X(3),
    KV_POINT_X(4), KV_POINT_X(5), KV_POINT_X(6), KV_POINT_X(7),
    KV_POINT_X(8), KV_POINT_X(9), KV_POINT_X(10), KV_POINT_X(11),
    KV_POINT_X(12), KV_POINT_X(13), KV_POINT_X(14), KV_POINT_X(15),
    KV_POINT_X(16), KV_POINT_X(17), KV_POINT_X(18), KV_POINT_X(19),
    KV_POINT_X(20), KV_POINT_X(21), KV_POINT_X(22), KV_POINT_X(23),
    KV_POINT_X(24),
    KV_POINT_Y(0), KV_POINT_Y(1), KV_POINT_Y(2), KV_POINT_Y(3),
    KV_POINT_Y(4), KV_POINT_Y(5), KV_POINT_Y(6), KV_POINT_Y(7),
    KV_POINT_Y(8), KV_POINT_Y(9), KV_POINT_Y(10), KV_POINT_Y(11),
    KV_POINT_Y(12), KV_POINT_Y(13), KV_POINT_Y(14), KV_POINT_Y(15),
    KV_POINT_Y(16), KV_POINT_Y(17), KV_POINT_Y(18), KV_POINT_Y(19),
    KV_POINT_Y(20), KV_POINT_Y(21), KV_POINT_Y(22), KV_POINT_Y(23),
    KV_POINT_Y(24),
};

// Default of Cal_Right_X and Cal_Right_Y for a block whose ADbit in memory is ADbit: the largest
// 12-bit value for a 12-bit ADC, the largest 10-bit value otherwise.
ULONG KvCalibRightDefault(ULONG ADbit) { return ADbit == 12 ? 4095 : 1023; }

// The two-point corners used when a block's left and right corner of an axis are equal: a quarter
// and three quarters of the ADC's range. ADbit 10 gives 256 and 768, 12 gives 1024 and 3072. A
// resolution below 2 bits would give equal corners and one of 32 bits or more has no range in 32
// bits, so such a block takes the corners of a 10-bit ADC.
VOID KvDefaultCorners(ULONG ADbit, PLONG Left, PLONG Right) {
  if (ADbit < 2 || ADbit > 31) ADbit = 10;
  const ULONG quarter = (ULONG{1} << ADbit) / 4;
  *Left = static_cast<LONG>(quarter);
  *Right = static_cast<LONG>(quarter * 3);
}

// Fills a block with the defaults of a block key that holds no values. The corner default follows the
// ADbit the block holds before, as the block load does.
VOID KvInitCalibBlockDefaults(PKV_CALIB_BLOCK Block) {
  const ULONG rightDefault = KvCalibRightDefault(Block->ADbit);
  for (const KV_CALIB_VALUE& value : KvCalibValues)
    *KvCalibField(Block, value) = value.AdcDefault ? rightDefault : value.Default;
}

// Fills the parameter set of a fresh extension with its defaults: the shared and per-port values and
// the five calibration blocks with their numbers. Nothing else of the extension changes.
VOID KvInitDefaults(PKV_DEVICE_EXTENSION DeviceExtension) {
  for (const KV_PARAMETER& parameter : KvSharedParameters)
    *KvParameterField(DeviceExtension, parameter) = parameter.Default;
  for (const KV_PARAMETER& parameter : KvPortParameters)
    *KvParameterField(DeviceExtension, parameter) = parameter.Default;
  for (ULONG i = 0; i < KV_CALIB_BLOCK_COUNT; ++i) {
    KvInitCalibBlockDefaults(&DeviceExtension->CalibBlocks[i]);
    DeviceExtension->CalibBlocks[i].BlockNumber = i;
  }
}

// The custom active rectangle is usable when the screen has a size and the rectangle is non-empty
// and lies on the screen (unsigned comparisons).
BOOLEAN KvIsActiveRectValid(const KV_DEVICE_EXTENSION* DeviceExtension) {
  const KV_DEVICE_EXTENSION& e = *DeviceExtension;
  if (e.ActualScreenWidth == 0 || e.ActualScreenHeight == 0) return FALSE;
  if (!(e.ActiveScreenRectLeft < e.ActiveScreenRectRight && e.ActiveScreenRectRight <= e.ActualScreenWidth))
    return FALSE;
  if (!(e.ActiveScreenRectTop < e.ActiveScreenRectBottom && e.ActiveScreenRectBottom <= e.ActualScreenHeight))
    return FALSE;
  return TRUE;
}

// After a load: an invalid rectangle switches the custom active area off in memory only.
VOID KvCheckActiveRect(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (!KvIsActiveRectValid(DeviceExtension)) DeviceExtension->CustomActiveScreenRect = 0;
}

// The current calibration block; block 0 becomes current when none is yet. IRQL: any.
PKV_CALIB_BLOCK KvGetCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->CurrentBlock == nullptr) DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
  return DeviceExtension->CurrentBlock;
}

// The current block, read under BlockLock. IRQL: <= DISPATCH_LEVEL.
PKV_CALIB_BLOCK KvLockedCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL irql;
  KeAcquireSpinLock(&DeviceExtension->BlockLock, &irql);
  const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);
  KeReleaseSpinLock(&DeviceExtension->BlockLock, irql);
  return block;
}
