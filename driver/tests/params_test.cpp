// Parameter tables, defaults, the active-rectangle check and the default two-point corners.
#include <gtest/gtest.h>

#include <string>

#include "kvtest.h"

namespace {

using kvtest::ExpectedValue;

// Builds a u16string so that EXPECT_EQ compares the characters of the two names rather than the
// two pointers.
std::u16string Name(PCWSTR name) { return std::u16string(name); }

// KvSharedParameters must list exactly these eight names, in this order, with these defaults; only
// the two screen sizes default to 1.
TEST(Parameters, SharedValuesAndDefaults) {
  const ExpectedValue expected[] = {
      {u"CustomActiveScreenRect", 0}, {u"CustomActiveScreenIgnoreMargin", 0}, {u"ActiveScreenRectLeft", 0},
      {u"ActiveScreenRectRight", 0},  {u"ActiveScreenRectTop", 0},            {u"ActiveScreenRectBottom", 0},
      {u"ActualScreenWidth", 1},      {u"ActualScreenHeight", 1},
  };
  // The sizes are asserted first so the loop below never reads past the end of either table.
  ASSERT_EQ(std::size(expected), std::size(KvSharedParameters));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Name(expected[i].name), Name(KvSharedParameters[i].Name)) << i;
    EXPECT_EQ(expected[i].value, KvSharedParameters[i].Default) << i;
  }
}

// The literal 47 pins the row count independently of kvtest::kPortValues, so a row added to both
// lists at once still fails here.
TEST(Parameters, PortValuesInSaveOrderWithDefaults) {
  const auto& expected = kvtest::kPortValues;
  ASSERT_EQ(47u, std::size(KvPortParameters));
  ASSERT_EQ(std::size(expected), std::size(KvPortParameters));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Name(expected[i].name), Name(KvPortParameters[i].Name)) << i;
    EXPECT_EQ(expected[i].value, KvPortParameters[i].Default) << i;
  }
}

// Each row gets a distinct marker (1, 2, 3, ...) written through its own field pointer. If two
// rows resolved to the same field, the later write would overwrite the earlier one and the
// read-back below would fail.
TEST(Parameters, EveryRowNamesItsOwnField) {
  // A value-initialised extension, so any field that no row reaches stays zero.
  KV_DEVICE_EXTENSION extension{};
  ULONG marker = 1;
  for (const KV_PARAMETER& p : KvSharedParameters) *KvParameterField(&extension, p) = marker++;
  for (const KV_PARAMETER& p : KvPortParameters) *KvParameterField(&extension, p) = marker++;
  ULONG check = 1;
  for (const KV_PARAMETER& p : KvSharedParameters) EXPECT_EQ(check++, *KvParameterField(&extension, p));
  for (const KV_PARAMETER& p : KvPortParameters) EXPECT_EQ(check++, *KvParameterField(&extension, p));
}

// Spot-checks scalar defaults on an extension from kvtest::MakeExtension, then checks every
// calibration block in full.
TEST(Parameters, InitDefaultsFillsNamedFields) {
  auto e = kvtest::MakeExtension();
  EXPECT_EQ(1u, e->ActualScreenWidth);
  EXPECT_EQ(5u, e->XMinOffset);
  EXPECT_EQ(1024u, e->XSCALE);
  EXPECT_EQ(4u, e->UartFifo);
  EXPECT_EQ(1u, e->TouchMainButton);
  EXPECT_EQ(65535u, e->CurrentSample.TouchRegion);
  EXPECT_EQ(0u, e->CurrentSample.TouchMode);
  EXPECT_EQ(2000000u, e->RightButtonTimeout);
  EXPECT_EQ(51u, e->TouchScreenUnit);
  EXPECT_EQ(1u, e->ErrorLogging);
  // Each block carries its own index as BlockNumber and the 10-bit defaults: the right corner is
  // 1023 = 2^10 − 1 on both axes, and the left corner is 0.
  for (ULONG i = 0; i < KV_CALIB_BLOCK_COUNT; ++i) {
    const KV_CALIB_BLOCK& b = e->CalibBlocks[i];
    EXPECT_EQ(i, b.BlockNumber);
    EXPECT_EQ(0u, b.Valid);
    EXPECT_EQ(10u, b.ADbit);
    EXPECT_EQ(1u, b.Rotate);
    EXPECT_EQ(0xFFFFFFFFu, b.CheckSUM);
    EXPECT_EQ(0, b.CalibPoints);
    EXPECT_EQ(2u, b.CalibOffset);
    EXPECT_EQ(0u, b.RefScreenOrientation);
    EXPECT_EQ(0u, b.Cal_Left_X);
    EXPECT_EQ(0u, b.Cal_Left_Y);
    EXPECT_EQ(1023u, b.Cal_Right_X);
    EXPECT_EQ(1023u, b.Cal_Right_Y);
    for (ULONG p = 0; p < KV_MAX_CALIB_POINTS; ++p) {
      EXPECT_EQ(0, b.X[p]);
      EXPECT_EQ(0, b.Y[p]);
    }
  }
}

// The expected layout is 11 scalar names, then X_0..X_24 at 11..35 and Y_0..Y_24 at 36..60, giving
// 11 + 25 + 25 = 61 rows.
TEST(Parameters, CalibValuesInSaveOrder) {
  std::u16string expected[61] = {u"Valid", u"Rotate", u"CheckSUM", u"ADbit", u"RefScreenOrientation",
                                 u"CalibPoints", u"CalibOffset", u"Cal_Left_X", u"Cal_Left_Y",
                                 u"Cal_Right_X", u"Cal_Right_Y"};
  for (int i = 0; i < 25; ++i) {
    std::string x = "X_" + std::to_string(i), y = "Y_" + std::to_string(i);
    // The names are plain ASCII, so widening each char is enough to build the UTF-16 form.
    expected[11 + i] = std::u16string(x.begin(), x.end());
    expected[36 + i] = std::u16string(y.begin(), y.end());
  }
  ASSERT_EQ(61u, std::size(KvCalibValues));
  for (size_t i = 0; i < 61; ++i) EXPECT_EQ(expected[i], Name(KvCalibValues[i].Name)) << i;

  KV_CALIB_BLOCK block{};
  // Row i receives 1000 + i. For example, Cal_Right_Y is row 10 and gets 1010, X[0] is row 11 and
  // gets 1011, and Y[24] is row 60 and gets 1060. BlockNumber has no row, so it stays 0.
  for (size_t i = 0; i < 61; ++i) *KvCalibField(&block, KvCalibValues[i]) = static_cast<ULONG>(1000 + i);
  EXPECT_EQ(1000u, block.Valid);
  EXPECT_EQ(1001u, block.Rotate);
  EXPECT_EQ(1002u, block.CheckSUM);
  EXPECT_EQ(1003u, block.ADbit);
  EXPECT_EQ(1004u, block.RefScreenOrientation);
  EXPECT_EQ(1005, block.CalibPoints);
  EXPECT_EQ(1006u, block.CalibOffset);
  EXPECT_EQ(1010u, block.Cal_Right_Y);
  EXPECT_EQ(1011, block.X[0]);
  EXPECT_EQ(1035, block.X[24]);
  EXPECT_EQ(1036, block.Y[0]);
  EXPECT_EQ(1060, block.Y[24]);
  EXPECT_EQ(0u, block.BlockNumber);
}

// ADbit is read before it is reset. A prior value of 12 gives 4095 = 2^12 − 1, while 0, 10 and 16
// all give 1023. In every case ADbit is 10 afterwards.
TEST(Parameters, RightCornerDefaultFollowsAdcHeldBefore) {
  const struct {
    ULONG adbitBefore;
    ULONG right;
  } cases[] = {{0, 1023}, {10, 1023}, {12, 4095}, {16, 1023}};
  for (const auto& c : cases) {
    KV_CALIB_BLOCK block{};
    block.ADbit = c.adbitBefore;
    KvInitCalibBlockDefaults(&block);
    EXPECT_EQ(c.right, block.Cal_Right_X) << c.adbitBefore;
    EXPECT_EQ(c.right, block.Cal_Right_Y) << c.adbitBefore;
    EXPECT_EQ(10u, block.ADbit);
  }
}

// As the cases show, the custom rectangle is kept only when left < right <= width and top < bottom
// <= height. An all-zero screen clears it.
TEST(Parameters, ActiveRectangleCheck) {
  const struct {
    ULONG left, right, top, bottom, width, height;
    ULONG kept;
  } cases[] = {
      {0, 1920, 0, 1080, 1920, 1080, 1},
      {0, 1921, 0, 1080, 1920, 1080, 0},
      {0, 1920, 0, 1081, 1920, 1080, 0},
      {500, 500, 0, 1080, 1920, 1080, 0},
      {0, 1920, 700, 700, 1920, 1080, 0},
      {0, 0, 0, 0, 0, 0, 0},
      {100, 900, 100, 500, 1000, 600, 1},
  };
  for (const auto& c : cases) {
    auto e = kvtest::MakeExtension();
    e->CustomActiveScreenRect = 1;
    e->ActiveScreenRectLeft = c.left;
    e->ActiveScreenRectRight = c.right;
    e->ActiveScreenRectTop = c.top;
    e->ActiveScreenRectBottom = c.bottom;
    e->ActualScreenWidth = c.width;
    e->ActualScreenHeight = c.height;
    KvCheckActiveRect(e.get());
    EXPECT_EQ(c.kept, e->CustomActiveScreenRect) << c.left << " " << c.right << " " << c.bottom;
  }
}

// Equal corners take a quarter and three quarters of the ADC's range; resolutions that have no such
// range in 32 bits (or give equal corners) take those of 10 bits.
TEST(Parameters, DefaultCornersForEveryResolution) {
  // Worked cases: 12 bits spans 4096 values, giving 1024 and 3072; 2 bits spans 4, giving 1 and 3;
  // 31 bits spans 2^31, giving 536870912 and 1610612736. Widths 0, 1 and 32 and above fall back to
  // 256 and 768.
  const struct {
    ULONG adbit;
    LONG left, right;
  } cases[] = {{10, 256, 768},   {12, 1024, 3072}, {2, 1, 3},          {16, 16384, 49152},
               {31, 536870912, 1610612736},        {0, 256, 768},      {1, 256, 768},
               {32, 256, 768},   {33, 256, 768},   {0xFFFFFFFF, 256, 768}};
  for (const auto& c : cases) {
    // Both outputs start at −1, so a call that leaves either one unwritten fails the comparison.
    LONG left = -1, right = -1;
    KvDefaultCorners(c.adbit, &left, &right);
    EXPECT_EQ(c.left, left) << c.adbit;
    EXPECT_EQ(c.right, right) << c.adbit;
  }
}

// A zero-initialised extension has a null CurrentBlock, which resolves to block 0. A set pointer
// is returned as it is.
TEST(Parameters, CurrentBlockDefaultsToBlockZero) {
  KV_DEVICE_EXTENSION extension{};
  EXPECT_EQ(&extension.CalibBlocks[0], KvGetCurrentBlock(&extension));
  extension.CurrentBlock = &extension.CalibBlocks[3];
  EXPECT_EQ(&extension.CalibBlocks[3], KvGetCurrentBlock(&extension));
}

}  // namespace
