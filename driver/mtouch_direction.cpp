// Direction of a vector for contact tracking: an angle in 32768 units per turn from an arctangent table,
// without floating point.
#include "kvcomtch.h"

namespace {

// Entry i: atan(i / 128) as a fraction of 45 degrees, times 32768, rounded. Entries 128 and 129 close
// the table; t below 4096 reaches only 0 to 127.
constexpr USHORT KvArcTangent[130] = {
    0,     326,   652,   978,   1303,  1629,  1954,  2279,  2604,  2929,  3253,  3577,  3900,  4223,  4545,
    4867,  5188,  5509,  5829,  6148,  6467,  6784,  7101,  7418,  7733,  8047,  8361,  8673,  8985,  9296,
    9605,  9914,  10221, 10527, 10832, 11136, 11439, 11740, 12040, 12339, 12637, 12933, 13228, 13522, 13814,
    14105, 14394, 14682, 14968, 15253, 15537, 15819, 16100, 16379, 16656, 16932, 17206, 17479, 17750, 18020,
    18288, 18554, 18819, 19083, 19344, 19604, 19862, 20119, 20374, 20627, 20879, 21129, 21378, 21624, 21870,
    22113, 22355, 22595, 22834, 23070, 23306, 23539, 23771, 24001, 24230, 24457, 24682, 24906, 25128, 25349,
    25568, 25785, 26001, 26215, 26427, 26638, 26848, 27056, 27262, 27467, 27670, 27871, 28072, 28270, 28467,
    28663, 28857, 29050, 29241, 29430, 29619, 29805, 29991, 30175, 30357, 30538, 30718, 30896, 31073, 31248,
    31423, 31595, 31767, 31937, 32106, 32273, 32439, 32604, 32768, 32930,
};

}  // namespace

// Folds the vector into the first half octant (0 to 45 degrees), counting the octants it turned
// through, then looks the rest up. The arithmetic is 64-bit so that no input overflows.
// IRQL: any.
ULONG KvDirection(LONG X, LONG Y) {
  if (Y == 0) return X < 0 ? 16384 : 0;

  LONGLONG x = X;
  LONGLONG y = Y;
  ULONG octant = 0;
  if (y < 0) {
    x = -x;
    y = -y;
    octant = 4;
  }
  if (x <= 0) {
    const LONGLONG turned = -x;
    x = y;
    y = turned;
    octant = Y < 0 ? 6 : 2;
  }
  if (x <= y) {
    const LONGLONG sum = x + y;
    y = y - x;
    x = sum;
    octant += 1;
  }
  const LONGLONG t = (y * 4096) / x;  // 0 to 4095
  return octant * 4096 + KvArcTangent[t / 32] / 8;
}
