/*
 * Tests the canvas by drawing and then reading single pixels back. Most tests draw on the
 * fixture's 100 x 80 bitmap, whose pixels read clWhite before anything is drawn. The last three
 * tests use a form's, a paint box's or an image's canvas instead. Those tests check that strokes
 * drawn outside OnPaint last only until the next repaint, and that a glyph is copied when it is
 * assigned.
 */
#include "vcl_fixture.h"

namespace {

class CanvasTest : public VclTest {
 protected:
  // The bitmap is sized before its Canvas is read, so every test draws on a 100 x 80 surface.
  void SetUp() override {
    VclTest::SetUp();
    bitmap_.Width = 100;
    bitmap_.Height = 80;
    canvas_ = bitmap_.Canvas;
  }
  TBitmap bitmap_;
  TCanvas* canvas_ = nullptr;
};

TEST_F(CanvasTest, FillRectCoversTheRectangleWithoutItsRightAndBottomEdges) {
  canvas_->Brush->Color = clRed;
  // Right and bottom are exclusive: Rect(10, 10, 20, 15) fills x 10..19 and y 10..14, so (20, 14)
  // and (19, 15) stay white.
  canvas_->FillRect(Rect(10, 10, 20, 15));
  EXPECT_EQ(canvas_->Pixels[10][10], clRed);
  EXPECT_EQ(canvas_->Pixels[19][14], clRed);
  EXPECT_EQ(canvas_->Pixels[20][14], clWhite);
  EXPECT_EQ(canvas_->Pixels[19][15], clWhite);
  // Reading a pixel outside the bitmap gives -1, not a colour; x 100 is one past the last column.
  EXPECT_EQ(canvas_->Pixels[-1][0], -1);
  EXPECT_EQ(canvas_->Pixels[100][0], -1);
}

TEST_F(CanvasTest, RectangleHasAPenFrameAndABrushInside) {
  canvas_->Pen->Color = clBlue;
  canvas_->Brush->Color = clTeal;
  // The pen frame lies inside the exclusive bounds, so (29, 19) is frame and (30, 19) is outside;
  // (20, 15) is brush.
  canvas_->Rectangle(10, 10, 30, 20);
  EXPECT_EQ(canvas_->Pixels[10][10], clBlue);
  EXPECT_EQ(canvas_->Pixels[29][19], clBlue);
  EXPECT_EQ(canvas_->Pixels[30][19], clWhite);
  EXPECT_EQ(canvas_->Pixels[20][15], clTeal);
  // With bsClear only the frame is drawn and the inside is left as it was.
  canvas_->Brush->Style = bsClear;
  canvas_->Rectangle(40, 40, 50, 50);
  EXPECT_EQ(canvas_->Pixels[45][45], clWhite);
  EXPECT_EQ(canvas_->Pixels[40][45], clBlue);
}

TEST_F(CanvasTest, EllipseAndPolygonFillTheirInside) {
  canvas_->Pen->Color = clRed;
  canvas_->Brush->Color = clRed;
  canvas_->Ellipse(10, 10, 40, 40);
  EXPECT_EQ(canvas_->Pixels[25][25], clRed);
  // (11, 11) is in the bounding box but off the curve: it is about 19.8 from the centre (25, 25),
  // against a radius of 15.
  EXPECT_EQ(canvas_->Pixels[11][11], clWhite);
  canvas_->Pen->Color = clTeal;
  canvas_->Brush->Color = clTeal;
  canvas_->Polygon({Point(60, 10), Point(80, 10), Point(70, 30)});
  EXPECT_EQ(canvas_->Pixels[70][15], clTeal);
  // (61, 29) is inside the triangle's bounding box, but near the apex at (70, 30) the triangle
  // spans only a few columns around x 70.
  EXPECT_EQ(canvas_->Pixels[61][29], clWhite);
}

TEST_F(CanvasTest, LinesFollowThePenPosition) {
  canvas_->Pen->Color = clBlack;
  canvas_->MoveTo(5, 50);
  canvas_->LineTo(50, 50);
  // LineTo leaves the pen position at its end point, ready for the next LineTo.
  EXPECT_EQ(canvas_->PenPos.Get(), Point(50, 50));
  EXPECT_EQ(canvas_->Pixels[5][50], clBlack);
  EXPECT_EQ(canvas_->Pixels[30][50], clBlack);
  EXPECT_EQ(canvas_->Pixels[30][51], clWhite);
  canvas_->Pen->Color = clSilver;
  canvas_->Pen->Width = 5;
  // A width-5 vertical line at x 50 covers x 48..52, so x 52 is drawn and x 58 is not.
  canvas_->LineTo(50, 70);
  EXPECT_EQ(canvas_->Pixels[52][60], clSilver);
  EXPECT_EQ(canvas_->Pixels[58][60], clWhite);
}

TEST_F(CanvasTest, TextOutPaintsAnOpaqueBackgroundAndMovesThePen) {
  canvas_->Font->Height = -18;
  // TextExtent must agree with TextWidth and TextHeight for the same string.
  const TPoint extent = canvas_->TextExtent("Hold");
  EXPECT_GT(extent.x, 0);
  EXPECT_GT(extent.y, 0);
  EXPECT_EQ(canvas_->TextWidth("Hold"), extent.x);
  EXPECT_EQ(canvas_->TextHeight("Hold"), extent.y);
  EXPECT_GT(canvas_->TextWidth("Hold......"), canvas_->TextWidth("Hold"));
  canvas_->Brush->Color = clInfoBk;
  canvas_->Font->Color = clRed;
  canvas_->TextOut(5, 5, "Hold");
  // TextOut moves the pen to the right end of the text, on its top line.
  EXPECT_EQ(canvas_->PenPos.Get(), Point(5 + extent.x, 5));
  // The corner of the text box is background; somewhere inside, the glyphs are red.
  EXPECT_EQ(canvas_->Pixels[5][5], ColorToRGB(clInfoBk));
  // The whole extent box is scanned because where the glyph strokes fall depends on the font.
  bool red = false;
  for (int x = 5; x < 5 + extent.x; ++x) {
    for (int y = 5; y < 5 + extent.y; ++y) red = red || canvas_->Pixels[x][y] == clRed;
  }
  EXPECT_TRUE(red);
  // The background box ends at the extent: the first column after it stays white.
  EXPECT_EQ(canvas_->Pixels[5 + extent.x][5], clWhite);
  canvas_->Brush->Style = bsClear;
  canvas_->TextOut(5, 40, "Hold");
  // With bsClear no background is painted, so the box corner stays white.
  EXPECT_EQ(canvas_->Pixels[5][40], clWhite);
}

TEST_F(CanvasTest, PixelsCanBeWritten) {
  canvas_->Pixels[3][4] = clPurple;
  EXPECT_EQ(canvas_->Pixels[3][4], clPurple);
  // Writing outside the bitmap must simply return.
  canvas_->Pixels[300][4] = clPurple;
}

TEST_F(CanvasTest, SystemColoursResolve) {
  // TColor keeps red in its low byte, so ColorToRGB(clRed) is 0x0000FF.
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(clInfoBk), RGB(255, 255, 225));
  EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
}

TEST_F(CanvasTest, FormCanvasIsTheWindowsImage) {
  auto* form = new TForm(Application);
  form->ClientWidth = 200;
  form->ClientHeight = 100;
  form->Color = clWhite;
  int paints = 0;
  form->OnPaint = [&](TObject*) {
    ++paints;
    form->Canvas->Brush->Color = clBlue;
    form->Canvas->FillRect(Rect(0, 0, 10, 10));
  };
  form->Show();
  // ProcessMessages delivers the first paint, which runs OnPaint.
  Application->ProcessMessages();
  EXPECT_GE(paints, 1);
  EXPECT_EQ(form->Canvas->Pixels[5][5], clBlue);
  EXPECT_EQ(form->Canvas->Pixels[50][50], clWhite);
  form->Canvas->Brush->Color = clRed;
  // Drawing outside OnPaint shows on the window's image until the next repaint.
  form->Canvas->FillRect(Rect(100, 50, 110, 60));
  EXPECT_EQ(form->Canvas->Pixels[105][55], clRed);
  // Repaint erases to the form's Color and runs OnPaint again, so the red square goes and the blue
  // one returns.
  form->Repaint();
  EXPECT_EQ(form->Canvas->Pixels[105][55], clWhite);
  EXPECT_EQ(form->Canvas->Pixels[5][5], clBlue);
}

TEST_F(CanvasTest, PaintBoxRepaintClearsStrokesAndRunsOnPaint) {
  auto* form = new TForm(Application);
  form->Color = clWhite;
  auto* box = new TPaintBox(form);
  box->Parent = form;
  box->Align = alClient;
  bool grid = false;
  box->OnPaint = [&](TObject*) {
    if (!grid) return;
    box->Canvas->Pen->Color = clSilver;
    box->Canvas->MoveTo(0, 10);
    box->Canvas->LineTo(box->Width, 10);
  };
  // These strokes are drawn outside OnPaint, so the next repaint removes them.
  box->Canvas->Pen->Color = clBlack;
  box->Canvas->MoveTo(20, 20);
  box->Canvas->LineTo(40, 20);
  EXPECT_EQ(box->Canvas->Pixels[30][20], clBlack);
  grid = true;
  // With grid set, the repaint clears the black stroke and OnPaint draws the silver line at y 10.
  box->Repaint();
  EXPECT_EQ(box->Canvas->Pixels[30][20], clWhite);
  EXPECT_EQ(box->Canvas->Pixels[30][10], clSilver);
}

TEST_F(CanvasTest, GlyphsAreCopied) {
  auto* form = new TForm(Application);
  auto* on = new TImage(form);
  on->Picture->Bitmap->Width = 4;
  on->Picture->Bitmap->Height = 4;
  on->Picture->Bitmap->Canvas->Pixels[1][1] = clLime;
  auto* button = new TBitBtn(form);
  button->Parent = form;
  // Assigning Glyph copies the bitmap, so a later change to the source leaves the button's glyph
  // lime.
  button->Glyph = on->Picture->Bitmap;
  on->Picture->Bitmap->Canvas->Pixels[1][1] = clRed;
  EXPECT_EQ(button->Glyph->Canvas->Pixels[1][1], clLime);
  auto* images = new TImageList(form);
  // Add returns the index of the new image, 0 in an empty list; GetBitmap with index 1 is past the
  // end and returns false.
  EXPECT_EQ(images->Add(button->Glyph, nullptr), 0);
  TBitmap copy;
  EXPECT_TRUE(images->GetBitmap(0, &copy));
  EXPECT_FALSE(images->GetBitmap(1, &copy));
  EXPECT_EQ(copy.Canvas->Pixels[1][1], clLime);
}

}  // namespace
