// The operating-system version through RtlGetVersion found by name, and the driver-wide flags.
#include "kvcomtch.h"
#include "store_km_fixture.h"

namespace {

class VersionTest : public kvplat::km::StoreKmTest {
 protected:
  // The flags are driver-wide, so they are reset both before and after each test.
  void SetUp() override {
    StoreKmTest::SetUp();
    KvResetOsVersionFlags();
  }
  void TearDown() override {
    KvResetOsVersionFlags();
    StoreKmTest::TearDown();
  }
};

TEST_F(VersionTest, FlagsFollowTheVersion) {
  struct Case {
    const char* name;
    ULONG major;
    ULONG minor;
    bool available;  // whether the system has RtlGetVersion
    ULONG isXp;
    ULONG isWin8;
  };
  const Case cases[] = {
      {"5.0", 5, 0, true, 0, 0},   {"5.1", 5, 1, true, 1, 0},   {"5.2", 5, 2, true, 1, 0},
      {"6.0", 6, 0, true, 0, 0},   {"6.1", 6, 1, true, 0, 0},   {"6.2", 6, 2, true, 0, 1},
      {"6.3", 6, 3, true, 0, 1},   {"10.0", 10, 0, true, 0, 1}, {"routine missing", 10, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvplat::km::OsVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.productType = VER_NT_SERVER;
    kvplat::km::SetOsVersion(version);
    kvplat::km::SetRtlGetVersionAvailable(c.available);

    KV_OS_VERSION reported;
    // Filled with 0xFF, so the expected zeros prove the fields were written. With the routine
    // missing, every field is 0.
    RtlFillMemory(&reported, sizeof(reported), 0xFF);
    EXPECT_EQ(KvGetOsVersion(&reported), c.available ? TRUE : FALSE);
    EXPECT_EQ(reported.MajorVersion, c.available ? c.major : 0u);
    EXPECT_EQ(reported.MinorVersion, c.available ? c.minor : 0u);
    EXPECT_EQ(reported.Reserved, 0u);
    EXPECT_EQ(reported.ProductType, c.available ? ULONG{VER_NT_SERVER} : 0u);

    // The XP flag holds only for 5.1 and 5.2, the Win8 flag for 6.2 and above. Both are 0 without
    // the routine.
    EXPECT_EQ(KvIsWinXp(), c.isXp);
    EXPECT_EQ(KvIsWin8OrLater(), c.isWin8);
    KvSetOsVersionFlags();
    EXPECT_EQ(KvOsIsXp, c.isXp);
    EXPECT_EQ(KvOsIsWin8, c.isWin8);
  }
}

TEST_F(VersionTest, ResetClearsTheFlags) {
  // Version 5.1 sets the XP flag, so the reset that follows has something to clear.
  kvplat::km::SetOsVersion({5, 1, 2600});
  KvSetOsVersionFlags();
  ASSERT_EQ(KvOsIsXp, 1u);
  KvResetOsVersionFlags();
  EXPECT_EQ(KvOsIsXp, 0u);
  EXPECT_EQ(KvOsIsWin8, 0u);
}

}  // namespace
