// Page controls and tab sheets, list views and track bars.
#include <QListWidget>
#include <QMouseEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QShowEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "qt_internal.h"
#include "vcl/comctrls.h"
#include "vcl/imglist.h"

namespace kvvcl::detail {
namespace {

// The tab bar of a page control. Tabs added while the bar is off the screen are only noted, and the
// frame's layout would keep the size the bar had before (none, without tabs): when the bar comes on
// the screen it gives the layout its size and has it laid out at once, so the tabs show from the
// first paint.
class PageTabBar : public QTabBar {
 protected:
  // updateGeometry makes the layout ask the bar for its size again, and activating the layout
  // places the tabs at once.
  void showEvent(QShowEvent* event) override {
    QTabBar::showEvent(event);
    updateGeometry();
    if (QWidget* frame = parentWidget(); frame && frame->layout()) frame->layout()->activate();
  }
};

// A list view's double-clicks, as the control has them: a left double-click anywhere in the list is
// the list's (on an item it selects the item first), whether the toolkit's double-click follows a press
// of its own (a mouse) or stands for the second press (the system pointer).
class ListDoubleClicks : public QObject {
 public:
  ListDoubleClicks(QListWidget* list, std::function<void(int)> dblClick)
      : QObject(list), list_(list), viewport_(list->viewport()), dblClick_(std::move(dblClick)) {}

  // Only left double-clicks on the viewport are taken. Returning true keeps the list widget from
  // also handling them. A point off every item passes row -1.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonDblClick || watched != viewport_) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex index = list_->indexAt(mouse->position().toPoint());
    dblClick_(index.isValid() ? index.row() : -1);
    return true;
  }

 private:
  QListWidget* list_;
  QObject* viewport_;
  std::function<void(int)> dblClick_;
};

}  // namespace
}  // namespace kvvcl::detail

using kvvcl::detail::Guarded;
using kvvcl::detail::ToQ;

// The sheet's plain widget is put into the page control's stack when InsertPage runs.
TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) { AttachWidget(new QWidget, true); }

// Leaves the page control's list so that the control keeps no pointer to a freed sheet.
TTabSheet::~TTabSheet() {
  if (pageControl_) pageControl_->RemovePage(this);
}

// The sheet leaves the old control before it is reparented and inserted into the new one.
// InsertPage ignores a sheet it already holds.
void TTabSheet::SetPageControl(TPageControl* const& v) {
  if (v == pageControl_) return;
  if (pageControl_) pageControl_->RemovePage(this);
  pageControl_ = v;
  SetParent(v);
  if (v) v->InsertPage(this);
}

void TTabSheet::SetTabVisible(const bool& v) {
  tabVisible_ = v;
  if (pageControl_) pageControl_->UpdateTabs();
}

int TTabSheet::GetPageIndex() const {
  if (!pageControl_) return -1;
  for (int i = 0; i < pageControl_->GetPageCount(); ++i) {
    if (pageControl_->GetPage(i) == this) return i;
  }
  return -1;
}

// Counts only the visible tabs of earlier pages. With pages A (visible), B (hidden) and C, C's tab
// index is 1 and B's is -1.
int TTabSheet::GetTabIndex() const {
  if (!pageControl_ || !tabVisible_) return -1;
  int tab = 0;
  for (int i = 0; i < pageControl_->GetPageCount(); ++i) {
    TTabSheet* page = pageControl_->GetPage(i);
    if (page == this) return tab;
    if (page->GetTabVisible()) ++tab;
  }
  return -1;
}

bool TTabSheet::GetShowing() const {
  return GetVisible() && pageControl_ && pageControl_->GetActivePage() == this && pageControl_->GetShowing();
}

void TTabSheet::SetVisible(const bool& v) {
  // The page control shows its active page; a sheet's own visibility only allows it.
  TControl::InitVisible(v);
  ParentShowingChanged();
}

// OnShow and OnHide fire only when the showing state actually changes against lastShowing_,
// however often this is called.
void TTabSheet::ParentShowingChanged() {
  const bool showing = GetShowing();
  if (showing != lastShowing_) {
    lastShowing_ = showing;
    Fire(showing ? OnShow : OnHide);
  }
  TWinControl::ParentShowingChanged();
}

void TTabSheet::TextChanged() {
  if (pageControl_) pageControl_->UpdateTabs();
  TWinControl::TextChanged();
}

// A frame whose vertical layout holds the tab bar on top and the page stack stretching beneath it.
TPageControl::TPageControl(TComponent* AOwner)
    : TWinControl(AOwner),
      stack_(std::make_unique<kvvcl::detail::ControlWidget>()),
      tabs_(std::make_unique<kvvcl::detail::ControlWidget>()) {
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tabs = new kvvcl::detail::PageTabBar;
  tabs->setDrawBase(true);
  // Each tab as wide as its caption, from the left, as the platform draws them.
  tabs->setExpanding(false);
  auto* stack = new QStackedWidget;
  stack->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(tabs);
  layout->addWidget(stack, 1);
  tabs_->widget = tabs;
  stack_->widget = stack;
  AttachWidget(frame, false);
  SetBounds(0, 0, 289, 193);
  // The toolkit's tab index counts only visible tabs, so it is mapped back to a page index. If
  // page 1 is hidden, tab 1 selects page 2.
  QObject::connect(tabs, &QTabBar::tabBarClicked, [this](int tab) {
    Guarded(this, [&] {
      int seen = 0;
      for (int i = 0; i < GetPageCount(); ++i) {
        if (!pages_[static_cast<std::size_t>(i)]->GetTabVisible()) continue;
        if (seen++ == tab) {
          UserSelectPage(i);
          return;
        }
      }
    });
  });
}

// Sheets are detached without RemovePage, so they do not call back into a control that is being
// destroyed.
TPageControl::~TPageControl() {
  for (auto* page : pages_) page->SetPageControlDetached();
  pages_.clear();
  activePage_ = nullptr;
}

TTabSheet* TPageControl::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return pages_[static_cast<std::size_t>(index)];
}

int TPageControl::GetActivePageIndex() const {
  const auto it = std::find(pages_.begin(), pages_.end(), activePage_);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

// An index out of range clears the active page.
void TPageControl::SetActivePageIndex(const int& v) {
  SetActivePage(v >= 0 && v < GetPageCount() ? pages_[static_cast<std::size_t>(v)] : nullptr);
}

// A sheet of another page control is ignored. Tabs are updated first, then the old page hears it
// is hidden before the new one hears it is shown.
void TPageControl::SetActivePage(TTabSheet* const& v) {
  if (v && v->GetPageControl() != this) return;
  if (v == activePage_) return;
  TTabSheet* old = activePage_;
  activePage_ = v;
  UpdateTabs();
  if (old) old->ParentShowingChanged();
  if (activePage_) activePage_->ParentShowingChanged();
}

// A page already present is ignored. The first page added becomes active, and SetActivePage
// updates the tabs in that case.
void TPageControl::InsertPage(TTabSheet* page) {
  if (std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
  pages_.push_back(page);
  if (auto* stack = qobject_cast<QStackedWidget*>(stack_->widget)) stack->addWidget(page->Widget().widget);
  if (!activePage_) {
    SetActivePage(page);
  } else {
    UpdateTabs();
  }
}

// When the active page is removed, the page now at its index takes over, or the last one if it was
// last. Removing page 2 of 3 activates the new page 1. While the control is being destroyed, no
// page is chosen.
void TPageControl::RemovePage(TTabSheet* page) {
  const auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) return;
  const auto index = it - pages_.begin();
  pages_.erase(it);
  if (auto* stack = qobject_cast<QStackedWidget*>(stack_->widget); stack && page->Widget().widget) {
    stack->removeWidget(page->Widget().widget);
  }
  if (activePage_ == page) {
    activePage_ = nullptr;
    if (!pages_.empty() && !Destroying()) SetActivePage(pages_[static_cast<std::size_t>(std::min<std::ptrdiff_t>(index, GetPageCount() - 1))]);
  }
  UpdateTabs();
}

// Rebuilds every tab from pages_ with the signals blocked, so these programmatic changes do not
// look like user clicks. If the active page's tab is hidden, current stays -1 and no tab is
// selected, while the stack still shows that page.
void TPageControl::UpdateTabs() {
  auto* tabs = qobject_cast<QTabBar*>(tabs_->widget);
  auto* stack = qobject_cast<QStackedWidget*>(stack_->widget);
  if (!tabs || !stack) return;
  const QSignalBlocker blockTabs(tabs);
  const QSignalBlocker blockStack(stack);
  while (tabs->count() > 0) tabs->removeTab(0);
  int current = -1;
  for (auto* page : pages_) {
    if (!page->GetTabVisible()) continue;
    if (page == activePage_) current = tabs->count();
    tabs->addTab(ToQ(kvvcl::detail::StripAccelerator(page->GetText())));
  }
  tabs->setCurrentIndex(current);
  if (activePage_ && activePage_->Widget().widget) {
    stack->setCurrentWidget(activePage_->Widget().widget);
  }
}

// Only this user path fires OnChange; SetActivePage does not. Nothing happens for a disabled
// control, a hidden tab or the page already active.
void TPageControl::UserSelectPage(int pageIndex) {
  if (!GetEnabled() || pageIndex < 0 || pageIndex >= GetPageCount()) return;
  TTabSheet* page = pages_[static_cast<std::size_t>(pageIndex)];
  if (!page->GetTabVisible() || page == activePage_) return;
  SetActivePage(page);
  Fire(OnChange);
}

void TPageControl::SetBounds(int left, int top, int width, int height) { TWinControl::SetBounds(left, top, width, height); }

// Index is a tab index, which counts visible tabs only. The result is in the frame's coordinates,
// with right and bottom made exclusive by adding 1 to QRect's inclusive edges.
TRect TPageControl::TabRect(int Index) const {
  auto* tabs = qobject_cast<QTabBar*>(tabs_->widget);
  QWidget* frame = Widget().widget;
  if (!tabs || !frame || Index < 0 || Index >= tabs->count()) return TRect();
  const QRect r = tabs->tabRect(Index).translated(tabs->mapTo(frame, QPoint(0, 0)));
  return TRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

TListItems::~TListItems() = default;

// The list view rebuilds its widget for the new item before the item is returned.
TListItem* TListItems::Add() {
  items_.push_back(std::make_unique<TListItem>(owner_));
  owner_->ItemsChanged();
  return items_.back().get();
}

// Index -1 tells ItemRemoved to clear the selection.
void TListItems::Clear() {
  items_.clear();
  owner_->ItemRemoved(-1);
}

// The list view's selection is shifted or cleared by ItemRemoved after the erase.
void TListItems::Delete(int index) {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  items_.erase(items_.begin() + index);
  owner_->ItemRemoved(index);
}

TListItem* TListItems::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<std::size_t>(index)].get();
}

int TListItems::IndexOf(const TListItem* item) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return static_cast<int>(i);
  }
  return -1;
}

void TListItem::SetCaption(const String& v) {
  caption_ = v;
  owner_->ItemsChanged();
}

void TListItem::SetImageIndex(const int& v) {
  imageIndex_ = v;
  owner_->ItemsChanged();
}

int TListItem::GetIndex() const { return owner_->Items->IndexOf(this); }

// The index check keeps an item not in the list (index -1) from counting as selected when nothing
// is selected.
bool TListItem::GetSelected() const { return owner_->GetItemIndex() == GetIndex() && GetIndex() >= 0; }

// Deselecting clears the selection only when this item is the selected one.
void TListItem::SetSelected(const bool& v) {
  if (v) {
    owner_->Select(GetIndex());
  } else if (GetSelected()) {
    owner_->Select(-1);
  }
}

TListView::TListView(TComponent* AOwner) : TWinControl(AOwner), Items(new TListItems(this)) {
  auto* list = new QListWidget;
  list->setViewMode(QListView::IconMode);
  list->setMovement(QListView::Static);
  list->setResizeMode(QListView::Adjust);
  list->setIconSize(QSize(32, 32));
  list->resize(250, 150);
  AttachWidget(list, false);
  QObject::connect(list, &QListWidget::itemClicked, [this, list](QListWidgetItem* item) {
    Guarded(this, [&] { UserSelect(list->row(item)); });
  });
  // The filter is parented to the list, so it is freed with the list.
  list->viewport()->installEventFilter(
      new kvvcl::detail::ListDoubleClicks(list, [this](int row) { Guarded(this, [&] { UserDblClick(row); }); }));
}

TListView::~TListView() { delete Items; }

TListItem* TListView::GetSelected() const { return selected_ >= 0 ? Items->GetItem(selected_) : nullptr; }

void TListView::SetSelected(TListItem* const& v) { Select(v ? Items->IndexOf(v) : -1); }

void TListView::SetItemIndex(const int& v) { Select(v); }

// Indices out of range become -1. OnSelectItem is called first with false for the old item, then
// with true for the new one, and not at all during destruction.
void TListView::Select(int index) {
  if (index < -1 || index >= Items->GetCount()) index = -1;
  if (index == selected_) return;
  const int old = selected_;
  selected_ = index;
  SyncWidget();
  if (OnSelectItem && !Destroying()) {
    if (old >= 0 && old < Items->GetCount()) OnSelectItem(this, Items->GetItem(old), false);
    if (selected_ >= 0) OnSelectItem(this, Items->GetItem(selected_), true);
  }
}

void TListView::SetViewStyle(const TViewStyle& v) {
  viewStyle_ = v;
  if (auto* list = qobject_cast<QListWidget*>(Widget().widget)) {
    list->setViewMode(v == vsIcon ? QListView::IconMode : QListView::ListMode);
  }
  SyncWidget();
}

void TListView::SetLargeImages(TImageList* const& v) {
  largeImages_ = v;
  SyncWidget();
}

void TListView::SetSmallImages(TImageList* const& v) {
  smallImages_ = v;
  SyncWidget();
}

void TListView::ItemsChanged() { SyncWidget(); }

// With item 3 selected, deleting item 1 moves the selection to 2, deleting item 3 clears it, and
// deleting item 5 leaves it at 3.
void TListView::ItemRemoved(int index) {
  if (index < 0 || index == selected_) {
    selected_ = -1;
  } else if (index < selected_) {
    --selected_;
  }
  SyncWidget();
}

// Rebuilds the whole widget from Items. Icon view takes the large images and other views the small
// ones, and an index with no picture leaves that row without an icon. Signals are blocked, so
// setCurrentRow does not come back as a click.
void TListView::SyncWidget() {
  auto* list = qobject_cast<QListWidget*>(Widget().widget);
  if (!list) return;
  const QSignalBlocker block(list);
  list->clear();
  TImageList* images = viewStyle_ == vsIcon ? largeImages_ : smallImages_;
  for (int i = 0; i < Items->GetCount(); ++i) {
    TListItem* item = Items->GetItem(i);
    auto* row = new QListWidgetItem(ToQ(item->GetCaption()), list);
    TBitmap picture;
    if (images && images->GetBitmap(item->GetImageIndex(), &picture)) {
      row->setIcon(QIcon(QPixmap::fromImage(picture.Canvas->Image().image)));
    }
  }
  list->setCurrentRow(selected_);
}

void TListView::UserSelect(int index) {
  if (!GetEnabled() || index < 0 || index >= Items->GetCount()) return;
  Select(index);
  Click();
}

// A double-click off every item still fires DblClick, but leaves the selection as it was.
void TListView::UserDblClick(int index) {
  if (!GetEnabled()) return;
  if (index >= 0 && index < Items->GetCount()) Select(index);
  DblClick();
}

// The slider takes its first range from the min_ and max_ fields.
TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(min_, max_);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->resize(150, 45);
  AttachWidget(slider, false);
  // Only user moves arrive here, because SetParams blocks the slider's signals while it sets the
  // value itself.
  QObject::connect(slider, &QSlider::valueChanged, [this](int value) { Guarded(this, [&] { UserMove(value); }); });
}

// A reversed range throws before anything is changed. The position is clamped, so min 0, max 10
// and position 15 give 10. OnChange fires only when the clamped position differs from the old one,
// including when a new range moves it.
void TTrackBar::SetParams(int position, int min, int max) {
  if (max < min) throw EInvalidOperation("Property out of range");
  min_ = min;
  max_ = max;
  position = std::clamp(position, min_, max_);
  const bool changed = position != position_;
  position_ = position;
  if (auto* slider = qobject_cast<QSlider*>(Widget().widget)) {
    const QSignalBlocker block(slider);
    slider->setRange(min_, max_);
    slider->setValue(position_);
  }
  if (changed) Fire(OnChange);
}

// A new min above the current max throws through SetParams; an unchanged min does nothing.
void TTrackBar::SetMin(const int& v) {
  if (v != min_) SetParams(position_, v, max_);
}

void TTrackBar::SetMax(const int& v) {
  if (v != max_) SetParams(position_, min_, v);
}

void TTrackBar::SetPosition(const int& v) { SetParams(v, min_, max_); }

void TTrackBar::SetFrequency(const int& v) {
  frequency_ = v;
  if (auto* slider = qobject_cast<QSlider*>(Widget().widget)) slider->setTickInterval(v);
}

void TTrackBar::SetOrientation(const TTrackBarOrientation& v) {
  orientation_ = v;
  if (auto* slider = qobject_cast<QSlider*>(Widget().widget)) slider->setOrientation(v == trHorizontal ? Qt::Horizontal : Qt::Vertical);
}

// Goes through SetPosition, so a user move gets the same clamping and OnChange as a programmatic
// one.
void TTrackBar::UserMove(int position) {
  if (!GetEnabled()) return;
  SetPosition(position);
}
