// The operating-system version and the routines a driver finds by name.
//
// RtlGetVersion reports the version configured for this machine (by default 10.0 build 19045, a
// workstation). MmGetSystemRoutineAddress finds RtlGetVersion by name unless a test made it absent, as on
// a system too old to have it.
#pragma once

#include "ntdef.h"

struct RTL_OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOW*;

struct RTL_OSVERSIONINFOEXW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
  USHORT wServicePackMajor;
  USHORT wServicePackMinor;
  USHORT wSuiteMask;
  UCHAR wProductType;
  UCHAR wReserved;
};
using PRTL_OSVERSIONINFOEXW = RTL_OSVERSIONINFOEXW*;

// Product types.
constexpr UCHAR VER_NT_WORKSTATION = 0x1;
constexpr UCHAR VER_NT_DOMAIN_CONTROLLER = 0x2;
constexpr UCHAR VER_NT_SERVER = 0x3;
constexpr ULONG VER_PLATFORM_WIN32_NT = 2;

using PFN_RTL_GET_VERSION = NTSTATUS (*)(PRTL_OSVERSIONINFOW);

// Fills the structure by its size field: sizeof(RTL_OSVERSIONINFOW) or sizeof(RTL_OSVERSIONINFOEXW);
// any other size gives STATUS_INVALID_PARAMETER. Any IRQL.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation);

// The address of a system routine by its name, or NULL when the system has none of that name.
// IRQL PASSIVE_LEVEL.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

namespace kvplat::km {

struct OsVersion {
  ULONG major = 10;
  ULONG minor = 0;
  ULONG build = 19045;
  UCHAR productType = VER_NT_WORKSTATION;
  USHORT servicePackMajor = 0;
  USHORT servicePackMinor = 0;

  bool operator==(const OsVersion&) const = default;
};

// The version RtlGetVersion reports from now on.
void SetOsVersion(const OsVersion& version);
OsVersion CurrentOsVersion();

// Whether MmGetSystemRoutineAddress finds RtlGetVersion.
void SetRtlGetVersionAvailable(bool available);

// Back to the default version, with RtlGetVersion available.
void ResetVersionForTest();

}  // namespace kvplat::km
