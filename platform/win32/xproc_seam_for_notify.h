// Stand-in for what the device-file part of the Win32 layer will give device notifications: the device
// name a file handle was opened by. Until device files exist, StandInOpenDeviceFile makes a handle that
// knows its name (tests open devices with it where CreateFile will be used).
#pragma once

#include <optional>
#include <string>

#include "windef.h"

namespace kvwin32 {

// The name a file handle was opened by, as given to CreateFile ("\\.\X"); nullopt for another handle.
std::optional<std::string> DeviceNameOfHandle(HANDLE handle);

// A handle of the handle table that stands for a device file opened by name; CloseHandle closes it.
HANDLE StandInOpenDeviceFile(const std::string& name);

}  // namespace kvwin32
