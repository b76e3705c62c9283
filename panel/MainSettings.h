// The main window's settings outside the window: the gesture tool's switch in its INI file, and the
// registry values under SOFTWARE\Korvanta: the machine-wide ones, read from the
// local machine's key opened read-only and afresh for each value, and the user's, under the current
// user's key, which is opened with creation also to read. A value of another type than asked raises
// the registry exception. Absent values read as nothing.
#pragma once

#include <optional>

#include "vcl.h"

std::optional<int> ReadMachineInteger(const char* name);
std::optional<bool> ReadMachineBool(const char* name);
std::optional<String> ReadMachineString(const char* name);

std::optional<int> ReadUserInteger(const char* name);
void WriteUserInteger(const char* name, int value);
void WriteUserBool(const char* name, bool value);

// The gesture switch, key "Enable" of section "Gesture Enable" in the INI file at GestureIniPath ("1"
// on, "0" off, read as a decimal integer). Without a path it reads off and nothing is written.
bool ReadGestureSwitch();
void WriteGestureSwitch(bool on);
