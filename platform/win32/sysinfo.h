// What a program learns about itself and the system: its own file, the system folder, the version of
// the system and its default locale.
//
// GetModuleFileName names the running program as a Windows path ("C:\...") when its file lies under the
// system root's drive_c, else by its host path ("/..."). Only the program itself can be named
// (hModule NULL); a result that does not fit is cut, terminated, and reported as nSize with
// ERROR_INSUFFICIENT_BUFFER.
//
// GetSystemDirectory gives the root's system folder, "C:\Windows\system32" (paths.h maps it to the
// root's drive_c). The buffer rules are the platform's: the length without the terminator when it
// fits, else the size needed with the terminator (the buffer untouched).
//
// GetVersionEx reports the configured version (settings.h), by default Windows 10.0 build 19045 on
// the NT platform; a structure size other than the plain or the EX structure's fails with
// ERROR_INSUFFICIENT_BUFFER. GetSystemDefaultLCID reports the configured locale identifier, by default
// the one of the process's locale (LC_ALL, else LANG; "de_DE.UTF-8" is 0x0407), 0x0409 when that is
// unset, "C" or "POSIX" or unknown.
//
// Wide texts are wchar_t strings, as the layer's wide strings are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "windef.h"

using HINSTANCE = HANDLE;
using HMODULE = HINSTANCE;
using LCID = DWORD;

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA : OSVERSIONINFOA {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
struct OSVERSIONINFOEXW : OSVERSIONINFOW {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
LCID GetSystemDefaultLCID();

inline DWORD GetModuleFileName(HMODULE m, LPSTR f, DWORD n) { return GetModuleFileNameA(m, f, n); }
inline DWORD GetModuleFileName(HMODULE m, LPWSTR f, DWORD n) { return GetModuleFileNameW(m, f, n); }
inline UINT GetSystemDirectory(LPSTR b, UINT n) { return GetSystemDirectoryA(b, n); }
inline UINT GetSystemDirectory(LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); }
inline BOOL GetVersionEx(LPOSVERSIONINFOA v) { return GetVersionExA(v); }
inline BOOL GetVersionEx(LPOSVERSIONINFOW v) { return GetVersionExW(v); }

namespace kvwin32 {

// The system folder as a Windows path.
constexpr const char* kSystemDirectory = "C:\\Windows\\system32";

// The program's file as GetModuleFileName names it, and its folder with a trailing separator.
std::string ModuleFileName();
std::string ModuleFolder();
// The program's file on the host.
std::filesystem::path ModuleHostPath();

// The Windows path of a host path under the root's drive_c ("C:\..."), or nullopt.
std::optional<std::string> WindowsPathOf(const std::filesystem::path& hostPath);

// The locale identifier of a POSIX locale name ("de_DE.UTF-8"); nullopt for an unknown one.
std::optional<LCID> LcidOfLocaleName(const std::string& name);

struct OsVersionInfo {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  std::string csdVersion;
};

// Tests: for the lifetime of the object, the program's host path, the version or the locale reported
// is the one given; the previous one comes back when it goes.
class ScopedModulePath {
 public:
  explicit ScopedModulePath(std::filesystem::path hostPath);
  ~ScopedModulePath();
  ScopedModulePath(const ScopedModulePath&) = delete;
  ScopedModulePath& operator=(const ScopedModulePath&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};
class ScopedOsVersion {
 public:
  explicit ScopedOsVersion(OsVersionInfo version);
  ~ScopedOsVersion();
  ScopedOsVersion(const ScopedOsVersion&) = delete;
  ScopedOsVersion& operator=(const ScopedOsVersion&) = delete;

 private:
  std::optional<OsVersionInfo> previous_;
};
class ScopedSystemLocale {
 public:
  explicit ScopedSystemLocale(LCID lcid);
  ~ScopedSystemLocale();
  ScopedSystemLocale(const ScopedSystemLocale&) = delete;
  ScopedSystemLocale& operator=(const ScopedSystemLocale&) = delete;

 private:
  std::optional<LCID> previous_;
};

}  // namespace kvwin32
