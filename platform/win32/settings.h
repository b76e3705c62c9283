// The machine's settings of the Win32 layer, kept in the system root's registry under
// HKEY_LOCAL_MACHINE\SOFTWARE\KvPlatform\Win32 (the kvreg tool sets them):
//   "VersionMajor", "VersionMinor", "VersionBuild", "VersionPlatformId" (REG_DWORD), "VersionCSD"
//       (REG_SZ): what GetVersionEx reports (sysinfo.h);
//   "DefaultLCID" (REG_DWORD): what GetSystemDefaultLCID reports;
//   "AllowSessionEnd" (REG_DWORD): 1 lets ExitWindowsEx end the desktop session (session.h).
// A missing value, or one of another type, leaves the built-in default in force.
#pragma once

#include <optional>
#include <string>

#include "windef.h"

namespace kvwin32 {

constexpr const char* kWin32SettingsKey = "SOFTWARE\\KvPlatform\\Win32";

std::optional<DWORD> Win32SettingDword(const char* name);
std::optional<std::string> Win32SettingString(const char* name);

}  // namespace kvwin32
