// Settings in the registry: loading the parameter set and the calibration blocks with their defaults,
// saving them, and what happens when the query table cannot be allocated.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kvtest.h"
#include "store_km_fixture.h"
#include "testing.h"

namespace {

const char16_t kPort3[] = u"kvcomtch\\Parameters\\3";

class Settings : public kvplat::km::StoreKmTest {
 protected:
  std::unique_ptr<KV_DEVICE_EXTENSION> e = std::make_unique<KV_DEVICE_EXTENSION>();

  static bool KeyExists(const char16_t* path) {
    return NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
  }

  static void CreateKey(const char16_t* path) {
    ASSERT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
  }

  static void WriteDword(const char16_t* path, const char16_t* name, ULONG value) {
    ASSERT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path, name, REG_DWORD, &value, 4));
  }

  static std::optional<ULONG> ReadDword(const char16_t* path, const char16_t* name) {
    ULONG value = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, nullptr, nullptr)))
      return std::nullopt;
    return value;
  }

  static void CreateDriverKeys() {
    CreateKey(u"kvcomtch");
    CreateKey(u"kvcomtch\\Parameters");
    CreateKey(kPort3);
  }
};

TEST_F(Settings, FirstLoadCreatesKeysAndTakesEveryDefault) {
  EXPECT_EQ(STATUS_SUCCESS, KvLoadParameters(e.get(), 3));
  EXPECT_TRUE(KeyExists(u"kvcomtch\\Parameters"));
  EXPECT_TRUE(KeyExists(kPort3));
  EXPECT_FALSE(ReadDword(kPort3, u"XSCALE").has_value());

  auto expected = kvtest::MakeExtension();
  for (const KV_PARAMETER& p : KvSharedParameters)
    EXPECT_EQ(*KvParameterField(expected.get(), p), *KvParameterField(e.get(), p));
  for (const KV_PARAMETER& p : KvPortParameters)
    EXPECT_EQ(*KvParameterField(expected.get(), p), *KvParameterField(e.get(), p));
  EXPECT_EQ(1024u, e->XSCALE);
  EXPECT_EQ(65535u, e->CurrentSample.TouchRegion);

  EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, 0));
  EXPECT_TRUE(KeyExists(u"kvcomtch\\Parameters\\3\\0"));
  const KV_CALIB_BLOCK& b = e->CalibBlocks[0];
  EXPECT_EQ(0u, b.Valid);
  EXPECT_EQ(0xFFFFFFFFu, b.CheckSUM);
  EXPECT_EQ(1u, b.Rotate);
  EXPECT_EQ(10u, b.ADbit);
  EXPECT_EQ(2u, b.CalibOffset);
  EXPECT_EQ(1023u, b.Cal_Right_X);
  EXPECT_EQ(1023u, b.Cal_Right_Y);
}

TEST_F(Settings, RightCornerDefaultFollowsTheResolutionInMemory) {
  e->CalibBlocks[2].ADbit = 12;
  EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, 2));
  EXPECT_EQ(4095u, e->CalibBlocks[2].Cal_Right_X);
  EXPECT_EQ(4095u, e->CalibBlocks[2].Cal_Right_Y);
  EXPECT_EQ(10u, e->CalibBlocks[2].ADbit);
}

TEST_F(Settings, StoredDwordsAreReadOthersTakeTheirDefault) {
  CreateDriverKeys();
  WriteDword(kPort3, u"XSCALE", 2048);
  WriteDword(kPort3, u"Touch Region", 7);
  WriteDword(kPort3, u"RightButton Timeout", 1500000);
  WriteDword(u"kvcomtch\\Parameters", u"ActualScreenWidth", 1920);
  const std::u16string text = u"9";
  ASSERT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, kPort3, u"YSCALE", REG_SZ,
                                                  const_cast<char16_t*>(text.c_str()), 4));
  KvLoadParameters(e.get(), 3);
  EXPECT_EQ(2048u, e->XSCALE);
  EXPECT_EQ(1024u, e->YSCALE);
  EXPECT_EQ(7u, e->CurrentSample.TouchRegion);
  EXPECT_EQ(1500000u, e->RightButtonTimeout);
  EXPECT_EQ(1920u, e->ActualScreenWidth);
  EXPECT_EQ(1u, e->ActualScreenHeight);
}

TEST_F(Settings, ActiveRectangleIsCheckedAfterTheLoad) {
  const struct {
    ULONG right, bottom, kept;
  } cases[] = {{1920, 1080, 1}, {1921, 1080, 0}, {1920, 1081, 0}};
  CreateDriverKeys();
  const char16_t* shared = u"kvcomtch\\Parameters";
  WriteDword(shared, u"CustomActiveScreenRect", 1);
  WriteDword(shared, u"ActualScreenWidth", 1920);
  WriteDword(shared, u"ActualScreenHeight", 1080);
  for (const auto& c : cases) {
    WriteDword(shared, u"ActiveScreenRectRight", c.right);
    WriteDword(shared, u"ActiveScreenRectBottom", c.bottom);
    KvLoadParameters(e.get(), 3);
    EXPECT_EQ(c.kept, e->CustomActiveScreenRect) << c.right << " " << c.bottom;
    EXPECT_EQ(1u, ReadDword(shared, u"CustomActiveScreenRect"));
  }
}

TEST_F(Settings, SaveWritesThePortValuesAndTheLoadReadsThemBack) {
  auto saved = kvtest::MakeExtension();
  ULONG marker = 100;
  for (const KV_PARAMETER& p : KvPortParameters) *KvParameterField(saved.get(), p) = marker++;
  saved->XOFFSET = 0xFFFFFFFF;

  // The key was missing: the key check's failure is part of the combined status, the values are written.
  EXPECT_FALSE(NT_SUCCESS(KvSaveParameters(saved.get(), 4)));
  EXPECT_EQ(100u, ReadDword(u"kvcomtch\\Parameters\\4", u"DetectEnable"));
  EXPECT_EQ(0xFFFFFFFFu, ReadDword(u"kvcomtch\\Parameters\\4", u"XOFFSET"));
  EXPECT_EQ(146u, ReadDword(u"kvcomtch\\Parameters\\4", u"MultiMonitorMode"));
  EXPECT_FALSE(ReadDword(u"kvcomtch\\Parameters", u"CustomActiveScreenRect").has_value());

  KvLoadParameters(e.get(), 4);
  for (const KV_PARAMETER& p : KvPortParameters)
    EXPECT_EQ(*KvParameterField(saved.get(), p), *KvParameterField(e.get(), p));
}

TEST_F(Settings, SaveIntoAnExistingKeyReportsSuccess) {
  CreateDriverKeys();
  auto saved = kvtest::MakeExtension();
  EXPECT_EQ(STATUS_SUCCESS, KvSaveParameters(saved.get(), 3));
  EXPECT_EQ(5u, ReadDword(kPort3, u"XMinOffset"));
}

TEST_F(Settings, BlockRoundTripWritesThePortsCalibOffset) {
  auto saved = kvtest::MakeExtension();
  KV_CALIB_BLOCK& block = saved->CalibBlocks[1];
  block.Valid = 1;
  block.ADbit = 12;
  block.Rotate = 6;
  block.CheckSUM = 0x5A;
  block.CalibPoints = 9;
  block.CalibOffset = 7;
  block.RefScreenOrientation = 90;
  block.Cal_Left_X = 11;
  block.Cal_Left_Y = 12;
  block.Cal_Right_X = 4000;
  block.Cal_Right_Y = 4001;
  for (int i = 0; i < 25; ++i) {
    block.X[i] = 100 + i;
    block.Y[i] = -200 - i;
  }
  saved->CalibOffset = 4;
  EXPECT_EQ(STATUS_SUCCESS, KvSaveCalibBlock(saved.get(), 3, 1));
  const char16_t* key = u"kvcomtch\\Parameters\\3\\1";
  EXPECT_EQ(4u, ReadDword(key, u"CalibOffset"));
  EXPECT_EQ(124u, ReadDword(key, u"X_24"));
  EXPECT_EQ(static_cast<ULONG>(-224), ReadDword(key, u"Y_24"));

  EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, 1));
  const KV_CALIB_BLOCK& loaded = e->CalibBlocks[1];
  EXPECT_EQ(1u, loaded.Valid);
  EXPECT_EQ(12u, loaded.ADbit);
  EXPECT_EQ(6u, loaded.Rotate);
  EXPECT_EQ(0x5Au, loaded.CheckSUM);
  EXPECT_EQ(9, loaded.CalibPoints);
  EXPECT_EQ(4u, loaded.CalibOffset);
  EXPECT_EQ(90u, loaded.RefScreenOrientation);
  EXPECT_EQ(11u, loaded.Cal_Left_X);
  EXPECT_EQ(12u, loaded.Cal_Left_Y);
  EXPECT_EQ(4000u, loaded.Cal_Right_X);
  EXPECT_EQ(4001u, loaded.Cal_Right_Y);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(100 + i, loaded.X[i]);
    EXPECT_EQ(-200 - i, loaded.Y[i]);
  }
  EXPECT_EQ(0u, loaded.BlockNumber);
}

TEST_F(Settings, NoQueryTableLoadsNothing) {
  auto before = kvtest::MakeExtension();
  before->XSCALE = 77;
  before->CalibBlocks[0].Rotate = 3;
  CreateDriverKeys();
  WriteDword(kPort3, u"XSCALE", 2048);

  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_EQ(0, KvLoadParameters(before.get(), 3));
  EXPECT_EQ(77u, before->XSCALE);

  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_FALSE(KvLoadCalibBlock(before.get(), 3, 0));
  EXPECT_EQ(3u, before->CalibBlocks[0].Rotate);
  EXPECT_FALSE(KeyExists(u"kvcomtch\\Parameters\\3\\0"));
}

TEST_F(Settings, BlockNumbersBeyondTheFiveAreRefused) {
  EXPECT_FALSE(KvLoadCalibBlock(e.get(), 3, 5));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, KvSaveCalibBlock(e.get(), 3, 5));
  EXPECT_FALSE(KeyExists(u"kvcomtch\\Parameters\\3\\5"));
}

}  // namespace
