// Radio groups, images, paint boxes, bevels, shapes and timers.
//
// Setting a radio group's ItemIndex from code runs OnClick whenever it selects another item, as a
// user's choice does.
#pragma once

#include <memory>

#include "vcl/controls.h"

namespace kvvcl::detail {
struct TimerState;
}

class TRadioGroup : public TWinControl {
  VCL_DECLARE_CLASS(TRadioGroup, TWinControl)
 public:
  explicit TRadioGroup(TComponent* AOwner);
  ~TRadioGroup() override;

  TStrings* const Items;

  int GetItemIndex() const { return itemIndex_; }
  // -1 selects nothing (and runs nothing); an index beyond the items selects the last one.
  void SetItemIndex(const int& v);
  int GetColumns() const { return columns_; }
  void SetColumns(const int& v);

  kvvcl::Property<TRadioGroup, int, &TRadioGroup::GetItemIndex, &TRadioGroup::SetItemIndex> ItemIndex{this};
  kvvcl::Property<TRadioGroup, int, &TRadioGroup::GetColumns, &TRadioGroup::SetColumns> Columns{this};

  void TextChanged() override;
  void SetEnabled(const bool& v) override;
  void SetBounds(int left, int top, int width, int height) override;
  // A user's choice of an item.
  void UserSelect(int index);

 private:
  void ItemsChanged(int op, int index);
  void Rebuild();
  int itemIndex_ = -1;
  int columns_ = 1;
};

class TImage : public TGraphicControl {
  VCL_DECLARE_CLASS(TImage, TGraphicControl)
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  TPicture* const Picture;
  TCanvas* GetCanvas() const { return Picture->Bitmap->Canvas; }
  bool GetStretch() const { return stretch_; }
  void SetStretch(const bool& v);
  bool GetCenter() const { return center_; }
  void SetCenter(const bool& v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(const bool& v) { transparent_ = v; }
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(const bool& v);

  kvvcl::Property<TImage, TCanvas*, &TImage::GetCanvas> Canvas{this};
  kvvcl::Property<TImage, bool, &TImage::GetStretch, &TImage::SetStretch> Stretch{this};
  kvvcl::Property<TImage, bool, &TImage::GetCenter, &TImage::SetCenter> Center{this};
  kvvcl::Property<TImage, bool, &TImage::GetTransparent, &TImage::SetTransparent> Transparent{this};
  kvvcl::Property<TImage, bool, &TImage::GetAutoSize, &TImage::SetAutoSize> AutoSize{this};

 private:
  void PictureChanged();
  bool stretch_ = false;
  bool center_ = false;
  bool transparent_ = false;
  bool autoSize_ = false;
};

// A surface to draw on in OnPaint; a repaint erases it with the parent's colour first.
class TPaintBox : public TGraphicControl {
  VCL_DECLARE_CLASS(TPaintBox, TGraphicControl)
 public:
  explicit TPaintBox(TComponent* AOwner);
  ~TPaintBox() override;

  TCanvas* GetCanvas() const { return canvas_; }
  kvvcl::Property<TPaintBox, TCanvas*, &TPaintBox::GetCanvas> Canvas{this};
  TNotifyEvent OnPaint;

  void SetBounds(int left, int top, int width, int height) override;
  void DoPaint() { Fire(OnPaint); }

 private:
  TCanvas* canvas_;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
  VCL_DECLARE_CLASS(TBevel, TGraphicControl)
 public:
  explicit TBevel(TComponent* AOwner);
  TBevelShape GetShape() const { return shape_; }
  void SetShape(const TBevelShape& v);
  TBevelStyle GetStyle() const { return style_; }
  void SetStyle(const TBevelStyle& v);
  kvvcl::Property<TBevel, TBevelShape, &TBevel::GetShape, &TBevel::SetShape> Shape{this};
  kvvcl::Property<TBevel, TBevelStyle, &TBevel::GetStyle, &TBevel::SetStyle> Style{this};

 private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class TShape : public TGraphicControl {
  VCL_DECLARE_CLASS(TShape, TGraphicControl)
 public:
  explicit TShape(TComponent* AOwner);
  ~TShape() override;
  TPen* const Pen;
  TBrush* const Brush;
  TShapeType GetShape() const { return shape_; }
  void SetShape(const TShapeType& v);
  kvvcl::Property<TShape, TShapeType, &TShape::GetShape, &TShape::SetShape> Shape{this};

 private:
  TShapeType shape_ = stRectangle;
};

// A timer on the platform's clock: OnTimer runs on the GUI thread every Interval milliseconds while
// Enabled. Enabling a running timer does not restart it; a new Interval does.
class TTimer : public TComponent {
  VCL_DECLARE_CLASS(TTimer, TComponent)
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool GetEnabled() const { return enabled_; }
  void SetEnabled(const bool& v);
  unsigned GetInterval() const { return interval_; }
  void SetInterval(const unsigned& v);

  kvvcl::Property<TTimer, bool, &TTimer::GetEnabled, &TTimer::SetEnabled> Enabled{this};
  kvvcl::Property<TTimer, unsigned, &TTimer::GetInterval, &TTimer::SetInterval> Interval{this};

  TNotifyEvent OnTimer;

  // For the layer: the timer's tick arrived on the GUI thread.
  void Tick(std::uint64_t generation);

 private:
  void Restart();
  void Stop();
  bool enabled_ = true;
  unsigned interval_ = 1000;
  std::shared_ptr<kvvcl::detail::TimerState> state_;
};
