// The tablet device settings window's Edge Compensation page: the bars paired with the device's four
// offsets by the display orientation, read from the current display settings at every use.
#include "SettingForm.h"
#include "SettingFormShared.h"
#include "windows.h"

using namespace kvsettings;

DWORD DisplayOrientation() {
  DEVMODEA settings{};
  settings.dmSize = sizeof settings;
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &settings)) return 0;
  if ((settings.dmFields & DM_DISPLAYORIENTATION) == 0) return 0;
  return settings.dmDisplayOrientation;
}

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  ReadEdgeOffsets(device, offsets);
  const DWORD orientation = DisplayOrientation();
  if (orientation > 3) return;
  ShowEdgeOffsets(offsets, orientation);
}

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  WriteEdgeOffsetInRow(device, DisplayOrientation(), bar, value);
}
