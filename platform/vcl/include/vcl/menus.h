// Popup menus and menu items.
#pragma once

#include <functional>
#include <vector>

#include "vcl/controls.h"

// A node in a menu tree: parent_ points up and items_ holds the child items, which GetItem, Count
// and Items read by index.
class TMenuItem : public TComponent {
  VCL_DECLARE_CLASS(TMenuItem, TComponent)
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  String GetCaption() const { return caption_; }
  void SetCaption(const String& v) { caption_ = v; }
  bool GetChecked() const { return checked_; }
  // Checking a radio item unchecks the radio items of its group beside it.
  void SetChecked(const bool& v);
  bool GetRadioItem() const { return radioItem_; }
  void SetRadioItem(const bool& v) { radioItem_ = v; }
  bool GetAutoCheck() const { return autoCheck_; }
  void SetAutoCheck(const bool& v) { autoCheck_ = v; }
  int GetGroupIndex() const { return groupIndex_; }
  void SetGroupIndex(const int& v) { groupIndex_ = v; }
  bool GetVisible() const { return visible_; }
  void SetVisible(const bool& v) { visible_ = v; }
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(const bool& v) { enabled_ = v; }
  int GetCount() const { return static_cast<int>(items_.size()); }
  TMenuItem* GetItem(int index) const;
  TMenuItem* GetParent() const { return parent_; }
  int GetMenuIndex() const;

  kvvcl::Property<TMenuItem, String, &TMenuItem::GetCaption, &TMenuItem::SetCaption> Caption{this};
  // Writing through this property calls SetChecked, so `Item->Checked = true` applies the same
  // radio-group unchecking as a call to SetChecked.
  kvvcl::Property<TMenuItem, bool, &TMenuItem::GetChecked, &TMenuItem::SetChecked> Checked{this};
  kvvcl::Property<TMenuItem, bool, &TMenuItem::GetRadioItem, &TMenuItem::SetRadioItem> RadioItem{this};
  kvvcl::Property<TMenuItem, bool, &TMenuItem::GetAutoCheck, &TMenuItem::SetAutoCheck> AutoCheck{this};
  kvvcl::Property<TMenuItem, int, &TMenuItem::GetGroupIndex, &TMenuItem::SetGroupIndex> GroupIndex{this};
  kvvcl::Property<TMenuItem, bool, &TMenuItem::GetVisible, &TMenuItem::SetVisible> Visible{this};
  kvvcl::Property<TMenuItem, bool, &TMenuItem::GetEnabled, &TMenuItem::SetEnabled> Enabled{this};
  // Read-only: assigning to Count, Parent or MenuIndex fails to compile on the Property's
  // "read-only property" static_assert.
  kvvcl::Property<TMenuItem, int, &TMenuItem::GetCount> Count{this};
  // `Items[i]` yields a Ref that calls GetItem(i) when read; because the element type is a
  // pointer, `Items[i]->Caption` reaches the child directly.
  kvvcl::IndexedProperty<TMenuItem, TMenuItem*, int, &TMenuItem::GetItem> Items{this};
  // Null until the item is placed under another; a popup menu's root item is the top of its tree.
  kvvcl::Property<TMenuItem, TMenuItem*, &TMenuItem::GetParent> Parent{this};
  kvvcl::Property<TMenuItem, int, &TMenuItem::GetMenuIndex> MenuIndex{this};

  TNotifyEvent OnClick;

  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  // What choosing the item does: an auto-check item checks (radio) or toggles itself, then OnClick.
  virtual void Click();
  // Only a caption of exactly "-" marks a separator; "--" or " -" stays an ordinary item.
  bool IsLine() const { return caption_ == "-"; }

 private:
  String caption_;
  bool checked_ = false;
  bool radioItem_ = false;
  bool autoCheck_ = false;
  int groupIndex_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TMenuItem* parent_ = nullptr;
  // The children in menu order: the index that Insert and GetItem take is a position in this
  // vector.
  std::vector<TMenuItem*> items_;
};

class TPopupMenu : public TComponent {
  VCL_DECLARE_CLASS(TPopupMenu, TComponent)
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  // The root item; its items are the menu's lines.
  TMenuItem* const Items;
  TNotifyEvent OnPopup;
  bool GetAutoPopup() const { return autoPopup_; }
  void SetAutoPopup(const bool& v) { autoPopup_ = v; }
  // Writing AutoPopup stores the flag through SetAutoPopup; reading returns autoPopup_, which
  // starts true.
  kvvcl::Property<TPopupMenu, bool, &TPopupMenu::GetAutoPopup, &TPopupMenu::SetAutoPopup> AutoPopup{this};

  // Shows the menu at a screen point and waits for the choice, which runs the chosen item's Click.
  void Popup(int X, int Y);

 private:
  bool autoPopup_ = true;
};
