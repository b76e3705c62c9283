/*
 * Checks that RtlGetVersion reports the configured OS version, whether found by name through
 * MmGetSystemRoutineAddress or called directly. It also checks that the lookup can be switched off
 * and matches names exactly.
 */
#include "store_km_fixture.h"

namespace kvplat::km {
namespace {

static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284, "the extended record has the kernel's size");
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "the basic record has the kernel's size");

using VersionTest = StoreKmTest;

PFN_RTL_GET_VERSION Lookup(const std::u16string& name) {
  // Both lengths are in bytes, two per UTF-16 unit, with no terminator counted: "RtlGetVersion"
  // has 13 units, so 26.
  UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                      const_cast<PWSTR>(name.data())};
  return reinterpret_cast<PFN_RTL_GET_VERSION>(MmGetSystemRoutineAddress(&text));
}

TEST_F(VersionTest, ConfiguredVersionIsReported) {
  // The first entry is a default-constructed OsVersion; each version is set before the routine is
  // looked up again.
  const OsVersion versions[] = {{}, {5, 1, 2600, VER_NT_WORKSTATION, 3, 0}, {6, 3, 9600, VER_NT_SERVER, 0, 0}};
  for (const auto& version : versions) {
    SetOsVersion(version);
    const PFN_RTL_GET_VERSION getVersion = Lookup(u"RtlGetVersion");
    ASSERT_NE(getVersion, nullptr);
    RTL_OSVERSIONINFOEXW info{};
    // This size marks the extended record, so product type and service pack are filled in too.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(getVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)), STATUS_SUCCESS);
    EXPECT_EQ(info.dwMajorVersion, version.major);
    EXPECT_EQ(info.dwMinorVersion, version.minor);
    EXPECT_EQ(info.dwBuildNumber, version.build);
    EXPECT_EQ(info.wProductType, version.productType);
    EXPECT_EQ(info.wServicePackMajor, version.servicePackMajor);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  }
  // The last configured version, 6.3, stays in force after the loop, so the basic record reports
  // major 6; a size of 100 matches neither 276 nor 284 and is refused.
  RTL_OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  EXPECT_EQ(RtlGetVersion(&basic), STATUS_SUCCESS);
  EXPECT_EQ(basic.dwMajorVersion, 6u);
  basic.dwOSVersionInfoSize = 100;
  EXPECT_EQ(RtlGetVersion(&basic), STATUS_INVALID_PARAMETER);
}

TEST_F(VersionTest, TheRoutineCanBeAbsent) {
  SetRtlGetVersionAvailable(false);
  EXPECT_EQ(Lookup(u"RtlGetVersion"), nullptr);
  SetRtlGetVersionAvailable(true);
  EXPECT_NE(Lookup(u"RtlGetVersion"), nullptr);
  EXPECT_EQ(Lookup(u"rtlgetversion"), nullptr);  // names are exact
  EXPECT_EQ(Lookup(u"RtlGetVersionEx"), nullptr);
}

}  // namespace
}  // namespace kvplat::km
