// Image lists.
#include "qt_internal.h"
#include "vcl/imglist.h"

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() = default;

// Puts a new bitmap owned by the list at the end, even when image is null (an empty entry), and
// ignores the mask argument; it returns the new entry's index, so adding to a list of 3 returns 3.
int TImageList::Add(TBitmap* image, TBitmap*) {
  auto copy = std::make_unique<TBitmap>();
  if (image) copy->Assign(image);
  images_.push_back(std::move(copy));
  if (OnChange) OnChange(this);
  return GetCount() - 1;
}

// The colour is ignored, so this behaves exactly like Add without a mask.
int TImageList::AddMasked(TBitmap* image, TColor) { return Add(image, nullptr); }

bool TImageList::GetBitmap(int index, TBitmap* image) const {
  // On a null target or an index out of range it returns false and leaves image untouched.
  if (!image || index < 0 || index >= GetCount()) return false;
  image->Assign(images_[static_cast<std::size_t>(index)].get());
  return true;
}

void TImageList::Delete(int index) {
  // Unlike GetBitmap, a bad index throws here instead of returning quietly.
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  images_.erase(images_.begin() + index);
  if (OnChange) OnChange(this);
}

void TImageList::Clear() {
  images_.clear();
  if (OnChange) OnChange(this);
}
