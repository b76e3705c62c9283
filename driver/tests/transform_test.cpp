// The coordinate transform: base mappings, rotation, edge compensation, area mappings and the guards
// against divisions by zero and overflow.
#include <gtest/gtest.h>

#include <climits>

#include "km_fixture.h"
#include "kvtest.h"
#include "testing.h"

namespace {

struct Point {
  LONG x, y;
};

// Runs KvTransformPoint on one extension whose block 0 holds the calibration, with helpers that
// pick the base mapping.
class Transform : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    e = kvtest::MakeExtension();
    // Strengths of 0 turn edge compensation off, so tests see the base mapping alone until they
    // set strengths again.
    kvtest::SetEdgeStrengths(*e, 0, 0, 0, 0);
    // Equal corners: the two-point calibration maps a quarter and three quarters of 10 bits.
    Block().Cal_Right_X = Block().Cal_Right_Y = 0;
  }

  KV_CALIB_BLOCK& Block() { return e->CalibBlocks[0]; }

  // Atik scaling by a range of 4096 leaves raw values as screen values: a neutral base mapping.
  void UseIdentityMapping() {
    e->ModelCode = KV_MODEL_CODE_ATIK;
    e->XRange = 4096;
    e->YRange = 4096;
  }

  Point Apply(LONG x, LONG y, ULONG* outside = nullptr) {
    // The flag starts at 7, so a flag the transform left unwritten would show up in the checks
    // against 0 and 1.
    ULONG flag = 7;
    KvTransformPoint(e.get(), &x, &y, &flag);
    if (outside != nullptr) *outside = flag;
    return {x, y};
  }

  std::unique_ptr<KV_DEVICE_EXTENSION> e;
};

TEST_F(Transform, TwoPointCalibration) {
  const struct {
    ULONG adbit, left, right;
    LONG raw, screen;
  } cases[] = {
      // Equal corners: a quarter and three quarters of the ADC's range.
      {10, 0, 0, 256, 0},       {10, 0, 0, 512, 2048},   {10, 0, 0, 768, 4096},
      {10, 0, 0, 100, 0},       {10, 0, 0, 900, 4096},   {12, 0, 0, 1024, 0},
      {12, 0, 0, 2048, 2048},   {12, 0, 0, 3072, 4096},  {10, 333, 333, 640, 3072},
      // Explicit corners: (raw - left) * 4096 / (right - left), truncated toward zero.
      {10, 100, 900, 500, 2048}, {10, 100, 900, 300, 1024}, {10, 100, 900, 101, 5},
      // A left corner above the right one mirrors the axis.
      {10, 900, 100, 300, 3072}, {10, 900, 100, 899, 5},   {10, 900, 100, 950, 0},
  };
  // With 10 bits the default corners are 256 and 768, so raw 512 gives (512 - 256) * 4096 / 512 =
  // 2048, while 100 and 900 clamp to 0 and 4096; corners 900 and 100 map raw 300 to (300 - 900) *
  // 4096 / -800 = 3072.
  for (const auto& c : cases) {
    Block().ADbit = c.adbit;
    Block().Cal_Left_X = Block().Cal_Left_Y = c.left;
    Block().Cal_Right_X = Block().Cal_Right_Y = c.right;
    const Point p = Apply(c.raw, c.raw);
    EXPECT_EQ(c.screen, p.x) << c.adbit << " " << c.left << " " << c.right << " " << c.raw;
    EXPECT_EQ(c.screen, p.y) << c.adbit << " " << c.left << " " << c.right << " " << c.raw;
  }
}

// Rotate 4 keeps the axes as they come: x uses its corners 100 and 900, y the defaults 256 and
// 768, so (300, 768) gives 1024 and 4096.
TEST_F(Transform, TwoPointAxesAreIndependentAndRotateFiveExchanges) {
  Block().Cal_Left_X = 100;
  Block().Cal_Right_X = 900;
  Block().Cal_Left_Y = Block().Cal_Right_Y = 0;  // default corners 256 and 768 on Y only
  Block().Rotate = 4;
  Point p = Apply(500, 512);
  EXPECT_EQ(2048, p.x);
  EXPECT_EQ(2048, p.y);
  p = Apply(300, 768);
  EXPECT_EQ(1024, p.x);
  EXPECT_EQ(4096, p.y);

  Block().Rotate = 5;
  p = Apply(768, 300);  // exchanged first: x 300, y 768
  EXPECT_EQ(1024, p.x);
  EXPECT_EQ(4096, p.y);
}

// A reference orientation of 270 leaves the two-point result unturned: (512, 256) still gives
// (2048, 0).
TEST_F(Transform, TwoPointIsNotRotated) {
  Block().RefScreenOrientation = 270;
  const Point p = Apply(512, 256);
  EXPECT_EQ(2048, p.x);
  EXPECT_EQ(0, p.y);
}

TEST_F(Transform, FamilyAndFirmwareScaling) {
  const struct {
    ULONG model;
    ULONG fwCalib;
    LONG range;
    LONG raw, screen;
  } cases[] = {
      {KV_MODEL_CODE_ATIK, 0, 0, 2047, 4096},  {KV_MODEL_CODE_ATIK, 0, 0, 1023, 2046},
      {KV_MODEL_CODE_ROSS, 0, 0, 2047, 4096},  {KV_MODEL_CODE_ROSS, 0, 1000, 500, 2048},
      {KV_MODEL_CODE_ATIK, 0, 3000, 1000, 1365}, {0, 1, 0, 1023, 4096},
      {0, 1, 0, 512, 2050},                    {0, 1, 0, 5000, 4096},
  };
  // Atik and Ross with a range of 0 scale by 4096 / 2047 (1023 gives 2046), a nonzero range scales
  // by 4096 / range (1000 of 3000 gives 1365), and firmware calibration scales by 4096 / 1023,
  // with 5000 held at 4096.
  for (const auto& c : cases) {
    e->ModelCode = c.model;
    e->FwCalibActive = c.fwCalib;
    e->XRange = e->YRange = c.range;
    Block().ADbit = 0;  // no block value is used by these mappings
    const Point p = Apply(c.raw, c.raw);
    EXPECT_EQ(c.screen, p.x) << c.model << " " << c.range << " " << c.raw;
    EXPECT_EQ(c.screen, p.y) << c.model << " " << c.range << " " << c.raw;
  }
}

TEST_F(Transform, ZeroResolutionLeavesThePointRaw) {
  // An ADC resolution of 0 leaves the point raw with the outside flag cleared and prints an error
  // instead of dividing.
  Block().ADbit = 0;
  kvplat::km::ClearDbgPrintOutput();
  ULONG outside = 1;
  const Point p = Apply(-5, 9000, &outside);
  EXPECT_EQ(-5, p.x);
  EXPECT_EQ(9000, p.y);
  EXPECT_EQ(0u, outside);
  EXPECT_EQ("ERROR !!! ADC Bit = 0 !\n", kvplat::km::DbgPrintOutput());
}

TEST_F(Transform, RotationByDisplayAndCalibrationOrientation) {
  UseIdentityMapping();
  const struct {
    ULONG current, reference, touchReporting;
    Point expected;
  } cases[] = {
      {0, 0, 0, {100, 200}},    {90, 0, 0, {3896, 100}},   {180, 0, 0, {3996, 3896}},
      {270, 0, 0, {200, 3996}}, {0, 270, 0, {3896, 100}},  {90, 180, 0, {200, 3996}},
      {0, 180, 0, {3996, 3896}}, {45, 0, 0, {100, 200}},   {90, 0, 1, {100, 200}},
      {360, 0, 0, {100, 200}},
  };
  // The turn is the display rotation minus the reference orientation, in quarters: 0 against 270
  // acts as 90, mapping (100, 200) to (4096 - 200, 100); 45 and touch reporting leave the point
  // unturned, and 360 acts as 0.
  for (const auto& c : cases) {
    e->RelRotationDegCCW = c.current;
    Block().RefScreenOrientation = c.reference;
    e->TouchReporting = c.touchReporting;
    const Point p = Apply(100, 200);
    EXPECT_EQ(c.expected.x, p.x) << c.current << " " << c.reference << " " << c.touchReporting;
    EXPECT_EQ(c.expected.y, p.y) << c.current << " " << c.reference << " " << c.touchReporting;
  }
}

// Within 256 of an edge a point moves outward by the strength times 4 on x or 6 on y, scaled by
// its depth in the band: x 128 moves 20 * 128 / 256 = 10, and y 200 moves 30 * 56 / 256, truncated
// to 6.
TEST_F(Transform, EdgeCompensationWithDefaultStrengths) {
  kvtest::SetEdgeStrengths(*e, 5, 5, 5, 5);
  const struct {
    LONG x, y;
    Point expanded;
  } cases[] = {
      {128, 2048, {118, 2048}}, {256, 2048, {256, 2048}},  {0, 2048, {-20, 2048}},
      {4096, 2048, {4116, 2048}}, {2048, 128, {2048, 113}}, {2048, 4096, {2048, 4126}},
      {3840, 3840, {3840, 3840}}, {257, 200, {257, 194}},
  };
  for (const auto& c : cases) {
    LONG x = c.x, y = c.y;
    KvExpandEdges(e.get(), &x, &y);
    EXPECT_EQ(c.expanded.x, x) << c.x << " " << c.y;
    EXPECT_EQ(c.expanded.y, y) << c.x << " " << c.y;
  }

  // Through the whole transform x 18 moves by 20 * 238 / 256, truncated to 18, landing at 0, and y
  // 4096 plus 30 is held at 4096.
  UseIdentityMapping();
  Point p = Apply(18, 4096);
  EXPECT_EQ(0, p.x);
  EXPECT_EQ(4096, p.y);
  p = Apply(128, 128);
  EXPECT_EQ(118, p.x);
  EXPECT_EQ(113, p.y);
}

// Each band moves by -4a, +4b, -6c, +6e at the edges themselves: the strengths chosen by rotation.
TEST_F(Transform, EdgeStrengthsFollowDisplayRotation) {
  // At 90 degrees the low x edge takes YMax's strength and the low y edge XMin's; a rotation off
  // the quarters turns compensation off, and touch reporting keeps the unrotated strengths.
  kvtest::SetEdgeStrengths(*e, 1, 2, 3, 4);  // XMin, XMax, YMin, YMax
  const struct {
    ULONG rotation, touchReporting;
    LONG a, b, c, d;
  } cases[] = {
      {0, 0, 1, 2, 3, 4},   {90, 0, 4, 3, 1, 2}, {180, 0, 2, 1, 4, 3},
      {270, 0, 3, 4, 2, 1}, {45, 0, 0, 0, 0, 0}, {90, 1, 1, 2, 3, 4},
  };
  for (const auto& c : cases) {
    e->RelRotationDegCCW = c.rotation;
    e->TouchReporting = c.touchReporting;
    LONG x = 0, y = 0;
    KvExpandEdges(e.get(), &x, &y);
    EXPECT_EQ(-4 * c.a, x) << c.rotation;
    EXPECT_EQ(-6 * c.c, y) << c.rotation;
    x = 4096, y = 4096;
    KvExpandEdges(e.get(), &x, &y);
    EXPECT_EQ(4096 + 4 * c.b, x) << c.rotation;
    EXPECT_EQ(4096 + 6 * c.d, y) << c.rotation;
  }
}

TEST_F(Transform, MultiMonitorSubRectangle) {
  UseIdentityMapping();
  e->MultiMonitorMode = 1;
  e->XOFFSET = 2048;
  e->XSCALE = 2048;
  e->YOFFSET = 0;
  e->YSCALE = 1024;
  const struct {
    LONG raw;
    Point screen;
  } cases[] = {
      {0, {2049, 0}}, {2048, {3073, 512}}, {4096, {4096, 1024}}, {1000, {2549, 250}},
  };
  // x comes to one more than 2048 + raw / 2 (raw 1000 gives 2549) and the 4096 case stays at 4096,
  // while y is raw * 1024 / 4096 with no extra unit (1000 gives 250).
  for (const auto& c : cases) {
    const Point p = Apply(c.raw, c.raw);
    EXPECT_EQ(c.screen.x, p.x) << c.raw;
    EXPECT_EQ(c.screen.y, p.y) << c.raw;
  }

  e->XSCALE = 0;  // pins x at the sub-rectangle's origin
  EXPECT_EQ(2049, Apply(3000, 0).x);

  e->TouchReporting = 1;  // no mapping while touch reports are sent
  const Point p = Apply(1000, 1000);
  EXPECT_EQ(1000, p.x);
  EXPECT_EQ(1000, p.y);
}

TEST_F(Transform, MultiMonitorCalibrationPinsTheMiddle) {
  UseIdentityMapping();
  e->MultiMonitorMode = 1;
  e->MultiMonCalibMode = 1;
  e->XOFFSET = 2048;
  e->XSCALE = 2048;
  e->YOFFSET = 1000;
  e->YSCALE = 1000;
  // Calibration mode pins the point at the sub-rectangle's middle whatever the raw point: 2048 +
  // 2048 / 2 = 3072 and 1000 + 1000 / 2 = 1500.
  for (LONG raw : {0, 700, 4096}) {
    const Point p = Apply(raw, 4096 - raw);
    EXPECT_EQ(3072, p.x);
    EXPECT_EQ(1500, p.y);
  }
}

// The sub-rectangle's products are unsigned 32-bit: an offset of 2^20 times 4096 wraps to 0.
TEST_F(Transform, MultiMonitorProductsWrapAsUnsigned) {
  UseIdentityMapping();
  e->MultiMonitorMode = 1;
  e->XOFFSET = 0x100000;
  e->XSCALE = 4096;
  // With the offset's product wrapped to 0, raw 2048 scaled by 4096 / 4096 comes back unchanged.
  EXPECT_EQ(2048, Apply(2048, 0).x);
}

TEST_F(Transform, CustomActiveArea) {
  UseIdentityMapping();
  e->CustomActiveScreenRect = 1;
  e->ActiveScreenRectLeft = 100;
  e->ActiveScreenRectRight = 900;
  e->ActualScreenWidth = 1000;
  e->ActiveScreenRectTop = 0;
  e->ActiveScreenRectBottom = 500;
  e->ActualScreenHeight = 1000;
  const struct {
    ULONG ignoreMargin;
    LONG x, y;
    Point screen;
    ULONG outside;
  } cases[] = {
      {1, 0, 2048, {409, 1024}, 1},    {1, 4096, 2048, {3686, 1024}, 1}, {1, 2048, 2048, {2048, 1024}, 0},
      {1, 2048, 4096, {2048, 2048}, 1}, {0, 0, 2048, {409, 1024}, 0},    {0, 4096, 0, {3686, 0}, 0},
  };
  // x is scaled into 100..900 of 1000, so raw 0 gives 4096 * 100 / 1000 = 409 and 4096 gives 3686,
  // and y into 0..500; in these cases, with the margin ignored, a raw point on the panel edge is
  // flagged outside, and without it the flag stays 0.
  for (const auto& c : cases) {
    e->CustomActiveScreenIgnoreMargin = c.ignoreMargin;
    ULONG outside = 7;
    const Point p = Apply(c.x, c.y, &outside);
    EXPECT_EQ(c.screen.x, p.x) << c.x << " " << c.y;
    EXPECT_EQ(c.screen.y, p.y) << c.x << " " << c.y;
    EXPECT_EQ(c.outside, outside) << c.x << " " << c.y;
  }
}

TEST_F(Transform, MultiMonitorTakesPrecedenceOverCustomArea) {
  UseIdentityMapping();
  e->MultiMonitorMode = 1;
  e->XOFFSET = 0;
  e->XSCALE = 4096;
  e->CustomActiveScreenRect = 1;
  e->CustomActiveScreenIgnoreMargin = 1;
  e->ActiveScreenRectRight = e->ActiveScreenRectBottom = 10;
  e->ActualScreenWidth = e->ActualScreenHeight = 1000;
  // With both modes on, raw 0 stays 0 under the sub-rectangle mapping and the outside flag is
  // cleared.
  ULONG outside = 7;
  const Point p = Apply(0, 0, &outside);
  EXPECT_EQ(0, p.x);
  EXPECT_EQ(0u, outside);
}

// Screen sizes written as 0 in memory after the rectangle was checked: no custom mapping at all.
TEST_F(Transform, CustomAreaWithZeroScreenSizeIsSkipped) {
  UseIdentityMapping();
  e->CustomActiveScreenRect = 1;
  e->CustomActiveScreenIgnoreMargin = 1;
  e->ActiveScreenRectLeft = 100;
  e->ActiveScreenRectRight = 900;
  e->ActiveScreenRectBottom = 900;
  // Either screen size at 0 skips the custom mapping: the point stays at (0, 2048) and is not
  // flagged.
  for (const auto size : {Point{0, 1000}, Point{1000, 0}, Point{0, 0}}) {
    e->ActualScreenWidth = static_cast<ULONG>(size.x);
    e->ActualScreenHeight = static_cast<ULONG>(size.y);
    ULONG outside = 7;
    const Point p = Apply(0, 2048, &outside);
    EXPECT_EQ(0, p.x);
    EXPECT_EQ(2048, p.y);
    EXPECT_EQ(0u, outside);
  }
}

// ADC resolutions that leave no usable default corners fall back to those of 10 bits.
TEST_F(Transform, UnusualResolutionsUseTenBitCorners) {
  // The 10-bit corners 256 and 768 map 512 and 768 to 2048 and 4096 for each of these resolutions.
  for (ULONG adbit : {1u, 32u, 33u, 255u, 0xFFFFFFFFu}) {
    Block().ADbit = adbit;
    const Point p = Apply(512, 768);
    EXPECT_EQ(2048, p.x) << adbit;
    EXPECT_EQ(4096, p.y) << adbit;
  }
  Block().ADbit = 2;  // corners 1 and 3
  // Raw 2 is the midpoint of the corners 1 and 3, so it maps to 2048.
  EXPECT_EQ(2048, Apply(2, 2).x);
}

// A block without a point grid uses its two-point calibration even while interpolation is on.
TEST_F(Transform, InterpolationWithoutGridUsesTwoPoint) {
  e->InterpolationOn = 1;
  // Grid counts of 0, 7, 36 and -4 each fall back to the corners, giving (2048, 0) for (512, 256).
  for (LONG count : {0, 7, 36, -4}) {
    Block().CalibPoints = count;
    const Point p = Apply(512, 256);
    EXPECT_EQ(2048, p.x) << count;
    EXPECT_EQ(0, p.y) << count;
  }
}

TEST_F(Transform, ExtremeInputsSaturate) {
  e->ModelCode = KV_MODEL_CODE_ATIK;
  e->XRange = 1;
  e->YRange = -1;
  // Ranges of 1 and -1 drive INT_MAX to the ends, 4096 on x and 0 on y, with no wrap.
  Point p = Apply(INT_MAX, INT_MAX);
  EXPECT_EQ(4096, p.x);
  EXPECT_EQ(0, p.y);

  e->ModelCode = 0;
  Block().Cal_Left_X = 0x80000000u;  // as signed, the lowest value
  Block().Cal_Right_X = 0x7FFFFFFFu;
  // Corners at the signed extremes keep the span from overflowing: INT_MIN maps to 0 and INT_MAX
  // to 4096.
  p = Apply(INT_MIN, 0);
  EXPECT_EQ(0, p.x);
  p = Apply(INT_MAX, 0);
  EXPECT_EQ(4096, p.x);

  kvtest::SetEdgeStrengths(*e, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF);
  // Strengths at the 32-bit extremes still leave x inside 0 to 4096.
  p = Apply(INT_MAX, INT_MIN);
  EXPECT_GE(p.x, 0);
  EXPECT_LE(p.x, 4096);
}

TEST_F(Transform, NoCurrentBlockMakesBlockZeroCurrent) {
  // A null current block is replaced by block 0 before mapping, so 512 still gives 2048.
  e->CurrentBlock = nullptr;
  const Point p = Apply(512, 512);
  EXPECT_EQ(2048, p.x);
  EXPECT_EQ(&e->CalibBlocks[0], e->CurrentBlock);
}

// A 9-point calibration through the whole transform: its nodes land on the targets, and with the
// default edge strength 5 the corner target moves toward the edges.
TEST_F(Transform, NinePointCalibrationThroughTheTransform) {
  const LONG raw[3] = {200, 512, 824};
  // Rows and columns sit at raw 200, 512 and 824, so the middle node maps to 2048 and the corner
  // node (200, 200) to 81.
  Block().CalibPoints = 9;
  Block().CalibOffset = 2;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      Block().X[r * 3 + c] = raw[c];
      Block().Y[r * 3 + c] = raw[r];
    }
  e->InterpolationOn = 1;
  Point p = Apply(512, 512);
  EXPECT_EQ(2048, p.x);
  EXPECT_EQ(2048, p.y);
  p = Apply(200, 200);
  EXPECT_EQ(81, p.x);
  EXPECT_EQ(81, p.y);

  // Edge compensation runs after the grid: 81 lies 175 inside the 256 band, moving x by 20 * 175 /
  // 256 to 68 and y by 30 * 175 / 256 to 61.
  kvtest::SetEdgeStrengths(*e, 5, 5, 5, 5);
  p = Apply(200, 200);
  EXPECT_EQ(68, p.x);
  EXPECT_EQ(61, p.y);
}

TEST_F(Transform, EqualFourPointsGiveTheOrigin) {
  // Four equal nodes leave no span to divide by, and the point maps to the origin.
  Block().CalibPoints = 4;
  for (int i = 0; i < 4; ++i) Block().X[i] = Block().Y[i] = 500;
  e->InterpolationOn = 1;
  const Point p = Apply(700, 300);
  EXPECT_EQ(0, p.x);
  EXPECT_EQ(0, p.y);
}

}  // namespace
