// Colours, fonts, pens, brushes, the canvas and bitmaps.
//
// A canvas draws into an image: the image of a bitmap, or the image that a window shows (a form's or a
// paint box's). Tests read what was drawn through Pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "vcl/classes.h"

namespace kvvcl::detail {
// The image a canvas draws into; each TCanvas holds one of its own through image_, and the layer
// reaches it by Image().
struct CanvasImage;
}

// A colour: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the system colour number).
using TColor = std::int32_t;

// Byte order is blue, green, red from high to low, so clRed is 0x0000FF with red in the low byte
// and clBlue is 0xFF0000; GetRValue(clRed) gives 255.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
// Neither value is an RGB colour or a system colour: their high bytes are 0x1F and 0x20, not 0x00
// or 0xFF.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The cast is needed because 0xFF000000 is larger than the int32 maximum. As a signed TColor it is
// negative, so every system colour below is negative. For example, clBtnFace is 0xFF00000F, which
// keeps the number 15 in its low byte.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;

// The RGB value (0x00BBGGRR) of a colour, system colours resolved.
TColor ColorToRGB(TColor color);
// Each channel is masked to 8 bits before it is shifted, so RGB(255, 128, 0) gives 0x0080FF, and
// an out-of-range RGB(256, 0, 0) wraps to 0 instead of spilling into green.
inline TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
// These read raw bytes. For a system colour, GetRValue returns the system colour number (15 for
// clBtnFace), so resolve it with ColorToRGB first.
inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = kvvcl::Set<TFontStyle>;
enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

// Pens, brushes and fonts tell their owner when they change.
class TGraphicsObject : public TPersistent {
  VCL_DECLARE_CLASS(TGraphicsObject, TPersistent)
 public:
  TNotifyEvent OnChange;

 protected:
  // The subclass setters call this after they store the new value, so an OnChange handler already
  // reads the changed state.
  void Changed() {
    if (OnChange) OnChange(this);
  }
};

class TFont : public TGraphicsObject {
  VCL_DECLARE_CLASS(TFont, TGraphicsObject)
 public:
  TFont() = default;
  void Assign(TPersistent* source) override;

  String GetName() const { return name_; }
  void SetName(const String& v);
  // Size in points; Height in pixels (negative: the height of the characters without leading).
  int GetSize() const;
  void SetSize(const int& v);
  int GetHeight() const { return height_; }
  void SetHeight(const int& v);
  TColor GetColor() const { return color_; }
  void SetColor(const TColor& v);
  TFontStyles GetStyle() const { return style_; }
  void SetStyle(const TFontStyles& v);
  // The height of the characters in pixels.
  int PixelHeight() const;

  kvvcl::Property<TFont, String, &TFont::GetName, &TFont::SetName> Name{this};
  kvvcl::Property<TFont, int, &TFont::GetSize, &TFont::SetSize> Size{this};
  kvvcl::Property<TFont, int, &TFont::GetHeight, &TFont::SetHeight> Height{this};
  kvvcl::Property<TFont, TColor, &TFont::GetColor, &TFont::SetColor> Color{this};
  kvvcl::Property<TFont, TFontStyles, &TFont::GetStyle, &TFont::SetStyle> Style{this};

 private:
  String name_ = "Tahoma";
  // A negative height gives the height of the characters alone, without leading, so the default
  // font has 11-pixel characters.
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_;
};

class TPen : public TGraphicsObject {
  VCL_DECLARE_CLASS(TPen, TGraphicsObject)
 public:
  void Assign(TPersistent* source) override;
  TColor GetColor() const { return color_; }
  void SetColor(const TColor& v) {
    color_ = v;
    Changed();
  }
  int GetWidth() const { return width_; }
  void SetWidth(const int& v) {
    // The width is clamped to at least one pixel: SetWidth(0) or SetWidth(-3) both store 1.
    // Changed fires even when the stored value stays the same.
    width_ = v < 1 ? 1 : v;
    Changed();
  }
  TPenStyle GetStyle() const { return style_; }
  void SetStyle(const TPenStyle& v) {
    style_ = v;
    Changed();
  }

  kvvcl::Property<TPen, TColor, &TPen::GetColor, &TPen::SetColor> Color{this};
  kvvcl::Property<TPen, int, &TPen::GetWidth, &TPen::SetWidth> Width{this};
  kvvcl::Property<TPen, TPenStyle, &TPen::GetStyle, &TPen::SetStyle> Style{this};

 private:
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = psSolid;
};

class TBrush : public TGraphicsObject {
  VCL_DECLARE_CLASS(TBrush, TGraphicsObject)
 public:
  void Assign(TPersistent* source) override;
  TColor GetColor() const { return color_; }
  void SetColor(const TColor& v) {
    color_ = v;
    // Giving a clear brush a colour switches it to solid so the colour shows. To get a clear brush
    // with a colour set, call SetStyle(bsClear) after SetColor, not before.
    if (style_ == bsClear) style_ = bsSolid;
    Changed();
  }
  TBrushStyle GetStyle() const { return style_; }
  void SetStyle(const TBrushStyle& v) {
    style_ = v;
    Changed();
  }

  kvvcl::Property<TBrush, TColor, &TBrush::GetColor, &TBrush::SetColor> Color{this};
  kvvcl::Property<TBrush, TBrushStyle, &TBrush::GetStyle, &TBrush::SetStyle> Style{this};

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

class TCanvas : public TPersistent {
  VCL_DECLARE_CLASS(TCanvas, TPersistent)
 public:
  // A canvas over an image of its own (see SetSize); windows and bitmaps size it.
  TCanvas();
  ~TCanvas() override;

  // These are fixed for the canvas's lifetime; only the objects they point to change.
  TFont* const Font;
  TPen* const Pen;
  TBrush* const Brush;

  TPoint GetPenPos() const { return penPos_; }
  void SetPenPos(const TPoint& p) { penPos_ = p; }
  kvvcl::Property<TCanvas, TPoint, &TCanvas::GetPenPos, &TCanvas::SetPenPos> PenPos{this};

  // Pixels[x][y]: reads and writes one pixel; outside the image it reads -1 (the platform's invalid
  // colour) and writes nothing.
  class PixelColumn {
   public:
    // Ref reads lazily: converting it to TColor calls GetPixel, and assigning to it calls
    // SetPixel. Nothing touches the image until one of these happens.
    class Ref {
     public:
      Ref(TCanvas* c, int x, int y) : c_(c), x_(x), y_(y) {}
      operator TColor() const { return c_->GetPixel(x_, y_); }
      Ref& operator=(TColor color) {
        c_->SetPixel(x_, y_, color);
        return *this;
      }

     private:
      TCanvas* c_;
      int x_, y_;
    };
    // x is fixed here and y comes from the second subscript, so Pixels[x][y] always indexes by
    // column first.
    PixelColumn(TCanvas* c, int x) : c_(c), x_(x) {}
    Ref operator[](int y) const { return Ref(c_, x_, y); }

   private:
    TCanvas* c_;
    int x_;
  };
  class PixelAccess {
   public:
    explicit PixelAccess(TCanvas* c) : c_(c) {}
    PixelColumn operator[](int x) const { return PixelColumn(c_, x); }

   private:
    TCanvas* c_;
  };
  // Pixels is const, but it holds a non-const TCanvas pointer, so writes through Pixels[x][y]
  // still reach SetPixel.
  const PixelAccess Pixels{this};

  TColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void FillRect(const TRect& rect);
  void FrameRect(const TRect& rect);
  void Rectangle(int x1, int y1, int x2, int y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int x1, int y1, int x2, int y2);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void Polygon(const TPoint* points, int lastIndex);
  void Polygon(std::initializer_list<TPoint> points);
  void Polyline(const TPoint* points, int lastIndex);
  void Polyline(std::initializer_list<TPoint> points);
  // Draws text with its top-left corner at (x, y), its background filled with the brush unless the
  // brush is clear; the pen position moves to the end of the text.
  void TextOut(int x, int y, const String& text);
  // The text is placed at (x, y) like TextOut. The rectangle is given as a separate argument from
  // the position.
  void TextRect(const TRect& rect, int x, int y, const String& text);
  int TextWidth(const String& text) const;
  int TextHeight(const String& text) const;
  TPoint TextExtent(const String& text) const;
  void Draw(int x, int y, class TGraphic* graphic);
  void StretchDraw(const TRect& rect, class TGraphic* graphic);
  TRect GetClipRect() const;
  kvvcl::Property<TCanvas, TRect, &TCanvas::GetClipRect> ClipRect{this};

  // Runs after every drawing operation (a window shows the change).
  TNotifyEvent OnChange;

  // For the layer: the image behind the canvas.
  kvvcl::detail::CanvasImage& Image() const { return *image_; }
  // Resizes the canvas's own image and fills it with fill. A bitmap or window calls this when its
  // size changes.
  void SetSize(int width, int height, TColor fill);
  int ImageWidth() const;
  int ImageHeight() const;

 private:
  // This is a separate notification from the one on TGraphicsObject. It runs after drawing
  // operations, not after changes to Font, Pen or Brush.
  void Changed() {
    if (OnChange) OnChange(this);
  }

  std::unique_ptr<kvvcl::detail::CanvasImage> image_;
  TPoint penPos_;
};

class TGraphic : public TPersistent {
  VCL_DECLARE_CLASS(TGraphic, TPersistent)
 public:
  // These three getters are pure virtual. The properties below take member-function pointers to
  // them, so calls through Width, Height and Empty dispatch to the subclass's override.
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool GetEmpty() const = 0;
  kvvcl::Property<TGraphic, int, &TGraphic::GetWidth> Width{this};
  kvvcl::Property<TGraphic, int, &TGraphic::GetHeight> Height{this};
  kvvcl::Property<TGraphic, bool, &TGraphic::GetEmpty> Empty{this};
  TNotifyEvent OnChange;
};

class TBitmap : public TGraphic {
  VCL_DECLARE_CLASS(TBitmap, TGraphic)
 public:
  TBitmap();
  ~TBitmap() override;
  void Assign(TPersistent* source) override;
  // Loads a picture file (BMP, PNG, JPEG …); a file that cannot be read raises EInvalidOperation.
  void LoadFromFile(const String& fileName);
  int GetWidth() const override;
  int GetHeight() const override;
  bool GetEmpty() const override;
  void SetWidth(const int& w);
  void SetHeight(const int& h);

  TCanvas* const Canvas;
  // These redeclare Width and Height with setters. Reached through a TBitmap, they hide TGraphic's
  // read-only properties of the same names; reached through a TGraphic pointer, the read-only ones
  // apply.
  kvvcl::Property<TBitmap, int, &TBitmap::GetWidth, &TBitmap::SetWidth> Width{this};
  kvvcl::Property<TBitmap, int, &TBitmap::GetHeight, &TBitmap::SetHeight> Height{this};

 private:
  // width_ and height_ start at zero, so a new bitmap holds a 0 x 0 image until Width or Height is
  // set.
  void Resized();
  int width_ = 0;
  int height_ = 0;
};

class TPicture : public TPersistent {
  VCL_DECLARE_CLASS(TPicture, TPersistent)
 public:
  TPicture();
  ~TPicture() override;
  void Assign(TPersistent* source) override;
  void LoadFromFile(const String& fileName);
  TBitmap* const Bitmap;
  // The graphic is always the picture's own bitmap, so Graphic and Bitmap name the same object.
  TGraphic* GetGraphic() const { return Bitmap; }
  kvvcl::Property<TPicture, TGraphic*, &TPicture::GetGraphic> Graphic{this};
  // Width and Height read straight from the bitmap and keep no copy, so they follow LoadFromFile
  // and any resize at once.
  int GetWidth() const { return Bitmap->GetWidth(); }
  int GetHeight() const { return Bitmap->GetHeight(); }
  kvvcl::Property<TPicture, int, &TPicture::GetWidth> Width{this};
  kvvcl::Property<TPicture, int, &TPicture::GetHeight> Height{this};
  TNotifyEvent OnChange;
};
