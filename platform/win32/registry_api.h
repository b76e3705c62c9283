// The Win32 registry API over the registry store of the system root (regstore.h).
//
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are the store's two hives (HKEY_CLASSES_ROOT and HKEY_USERS
// do not exist: ERROR_INVALID_HANDLE); an opened key is a handle of this process until RegCloseKey, and
// goes stale (ERROR_KEY_DELETED) when someone deletes its key. Access is checked as the platform
// checks it: querying needs KEY_QUERY_VALUE, setting and deleting values KEY_SET_VALUE, creating
// subkeys below an opened key KEY_CREATE_SUB_KEY.
//
// Names and texts of the ANSI functions are UTF-8; the wide functions take wchar_t strings, and their
// string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is wchar_t units, with sizes in bytes as always.
// The store keeps strings as UTF-16; both forms convert. String data read by the ANSI functions is
// always terminated; string data written is stored up to its first terminator within the given size.
// A size query (lpData NULL) gives the exact size; a buffer too small gives ERROR_MORE_DATA and the size.
#pragma once

#include <optional>

#include "regstore.h"
#include "windef.h"
#include "synch.h"
#include "winerror.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
constexpr LONG ERROR_KEY_DELETED = 1018;

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// lpClass and lpSecurityAttributes are ignored; every key is kept (non-volatile).
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Deletes a key that has no subkeys (one with subkeys: ERROR_ACCESS_DENIED), with its values.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegCloseKey(HKEY hKey);

inline LSTATUS RegDeleteKey(HKEY k, LPCSTR s) { return RegDeleteKeyA(k, s); }
inline LSTATUS RegDeleteKey(HKEY k, LPCWSTR s) { return RegDeleteKeyW(k, s); }
inline LSTATUS RegDeleteValue(HKEY k, LPCSTR s) { return RegDeleteValueA(k, s); }
inline LSTATUS RegDeleteValue(HKEY k, LPCWSTR s) { return RegDeleteValueW(k, s); }

namespace kvwin32 {

// The store's hive of a predefined root key (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER); nullopt for others.
std::optional<kvplat::RegHive> HiveOfPredefinedKey(HKEY key);

// Registry handles open in this process (tests check that nothing leaked).
std::size_t OpenRegistryKeyCount();

}  // namespace kvwin32
