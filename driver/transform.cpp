// Coordinate transform: raw controller coordinates of one contact to the driver's screen space,
// 0 to 4096 on both axes. The base mapping (family scaling, firmware calibration, point grid or
// two-point calibration) is followed by clamping, edge compensation and the mapping into a
// multi-monitor sub-rectangle or a custom active area. Everything is read from the device extension at
// the time of the call; the transform keeps no state.
//
// Arithmetic is 32-bit with divisions truncating toward zero. Signed products are formed in 64 bits and
// the results saturated to 32 bits, which changes nothing wherever a 32-bit result exists; the
// sub-rectangle and active-area arithmetic is unsigned and wraps as 32-bit arithmetic does.
#include <utility>

#include "kvcomtch.h"

namespace {

LONG ClampToScreen(LONG Value) {
  if (Value < 0) return 0;
  if (Value > KV_SCREEN_MAX) return KV_SCREEN_MAX;
  return Value;
}

VOID ClampPoint(PLONG X, PLONG Y) {
  *X = ClampToScreen(*X);
  *Y = ClampToScreen(*Y);
}

// (Value x 4096) / Divisor, Divisor not 0.
LONG ScaleToScreen(LONG Value, LONGLONG Divisor) {
  return KvSaturate(static_cast<LONGLONG>(Value) * KV_SCREEN_MAX / Divisor);
}

// One axis of the two-point calibration: Left maps to 0 and Right to 4096; equal corners take the
// defaults of the block's ADC resolution, which always differ.
LONG TwoPointAxis(LONG Value, ULONG Left, ULONG Right, ULONG ADbit) {
  LONG left = static_cast<LONG>(Left);
  LONG right = static_cast<LONG>(Right);
  if (left == right) KvDefaultCorners(ADbit, &left, &right);
  const LONGLONG span = static_cast<LONGLONG>(right) - left;
  return KvSaturate((static_cast<LONGLONG>(Value) - left) * KV_SCREEN_MAX / span);
}

VOID TwoPointCalibration(const KV_CALIB_BLOCK* Block, PLONG X, PLONG Y) {
  if (Block->Rotate >= 5) std::swap(*X, *Y);
  *X = TwoPointAxis(*X, Block->Cal_Left_X, Block->Cal_Right_X, Block->ADbit);
  *Y = TwoPointAxis(*Y, Block->Cal_Left_Y, Block->Cal_Right_Y, Block->ADbit);
}

// One axis of the multi-monitor sub-rectangle (unsigned arithmetic, signed comparisons).
LONG SubRectangleAxis(LONG Value, ULONG Offset, ULONG Scale, ULONG Range) {
  ULONG origin = (Offset * Range) / 4096;
  if (origin != 0) origin += 1;
  const ULONG width = (Scale * Range) / 4096;
  if (Scale != 0) Value = static_cast<LONG>((Scale * static_cast<ULONG>(Value)) / 4096 + origin);
  const LONG low = static_cast<LONG>(origin);
  const LONG high = static_cast<LONG>(origin + width);
  if (Value < low) return low;
  if (Value > high) return high;
  return Value;
}

VOID MapToSubRectangle(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  const KV_DEVICE_EXTENSION& e = *DeviceExtension;
  const ULONG range = e.OutputRange;
  if (e.MultiMonCalibMode != 0) {
    *X = static_cast<LONG>((e.XOFFSET * range) / 4096 + (e.XSCALE * (range / 2)) / 4096);
    *Y = static_cast<LONG>((e.YOFFSET * range) / 4096 + (e.YSCALE * (range / 2)) / 4096);
    return;
  }
  *X = SubRectangleAxis(*X, e.XOFFSET, e.XSCALE, range);
  *Y = SubRectangleAxis(*Y, e.YOFFSET, e.YSCALE, range);
}

// One axis of the custom active area: the whole axis lands on Low..High of a screen Size pixels long
// (unsigned arithmetic, Size not 0).
LONG ActiveAreaAxis(LONG Value, ULONG Low, ULONG High, ULONG Size) {
  const ULONG pixel = Low + ((High - Low) * static_cast<ULONG>(Value)) / 4096;
  return static_cast<LONG>((pixel * 4096) / Size);
}

// Maps into the custom active area. A screen size of 0 (only possible when the size was changed
// in memory after the rectangle was checked) has no area to map into: the point stays as it is.
VOID MapToActiveArea(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y, PULONG Outside) {
  const KV_DEVICE_EXTENSION& e = *DeviceExtension;
  const ULONG width = e.ActualScreenWidth;
  const ULONG height = e.ActualScreenHeight;
  if (width == 0 || height == 0) return;
  const ULONG left = e.ActiveScreenRectLeft;
  const ULONG right = e.ActiveScreenRectRight;
  const ULONG top = e.ActiveScreenRectTop;
  const ULONG bottom = e.ActiveScreenRectBottom;

  const LONG xMin = static_cast<LONG>((left * 4096) / width);
  const LONG xMax = static_cast<LONG>((right * 4096) / width);
  const LONG yMin = static_cast<LONG>((top * 4096) / height);
  const LONG yMax = static_cast<LONG>((bottom * 4096) / height);

  if (e.CustomActiveScreenIgnoreMargin != 0 &&
      (*X == 0 || *X == KV_SCREEN_MAX || *Y == 0 || *Y == KV_SCREEN_MAX))
    *Outside = 1;

  *X = ActiveAreaAxis(*X, left, right, width);
  *Y = ActiveAreaAxis(*Y, top, bottom, height);

  if (*X < xMin) *X = xMin;
  if (*Y < yMin) *Y = yMin;
  if (*X > xMax) *X = xMax;
  if (*Y > yMax) *Y = yMax;
}

}  // namespace

// Display rotation: turns the point by the difference between the current display rotation and the
// one the calibration was made at. Not while touch-screen or pen reports are sent.
// IRQL: up to DISPATCH_LEVEL.
VOID KvRotatePoint(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  if (DeviceExtension->TouchReporting != 0) return;
  const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);
  LONGLONG degrees = static_cast<LONGLONG>(static_cast<LONG>(DeviceExtension->RelRotationDegCCW)) -
                     static_cast<LONG>(block->RefScreenOrientation);
  if (degrees < 0) degrees += 360;

  const LONG x = *X;
  const LONG y = *Y;
  switch (degrees) {
    case 90:
      *X = KvSaturate(static_cast<LONGLONG>(KV_SCREEN_MAX) - y);
      *Y = x;
      break;
    case 180:
      *X = KvSaturate(static_cast<LONGLONG>(KV_SCREEN_MAX) - x);
      *Y = KvSaturate(static_cast<LONGLONG>(KV_SCREEN_MAX) - y);
      break;
    case 270:
      *X = y;
      *Y = KvSaturate(static_cast<LONGLONG>(KV_SCREEN_MAX) - x);
      break;
    default:
      break;
  }
}

// Edge compensation: points within 256 units of an edge move toward it, by the strength of that edge
// as the display is currently rotated (factor 64 on X, 96 on Y). IRQL: up to DISPATCH_LEVEL.
VOID KvExpandEdges(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y) {
  const KV_DEVICE_EXTENSION& e = *DeviceExtension;
  ULONG left = 0, right = 0, top = 0, bottom = 0;
  const ULONG rotation = e.TouchReporting != 0 ? 0 : e.RelRotationDegCCW;
  switch (rotation) {
    case 0:
      left = e.XMinOffset, right = e.XMaxOffset, top = e.YMinOffset, bottom = e.YMaxOffset;
      break;
    case 90:
      left = e.YMaxOffset, right = e.YMinOffset, top = e.XMinOffset, bottom = e.XMaxOffset;
      break;
    case 180:
      left = e.XMaxOffset, right = e.XMinOffset, top = e.YMaxOffset, bottom = e.YMinOffset;
      break;
    case 270:
      left = e.YMinOffset, right = e.YMaxOffset, top = e.XMaxOffset, bottom = e.XMinOffset;
      break;
    default:
      break;
  }

  const auto band = [](LONGLONG distance, ULONG strength, LONGLONG factor) {
    return distance * static_cast<LONG>(strength) * factor / 4096;
  };
  const LONGLONG x = *X;
  const LONGLONG y = *Y;
  if (x <= 256)
    *X = KvSaturate(x - band(256 - x, left, 64));
  else if (x >= 3840)
    *X = KvSaturate(x + band(x - 3840, right, 64));
  if (y <= 256)
    *Y = KvSaturate(y - band(256 - y, top, 96));
  else if (y >= 3840)
    *Y = KvSaturate(y + band(y - 3840, bottom, 96));
}

// Raw point of one contact to a screen point in 0 to 4096; Outside is set when the point lies on the
// border of a custom active area that ignores its margin. IRQL: up to DISPATCH_LEVEL, takes no lock.
VOID KvTransformPoint(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y, PULONG Outside) {
  KV_DEVICE_EXTENSION& e = *DeviceExtension;
  *Outside = 0;
  const PKV_CALIB_BLOCK block = KvGetCurrentBlock(DeviceExtension);

  if (e.ModelCode == KV_MODEL_CODE_ATIK || e.ModelCode == KV_MODEL_CODE_ROSS) {
    *X = ScaleToScreen(*X, e.XRange != 0 ? e.XRange : 2047);
    *Y = ScaleToScreen(*Y, e.YRange != 0 ? e.YRange : 2047);
    KvRotatePoint(DeviceExtension, X, Y);
  } else if (e.FwCalibActive != 0) {
    *X = ScaleToScreen(*X, 1023);
    *Y = ScaleToScreen(*Y, 1023);
    KvRotatePoint(DeviceExtension, X, Y);
  } else if (block->ADbit == 0) {
    DbgPrint("ERROR !!! ADC Bit = 0 !\n");
    return;
  } else if (e.InterpolationOn != 0 && KvIsGridCount(block->CalibPoints)) {
    KvInterpolate(block, X, Y);
    KvRotatePoint(DeviceExtension, X, Y);
  } else {
    // Also a block without a point grid while interpolation is on: its raw values are no screen units.
    TwoPointCalibration(block, X, Y);
  }

  ClampPoint(X, Y);
  KvExpandEdges(DeviceExtension, X, Y);
  ClampPoint(X, Y);

  if (e.MultiMonitorMode != 0 && e.TouchReporting == 0)
    MapToSubRectangle(DeviceExtension, X, Y);
  else if (e.CustomActiveScreenRect == 1)
    MapToActiveArea(DeviceExtension, X, Y, Outside);

  ClampPoint(X, Y);
}
