// Text on a canvas compared with the same text drawn alone.
#pragma once

#include "vcl.h"

namespace kvpaneltest {

// True when the canvas shows, with its top-left corner at (x, y), the same pixels as the text drawn
// alone in the canvas's font on the background colour, as far as the canvas reaches to the right.
inline bool ShowsText(TCanvas* canvas, int x, int y, const String& text, TColor background) {
  TBitmap reference;
  reference.Canvas->Font->Assign(canvas->Font);
  const int width = reference.Canvas->TextWidth(text);
  const int height = reference.Canvas->TextHeight(text);
  reference.Width = width;
  reference.Height = height;
  reference.Canvas->Brush->Color = background;
  reference.Canvas->TextOut(0, 0, text);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width && x + i < canvas->ImageWidth(); ++i)
      if (canvas->Pixels[x + i][y + j] != reference.Canvas->Pixels[i][j]) return false;
  return true;
}

}  // namespace kvpaneltest
