// The panel's registry values under SOFTWARE\Korvanta: the machine-wide ones, read from the local
// machine's key opened read-only and afresh for each value, and the user's, under the current user's
// key, which is opened with creation also to read. A value of another type than asked raises the
// registry exception. Absent values read as nothing.
#pragma once

#include <optional>

#include "vcl.h"

std::optional<int> ReadMachineInteger(const char* name);
std::optional<bool> ReadMachineBool(const char* name);
std::optional<String> ReadMachineString(const char* name);

std::optional<int> ReadUserInteger(const char* name);
void WriteUserInteger(const char* name, int value);
void WriteUserBool(const char* name, bool value);
