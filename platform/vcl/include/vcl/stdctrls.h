// Standard controls: buttons, labels, check boxes, radio buttons, combo boxes and list boxes.
//
// Setting Checked of a check box or radio button from code runs OnClick whenever the state changes
// (a radio button only when it becomes checked), as a user's click does. A combo box's OnChange and a
// list box's OnClick come from the user only.
#pragma once

#include "vcl/controls.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

namespace kvvcl::detail {
class ControlStrings;
}

class TButton : public TWinControl {
  VCL_DECLARE_CLASS(TButton, TWinControl)
 public:
  explicit TButton(TComponent* AOwner);
  // Sets the form's ModalResult to the button's, then runs OnClick.
  void Click() override;

  int GetModalResult() const { return modalResult_; }
  void SetModalResult(const int& v) { modalResult_ = v; }
  bool GetDefault() const { return default_; }
  void SetDefault(const bool& v);
  bool GetCancel() const { return cancel_; }
  void SetCancel(const bool& v) { cancel_ = v; }

  kvvcl::Property<TButton, int, &TButton::GetModalResult, &TButton::SetModalResult> ModalResult{this};
  kvvcl::Property<TButton, bool, &TButton::GetDefault, &TButton::SetDefault> Default{this};
  kvvcl::Property<TButton, bool, &TButton::GetCancel, &TButton::SetCancel> Cancel{this};

  void TextChanged() override;

 private:
  int modalResult_ = 0;
  bool default_ = false;
  bool cancel_ = false;
};

class TLabel : public TGraphicControl {
  VCL_DECLARE_CLASS(TLabel, TGraphicControl)
 public:
  explicit TLabel(TComponent* AOwner);

  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(const bool& v);
  TAlignment GetAlignment() const { return alignment_; }
  void SetAlignment(const TAlignment& v);
  bool GetWordWrap() const { return wordWrap_; }
  void SetWordWrap(const bool& v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(const bool& v);
  TTextLayout GetLayout() const { return layout_; }
  void SetLayout(const TTextLayout& v);

  kvvcl::Property<TLabel, bool, &TLabel::GetAutoSize, &TLabel::SetAutoSize> AutoSize{this};
  kvvcl::Property<TLabel, TAlignment, &TLabel::GetAlignment, &TLabel::SetAlignment> Alignment{this};
  kvvcl::Property<TLabel, bool, &TLabel::GetWordWrap, &TLabel::SetWordWrap> WordWrap{this};
  kvvcl::Property<TLabel, bool, &TLabel::GetTransparent, &TLabel::SetTransparent> Transparent{this};
  kvvcl::Property<TLabel, TTextLayout, &TLabel::GetLayout, &TLabel::SetLayout> Layout{this};

  void TextChanged() override;

 private:
  void Refit();
  bool autoSize_ = true;
  TAlignment alignment_ = taLeftJustify;
  bool wordWrap_ = false;
  bool transparent_ = false;
  TTextLayout layout_ = tlTop;
};

class TCheckBox : public TWinControl {
  VCL_DECLARE_CLASS(TCheckBox, TWinControl)
 public:
  explicit TCheckBox(TComponent* AOwner);

  bool GetChecked() const { return state_ == cbChecked; }
  void SetChecked(const bool& v) { SetState(v ? cbChecked : cbUnchecked); }
  TCheckBoxState GetState() const { return state_; }
  void SetState(const TCheckBoxState& v);

  kvvcl::Property<TCheckBox, bool, &TCheckBox::GetChecked, &TCheckBox::SetChecked> Checked{this};
  kvvcl::Property<TCheckBox, TCheckBoxState, &TCheckBox::GetState, &TCheckBox::SetState> State{this};

  void TextChanged() override;
  // A user's click: the state toggles, OnClick runs.
  void UserToggle();

 private:
  TCheckBoxState state_ = cbUnchecked;
};

class TRadioButton : public TWinControl {
  VCL_DECLARE_CLASS(TRadioButton, TWinControl)
 public:
  explicit TRadioButton(TComponent* AOwner);

  bool GetChecked() const { return checked_; }
  // Checking unchecks the radio buttons of the same parent and runs OnClick; unchecking runs nothing.
  void SetChecked(const bool& v);

  kvvcl::Property<TRadioButton, bool, &TRadioButton::GetChecked, &TRadioButton::SetChecked> Checked{this};

  void TextChanged() override;
  // A user's click: checks the button (a checked one stays so and runs nothing).
  void UserCheck();

 private:
  bool checked_ = false;
};

class TComboBox : public TWinControl {
  VCL_DECLARE_CLASS(TComboBox, TWinControl)
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;

  TStrings* const Items;

  int GetItemIndex() const { return itemIndex_; }
  // From code: selects the item (its text shows) and raises nothing; an index outside the list selects
  // nothing.
  void SetItemIndex(const int& v);
  TComboBoxStyle GetStyle() const { return style_; }
  void SetStyle(const TComboBoxStyle& v);
  int GetDropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(const int& v) { dropDownCount_ = v; }

  kvvcl::Property<TComboBox, int, &TComboBox::GetItemIndex, &TComboBox::SetItemIndex> ItemIndex{this};
  kvvcl::Property<TComboBox, TComboBoxStyle, &TComboBox::GetStyle, &TComboBox::SetStyle> Style{this};
  kvvcl::Property<TComboBox, int, &TComboBox::GetDropDownCount, &TComboBox::SetDropDownCount> DropDownCount{this};

  TNotifyEvent OnChange;
  TNotifyEvent OnSelect;

  void TextChanged() override;
  // A user's choice of an item / typing of a text: OnChange (and OnSelect for an item) runs.
  void UserSelect(int index);
  void UserEdit(const String& text);

 private:
  void ItemsChanged(int op, int index);
  void SyncWidget();
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  int dropDownCount_ = 8;
  bool syncing_ = false;
};

class TListBox : public TWinControl {
  VCL_DECLARE_CLASS(TListBox, TWinControl)
 public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;

  TStrings* const Items;

  int GetItemIndex() const { return itemIndex_; }
  void SetItemIndex(const int& v);
  TFormBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(const TFormBorderStyle& v);

  kvvcl::Property<TListBox, int, &TListBox::GetItemIndex, &TListBox::SetItemIndex> ItemIndex{this};
  kvvcl::Property<TListBox, TFormBorderStyle, &TListBox::GetBorderStyle, &TListBox::SetBorderStyle> BorderStyle{this};

  // A user's choice of a line: OnClick runs.
  void UserSelect(int index);

 private:
  void ItemsChanged(int op, int index);
  void SyncWidget();
  int itemIndex_ = -1;
  TFormBorderStyle borderStyle_ = bsSingle;
};
