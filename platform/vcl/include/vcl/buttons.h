// Buttons with a picture.
#pragma once

#include "vcl/stdctrls.h"

class TBitBtn : public TButton {
  VCL_DECLARE_CLASS(TBitBtn, TButton)
 public:
  explicit TBitBtn(TComponent* AOwner);
  ~TBitBtn() override;

  TBitmap* GetGlyph() const { return glyph_; }
  // Copies the picture (as the platform does); nullptr clears it.
  void SetGlyph(TBitmap* const& v);
  kvvcl::Property<TBitBtn, TBitmap*, &TBitBtn::GetGlyph, &TBitBtn::SetGlyph> Glyph{this};

 private:
  void GlyphChanged();
  TBitmap* glyph_;
};
