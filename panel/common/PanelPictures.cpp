#include "PanelPictures.h"

#include <algorithm>
#include <cmath>

namespace {

// Colours of the pictures (0x00BBGGRR).
constexpr TColor kScreenGlass = TColor(0xFFF4E8);
constexpr TColor kBezel = TColor(0x505050);
constexpr TColor kSkin = TColor(0xA8CCF2);
constexpr TColor kSkinEdge = TColor(0x4A78A8);

// The image's bitmap at the image's size, for drawing over all of it.
TCanvas* SizedCanvas(TImage* image) {
  TBitmap* bitmap = image->Picture->Bitmap;
  bitmap->Width = image->Width;
  bitmap->Height = image->Height;
  return bitmap->Canvas;
}

void Fill(TCanvas* canvas, TColor pen, TColor brush) {
  canvas->Pen->Style = psSolid;
  canvas->Pen->Width = 1;
  canvas->Pen->Color = pen;
  canvas->Brush->Style = bsSolid;
  canvas->Brush->Color = brush;
}

// A screen's targets as the calibration window lays them out with a margin of 10 %: n x n small red
// squares (n 2 for the four-point calibration).
void DrawTargetGrid(TCanvas* canvas, const TRect& screen, int n) {
  Fill(canvas, clRed, clRed);
  const int w = screen.Right - screen.Left;
  const int h = screen.Bottom - screen.Top;
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      const int x = screen.Left + w / 10 + col * (w * 8 / 10) / (n - 1);
      const int y = screen.Top + h / 10 + row * (h * 8 / 10) / (n - 1);
      canvas->Rectangle(x - 1, y - 1, x + 2, y + 2);
    }
  }
}

// A finger whose tip lies at (x, y), reaching down to the right at the given length and width.
void DrawFinger(TCanvas* canvas, int x, int y, int length, int width) {
  const double dx = std::cos(0.6), dy = std::sin(0.6);
  const double half = width / 2.0;
  // The tip's centre lies half a width back from the touching point.
  const double cx = x + dx * half, cy = y + dy * half;
  const TPoint a{static_cast<int>(cx - dy * half), static_cast<int>(cy + dx * half)};
  const TPoint b{static_cast<int>(cx + dy * half), static_cast<int>(cy - dx * half)};
  const TPoint c{static_cast<int>(b.x + dx * length), static_cast<int>(b.y + dy * length)};
  const TPoint d{static_cast<int>(a.x + dx * length), static_cast<int>(a.y + dy * length)};
  Fill(canvas, kSkinEdge, kSkin);
  canvas->Ellipse(static_cast<int>(cx - half), static_cast<int>(cy - half), static_cast<int>(cx + half) + 1,
                  static_cast<int>(cy + half) + 1);
  canvas->Pen->Style = psClear;
  canvas->Polygon({a, b, c, d});
  canvas->Pen->Style = psSolid;
  canvas->MoveTo(a.x, a.y);
  canvas->LineTo(d.x, d.y);
  canvas->MoveTo(b.x, b.y);
  canvas->LineTo(c.x, c.y);
  // The nail.
  Fill(canvas, kSkinEdge, TColor(0xE0ECFA));
  const int nail = std::max(2, width / 3);
  const int nx = static_cast<int>(cx + dx * half * 0.6), ny = static_cast<int>(cy + dy * half * 0.6);
  canvas->Ellipse(nx - nail, ny - nail / 2 - 1, nx + nail, ny + nail / 2 + 1);
}

}  // namespace

void DrawDeviceIcon(TImageList* list) {
  TBitmap picture;
  picture.Width = list->Width;
  picture.Height = list->Height;
  TCanvas* canvas = picture.Canvas;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(0, 0, picture.Width, picture.Height));
  canvas->Pen->Color = clBlack;
  canvas->Brush->Color = clGray;
  canvas->Rectangle(3, 4, 29, 24);
  canvas->Brush->Color = clAqua;
  canvas->Rectangle(6, 7, 26, 21);
  canvas->Brush->Color = clGray;
  canvas->Rectangle(12, 24, 20, 27);
  canvas->Rectangle(8, 27, 24, 29);
  list->Add(&picture, nullptr);
}

void DrawLogo(TImage* image) {
  TCanvas* canvas = SizedCanvas(image);
  canvas->Brush->Color = clNavy;
  canvas->Pen->Color = clNavy;
  canvas->Rectangle(0, 0, image->Width, image->Height);
  canvas->Font->Color = clWhite;
  canvas->Font->Height = -26;
  canvas->Font->Style = TFontStyles{fsBold};
  const String mark = "KV";
  canvas->TextOut((image->Width - canvas->TextWidth(mark)) / 2, (image->Height - canvas->TextHeight(mark)) / 2, mark);
}

void DrawCalibrationPicture(TImage* image) {
  TCanvas* canvas = SizedCanvas(image);
  const int w = image->Width;
  const int h = image->Height;
  Fill(canvas, clSilver, clWhite);
  canvas->Rectangle(0, 0, w, h);

  // The monitor: bezel, glass, neck and foot.
  const int m = h / 8;
  const int bodyH = h * 5 / 8;
  const int bodyW = bodyH * 8 / 5;
  const TRect body(2 * m, m, 2 * m + bodyW, m + bodyH);
  Fill(canvas, clBlack, kBezel);
  canvas->Rectangle(body);
  const TRect glass(body.Left + 4, body.Top + 4, body.Right - 4, body.Bottom - 4);
  Fill(canvas, kBezel, kScreenGlass);
  canvas->Rectangle(glass);
  Fill(canvas, clBlack, kBezel);
  const int middle = (body.Left + body.Right) / 2;
  canvas->Rectangle(middle - bodyW / 12, body.Bottom - 1, middle + bodyW / 12, body.Bottom + m);
  canvas->Rectangle(middle - bodyW / 4, body.Bottom + m - 1, middle + bodyW / 4, body.Bottom + m + m / 2);

  // The four edge targets in the glass's corners and the target being touched in its middle: the
  // calibration window's blue ring, red square and teal arrowheads.
  Fill(canvas, clRed, clRed);
  for (const TPoint& corner : {TPoint{glass.Left + 5, glass.Top + 5}, TPoint{glass.Right - 6, glass.Top + 5},
                               TPoint{glass.Right - 6, glass.Bottom - 6}, TPoint{glass.Left + 5, glass.Bottom - 6}}) {
    canvas->Rectangle(corner.x - 1, corner.y - 1, corner.x + 2, corner.y + 2);
  }
  const int cx = (glass.Left + glass.Right) / 2;
  const int cy = (glass.Top + glass.Bottom) / 2;
  const int ring = (glass.Bottom - glass.Top) / 4;
  canvas->Pen->Color = clBlue;
  canvas->Pen->Width = 2;
  canvas->Brush->Style = bsClear;
  canvas->Ellipse(cx - ring, cy - ring, cx + ring + 1, cy + ring + 1);
  Fill(canvas, clTeal, clTeal);
  const int d = ring + 2;
  const int arrow = std::max(4, ring / 2);
  canvas->Polygon({TPoint{cx, cy - d}, TPoint{cx + 3, cy - d - arrow}, TPoint{cx - 3, cy - d - arrow}});
  canvas->Polygon({TPoint{cx + d, cy}, TPoint{cx + d + arrow, cy + 3}, TPoint{cx + d + arrow, cy - 3}});
  canvas->Polygon({TPoint{cx - d, cy}, TPoint{cx - d - arrow, cy + 3}, TPoint{cx - d - arrow, cy - 3}});
  Fill(canvas, clRed, clRed);
  canvas->Rectangle(cx - 2, cy - 2, cx + 3, cy + 3);
  DrawFinger(canvas, cx + 2, cy + 2, bodyH * 3 / 4, std::max(6, bodyH / 6));

  // Small screens with the targets of the 4, 9, 16 and 25 point calibrations, in a row to the right.
  const int gap = std::max(6, m);
  const int left = body.Right + bodyH;
  const int available = w - 2 * m - left;
  const int screenW = std::min((available - 3 * gap) / 4, bodyW * 3 / 4);
  const int screenH = screenW * 3 / 4;
  if (screenW < 12) return;
  const int top = (body.Top + body.Bottom - screenH) / 2;
  int x = left + (available - 4 * screenW - 3 * gap) / 2;
  for (int n = 2; n <= 5; ++n) {
    const TRect screen(x, top, x + screenW, top + screenH);
    Fill(canvas, clGray, kScreenGlass);
    canvas->Rectangle(screen);
    DrawTargetGrid(canvas, screen, n);
    x += screenW + gap;
  }
}

void DrawStabilizerPicture(TImage* image) {
  TCanvas* canvas = SizedCanvas(image);
  const int w = image->Width;
  const int h = image->Height;
  const TColor face = image->GetParent() ? image->GetParent()->GetColor() : clBtnFace;
  Fill(canvas, face, face);
  canvas->Rectangle(0, 0, w, h);

  // Scaled from a 32 x 32 design.
  auto at = [w, h](int x, int y) { return TPoint{x * w / 32, y * h / 32}; };
  // The touch's trail: shaky first, then steady into the pointer's tip.
  canvas->Pen->Color = clGray;
  canvas->Polyline({at(1, 30), at(3, 22), at(6, 28), at(7, 19), at(10, 25), at(11, 17)});
  canvas->Pen->Color = clBlue;
  canvas->Pen->Width = 2;
  canvas->Polyline({at(11, 17), at(17, 11)});
  // The pointer, its tip where the trail ends.
  Fill(canvas, clBlack, clWhite);
  const int tx = 17, ty = 4;
  canvas->Polygon({at(tx, ty), at(tx, ty + 17), at(tx + 4, ty + 13), at(tx + 7, ty + 20), at(tx + 10, ty + 19),
                   at(tx + 7, ty + 12), at(tx + 12, ty + 12)});
}
