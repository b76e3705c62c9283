// Image lists: pictures of one size, by index.
#pragma once

#include <memory>
#include <vector>

#include "vcl/graphics.h"

class TImageList : public TComponent {
  VCL_DECLARE_CLASS(TImageList, TComponent)
 public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;

  int GetWidth() const { return width_; }
  void SetWidth(const int& v) { width_ = v; }
  int GetHeight() const { return height_; }
  void SetHeight(const int& v) { height_ = v; }
  int GetCount() const { return static_cast<int>(images_.size()); }

  kvvcl::Property<TImageList, int, &TImageList::GetWidth, &TImageList::SetWidth> Width{this};
  kvvcl::Property<TImageList, int, &TImageList::GetHeight, &TImageList::SetHeight> Height{this};
  kvvcl::Property<TImageList, int, &TImageList::GetCount> Count{this};

  // Adds a copy of the picture (the mask is not used); returns its index.
  int Add(TBitmap* image, TBitmap* mask);
  int AddMasked(TBitmap* image, TColor maskColor);
  // Copies picture index into image; false for an index that does not exist.
  bool GetBitmap(int index, TBitmap* image) const;
  void Delete(int index);
  void Clear();

  TNotifyEvent OnChange;

 private:
  int width_ = 16;
  int height_ = 16;
  std::vector<std::unique_ptr<TBitmap>> images_;
};
