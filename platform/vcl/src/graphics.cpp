// Colours, fonts, pens, brushes, canvases and bitmaps, drawn with the toolkit's painter on images.
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

#include <vector>

#include "paths.h"
#include "qt_internal.h"
#include "vcl/graphics.h"

namespace kvvcl::detail {

// The colour goes through ColorToRGB, so system colours resolve to fixed RGB values.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The alpha channel is dropped.
TColor FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

// The size is set in pixels from PixelHeight, so sign and size rules follow TFont.
QFont ToQFont(const TFont& font) {
  QFont f(ToQ(font.GetName()));
  f.setPixelSize(font.PixelHeight());
  f.setBold(font.GetStyle().Contains(fsBold));
  // A bold made from the regular face: a pixel wider per character, as the platform makes it.
  if (f.bold() && !HasBoldFace(f.family())) f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  f.setItalic(font.GetStyle().Contains(fsItalic));
  f.setUnderline(font.GetStyle().Contains(fsUnderline));
  f.setStrikeOut(font.GetStyle().Contains(fsStrikeOut));
  return f;
}

}  // namespace kvvcl::detail

using kvvcl::detail::ToQ;
using kvvcl::detail::ToQColor;

// A colour without the system flag, as well as clNone and clDefault, is masked to its low 24 bits,
// except that clDefault becomes white. A system colour picks a fixed RGB value by its low byte;
// indices not listed take the default case.
TColor ColorToRGB(TColor color) {
  if ((color & clSystemColor) != clSystemColor || color == clNone || color == clDefault) {
    if (color == clDefault) return clWhite;
    return color & 0xFFFFFF;
  }
  switch (color & 0xFF) {
    case 0: return RGB(200, 200, 200);
    case 1: return RGB(0, 0, 0);
    case 2: return RGB(153, 180, 209);
    case 3: return RGB(191, 205, 219);
    case 4: return RGB(240, 240, 240);
    case 5: return RGB(255, 255, 255);
    case 6: return RGB(100, 100, 100);
    case 7: return RGB(0, 0, 0);
    case 8: return RGB(0, 0, 0);
    case 9: return RGB(0, 0, 0);
    case 13: return RGB(0, 120, 215);
    case 14: return RGB(255, 255, 255);
    case 15: return RGB(240, 240, 240);
    case 16: return RGB(160, 160, 160);
    case 17: return RGB(109, 109, 109);
    case 18: return RGB(0, 0, 0);
    case 20: return RGB(255, 255, 255);
    case 21: return RGB(105, 105, 105);
    case 22: return RGB(227, 227, 227);
    case 23: return RGB(0, 0, 0);
    case 24: return RGB(255, 255, 225);
    case 26: return RGB(0, 102, 204);
    default: return RGB(240, 240, 240);
  }
}


// A source that is not a font goes to the base Assign. Changed fires once, after all four fields
// are copied.
void TFont::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TFont*>(source);
  if (!other) return TPersistent::Assign(source);
  name_ = other->name_;
  height_ = other->height_;
  color_ = other->color_;
  style_ = other->style_;
  Changed();
}

void TFont::SetName(const String& v) {
  name_ = v;
  Changed();
}

// height_ is in pixels at 96 dots per inch, and both signs give the same size in points, rounded
// to the nearest (+48 is half of 96). For example, -11 gives (792 + 48) / 96 = 8.
int TFont::GetSize() const { return height_ < 0 ? (-height_ * 72 + 48) / 96 : (height_ * 72 + 48) / 96; }

// The size is stored as a negative pixel height, rounded to the nearest (+36 is half of 72). For
// example, 8 points give (768 + 36) / 72 = 11, stored as -11.
void TFont::SetSize(const int& v) {
  height_ = -((v * 96 + 36) / 72);
  Changed();
}

void TFont::SetHeight(const int& v) {
  height_ = v;
  Changed();
}

void TFont::SetColor(const TColor& v) {
  color_ = v;
  Changed();
}

void TFont::SetStyle(const TFontStyles& v) {
  style_ = v;
  Changed();
}

// Returns the absolute height in pixels, at least 1, so a height of 0 draws at 1 pixel.
int TFont::PixelHeight() const {
  const int h = height_ < 0 ? -height_ : height_;
  return h < 1 ? 1 : h;
}

void TPen::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TPen*>(source);
  if (!other) return TPersistent::Assign(source);
  color_ = other->color_;
  width_ = other->width_;
  style_ = other->style_;
  Changed();
}

void TBrush::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TBrush*>(source);
  if (!other) return TPersistent::Assign(source);
  color_ = other->color_;
  style_ = other->style_;
  Changed();
}

namespace {

class Painter {
 public:
  // The painter opens on the canvas's image and ends when this object goes out of scope.
  // Antialiasing is off for shapes and text, so edges stay one solid colour.
  explicit Painter(TCanvas& canvas) : p_(&canvas.Image().image), canvas_(canvas) {
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.setRenderHint(QPainter::TextAntialiasing, false);
  }
  QPainter& operator*() { return p_; }
  QPainter* operator->() { return &p_; }

  // psClear draws no outline. Otherwise the style indexes kStyles in the order solid, dash, dot,
  // dash-dot, dash-dot-dot, none. Pens wider than 1 pixel get round caps, and 1-pixel pens get
  // square caps.
  void UsePen() {
    const TPen& pen = *canvas_.Pen;
    if (pen.GetStyle() == psClear) {
      p_.setPen(Qt::NoPen);
      return;
    }
    QPen q(ToQColor(pen.GetColor()));
    q.setWidth(pen.GetWidth());
    static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen};
    q.setStyle(kStyles[pen.GetStyle()]);
    q.setCapStyle(pen.GetWidth() > 1 ? Qt::RoundCap : Qt::SquareCap);
    q.setJoinStyle(Qt::RoundJoin);
    p_.setPen(q);
  }
  void NoPen() { p_.setPen(Qt::NoPen); }
  // bsClear leaves shapes unfilled. Otherwise the style indexes kStyles, and the pattern is drawn
  // in the brush's colour.
  void UseBrush() {
    const TBrush& brush = *canvas_.Brush;
    if (brush.GetStyle() == bsClear) {
      p_.setBrush(Qt::NoBrush);
      return;
    }
    static const Qt::BrushStyle kStyles[] = {Qt::SolidPattern, Qt::NoBrush,        Qt::HorPattern,   Qt::VerPattern,
                                             Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    p_.setBrush(QBrush(ToQColor(brush.GetColor()), kStyles[brush.GetStyle()]));
  }

 private:
  QPainter p_;
  TCanvas& canvas_;
};

// Notes the part of the canvas's image an operation drew on, grown by the pen's width.
void Touch(TCanvas& canvas, const QRect& r, int grow = 0) {
  // The area is grown by grow on the left and top and by grow + 1 on the right and bottom, then
  // joined with what was already noted. A null rectangle means nothing has been noted yet.
  QRect& touched = canvas.Image().touched;
  const QRect area = r.normalized().adjusted(-grow, -grow, grow + 1, grow + 1);
  touched = touched.isNull() ? area : (touched | area);
}

// Corners may come in any order; the right and bottom edges are exclusive. For example,
// (10,10,2,4) gives x 2 .. 10 and y 4 .. 10, that is QRect(2,4,8,6).
QRect Normalized(int x1, int y1, int x2, int y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  return QRect(x1, y1, x2 - x1, y2 - y1);
}

// lastIndex is inclusive, so lastIndex + 1 points are read.
QPolygon ToPolygon(const TPoint* points, int lastIndex) {
  QPolygon poly;
  for (int i = 0; i <= lastIndex; ++i) poly << QPoint(points[i].x, points[i].y);
  return poly;
}

}  // namespace

TCanvas::TCanvas()
    : Font(new TFont), Pen(new TPen), Brush(new TBrush), image_(std::make_unique<kvvcl::detail::CanvasImage>()) {
  Font->SetColor(clBlack);
}

TCanvas::~TCanvas() {
  delete Font;
  delete Pen;
  delete Brush;
}

// Negative sizes count as 0. The new image is filled with fill, and the old pixels are copied to
// its top left, so shrinking crops and growing adds filled area. A zero width or height leaves a
// null image, on which the drawing methods draw nothing. No change is raised.
void TCanvas::SetSize(int width, int height, TColor fill) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  QImage next(width, height, QImage::Format_RGB32);
  next.fill(ToQColor(fill));
  // An empty size leaves no image to paint on.
  if (!image_->image.isNull() && !next.isNull()) {
    QPainter p(&next);
    p.drawImage(0, 0, image_->image);
  }
  image_->image = std::move(next);
}

int TCanvas::ImageWidth() const { return image_->image.width(); }
int TCanvas::ImageHeight() const { return image_->image.height(); }

// Returns -1 for a point outside the image.
TColor TCanvas::GetPixel(int x, int y) const {
  if (!image_->image.valid(x, y)) return -1;
  return kvvcl::detail::FromQColor(QColor(image_->image.pixel(x, y)));
}

// A point outside the image is ignored, and no change is raised for it.
void TCanvas::SetPixel(int x, int y, TColor color) {
  if (!image_->image.valid(x, y)) return;
  image_->image.setPixel(x, y, ToQColor(color).rgb());
  Touch(*this, QRect(x, y, 1, 1));
  Changed();
}

void TCanvas::MoveTo(int x, int y) { penPos_ = TPoint(x, y); }

// Even on a null image, the pen position moves, the area is noted and Changed fires.
void TCanvas::LineTo(int x, int y) {
  if (!image_->image.isNull()) {
    Painter p(*this);
    p.UsePen();
    p->drawLine(penPos_.x, penPos_.y, x, y);
  }
  Touch(*this, QRect(QPoint(penPos_.x, penPos_.y), QPoint(x, y)), Pen->GetWidth());
  penPos_ = TPoint(x, y);
  Changed();
}

void TCanvas::FillRect(const TRect& r) {
  // A clear brush draws nothing and raises no change.
  if (image_->image.isNull() || Brush->GetStyle() == bsClear) return;
  Painter p(*this);
  p.UseBrush();
  p->fillRect(Normalized(r.Left, r.Top, r.Right, r.Bottom), p->brush());
  Touch(*this, Normalized(r.Left, r.Top, r.Right, r.Bottom));
  Changed();
}

// The frame is one pixel wide, drawn in the brush's colour rather than the pen's; the right and
// bottom lines sit on the last column and row inside the rectangle.
void TCanvas::FrameRect(const TRect& r) {
  if (image_->image.isNull() || Brush->GetStyle() == bsClear) return;
  Painter p(*this);
  p.NoPen();
  const QColor c = ToQColor(Brush->GetColor());
  const QRect q = Normalized(r.Left, r.Top, r.Right, r.Bottom);
  if (q.isEmpty()) return;
  p->fillRect(QRect(q.left(), q.top(), q.width(), 1), c);
  p->fillRect(QRect(q.left(), q.bottom(), q.width(), 1), c);
  p->fillRect(QRect(q.left(), q.top(), 1, q.height()), c);
  p->fillRect(QRect(q.right(), q.top(), 1, q.height()), c);
  Touch(*this, q);
  Changed();
}

// An empty rectangle draws nothing. The fill covers the whole area, and the outline is drawn one
// pixel in from the right and bottom, so it stays inside the exclusive edges.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (image_->image.isNull()) return;
  const QRect q = Normalized(x1, y1, x2, y2);
  if (q.width() < 1 || q.height() < 1) return;
  Painter p(*this);
  if (Brush->GetStyle() != bsClear) {
    p.UseBrush();
    p->fillRect(q, p->brush());
  }
  if (Pen->GetStyle() != psClear) {
    p.UsePen();
    p->setBrush(Qt::NoBrush);
    p->drawRect(q.adjusted(0, 0, -1, -1));
  }
  Touch(*this, q, Pen->GetWidth());
  Changed();
}

// The bounding box includes its left and top edges and excludes its right and bottom ones, as in
// Rectangle.
void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (image_->image.isNull()) return;
  const QRect q = Normalized(x1, y1, x2, y2);
  Painter p(*this);
  p.UsePen();
  p.UseBrush();
  p->drawEllipse(q.adjusted(0, 0, -1, -1));
  Touch(*this, q, Pen->GetWidth());
  Changed();
}

// lastIndex below 1, meaning fewer than two points, draws nothing. The same points give the noted
// bounding box.
void TCanvas::Polygon(const TPoint* points, int lastIndex) {
  if (image_->image.isNull() || !points || lastIndex < 1) return;
  Painter p(*this);
  p.UsePen();
  p.UseBrush();
  p->drawPolygon(ToPolygon(points, lastIndex));
  Touch(*this, ToPolygon(points, lastIndex).boundingRect(), Pen->GetWidth());
  Changed();
}

// An empty list passes -1, so nothing is drawn.
void TCanvas::Polygon(std::initializer_list<TPoint> points) {
  std::vector<TPoint> v(points);
  Polygon(v.data(), static_cast<int>(v.size()) - 1);
}

void TCanvas::Polyline(const TPoint* points, int lastIndex) {
  if (image_->image.isNull() || !points || lastIndex < 1) return;
  Painter p(*this);
  p.UsePen();
  p->drawPolyline(ToPolygon(points, lastIndex));
  Touch(*this, ToPolygon(points, lastIndex).boundingRect(), Pen->GetWidth());
  Changed();
}

void TCanvas::Polyline(std::initializer_list<TPoint> points) {
  std::vector<TPoint> v(points);
  Polyline(v.data(), static_cast<int>(v.size()) - 1);
}

// The text is measured even on a null image, and the pen position moves to the end of the text. An
// opaque brush first fills the text's box.
void TCanvas::TextOut(int x, int y, const String& text) {
  const TPoint extent = TextExtent(text);
  if (!image_->image.isNull()) {
    Painter p(*this);
    p->setFont(kvvcl::detail::ToQFont(*Font));
    const QRect box(x, y, extent.x, extent.y);
    if (Brush->GetStyle() != bsClear) p->fillRect(box, ToQColor(Brush->GetColor()));
    p->setPen(ToQColor(Font->GetColor()));
    p->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ToQ(text));
    // Italic and bold faces may reach a little beyond the advance.
    Touch(*this, box, extent.y / 4 + 1);
  }
  penPos_ = TPoint(x + extent.x, y);
  Changed();
}

// Both the brush fill and the text are clipped to r; the text starts at x,y, which may lie outside
// r.
void TCanvas::TextRect(const TRect& r, int x, int y, const String& text) {
  if (image_->image.isNull()) return;
  Painter p(*this);
  const QRect clip = Normalized(r.Left, r.Top, r.Right, r.Bottom);
  p->setClipRect(clip);
  p->setFont(kvvcl::detail::ToQFont(*Font));
  if (Brush->GetStyle() != bsClear) p->fillRect(clip, ToQColor(Brush->GetColor()));
  p->setPen(ToQColor(Font->GetColor()));
  const TPoint extent = TextExtent(text);
  p->drawText(QRect(x, y, extent.x, extent.y), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ToQ(text));
  Touch(*this, clip);
  Changed();
}

int TCanvas::TextWidth(const String& text) const { return TextExtent(text).x; }
int TCanvas::TextHeight(const String& text) const { return TextExtent(text).y; }

// The toolkit is brought up first because font metrics need it. The height is the font's line
// height, not that of the given text.
TPoint TCanvas::TextExtent(const String& text) const {
  kvvcl::detail::EnsureToolkit();
  const QFontMetrics metrics(kvvcl::detail::ToQFont(*Font));
  return TPoint(metrics.horizontalAdvance(ToQ(text)), metrics.height());
}

// Only a non-empty TBitmap is drawn; any other graphic is ignored.
void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  auto* bitmap = dynamic_cast<TBitmap*>(graphic);
  if (image_->image.isNull() || !bitmap || bitmap->GetEmpty()) return;
  Painter p(*this);
  p->drawImage(x, y, bitmap->Canvas->Image().image);
  Touch(*this, QRect(QPoint(x, y), bitmap->Canvas->Image().image.size()));
  Changed();
}

// The bitmap is scaled to fill the normalised rectangle.
void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic) {
  auto* bitmap = dynamic_cast<TBitmap*>(graphic);
  if (image_->image.isNull() || !bitmap || bitmap->GetEmpty()) return;
  Painter p(*this);
  p->drawImage(Normalized(r.Left, r.Top, r.Right, r.Bottom), bitmap->Canvas->Image().image);
  Touch(*this, Normalized(r.Left, r.Top, r.Right, r.Bottom));
  Changed();
}

// The clip is always the whole image.
TRect TCanvas::GetClipRect() const { return TRect(0, 0, ImageWidth(), ImageHeight()); }

TBitmap::TBitmap() : Canvas(new TCanvas) {}

TBitmap::~TBitmap() { delete Canvas; }

// nullptr empties the bitmap, and assigning a bitmap to itself does nothing. copy() gives this
// bitmap its own pixels, so later drawing on either one does not show in the other. OnChange fires
// in both of these cases.
void TBitmap::Assign(TPersistent* source) {
  if (!source) {
    width_ = height_ = 0;
    Canvas->Image().image = QImage();
  } else if (auto* other = dynamic_cast<TBitmap*>(source)) {
    if (other == this) return;
    Canvas->Image().image = other->Canvas->Image().image.copy();
    width_ = other->width_;
    height_ = other->height_;
  } else {
    return TPersistent::Assign(source);
  }
  if (OnChange) OnChange(this);
}

void TBitmap::LoadFromFile(const String& fileName) {
  const auto host = kvwin32::HostPath(fileName.str());
  QImage loaded;
  // The path is mapped to a host path first. An unmapped path or an unreadable file throws.
  if (!host || !loaded.load(QString::fromStdString(host->string()))) {
    throw EInvalidOperation("Cannot load the picture " + fileName);
  }
  // The image is converted to the canvas's RGB32 format, and the stored size follows the loaded
  // picture.
  Canvas->Image().image = loaded.convertToFormat(QImage::Format_RGB32);
  width_ = loaded.width();
  height_ = loaded.height();
  if (OnChange) OnChange(this);
}

int TBitmap::GetWidth() const { return width_; }
int TBitmap::GetHeight() const { return height_; }
// Empty is judged by the stored width and height, not by the image.
bool TBitmap::GetEmpty() const { return width_ == 0 || height_ == 0; }

// With both sides positive, SetSize keeps the existing pixels and fills any new area white;
// otherwise the image becomes null.
void TBitmap::Resized() {
  if (width_ > 0 && height_ > 0) {
    Canvas->SetSize(width_, height_, clWhite);
  } else {
    Canvas->Image().image = QImage();
  }
  if (OnChange) OnChange(this);
}

void TBitmap::SetWidth(const int& w) {
  width_ = std::max(w, 0);
  Resized();
}

void TBitmap::SetHeight(const int& h) {
  height_ = std::max(h, 0);
  Resized();
}

TPicture::TPicture() : Bitmap(new TBitmap) {
  // A change of the bitmap is raised again as a change of the picture, with the picture as sender.
  Bitmap->OnChange = [this](TObject*) {
    if (OnChange) OnChange(this);
  };
}

TPicture::~TPicture() { delete Bitmap; }

// A picture source copies its bitmap. Any other source, including nullptr, goes to the bitmap's
// Assign.
void TPicture::Assign(TPersistent* source) {
  if (auto* picture = dynamic_cast<TPicture*>(source)) {
    Bitmap->Assign(picture->Bitmap);
  } else {
    Bitmap->Assign(source);
  }
}

void TPicture::LoadFromFile(const String& fileName) { Bitmap->LoadFromFile(fileName); }
