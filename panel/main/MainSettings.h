// The main window's settings outside the window: the gesture tool's switch in its INI file, and the
// panel's registry values (PanelRegistry.h).
#pragma once

#include "PanelRegistry.h"

// The gesture switch, key "Enable" of section "Gesture Enable" in the INI file at GestureIniPath ("1"
// on, "0" off, read as a decimal integer). Without a path it reads off and nothing is written.
bool ReadGestureSwitch();
void WriteGestureSwitch(bool on);
