// Buttons with a picture.
#include <QPushButton>

#include "qt_internal.h"
#include "vcl/buttons.h"

// Owns the glyph bitmap. Any change to it, including the Assign done by SetGlyph, rebuilds the
// button's icon through GlyphChanged.
TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner), glyph_(new TBitmap) {
  glyph_->OnChange = [this](TObject*) { GlyphChanged(); };
}

TBitBtn::~TBitBtn() {
  glyph_->OnChange = nullptr;
  delete glyph_;
}

void TBitBtn::SetGlyph(TBitmap* const& v) { glyph_->Assign(v); }

// A null image clears the icon. Otherwise the icon is shown at the image's own size, not the
// button's default icon size.
void TBitBtn::GlyphChanged() {
  auto* button = qobject_cast<QPushButton*>(Widget().widget);
  if (!button) return;
  const QImage& image = glyph_->Canvas->Image().image;
  button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
  if (!image.isNull()) button->setIconSize(image.size());
}
