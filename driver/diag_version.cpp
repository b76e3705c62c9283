// The operating-system version and the driver-wide version flags.
//
// RtlGetVersion is looked up by name, so that the driver still loads on a system without it; there
// the version reads as all 0 and both flags as 0. AddDevice sets the flags for every device it adds;
// the touch, report and contact code reads them at any IRQL.
#include "kvcomtch.h"
#include "version.h"

static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284, "the extended version record the query is asked with");

ULONG KvOsIsXp = 0;
ULONG KvOsIsWin8 = 0;

BOOLEAN KvGetOsVersion(PKV_OS_VERSION Version) {
  PAGED_CODE();
  RtlZeroMemory(Version, sizeof(*Version));

  UNICODE_STRING routineName;
  RtlInitUnicodeString(&routineName, u"RtlGetVersion");
  const auto getVersion = reinterpret_cast<PFN_RTL_GET_VERSION>(MmGetSystemRoutineAddress(&routineName));
  if (!getVersion) return FALSE;

  RTL_OSVERSIONINFOEXW info;
  RtlZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!NT_SUCCESS(getVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)))) return FALSE;

  Version->MajorVersion = info.dwMajorVersion;
  Version->MinorVersion = info.dwMinorVersion;
  Version->ProductType = info.wProductType;
  return TRUE;
}

ULONG KvIsWinXp() {
  KV_OS_VERSION version;
  if (!KvGetOsVersion(&version)) return 0;
  return version.MajorVersion == 5 && version.MinorVersion >= 1 ? 1 : 0;
}

ULONG KvIsWin8OrLater() {
  KV_OS_VERSION version;
  if (!KvGetOsVersion(&version)) return 0;
  if (version.MajorVersion > 6) return 1;
  return version.MajorVersion == 6 && version.MinorVersion >= 2 ? 1 : 0;
}

VOID KvSetOsVersionFlags() {
  KvOsIsXp = KvIsWinXp();
  KvOsIsWin8 = KvIsWin8OrLater();
}

VOID KvResetOsVersionFlags() {
  KvOsIsXp = 0;
  KvOsIsWin8 = 0;
}
