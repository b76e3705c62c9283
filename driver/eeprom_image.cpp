// The calibration image kept in the controller's EEPROM and the checksum of a calibration block.
//
// The image is built from one calibration block and read back into block 0; both directions use the
// family's base for 16-bit values (256 for Vega and Lyra, 128 for Nash, whose EEPROM bytes hold seven
// bits). The checksum is what the EEPROM header and the block's CheckSUM keep, so that the device-change
// check can tell another controller's calibration from its own.
#include "kvcomtch.h"

namespace {

constexpr ULONG KV_DEGREES_PER_ORIENTATION = 90;

VOID KvPutValue(PKV_EEPROM_IMAGE Image, ULONG Offset, ULONG Value, ULONG Base) {
  const ULONG mask = Base - 1;
  Image->Bytes[Offset] = static_cast<UCHAR>((Value / Base) & mask);
  Image->Bytes[Offset + 1] = static_cast<UCHAR>(Value % Base);
}

BOOLEAN KvIsStoredPointCount(UCHAR Count) {
  return Count == 0 || Count == 4 || Count == 9 || Count == 16 || Count == 25;
}

}  // namespace

// The sum of the point count, the block's margin and its orientation in degrees, plus the two-point
// values without points, or the first CalibPoints points with 1 to 24 of them; the low 8 bits, for Nash
// the low 7.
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

ULONG KvEepromBase(KV_FAMILY Family) { return Family == KvFamilyNash ? 128 : 256; }

VOID KvEncodeEepromImage(KV_FAMILY Family, PKV_CALIB_BLOCK Block, ULONG BlockNumber, ULONG CalibOffset,
                         PKV_EEPROM_IMAGE Image) {
  const ULONG base = KvEepromBase(Family);
  RtlZeroMemory(Image, sizeof(*Image));
  Image->Bytes[KV_EEPROM_OFFSET_ROTATE] = static_cast<UCHAR>(Block->Rotate);
  Image->Bytes[KV_EEPROM_OFFSET_POINTS] = static_cast<UCHAR>(Block->CalibPoints);
  Image->Bytes[KV_EEPROM_OFFSET_ORIENTATION] =
      static_cast<UCHAR>(Block->RefScreenOrientation / KV_DEGREES_PER_ORIENTATION);
  Image->Bytes[KV_EEPROM_OFFSET_ADBIT] = static_cast<UCHAR>(Block->ADbit);
  KvPutValue(Image, KV_EEPROM_OFFSET_LEFT_X, Block->Cal_Left_X, base);
  KvPutValue(Image, KV_EEPROM_OFFSET_RIGHT_X, Block->Cal_Right_X, base);
  KvPutValue(Image, KV_EEPROM_OFFSET_LEFT_Y, Block->Cal_Left_Y, base);
  KvPutValue(Image, KV_EEPROM_OFFSET_RIGHT_Y, Block->Cal_Right_Y, base);
  const LONG points = Block->CalibPoints;
  for (LONG i = 0; i < points && i < static_cast<LONG>(KV_MAX_CALIB_POINTS); ++i) {
    KvPutValue(Image, KV_EEPROM_OFFSET_POINT + 4 * i, static_cast<ULONG>(Block->X[i]), base);
    KvPutValue(Image, KV_EEPROM_OFFSET_POINT + 4 * i + 2, static_cast<ULONG>(Block->Y[i]), base);
  }
  Image->Bytes[KV_EEPROM_OFFSET_CALIB_OFFSET] = static_cast<UCHAR>(CalibOffset);
  Block->CheckSUM = KvCalibChecksum(Family, Block);
  Image->Bytes[KV_EEPROM_OFFSET_CHECKSUM] = static_cast<UCHAR>(Block->CheckSUM);
  Image->Bytes[KV_EEPROM_OFFSET_INDEX] = static_cast<UCHAR>(BlockNumber);
}

ULONG KvEepromValue(const KV_EEPROM_IMAGE* Image, ULONG Offset, ULONG Base) {
  return Image->Bytes[Offset] * Base + Image->Bytes[Offset + 1];
}

// Rotate code 0 to 8, a stored point count, orientation 0 to 4 quarter turns, 10 or 12 ADC bits, and
// two-point values whose left and right differ on both axes.
BOOLEAN KvCheckEepromImage(const KV_EEPROM_IMAGE* Image, ULONG Base) {
  const UCHAR* bytes = Image->Bytes;
  return bytes[KV_EEPROM_OFFSET_ROTATE] <= 8 && KvIsStoredPointCount(bytes[KV_EEPROM_OFFSET_POINTS]) &&
         bytes[KV_EEPROM_OFFSET_ORIENTATION] <= 4 &&
         (bytes[KV_EEPROM_OFFSET_ADBIT] == 10 || bytes[KV_EEPROM_OFFSET_ADBIT] == 12) &&
         KvEepromValue(Image, KV_EEPROM_OFFSET_LEFT_X, Base) != KvEepromValue(Image, KV_EEPROM_OFFSET_RIGHT_X, Base) &&
         KvEepromValue(Image, KV_EEPROM_OFFSET_LEFT_Y, Base) != KvEepromValue(Image, KV_EEPROM_OFFSET_RIGHT_Y, Base);
}

UCHAR KvFwCalibBlobChecksum(const KV_FW_CALIB_BLOB* Blob) {
  UCHAR sum = 0;
  for (ULONG k = 0; k < 8; ++k) sum = static_cast<UCHAR>(sum + Blob->Bytes[2 * k + 1]);
  return static_cast<UCHAR>(~sum);
}
