// The configured operating-system version and lookup of system routines by name.
#include "version.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "irql.h"

namespace kvplat::km {
namespace {

// One process-wide record behind a mutex: version starts at the OsVersion defaults, and available
// starts true, so lookup finds RtlGetVersion until a test turns it off.
struct VersionState {
  std::mutex lock;  // guards version and available
  OsVersion version;
  bool available = true;
};

VersionState& State() {
  // Built on first use. Every accessor below reaches it only through State() and under its lock.
  static VersionState state;
  return state;
}

bool RoutineAvailable() {
  std::lock_guard guard(State().lock);
  return State().available;
}

}  // namespace

void SetOsVersion(const OsVersion& version) {
  std::lock_guard guard(State().lock);
  State().version = version;
}

OsVersion CurrentOsVersion() {
  std::lock_guard guard(State().lock);
  return State().version;
}

void SetRtlGetVersionAvailable(bool available) {
  std::lock_guard guard(State().lock);
  State().available = available;
}

void ResetVersionForTest() {
  std::lock_guard guard(State().lock);
  State().version = OsVersion{};
  State().available = true;
}

}  // namespace kvplat::km

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation) {
  if (!VersionInformation) return STATUS_INVALID_PARAMETER;
  const ULONG size = VersionInformation->dwOSVersionInfoSize;
  // Only the two exact sizes are accepted, and the size decides which fields are written. A caller
  // passing the smaller structure gets no service-pack fields, because those lie past the end of
  // its buffer.
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW)) return STATUS_INVALID_PARAMETER;
  const kvplat::km::OsVersion version = kvplat::km::CurrentOsVersion();
  VersionInformation->dwMajorVersion = version.major;
  VersionInformation->dwMinorVersion = version.minor;
  VersionInformation->dwBuildNumber = version.build;
  VersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // The service-pack text is always reported empty; all 128 WCHARs are zeroed.
  std::memset(VersionInformation->szCSDVersion, 0, sizeof VersionInformation->szCSDVersion);
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    // The size field showed that the caller's buffer is the larger structure, whose leading fields
    // match the smaller one.
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(VersionInformation);
    ex->wServicePackMajor = version.servicePackMajor;
    ex->wServicePackMinor = version.servicePackMinor;
    ex->wSuiteMask = 0;
    ex->wProductType = version.productType;
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
  kvplat::km::AssertIrqlAtMost(PASSIVE_LEVEL, "MmGetSystemRoutineAddress");
  if (!SystemRoutineName || !SystemRoutineName->Buffer) return nullptr;
  // Length counts bytes, not characters, and no terminator is expected. For example, Length 26
  // gives 13 units, exactly "RtlGetVersion".
  const std::u16string_view name(SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof(WCHAR));
  struct Routine {
    std::u16string_view name;
    PVOID address;
  };
  // Availability is read again on each lookup, so after SetRtlGetVersionAvailable(false) the name
  // resolves to NULL just like an unknown name.
  const Routine routines[] = {
      {u"RtlGetVersion", kvplat::km::RoutineAvailable() ? reinterpret_cast<PVOID>(&RtlGetVersion) : nullptr},
  };
  for (const auto& routine : routines)
    if (routine.name == name) return routine.address;
  return nullptr;
}
