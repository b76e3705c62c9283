// The calibration window's drawing, read back through the form's canvas on the virtual clock.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CaliForm.h"
#include "Lang.h"
#include "clock.h"
#include "panel_form_test.h"

namespace {

using kvpaneltest::PanelFormTest;

// Fixture for the drawing tests: its helpers build windows of a chosen size and read pixels back,
// and the timers, animation included, tick only when a test advances clock_.
class CaliDrawTest : public PanelFormTest {
 protected:
  // The drawing alone: the window's own placement and redraws on show, paint and resize, and its idle
  // time-out, are taken off.
  static TCalibrateForm* DrawingOnly(TCalibrateForm* form) {
    // Without this, Show() would run FormShow, which moves the window over the whole virtual
    // screen or maximizes it, so the size given to SetBounds would not hold.
    form->OnShow = nullptr;
    form->OnPaint = nullptr;
    form->OnResize = nullptr;
    // Its tick ends the run through EndRun once Run.IdleTimeOut agrees, which long clock advances
    // could otherwise reach.
    form->IdleTimer->Enabled = false;
    return form;
  }

  // A shown window of the given size with its targets laid out for mode at margin 2.
  TCalibrateForm* MakeWindow(int width, int height, int mode, int left = 0, int top = 0) {
    auto* form = DrawingOnly(new TCalibrateForm(Application, nullptr));
    form->SetBounds(left, top, width, height);
    form->Show();
    form->CalibMode = mode;
    form->TargetMargin = 2;
    // When no current device is found, MonitorCount 0 makes LayoutTargets draw the start prompt
    // and return without fixing the area; with 1 it sets AreaFixed and the percent tables for the
    // margin of 2 set above.
    form->MonitorCount = 1;
    form->LayoutTargets();
    return form;
  }

  // A point outside the canvas reads as -1, which IsInk and the arrow check below treat as nothing
  // drawn.
  TColor Pixel(TCalibrateForm* form, int x, int y) { return form->Canvas->Pixels[x][y]; }

  void Save(TCalibrateForm* form, const std::string& name) {
    kvpaneltest::SaveCanvasPicture(form->Canvas, form->Width, form->Height, name);
  }

  // True when the colour is found at (x, y) or one of its eight neighbours.
  bool Near(TCalibrateForm* form, int x, int y, TColor color) {
    // A 3 x 3 block absorbs the one-pixel rounding of lines, circles and dots.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (Pixel(form, x + dx, y + dy) == color) return true;
    return false;
  }

  // True when the pixel shows the ink of text in the colour (black or red), smoothed edges included.
  static bool IsInk(TColor pixel, TColor ink) {
    if (pixel == -1) return false;
    const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
    // Smoothed edges blend the ink with the white background: a red edge keeps red at 128 or more
    // with green and blue below 128, and black counts while the channel sum stays under 384, e.g.
    // (100, 100, 100) sums to 300.
    if (ink == clRed) return r >= 128 && g < 128 && b < 128;
    return r + g + b < 3 * 128;
  }

  // The rightmost pixel of the ink in the rows [top, bottom) between left and right; -1 for none.
  int RightmostOf(TCalibrateForm* form, TColor ink, int left, int right, int top, int bottom) {
    // Columns are scanned from the right, so the first column holding any ink in the rows is the
    // answer; a full miss reads (right - left) x (bottom - top) pixels.
    for (int x = right - 1; x >= left; --x)
      for (int y = top; y < bottom; ++y)
        if (IsInk(Pixel(form, x, y), ink)) return x;
    return -1;
  }

  // The prompt's font as the window writes it.
  TPoint PromptExtent(TCalibrateForm* form, const String& text) {
    // Measured on a separate bitmap so the form's own canvas font is left as it is.
    TBitmap measure;
    measure.Canvas->Font->Assign(form->Font);
    measure.Canvas->Font->Size = 18;
    return measure.Canvas->TextExtent(text);
  }

  // Ends a move to the target, if one runs, so the animation draws.
  void FinishMove(TCalibrateForm* form) {
    // The move takes 25 steps of 20 ms and the 26th tick ends it, so 520 ms always reaches the
    // animation.
    if (form->TransientTimer->Enabled) clock_.AdvanceMs(26 * 20);
  }

  kvplat::ScopedVirtualClock clock_;
};

// ---- Targets -------------------------------------------------------------------------------------

struct TargetCase {
  int mode;
  int width, height;
  // Empty for mode 0, whose places come from a fixed table in ExpectedPct.
  std::vector<int> pct;  // the lattice's target percentages at margin 2
};

// Gives names such as Mode9_1280x1024.
std::string TargetCaseName(const ::testing::TestParamInfo<TargetCase>& info) {
  return "Mode" + std::to_string(info.param.mode) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

class TargetTest : public CaliDrawTest, public ::testing::WithParamInterface<TargetCase> {
 protected:
  // Percent position of target k; the verification target last.
  std::pair<int, int> ExpectedPct(int k) const {
    const TargetCase& c = GetParam();
    if (c.mode == 0) {
      // Mode 0: along the top at 25 %, down the right edge at 25 %, along the bottom at 75 %, up
      // the left at 75 %, then the verification point.
      static const int kEdge[5][2] = {{25, 0}, {100, 25}, {75, 100}, {0, 75}, {30, 70}};
      return {kEdge[k][0], kEdge[k][1]};
    }
    if (k == c.mode) return {30, 70};
    if (c.mode == 4) {
      // Mode 4 goes round clockwise: top left, top right, bottom right, bottom left.
      static const int kCol[4] = {0, 1, 1, 0}, kRow[4] = {0, 0, 1, 1};
      return {c.pct[kCol[k]], c.pct[kRow[k]]};
    }
    const int m = static_cast<int>(c.pct.size());
    // Row by row: in mode 9, k = 5 gives pct[2], pct[1], i.e. 98 % across and 50 % down.
    return {c.pct[k % m], c.pct[k / m]};
  }
};

TEST_P(TargetTest, EveryStageDrawsItsTargetInPlace) {
  const TargetCase& c = GetParam();
  TCalibrateForm* form = MakeWindow(c.width, c.height, c.mode);
  // The drawing scale is width / 640 only above 800 x 600: 1280 x 1024 gives 2.0, while 800 x 600
  // itself stays at 1.0.
  const double s = c.width > 800 && c.height > 600 ? c.width / 640.0 : 1.0;
  EXPECT_DOUBLE_EQ(form->DrawScale(), s);
  // Mode 0 has four targets; the loop includes stage n, the verification target.
  const int n = c.mode == 0 ? 4 : c.mode;
  // The square reaches 2 drawing-scale units each way: 2 pixels at scale 1, 4 at scale 2.
  const int half = static_cast<int>(2 * s);
  for (int k = 0; k <= n; ++k) {
    SCOPED_TRACE("stage " + std::to_string(k));
    // Stopped as an accepted lift would stop it, so the assertion below shows that drawing the
    // target starts the animation again.
    form->Animator->Enabled = false;
    form->DrawTarget(k);
    FinishMove(form);
    const auto [px, py] = ExpectedPct(k);
    // Integer percent of the size: 98 % of 800 is 784, and 2 % of 1280 is 25 after truncation.
    const int x = px * c.width / 100;
    const int y = py * c.height / 100;
    EXPECT_EQ(form->TargetX[k], x);
    EXPECT_EQ(form->TargetY[k], y);
    EXPECT_EQ(form->Run.TouchState, 1);
    clock_.AdvanceMs(50);
    ASSERT_TRUE(form->Animator->Enabled);

    // The red square, one pixel inside the window for a target on its edge.
    const int sx = x == 0 ? 1 : x == c.width ? c.width - 1 : x;
    const int sy = y == 0 ? 1 : y == c.height ? c.height - 1 : y;
    EXPECT_EQ(Pixel(form, sx, sy), clRed);
    // The square spans from half to the left and above the target to half - 1 past it, clamped to
    // the window.
    EXPECT_EQ(Pixel(form, std::max(sx - half, 0), std::max(sy - half, 0)), clRed);
    EXPECT_EQ(Pixel(form, std::min(sx + half - 1, c.width - 1), std::min(sy + half - 1, c.height - 1)), clRed);
    EXPECT_NE(Pixel(form, sx + half + 1, sy), clRed);
    EXPECT_NE(Pixel(form, sx, sy + half + 1), clRed);
    // Pictures are kept for the middle stage and the verification stage only.
    if (k == n / 2 || k == n) Save(form, "target_mode" + std::to_string(c.mode) + "_" +
                                                                  std::to_string(c.width) + "_stage" + std::to_string(k));

    if (c.mode == 0) {
      if (k == 4) {  // the verification cross
        // Each arm is a tenth of the height halved: 30 pixels at 600 high, 51 at 1024.
        const int arm = static_cast<int>(c.height / 10 / 2);
        EXPECT_EQ(Pixel(form, x - arm, y), clBlue);
        EXPECT_EQ(Pixel(form, x + arm, y), clBlue);
        EXPECT_EQ(Pixel(form, x, y - arm), clBlue);
        EXPECT_EQ(Pixel(form, x, y + arm), clBlue);
      }
      continue;
    }
    // The blue circle of radius 20 s and the arrow tips at 14 s, closing in frame by frame.
    const int r = static_cast<int>(20 * s);
    // On the diagonal towards the window's middle, away from the arrows.
    const int diagonal = static_cast<int>(r * 0.7071);
    const int ix = x + (x < c.width / 2 ? diagonal : -diagonal);
    const int iy = y + (y < c.height / 2 ? diagonal : -diagonal);
    // Four pixels further in towards the target, inside the circle, which is expected white.
    const int cx = x + (x < c.width / 2 ? diagonal - 4 : 4 - diagonal);
    const int cy = y + (y < c.height / 2 ? diagonal - 4 : 4 - diagonal);
    EXPECT_TRUE(Near(form, ix, iy, clBlue));
    EXPECT_EQ(Pixel(form, cx, cy), clWhite);
    // An arrow whose place lies outside the window is not looked for.
    auto teal = [&](int px, int py) { return Pixel(form, px, py) == -1 || Pixel(form, px, py) == clTeal; };
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // The tips hold at 14 s for frames 0 to 3, then close in by s a frame: at scale 1, 10 on
      // frame 4 down to 3 on frame 11.
      const int d = frame < 4 ? static_cast<int>(14 * s) : static_cast<int>((14 - frame) * s);
      // Eight pixels out from the tip still lies on the arrow's shaft.
      EXPECT_TRUE(teal(x, y - d - 8));  // above
      EXPECT_TRUE(teal(x + d + 8, y));  // right
      EXPECT_TRUE(teal(x, y + d + 8));  // below
      EXPECT_TRUE(teal(x - d - 8, y));  // left
      // A diagonal point off all four arrows.
      EXPECT_NE(Pixel(form, x + d + 3, y + 3 + d), clTeal);
      EXPECT_NE(Pixel(form, x + 1, y - d + 2), clTeal);  // nothing beyond the tip
      // Each frame is one 50 ms Animator tick.
      clock_.AdvanceMs(50);
    }
    // The thirteenth tick clears the window.
    EXPECT_EQ(form->AnimFrame, 0);
    EXPECT_EQ(Pixel(form, ix, iy), clWhite);
    // Below the target, where the bottom arrow was drawn at 14 s.
    EXPECT_NE(Pixel(form, x + 1, y + 14 * static_cast<int>(s) + 3), clTeal);
    EXPECT_EQ(Pixel(form, sx, sy), clRed);
  }
}

// Each mode at scale 1 and at scale 2; the percentages for margin 2 are spread evenly, e.g. (98 -
// 2) / 3 = 32 apart for 16 targets.
INSTANTIATE_TEST_SUITE_P(Modes, TargetTest,
                         ::testing::Values(TargetCase{0, 800, 600, {}}, TargetCase{0, 1280, 1024, {}},
                                           TargetCase{4, 800, 600, {2, 98}}, TargetCase{4, 1280, 1024, {2, 98}},
                                           TargetCase{9, 800, 600, {2, 50, 98}}, TargetCase{9, 1280, 1024, {2, 50, 98}},
                                           TargetCase{16, 800, 600, {2, 34, 66, 98}},
                                           TargetCase{16, 1280, 1024, {2, 34, 66, 98}},
                                           TargetCase{25, 800, 600, {2, 26, 50, 74, 98}},
                                           TargetCase{25, 1280, 1024, {2, 26, 50, 74, 98}}),
                         TargetCaseName);

TEST_F(CaliDrawTest, MarginTwoGivesTheLatticePercentages) {
  TCalibrateForm* form = MakeWindow(800, 600, 25);
  EXPECT_EQ(std::vector<int>(form->TargetPct4, form->TargetPct4 + 2), (std::vector<int>{2, 98}));
  // Each text table starts at 12 % and ends at 83 %.
  EXPECT_EQ(std::vector<int>(form->TextPct4, form->TextPct4 + 2), (std::vector<int>{12, 83}));
  EXPECT_EQ(std::vector<int>(form->TargetPct9, form->TargetPct9 + 3), (std::vector<int>{2, 50, 98}));
  EXPECT_EQ(std::vector<int>(form->TextPct9, form->TextPct9 + 3), (std::vector<int>{12, 60, 83}));
  EXPECT_EQ(std::vector<int>(form->TargetPct16, form->TargetPct16 + 4), (std::vector<int>{2, 34, 66, 98}));
  EXPECT_EQ(std::vector<int>(form->TextPct16, form->TextPct16 + 4), (std::vector<int>{12, 44, 76, 83}));
  EXPECT_EQ(std::vector<int>(form->TargetPct25, form->TargetPct25 + 5), (std::vector<int>{2, 26, 50, 74, 98}));
  EXPECT_EQ(std::vector<int>(form->TextPct25, form->TextPct25 + 5), (std::vector<int>{12, 36, 60, 59, 83}));
  // LayoutTargets fixes the area, so later resizes draw targets instead of placing the window.
  EXPECT_TRUE(form->AreaFixed);
}

TEST_F(CaliDrawTest, ACustomRegionPlacesTheTargetsInsideIt) {
  TCalibrateForm* form = MakeWindow(800, 600, 4);
  form->CustomRegion = 1;
  // A 400 x 200 region whose top-left corner is at (100, 50).
  form->RegionLeft = 100, form->RegionRight = 500, form->RegionTop = 50, form->RegionBottom = 250;
  form->AreaWidth = 800, form->AreaHeight = 600;
  form->DrawTarget(0);
  // Percentages then apply to the region: 2 % of 400 plus 100 gives 108, and 2 % of 200 plus 50
  // gives 54 below.
  EXPECT_EQ(form->TargetX[0], 2 * 400 / 100 + 100);
  EXPECT_EQ(form->TargetY[0], 2 * 200 / 100 + 50);
}

// ---- The move to the next target -----------------------------------------------------------------

TEST_F(CaliDrawTest, TheTargetMovesOnTheSineCurveThenAnimates) {
  TCalibrateForm* form = MakeWindow(800, 600, 9);
  form->DrawTarget(0);
  clock_.AdvanceMs(50);
  // The accepted lift stops the animation and starts the move where the target stood.
  form->Animator->Enabled = false;
  // The move starts where the previous target stood.
  form->PrevTargetX = form->CurTargetX;
  form->PrevTargetY = form->CurTargetY;
  form->DrawTarget(1);
  EXPECT_TRUE(form->Transient);
  // Target 0 sits at 2 % of 800 = 16 and target 1 at 50 % = 400; both lie at 2 % of 600 = 12 down.
  EXPECT_EQ(form->PrevTargetX, 16);
  EXPECT_EQ(form->CurTargetX, 400);
  auto pos = [](int p, int from, int to) {
    // An eased path: at p = 0 the sine is about -1 (the start), at p = 25 about +1 (the end); at p
    // = 13 the factor is 0.531, so x = 16 + 384 x 0.531 = 220.
    return static_cast<int>(from + (to - from) * (std::sin((0.04 * p - 0.5) * 3.14) + 1) / 2);
  };
  for (int p = 1; p <= 25; ++p) {
    clock_.AdvanceMs(20);
    SCOPED_TRACE("step " + std::to_string(p));
    EXPECT_EQ(form->TransientStep, p);
    const int x = pos(p, 16, 400), y = pos(p, 12, 12);
    // Blue about 14 pixels each side and white at the centre, checked on a few sample steps.
    if (p == 1 || p == 7 || p == 13 || p == 25) {
      EXPECT_TRUE(Near(form, x + 14, y, clBlue));
      EXPECT_TRUE(Near(form, x - 15, y, clBlue));
      EXPECT_EQ(Pixel(form, x, y), clWhite);
    }
    // The hold animation stays off for the whole move.
    EXPECT_FALSE(form->Animator->Enabled);
  }
  // The 26th tick ends the move and starts the animation at frame 0.
  clock_.AdvanceMs(20);
  EXPECT_FALSE(form->Transient);
  EXPECT_FALSE(form->TransientTimer->Enabled);
  EXPECT_TRUE(form->Animator->Enabled);
  EXPECT_EQ(form->AnimFrame, 0);
}

// ---- Prompts -------------------------------------------------------------------------------------

struct DotsCase {
  // Ticks of 50 ms since the touch went down.
  int ticks;
  // Dots expected after the hold prompt.
  int dots;
};

class HoldDotsTest : public CaliDrawTest, public ::testing::WithParamInterface<DotsCase> {};

TEST_P(HoldDotsTest, HoldIsFollowedByDotsByFrame) {
  TCalibrateForm* form = MakeWindow(800, 600, 9);
  form->DrawTarget(0);
  // TouchState 2 is the held touch, counted from now.
  form->Run.TouchState = 2;
  form->Run.TickTouchDown = GetTickCount();
  clock_.AdvanceMs(50 * GetParam().ticks);
  // Thirteen ticks make 650 ms, below the 800 ms after which the state leaves 2.
  ASSERT_EQ(form->Run.TouchState, 2);
  const String shown = TranslateString(MsgHold) + String(std::string(GetParam().dots, '.').c_str());
  const TPoint extent = PromptExtent(form, shown);
  const int right = RightmostOf(form, clRed, form->TextX, form->TextX + 400, form->TextY, form->TextY + extent.y);
  // The ink ends inside the full text and reaches past the text without its last character, so the
  // last dot is the last thing drawn.
  EXPECT_LT(right, form->TextX + extent.x);
  const String shorter = shown.SubString(1, shown.Length() - 1);
  EXPECT_GE(right, form->TextX + PromptExtent(form, shorter).x - 1);
  if (GetParam().ticks == 11) Save(form, "prompt_hold");
}

// The dots grow to six by tick 11 and are gone at tick 13.
INSTANTIATE_TEST_SUITE_P(Frames, HoldDotsTest,
                         ::testing::Values(DotsCase{1, 1}, DotsCase{2, 1}, DotsCase{3, 2}, DotsCase{4, 2},
                                           DotsCase{6, 3}, DotsCase{7, 4}, DotsCase{10, 5}, DotsCase{11, 6},
                                           DotsCase{12, 6}, DotsCase{13, 0}),
                         [](const auto& info) { return "Frame" + std::to_string(info.param.ticks); });

TEST_F(CaliDrawTest, LiftOffShowsOnceTheHoldPassed800Ms) {
  TCalibrateForm* form = MakeWindow(800, 600, 9);
  form->DrawTarget(0);
  form->Run.TouchState = 2;
  form->Run.TickTouchDown = GetTickCount();
  clock_.AdvanceMs(800);
  EXPECT_EQ(form->Run.TouchState, 2);
  clock_.AdvanceMs(50);
  // The state moves to 3 only on the tick after 800 ms have passed.
  EXPECT_EQ(form->Run.TouchState, 3);
  const TPoint extent = PromptExtent(form, TranslateString(MsgLiftOff));
  const int right = RightmostOf(form, clBlack, form->TextX, form->TextX + 400, form->TextY, form->TextY + extent.y);
  EXPECT_LT(right, form->TextX + extent.x);
  // Up to 12 pixels allowed for the last glyph's blank edge.
  EXPECT_GE(right, form->TextX + extent.x - 12);
  // No red hold text remains under the black lift-off text.
  EXPECT_EQ(RightmostOf(form, clRed, form->TextX, form->TextX + 400, form->TextY, form->TextY + extent.y), -1);
}

TEST_F(CaliDrawTest, APromptPast95PercentOfTheWidthMovesLeft) {
  TCalibrateForm* form = MakeWindow(800, 600, 4);
  form->DrawTarget(0);
  form->Animator->Enabled = false;
  form->DrawTarget(1);  // top right: its prompt starts at 83 % of the width
  FinishMove(form);
  clock_.AdvanceMs(50);
  const TPoint extent = PromptExtent(form, TranslateString(MsgTouchRedSquare));
  // Starting at 83 % of 800 = 664, the prompt would pass 95 % of the width, 760.
  ASSERT_GT(83 * 800 / 100 + extent.x, 760);
  // The prompt moves left so that it ends at 760.
  EXPECT_EQ(form->TextX, static_cast<int>(0.95 * 800 - extent.x));
  const int right = RightmostOf(form, clBlack, 0, 800, form->TextY, form->TextY + extent.y);
  EXPECT_LT(right, 760);
  EXPECT_GT(right, 700);
  Save(form, "prompt_moved_left");
}

TEST_F(CaliDrawTest, StartPromptsOnMonitorsLeftOfThePrimary) {
  // A 1024 x 768 monitor left of the 1280 x 1024 primary.
  kvpaneltest::WriteDisplayIni({{-1024, 0, 1024, 768, false}, {0, 0, 1280, 1024, true}});
  // The window spans both monitors, so canvas x = screen x + 1024.
  TCalibrateForm* form = MakeWindow(2304, 1024, 4, -1024, 0);
  form->Canvas->Brush->Color = clBlack;
  // Black first, so only the parts the prompts paint turn white.
  form->Canvas->FillRect(TRect(0, 0, 2304, 1024));
  // Prompt areas are given in screen coordinates: the left monitor fills canvas x 0 to 1024.
  form->DrawStartPrompt(RECT{-1024, 0, 0, 768});
  form->DrawStartPrompt(RECT{0, 0, 1280, 1024});

  TBitmap measure;
  measure.Canvas->Font->Assign(form->Font);
  measure.Canvas->Font->Style = TFontStyles{fsBold};
  const TPoint extent = measure.Canvas->TextExtent(TranslateString(MsgTouchToStartCalibration));
  struct Part {
    int left, top, right, bottom;
  };
  for (const Part& p : {Part{0, 0, 1024, 768}, Part{1024, 0, 2304, 1024}}) {
    // The text starts 80 pixels left of the part's middle and at its vertical middle: (432, 384)
    // on the left monitor.
    const int tx = (p.left + p.right) / 2 - 80, ty = (p.top + p.bottom) / 2;
    EXPECT_EQ(Pixel(form, p.left, p.top), clWhite);
    EXPECT_EQ(Pixel(form, p.right - 1, p.bottom - 1), clWhite);
    const int right = RightmostOf(form, clBlack, tx, tx + extent.x + 20, ty, ty + extent.y);
    EXPECT_LT(right, tx + extent.x);
    EXPECT_GT(right, tx + extent.x - 15);
    // Nothing drawn between the part's left edge and the text.
    EXPECT_EQ(RightmostOf(form, clBlack, p.left, tx, p.top, p.bottom), -1);
  }
  EXPECT_EQ(Pixel(form, 10, 1000), clBlack);  // below the smaller monitor: not a part
  Save(form, "start_prompt");
}

// ---- The plot screen -----------------------------------------------------------------------------

class PlotTest : public CaliDrawTest {
 protected:
  void SetUp() override {
    CaliDrawTest::SetUp();
    // The device is not opened; the plot still asks for a device to exist.
    device_ = std::make_unique<KorvantaDevice>(INVALID_HANDLE_VALUE, nullptr, nullptr);
  }
  void TearDown() override {
    device_.reset();
    CaliDrawTest::TearDown();
  }

  TCalibrateForm* MakePlotWindow(int width, int height) {
    auto* form = DrawingOnly(new TCalibrateForm(Application, device_.get()));
    form->SetBounds(0, 0, width, height);
    form->Show();
    form->CalibMode = 9;
    return form;
  }

  // A 3 x 3 set whose middle point lies off the regular lattice.
  void SetNinePoints(TCalibrateForm* form, int xStep, int yStep) {
    for (int k = 0; k < 9; ++k) {
      // RawX runs 100, 500, 900 across and RawY 200, 500, 800 down with the 400 and 300 steps.
      form->Run.RawX[k] = 100 + (k % 3) * xStep;
      form->Run.RawY[k] = 200 + (k / 3) * yStep;
    }
    // The middle point moves to (600, 560) with the 400 and 300 steps.
    form->Run.RawX[4] += xStep / 4;
    form->Run.RawY[4] += yStep / 5;
  }

  // Every measured point found in red or blue at its place, every regular point in black.
  void ExpectPlot(TCalibrateForm* form, bool exchanged) {
    CalibGrid grid;
    // BuildCalibGrid answers 0 when it built the 33 x 33 grid.
    ASSERT_EQ(BuildCalibGrid(form->Run.RawX, form->Run.RawY, 9, grid), 0);
    // Bounds over the whole grid map each measured point onto the window: mx = (X - minX) x w /
    // (maxX - minX).
    std::int64_t minX = INT64_MAX, maxX = -1, minY = INT64_MAX, maxY = -1;
    for (const auto& col : grid)
      for (const auto& e : col) {
        minX = std::min<std::int64_t>(minX, e.X), maxX = std::max<std::int64_t>(maxX, e.X);
        minY = std::min<std::int64_t>(minY, e.Y), maxY = std::max<std::int64_t>(maxY, e.Y);
      }
    const int w = form->Width, h = form->Height;
    int offRegular = 0, redShown = 0, blackShown = 0;
    for (int i = 0; i < 33; ++i)
      for (int j = 0; j < 33; ++j) {
        const auto& e = grid[i][j];
        const std::int64_t ux = (e.X - minX), uy = (e.Y - minY);
        // With exchanged axes the screen's X comes from the grid's Y, and its Y from the grid's X.
        const int mx = static_cast<int>(exchanged ? uy * w / (maxY - minY) : ux * w / (maxX - minX));
        const int my = static_cast<int>(exchanged ? ux * h / (maxX - minX) : uy * h / (maxY - minY));
        ASSERT_TRUE(mx >= 0 && mx <= w && my >= 0 && my <= h);
        EXPECT_TRUE(Near(form, mx, my, clRed) || Near(form, mx, my, clBlue) || Near(form, mx, my, clBlack)) << i << "," << j;
        redShown += Near(form, mx, my, clRed);
        // The regular point (i, j) lies at i x w / 32 across: i = 16 on 800 wide gives 400.
        blackShown += Near(form, i * w / 32, j * h / 32, clBlack);
        // Measured points more than 4 pixels (summed over both axes) from their regular place
        // prove the off-lattice middle point shows.
        if (std::abs(mx - i * w / 32) + std::abs(my - j * h / 32) > 4) ++offRegular;
      }
    // Lines drawn later cross some of the dots; most stay in sight.
    EXPECT_GE(redShown, 33 * 33 * 8 / 10);
    // Eighty percent of the 1089 points is 871.
    EXPECT_GE(blackShown, 33 * 33 * 8 / 10);
    EXPECT_GT(offRegular, 0);
    EXPECT_TRUE(form->Run.PlotShown);
  }

  std::unique_ptr<KorvantaDevice> device_;
};

TEST_F(PlotTest, RotateOneComparesTheMeasuredGridWithTheRegularOne) {
  TCalibrateForm* form = MakePlotWindow(800, 600);
  SetNinePoints(form, 400, 300);
  form->Run.Result.Rotate = 1;
  form->ShowPlotResults();
  ExpectPlot(form, false);
  Save(form, "plot_rotate1");
}

TEST_F(PlotTest, RotateFiveTakesTheHorizontalPositionFromRawY) {
  TCalibrateForm* form = MakePlotWindow(800, 600);
  // Exchanged axes: raw Y runs along the screen's X.
  for (int k = 0; k < 9; ++k) {
    // Transposed: raw X steps down the rows, raw Y across the columns.
    form->Run.RawX[k] = 100 + (k / 3) * 300;
    form->Run.RawY[k] = 200 + (k % 3) * 400;
  }
  form->Run.RawY[4] += 100;
  form->Run.Result.Rotate = 5;
  form->ShowPlotResults();
  ExpectPlot(form, true);
  Save(form, "plot_rotate5");
}

TEST_F(PlotTest, EqualRawXDrawsNothing) {
  TCalibrateForm* form = MakePlotWindow(800, 600);
  form->CalibMode = 9;
  form->TargetMargin = 2;
  form->MonitorCount = 1;
  // The verification target of mode 9 is drawn first, so an unchanged screen can be recognized
  // afterwards.
  form->LayoutTargets();
  form->DrawTarget(9);
  clock_.AdvanceMs(50);
  // Every raw X equal leaves no horizontal spread to scale by.
  for (int k = 0; k < 9; ++k) form->Run.RawX[k] = 500, form->Run.RawY[k] = 100 + k * 50;
  form->Run.Result.Rotate = 1;
  form->ShowPlotResults();
  EXPECT_FALSE(form->Run.PlotShown);
  // The verification target's red square is still there: the screen was not cleared.
  EXPECT_EQ(Pixel(form, form->TargetX[9], form->TargetY[9]), clRed);
}

TEST_F(PlotTest, NothingWithoutADeviceOrInModeZero) {
  TCalibrateForm* form = MakePlotWindow(800, 600);
  SetNinePoints(form, 400, 300);
  form->Run.Result.Rotate = 1;
  // Mode 0 with a device, then mode 9 without one; neither shows the plot.
  form->CalibMode = 0;
  form->ShowPlotResults();
  EXPECT_FALSE(form->Run.PlotShown);
  form->CalibMode = 9;
  form->Device = nullptr;
  form->ShowPlotResults();
  EXPECT_FALSE(form->Run.PlotShown);
}

TEST_F(PlotTest, AWideRawRangeOnALargeWindowKeepsEveryPointInside) {
  TCalibrateForm* form = MakePlotWindow(1280, 1024);
  // The test expects every point inside 1280 x 1024 even though a product such as 2,000,000 x
  // 1,280 = 2,560,000,000 does not fit a 32-bit int.
  SetNinePoints(form, 9950, 9950);  // raw X and Y up to about 20000: grid values up to 2000000
  ASSERT_GE(form->Run.RawX[8], 20000);
  form->Run.Result.Rotate = 1;
  form->ShowPlotResults();
  ExpectPlot(form, false);
  Save(form, "plot_wide_range");
}

}  // namespace
