/*
 * Draws the panel's built-in pictures by hand: a monitor icon that is added to an image list, and
 * a centred "KV" mark on navy.
 */
#include "PanelPictures.h"

void DrawDeviceIcon(TImageList* list) {
  TBitmap picture;
  picture.Width = list->Width;
  picture.Height = list->Height;
  TCanvas* canvas = picture.Canvas;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(0, 0, picture.Width, picture.Height));
  canvas->Pen->Color = clBlack;
  canvas->Brush->Color = clGray;
  // The coordinates are fixed rather than scaled to the list, so the whole monitor and its stand
  // show only when the list's images are at least 29 by 29 pixels.
  canvas->Rectangle(3, 4, 29, 24);
  canvas->Brush->Color = clAqua;
  canvas->Rectangle(6, 7, 26, 21);
  canvas->Brush->Color = clGray;
  canvas->Rectangle(12, 24, 20, 27);
  canvas->Rectangle(8, 27, 24, 29);
  list->Add(&picture, nullptr);
}

void DrawLogo(TImage* image) {
  TCanvas* canvas = image->Picture->Bitmap->Canvas;
  canvas->Brush->Color = clNavy;
  canvas->Pen->Color = clNavy;
  canvas->Rectangle(0, 0, image->Width, image->Height);
  canvas->Font->Color = clWhite;
  canvas->Font->Height = -26;
  canvas->Font->Style = TFontStyles{fsBold};
  const String mark = "KV";
  // Centres the mark by halving the space left on each side; for example, an image 100 wide and a
  // mark 30 wide put the text at x 35.
  canvas->TextOut((image->Width - canvas->TextWidth(mark)) / 2, (image->Height - canvas->TextHeight(mark)) / 2, mark);
}
