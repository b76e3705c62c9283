// Popup menus and menu items.
#include <QCursor>
#include <QMenu>

#include <algorithm>

#include "qt_internal.h"
#include "vcl/menus.h"
#include "vcl_internal.h"

namespace kvvcl::detail {

// A single function-local hook shared by every popup; when it is set, Popup hands the menu to it
// instead of showing a toolkit menu.
std::function<void(TPopupMenu&, int, int)>& PopupHookSlot() {
  static std::function<void(TPopupMenu&, int, int)> hook;
  return hook;
}

namespace {

// Depth-first search of the whole subtree below parent; parent itself does not count as a match.
bool Contains(const TMenuItem* parent, const TMenuItem* item) {
  for (int i = 0; i < parent->GetCount(); ++i) {
    const TMenuItem* child = parent->GetItem(i);
    if (child == item || Contains(child, item)) return true;
  }
  return false;
}

// Hidden items are skipped, and items with children become submenus, so no action exists for them.
// Each leaf action stores its TMenuItem pointer so MenuItemOf can recover it. An action is
// checkable when the item is checked or auto-checks.
void BuildMenu(QMenu* menu, TMenuItem* parent) {
  for (int i = 0; i < parent->GetCount(); ++i) {
    TMenuItem* item = parent->GetItem(i);
    if (!item->GetVisible()) continue;
    if (item->IsLine()) {
      menu->addSeparator();
      continue;
    }
    if (item->GetCount() > 0) {
      QMenu* sub = menu->addMenu(ToQ(item->GetCaption()));
      sub->setEnabled(item->GetEnabled());
      BuildMenu(sub, item);
      continue;
    }
    QAction* action = menu->addAction(ToQ(item->GetCaption()));
    action->setEnabled(item->GetEnabled());
    action->setCheckable(item->GetChecked() || item->GetAutoCheck());
    action->setChecked(item->GetChecked());
    action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  }
}

}  // namespace

TMenuItem* MenuItemOf(const QAction* action) {
  // A null action, as when the menu closes with no choice, gives null.
  return action ? reinterpret_cast<TMenuItem*>(action->data().value<quintptr>()) : nullptr;
}
}  // namespace kvvcl::detail

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// Detaches from the parent first, then deletes children last to first. Each child is removed
// before deletion so its own destructor finds no parent and leaves this list alone.
TMenuItem::~TMenuItem() {
  if (parent_) parent_->Remove(this);
  while (!items_.empty()) {
    TMenuItem* child = items_.back();
    Remove(child);
    child->BeforeDestruction();
    delete child;
  }
}

TMenuItem* TMenuItem::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<std::size_t>(index)];
}

int TMenuItem::GetMenuIndex() const {
  // An item without a parent has no index and returns -1.
  if (!parent_) return -1;
  const auto it = std::find(parent_->items_.begin(), parent_->items_.end(), this);
  return static_cast<int>(it - parent_->items_.begin());
}

void TMenuItem::Add(TMenuItem* item) { Insert(GetCount(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  // A null item or the item itself is ignored. An item that already has a parent is moved out of
  // it first, and the index is clamped, so Insert(10, x) on 3 items appends at 3.
  if (!item || item == this) return;
  if (item->parent_) item->parent_->Remove(item);
  index = std::clamp(index, 0, GetCount());
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
}

void TMenuItem::Remove(TMenuItem* item) {
  // Erases every occurrence; the parent link is cleared only if it points here.
  std::erase(items_, item);
  if (item && item->parent_ == this) item->parent_ = nullptr;
}

void TMenuItem::SetChecked(const bool& v) {
  checked_ = v;
  // Checking a radio item unchecks every other radio sibling with the same groupIndex. It writes
  // checked_ directly, so this does not recurse; unchecking leaves the siblings as they are.
  if (!v || !radioItem_ || !parent_) return;
  for (TMenuItem* sibling : parent_->items_) {
    if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_) sibling->checked_ = false;
  }
}

void TMenuItem::Click() {
  if (!enabled_ || Destroying()) return;
  // An auto-check radio item always becomes checked; any other auto-check item toggles.
  if (autoCheck_) SetChecked(radioItem_ ? true : !checked_);
  if (OnClick) OnClick(this);
}

// The root item has no owner; the destructor deletes it, and the root deletes the whole tree.
TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), Items(new TMenuItem(nullptr)) {}

TPopupMenu::~TPopupMenu() { delete Items; }

void TPopupMenu::Popup(int X, int Y) {
  // OnPopup runs before either path, so the handler can still change the items before they are
  // shown or passed to the hook.
  if (OnPopup) OnPopup(this);
  if (auto hook = kvvcl::detail::PopupHookSlot()) {
    hook(*this, X, Y);
    return;
  }
  kvvcl::detail::EnsureToolkit();
  QMenu menu;
  kvvcl::detail::BuildMenu(&menu, Items);
  // The menu's loop ends with a choice or a press outside the menu; the chosen item's Click runs once
  // the menu is gone, as the platform's menu loop returns the command before it is carried out. An
  // item destroyed meanwhile (its form went away) is no longer in the tree.
  TMenuItem* chosen = kvvcl::detail::MenuItemOf(menu.exec(QPoint(X, Y)));
  // Nothing runs when the menu closes without a choice or when the chosen item has left the tree.
  if (!chosen || !kvvcl::detail::Contains(Items, chosen)) return;
  kvvcl::detail::Guarded(chosen, [chosen] { chosen->Click(); });
}
