// What the mapping tests read back: the current user's SOFTWARE\Korvanta values and parameter codes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DeviceAccess.h"
#include "windows.h"

namespace kvpaneltest {

// A REG_DWORD under the current user's SOFTWARE\Korvanta; nullopt when it is missing or of another type.
inline std::optional<DWORD> KorvantaUserValue(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

// The device-control code of a named parameter.
inline DWORD ParameterCode(const char* name) {
  DWORD code = 0;
  EXPECT_TRUE(translateParameterName(name, &code)) << name;
  return code;
}

}  // namespace kvpaneltest
