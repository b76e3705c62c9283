// Page controls and tab sheets, list views and track bars.
//
// A tab sheet's OnShow runs when the sheet becomes visible: it is the active page of a page control on
// a shown form. Setting a track bar's Position from code runs OnChange whenever the (clamped) position
// changes, as a user's move does. Selecting a list view item from code or by the user runs
// OnSelectItem for the item left and the item selected.
#pragma once

#include <memory>
#include <vector>

#include "vcl/controls.h"

class TPageControl;
class TImageList;

// A sheet counts as showing only while it is the active page of a page control on a shown form.
// For that reason it overrides GetShowing, SetVisible and ParentShowingChanged beside the usual
// visibility, and OnShow and OnHide follow those changes.
class TTabSheet : public TWinControl {
  VCL_DECLARE_CLASS(TTabSheet, TWinControl)
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;

  TPageControl* GetPageControl() const { return pageControl_; }
  void SetPageControl(TPageControl* const& v);
  bool GetTabVisible() const { return tabVisible_; }
  void SetTabVisible(const bool& v);
  // PageIndex is the sheet's place among its page control's pages. TabIndex is the index that
  // TabRect expects, and it can differ from PageIndex.
  int GetPageIndex() const;
  int GetTabIndex() const;

  kvvcl::Property<TTabSheet, TPageControl*, &TTabSheet::GetPageControl, &TTabSheet::SetPageControl> PageControl{this};
  kvvcl::Property<TTabSheet, bool, &TTabSheet::GetTabVisible, &TTabSheet::SetTabVisible> TabVisible{this};
  kvvcl::Property<TTabSheet, int, &TTabSheet::GetPageIndex> PageIndex{this};
  kvvcl::Property<TTabSheet, int, &TTabSheet::GetTabIndex> TabIndex{this};

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  bool GetShowing() const override;
  void SetVisible(const bool& v) override;
  void ParentShowingChanged() override;
  void TextChanged() override;
  // For the layer: the page control goes before its pages.
  void SetPageControlDetached() { pageControl_ = nullptr; }

 private:
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
  bool lastShowing_ = false;
};

class TPageControl : public TWinControl {
  VCL_DECLARE_CLASS(TPageControl, TWinControl)
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;

  TTabSheet* GetActivePage() const { return activePage_; }
  // Changing the active page from code, by sheet or by index, does not run OnChange; that event is
  // kept for the user's pick.
  void SetActivePage(TTabSheet* const& v);
  int GetActivePageIndex() const;
  void SetActivePageIndex(const int& v);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* GetPage(int index) const;

  kvvcl::Property<TPageControl, TTabSheet*, &TPageControl::GetActivePage, &TPageControl::SetActivePage> ActivePage{this};
  kvvcl::Property<TPageControl, int, &TPageControl::GetActivePageIndex, &TPageControl::SetActivePageIndex> ActivePageIndex{this};
  kvvcl::Property<TPageControl, int, &TPageControl::GetPageCount> PageCount{this};
  kvvcl::IndexedProperty<TPageControl, TTabSheet*, int, &TPageControl::GetPage> Pages{this};

  // Run when the user picks another tab (not when code does).
  TNotifyEvent OnChange;

  // Where the tab of a visible page (by its tab index) is drawn, in the control's client coordinates;
  // an empty rectangle for no such tab.
  TRect TabRect(int Index) const;

  // For the layer.
  kvvcl::detail::ControlWidget& Container() const override { return *stack_; }
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  void UpdateTabs();
  void UserSelectPage(int pageIndex);
  void SetBounds(int left, int top, int width, int height) override;

 private:
  // Page order is the order of this vector, and PageCount is its size.
  std::vector<TTabSheet*> pages_;
  // Null until a page becomes active.
  TTabSheet* activePage_ = nullptr;
  // Container returns this widget, so the sheets' widgets go here rather than into the control's
  // own widget. The tabs are drawn by the separate tabs_ widget.
  std::unique_ptr<kvvcl::detail::ControlWidget> stack_;
  std::unique_ptr<kvvcl::detail::ControlWidget> tabs_;
};

class TListView;

// An item stores its list view but not its position, so Index is worked out on each read and
// follows inserts and deletes. The selection is not stored in the item but in the list view as a
// single index.
class TListItem : public TPersistent {
  VCL_DECLARE_CLASS(TListItem, TPersistent)
 public:
  explicit TListItem(TListView* owner) : owner_(owner) {}

  String GetCaption() const { return caption_; }
  void SetCaption(const String& v);
  int GetImageIndex() const { return imageIndex_; }
  void SetImageIndex(const int& v);
  int GetIndex() const;
  bool GetSelected() const;
  void SetSelected(const bool& v);
  void* GetData() const { return data_; }
  void SetData(void* const& v) { data_ = v; }
  TListView* GetListView() const { return owner_; }

  kvvcl::Property<TListItem, String, &TListItem::GetCaption, &TListItem::SetCaption> Caption{this};
  kvvcl::Property<TListItem, int, &TListItem::GetImageIndex, &TListItem::SetImageIndex> ImageIndex{this};
  kvvcl::Property<TListItem, int, &TListItem::GetIndex> Index{this};
  kvvcl::Property<TListItem, bool, &TListItem::GetSelected, &TListItem::SetSelected> Selected{this};
  kvvcl::Property<TListItem, void*, &TListItem::GetData, &TListItem::SetData> Data{this};
  kvvcl::Property<TListItem, TListView*, &TListItem::GetListView> ListView{this};

 private:
  TListView* owner_;
  String caption_;
  // Starts at -1, which is no valid index of any image list.
  int imageIndex_ = -1;
  // An untyped pointer for the caller's use; the item only stores and returns it.
  void* data_ = nullptr;
};

// Items are held through unique_ptr in a vector, so an item keeps its address when the vector
// grows. A TListItem pointer stays usable until Delete or Clear removes that item.
class TListItems : public TPersistent {
  VCL_DECLARE_CLASS(TListItems, TPersistent)
 public:
  explicit TListItems(TListView* owner) : owner_(owner) {}
  ~TListItems() override;
  TListItem* Add();
  void Clear();
  void Delete(int index);
  int GetCount() const { return static_cast<int>(items_.size()); }
  TListItem* GetItem(int index) const;
  TListItem* operator[](int index) const { return GetItem(index); }
  int IndexOf(const TListItem* item) const;
  void BeginUpdate() {}
  void EndUpdate() {}

  kvvcl::Property<TListItems, int, &TListItems::GetCount> Count{this};
  kvvcl::IndexedProperty<TListItems, TListItem*, int, &TListItems::GetItem> Item{this};

 private:
  TListView* owner_;
  std::vector<std::unique_ptr<TListItem>> items_;
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
using TLVSelectItemEvent = kvvcl::Closure<void(TObject* Sender, TListItem* Item, bool Selected)>;

class TListView : public TWinControl {
  VCL_DECLARE_CLASS(TListView, TWinControl)
 public:
  explicit TListView(TComponent* AOwner);
  ~TListView() override;

  // Fixed for the life of the view: the pointer is const, so the constructor sets it once.
  TListItems* const Items;

  TListItem* GetSelected() const;
  void SetSelected(TListItem* const& v);
  // ItemIndex is the stored selected_, which starts at -1 with no item selected.
  int GetItemIndex() const { return selected_; }
  void SetItemIndex(const int& v);
  TViewStyle GetViewStyle() const { return viewStyle_; }
  void SetViewStyle(const TViewStyle& v);
  TImageList* GetLargeImages() const { return largeImages_; }
  void SetLargeImages(TImageList* const& v);
  TImageList* GetSmallImages() const { return smallImages_; }
  void SetSmallImages(TImageList* const& v);
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(const bool& v) { readOnly_ = v; }

  kvvcl::Property<TListView, TListItem*, &TListView::GetSelected, &TListView::SetSelected> Selected{this};
  kvvcl::Property<TListView, int, &TListView::GetItemIndex, &TListView::SetItemIndex> ItemIndex{this};
  kvvcl::Property<TListView, TViewStyle, &TListView::GetViewStyle, &TListView::SetViewStyle> ViewStyle{this};
  kvvcl::Property<TListView, TImageList*, &TListView::GetLargeImages, &TListView::SetLargeImages> LargeImages{this};
  kvvcl::Property<TListView, TImageList*, &TListView::GetSmallImages, &TListView::SetSmallImages> SmallImages{this};
  kvvcl::Property<TListView, bool, &TListView::GetReadOnly, &TListView::SetReadOnly> ReadOnly{this};

  // Runs for both sides of a selection change, once for the item left and once for the item
  // selected, whether code or the user selects.
  TLVSelectItemEvent OnSelectItem;

  // For the layer.
  void Select(int index);
  void ItemsChanged();
  void ItemRemoved(int index);
  void UserSelect(int index);
  void UserDblClick(int index);

 private:
  void SyncWidget();
  int selected_ = -1;
  TViewStyle viewStyle_ = vsIcon;
  TImageList* largeImages_ = nullptr;
  TImageList* smallImages_ = nullptr;
  bool readOnly_ = false;
};

enum TTrackBarOrientation { trHorizontal, trVertical };

// Keeps Position inside Min..Max, starting at 0..10 with position 0. An out-of-range position is
// clamped: with Max 10, setting 15 stores 10. OnChange runs only when the stored position actually
// changes, whether from code or from a user's move.
class TTrackBar : public TWinControl {
  VCL_DECLARE_CLASS(TTrackBar, TWinControl)
 public:
  explicit TTrackBar(TComponent* AOwner);

  int GetMin() const { return min_; }
  // Min above Max (or Max below Min) raises EInvalidOperation; a position outside the new range
  // moves into it and runs OnChange.
  void SetMin(const int& v);
  int GetMax() const { return max_; }
  // Same rule as SetMin: with Position 8, setting Max to 5 moves Position to 5 and runs OnChange,
  // while setting Max below Min raises EInvalidOperation.
  void SetMax(const int& v);
  int GetPosition() const { return position_; }
  void SetPosition(const int& v);
  int GetFrequency() const { return frequency_; }
  void SetFrequency(const int& v);
  TTrackBarOrientation GetOrientation() const { return orientation_; }
  void SetOrientation(const TTrackBarOrientation& v);

  kvvcl::Property<TTrackBar, int, &TTrackBar::GetMin, &TTrackBar::SetMin> Min{this};
  kvvcl::Property<TTrackBar, int, &TTrackBar::GetMax, &TTrackBar::SetMax> Max{this};
  kvvcl::Property<TTrackBar, int, &TTrackBar::GetPosition, &TTrackBar::SetPosition> Position{this};
  kvvcl::Property<TTrackBar, int, &TTrackBar::GetFrequency, &TTrackBar::SetFrequency> Frequency{this};
  kvvcl::Property<TTrackBar, TTrackBarOrientation, &TTrackBar::GetOrientation, &TTrackBar::SetOrientation> Orientation{this};

  TNotifyEvent OnChange;

  // A user's move of the slider.
  void UserMove(int position);

 private:
  void SetParams(int position, int min, int max);
  int min_ = 0;
  // With these defaults a form must raise Max before setting any Position above 10.
  int max_ = 10;
  int position_ = 0;
  int frequency_ = 1;
  TTrackBarOrientation orientation_ = trHorizontal;
};
