// Radio groups, images, paint boxes, bevels and shapes.
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QRadioButton>

#include "qt_internal.h"
#include "vcl/extctrls.h"

using kvvcl::detail::Guarded;
using kvvcl::detail::ToQ;

// Items reports each edit of its list through the callback to ItemsChanged, so the buttons are
// rebuilt from the list after every change. The group box starts at 185 by 105 pixels.
TRadioGroup::TRadioGroup(TComponent* AOwner)
    : TWinControl(AOwner), Items(new kvvcl::detail::ControlStrings([this](int op, int index) { ItemsChanged(op, index); })) {
  auto* box = new QGroupBox;
  box->resize(185, 105);
  AttachWidget(box, false);
}

TRadioGroup::~TRadioGroup() { delete Items; }

// Deletes and recreates every radio button from Items, filling each column top to bottom before
// the next. For example, 5 items in 2 columns give rows = (5 + 1) / 2 = 3, so item 3 goes to
// column 1, row 0. A width of 185 gives colWidth = (185 - 8) / 2 = 88. A height of 105 gives
// rowHeight = (105 - 16 - 4) / 3 = 28, and each button is capped at 20 pixels high.
void TRadioGroup::Rebuild() {
  auto* box = qobject_cast<QGroupBox*>(Widget().widget);
  if (!box) return;
  // Only the buttons directly inside the box are removed; nothing else in it is touched.
  for (auto* child : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) delete child;
  const int count = Items->GetCount();
  const int columns = std::max(columns_, 1);
  const int rows = (count + columns - 1) / columns;
  const int top = 16;
  const int colWidth = (GetWidth() - 8) / columns;
  // With no items, rows is 0, and this case keeps the division from running. Otherwise the height
  // is floored at 1 pixel.
  const int rowHeight = rows > 0 ? std::max((GetHeight() - top - 4) / rows, 1) : 1;
  for (int i = 0; i < count; ++i) {
    auto* radio = new QRadioButton(ToQ(Items->Get(i)), box);
    // The buttons do not clear each other when clicked. The checked state comes only from
    // itemIndex_ on each rebuild, so a click that unchecks the selected button is undone by
    // UserSelect.
    radio->setAutoExclusive(false);
    radio->setChecked(i == itemIndex_);
    radio->setEnabled(GetEnabled());
    radio->setGeometry(8 + (i / rows) * colWidth, top + (i % rows) * rowHeight, colWidth - 4, std::min(rowHeight, 20));
    radio->show();
    // Each button captures its own index, so a click selects by position in Items.
    QObject::connect(radio, &QRadioButton::clicked, [this, i](bool) { Guarded(this, [&] { UserSelect(i); }); });
  }
}

// The selection is carried across the edit by AdjustSelection before the buttons are rebuilt.
void TRadioGroup::ItemsChanged(int op, int index) {
  itemIndex_ = kvvcl::detail::AdjustSelection(itemIndex_, op, index);
  Rebuild();
}

// The index is clamped to -1 .. count - 1. For example, 7 with 3 items becomes 2, and any value
// with no items becomes -1. Click fires only when the index changes to a real item; clearing the
// selection or repeating the current value fires nothing.
void TRadioGroup::SetItemIndex(const int& v) {
  int value = v < -1 ? -1 : v;
  if (value >= Items->GetCount()) value = Items->GetCount() - 1;
  if (value == itemIndex_) return;
  itemIndex_ = value;
  Rebuild();
  if (itemIndex_ >= 0) Click();
}

// The column count is kept in 1 .. 16. For example, 0 becomes 1.
void TRadioGroup::SetColumns(const int& v) {
  columns_ = std::clamp(v, 1, 16);
  Rebuild();
}

void TRadioGroup::TextChanged() {
  if (auto* box = qobject_cast<QGroupBox*>(Widget().widget)) box->setTitle(ToQ(GetText()));
  TWinControl::TextChanged();
}

// The buttons carry the enabled state, so they are recreated with it.
void TRadioGroup::SetEnabled(const bool& v) {
  TWinControl::SetEnabled(v);
  Rebuild();
}

// Button positions and sizes derive from the group's size, so every resize lays them out again.
void TRadioGroup::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
  Rebuild();
}

// Clicks are ignored while disabled or out of range. Clicking the already selected item only
// rebuilds, which rechecks the button the click unchecked, and fires no Click.
void TRadioGroup::UserSelect(int index) {
  if (!GetEnabled() || index < 0 || index >= Items->GetCount()) return;
  if (index == itemIndex_) {
    Rebuild();
    return;
  }
  SetItemIndex(index);
}

namespace {

class ImageWidget : public QWidget {
 public:
  explicit ImageWidget(TImage* image) : image_(image) {}

 protected:
  // Stretch wins over Center. A null picture paints nothing. For example, centring a 60-pixel-wide
  // picture in a 100-pixel widget draws it at x = 20; a picture wider than the widget gets a
  // negative offset and is cropped evenly on both sides.
  void paintEvent(QPaintEvent*) override {
    const QImage& picture = image_->Picture->Bitmap->Canvas->Image().image;
    if (picture.isNull()) return;
    QPainter p(this);
    if (image_->GetStretch()) {
      p.drawImage(rect(), picture);
    } else if (image_->GetCenter()) {
      p.drawImage((width() - picture.width()) / 2, (height() - picture.height()) / 2, picture);
    } else {
      p.drawImage(0, 0, picture);
    }
  }

 private:
  TImage* image_;
};

class BevelWidget : public QWidget {
 public:
  // Mouse events pass through to whatever lies beneath the bevel.
  explicit BevelWidget(TBevel* bevel) : bevel_(bevel) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  // Lowered draws the dark colour on the top and left edges and the light colour on the bottom and
  // right; any other style swaps them. w and h are the last pixel's coordinates. bsBox and bsFrame
  // draw the same frame. Each line shape draws two one-pixel lines side by side.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor dark(160, 160, 160);
    const QColor light(255, 255, 255);
    const QColor first = bevel_->GetStyle() == bsLowered ? dark : light;
    const QColor second = bevel_->GetStyle() == bsLowered ? light : dark;
    const int w = width() - 1;
    const int h = height() - 1;
    switch (bevel_->GetShape()) {
      case bsBox:
      case bsFrame:
        p.setPen(first);
        p.drawLine(0, 0, w, 0);
        p.drawLine(0, 0, 0, h);
        p.setPen(second);
        p.drawLine(w, 0, w, h);
        p.drawLine(0, h, w, h);
        break;
      case bsTopLine:
        p.setPen(first);
        p.drawLine(0, 0, w, 0);
        p.setPen(second);
        p.drawLine(0, 1, w, 1);
        break;
      case bsBottomLine:
        p.setPen(first);
        p.drawLine(0, h - 1, w, h - 1);
        p.setPen(second);
        p.drawLine(0, h, w, h);
        break;
      case bsLeftLine:
        p.setPen(first);
        p.drawLine(0, 0, 0, h);
        p.setPen(second);
        p.drawLine(1, 0, 1, h);
        break;
      case bsRightLine:
        p.setPen(first);
        p.drawLine(w - 1, 0, w - 1, h);
        p.setPen(second);
        p.drawLine(w, 0, w, h);
        break;
      default:
        break;
    }
  }

 private:
  TBevel* bevel_;
};

class ShapeWidget : public QWidget {
 public:
  explicit ShapeWidget(TShape* shape) : shape_(shape) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // The shape is drawn by a canvas of the same size, so it looks as canvas drawing does.
    TCanvas canvas;
    // The canvas is filled with the parent's colour, or clBtnFace without a parent, so the corners
    // the shape leaves show the background.
    canvas.SetSize(width(), height(), shape_->GetParent() ? shape_->GetParent()->GetColor() : clBtnFace);
    canvas.Pen->Assign(shape_->Pen);
    canvas.Brush->Assign(shape_->Brush);
    int w = width();
    int h = height();
    int x = 0;
    int y = 0;
    const TShapeType type = shape_->GetShape();
    // Square, round square and circle fit the largest square centred in the widget. For example,
    // 65 by 40 gives side 40 at x = 12, y = 0.
    if (type == stSquare || type == stRoundSquare || type == stCircle) {
      const int side = std::min(w, h);
      x = (w - side) / 2;
      y = (h - side) / 2;
      w = h = side;
    }
    if (type == stEllipse || type == stCircle) {
      canvas.Ellipse(x, y, x + w, y + h);
    } else {
      canvas.Rectangle(x, y, x + w, y + h);
    }
    QPainter p(this);
    p.drawImage(0, 0, canvas.Image().image);
  }

 private:
  TShape* shape_;
};

}  // namespace

// Both a change of the picture and drawing on its bitmap's canvas reach PictureChanged, so either
// one repaints the image.
TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), Picture(new TPicture) {
  AttachWidget(new ImageWidget(this), true);
  SetBounds(0, 0, 105, 105);
  Picture->OnChange = [this](TObject*) { PictureChanged(); };
  Picture->Bitmap->Canvas->OnChange = [this](TObject*) { PictureChanged(); };
}

TImage::~TImage() {
  // The handlers are cleared first, so no change raised while the picture is deleted can call back
  // into this image.
  Picture->OnChange = nullptr;
  Picture->Bitmap->Canvas->OnChange = nullptr;
  delete Picture;
}

// With AutoSize, the control takes the bitmap's size and keeps its position. An empty bitmap
// leaves the bounds alone.
void TImage::PictureChanged() {
  if (autoSize_ && !Picture->Bitmap->GetEmpty()) {
    SetBounds(GetLeft(), GetTop(), Picture->Bitmap->GetWidth(), Picture->Bitmap->GetHeight());
  }
  if (QWidget* w = Widget().widget) w->update();
}

void TImage::SetStretch(const bool& v) {
  stretch_ = v;
  PictureChanged();
}

void TImage::SetCenter(const bool& v) {
  center_ = v;
  PictureChanged();
}

void TImage::SetAutoSize(const bool& v) {
  autoSize_ = v;
  PictureChanged();
}

TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner), canvas_(new TCanvas) {
  // The widget gets the canvas, a background colour (the parent's colour, or clBtnFace without a
  // parent) and DoPaint as its paint step.
  auto* widget = new kvvcl::detail::CanvasWidget(
      canvas_, [this] { return GetParent() ? GetParent()->GetColor() : clBtnFace; }, [this] { DoPaint(); });
  AttachWidget(widget, true);
  // Drawing on the canvas outside a paint goes to the widget's ShowDrawing, so it reaches the
  // screen without waiting for a paint.
  canvas_->OnChange = [this](TObject*) {
    if (auto* w = dynamic_cast<kvvcl::detail::CanvasWidget*>(Widget().widget.data())) w->ShowDrawing();
  };
  SetBounds(0, 0, 105, 105);
}

TPaintBox::~TPaintBox() {
  if (QWidget* w = Widget().widget) {
    // Signals are blocked before the widget is deleted, so its destruction emits nothing to
    // handlers that still refer to this box.
    w->blockSignals(true);
    delete w;
  }
  delete canvas_;
}

void TPaintBox::SetBounds(int left, int top, int width, int height) {
  TGraphicControl::SetBounds(left, top, width, height);
  // The canvas follows every resize. SetSize keeps the old pixels at the top left and fills any
  // new area with the parent's colour.
  canvas_->SetSize(GetWidth(), GetHeight(), GetParent() ? GetParent()->GetColor() : clBtnFace);
}

TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) {
  AttachWidget(new BevelWidget(this), false);
  SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(const TBevelShape& v) {
  shape_ = v;
  if (QWidget* w = Widget().widget) w->update();
}

void TBevel::SetStyle(const TBevelStyle& v) {
  style_ = v;
  if (QWidget* w = Widget().widget) w->update();
}

TShape::TShape(TComponent* AOwner) : TGraphicControl(AOwner), Pen(new TPen), Brush(new TBrush) {
  AttachWidget(new ShapeWidget(this), true);
  SetBounds(0, 0, 65, 65);
  // A change to either the pen or the brush schedules a repaint of the shape.
  auto update = [this](TObject*) {
    if (QWidget* w = Widget().widget) w->update();
  };
  Pen->OnChange = update;
  Brush->OnChange = update;
}

TShape::~TShape() {
  delete Pen;
  delete Brush;
}

void TShape::SetShape(const TShapeType& v) {
  shape_ = v;
  if (QWidget* w = Widget().widget) w->update();
}
