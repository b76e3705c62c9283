// The device settings window's Edge Compensation page: the bars paired with the device's four offsets by
// the device's RotateDegsCCW, read anew at every use.
#include "SettingForm.h"
#include "SettingFormShared.h"

using namespace kvsettings;

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  ReadEdgeOffsets(device, offsets);
  // A rotation that is no quarter turn pairs no bar: the page keeps what it shows.
  const DWORD rotation = ReadOr("RotateDegsCCW", 0);
  if (rotation % 90u != 0 || rotation > 270u) return;
  ShowEdgeOffsets(offsets, rotation / 90u);
}

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  if (!device) return;
  // Only the quarter turns have a row: other rotations write nothing.
  WriteEdgeOffsetInRow(device, ReadOr("RotateDegsCCW", 0) / 90u, bar, value);
}
