// Buttons, labels, check boxes, radio buttons, combo boxes and list boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "qt_internal.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

using kvvcl::detail::Guarded;
using kvvcl::detail::ToQ;

namespace {

// Walks up the parent chain, starting with the control itself, and returns the nearest form.
TCustomForm* ParentForm(TControl* control) {
  for (TControl* c = control; c; c = c->GetParent()) {
    if (auto* f = dynamic_cast<TCustomForm*>(c)) return f;
  }
  return nullptr;
}

// A label's widget. A disabled label's text is drawn as the VCL draws it: embossed, once in the
// buttons' highlight colour a pixel right of and below its place, then in their shadow colour.
class LabelWidget : public QLabel {
 protected:
  // An enabled label paints as usual. The highlight pass is drawn first, one pixel down and right,
  // so the shadow pass drawn at the text's place covers it and only an edge of highlight shows.
  void paintEvent(QPaintEvent* event) override {
    if (isEnabled()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter p(this);
    p.setFont(font());
    const QRect area = contentsRect();
    // visualAlignment mirrors left and right for a right-to-left layout, so the embossed text sits
    // where the toolkit would put it.
    const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                      (wordWrap() ? Qt::TextWordWrap : 0);
    p.setPen(kvvcl::detail::ToQColor(clBtnHighlight));
    p.drawText(area.translated(1, 1), flags, text());
    p.setPen(kvvcl::detail::ToQColor(clBtnShadow));
    p.drawText(area, flags, text());
  }
};

}  // namespace

// The click goes through Guarded, so an exception from the click handling reaches the
// application's handler instead of the toolkit's event loop.
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  auto* button = new QPushButton;
  button->resize(75, 25);
  AttachWidget(button, false);
  QObject::connect(button, &QPushButton::clicked, [this] { Guarded(this, [this] { Click(); }); });
}

// A nonzero modal result is given to the owning form before the click event fires, so the handler
// already sees it set.
void TButton::Click() {
  if (modalResult_ != 0) {
    if (TCustomForm* form = ParentForm(this)) form->SetModalResult(modalResult_);
  }
  TWinControl::Click();
}

void TButton::SetDefault(const bool& v) {
  default_ = v;
  if (auto* b = qobject_cast<QPushButton*>(Widget().widget)) b->setDefault(v);
}

void TButton::TextChanged() {
  if (auto* b = qobject_cast<QPushButton*>(Widget().widget)) b->setText(ToQ(GetText()));
  TWinControl::TextChanged();
}

// Plain text shows markup characters literally. The zero bounds are then replaced by Refit when
// the label sizes itself to its text.
TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  auto* label = new LabelWidget;
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  AttachWidget(label, true);
  SetBounds(0, 0, 0, 0);
  Refit();
}

// The font's colour is applied through the palette's WindowText role, which the enabled label's
// default painting uses.
void TLabel::FontChanged() {
  TGraphicControl::FontChanged();
  if (auto* label = qobject_cast<QLabel*>(Widget().widget)) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, kvvcl::detail::ToQColor(Font->GetColor()));
    label->setPalette(pal);
  }
  Refit();
}

// A word-wrapped label keeps its width and takes only its height from the hint; otherwise both
// come from the hint.
void TLabel::Refit() {
  auto* label = qobject_cast<QLabel*>(Widget().widget);
  if (!label || !autoSize_) return;
  const QSize hint = label->sizeHint();
  SetBounds(GetLeft(), GetTop(), wordWrap_ ? GetWidth() : hint.width(), hint.height());
}

void TLabel::TextChanged() {
  // The widget shows the text without accelerator marks, so "&File" is shown as "File".
  if (auto* label = qobject_cast<QLabel*>(Widget().widget)) label->setText(ToQ(kvvcl::detail::StripAccelerator(GetText())));
  Refit();
}

void TLabel::SetAutoSize(const bool& v) {
  autoSize_ = v;
  Refit();
}

// Both setters rebuild the whole alignment, so a horizontal change keeps the vertical layout and
// the other way round.
void TLabel::SetAlignment(const TAlignment& v) {
  alignment_ = v;
  SetLayout(layout_);
}

void TLabel::SetLayout(const TTextLayout& v) {
  layout_ = v;
  auto* label = qobject_cast<QLabel*>(Widget().widget);
  if (!label) return;
  Qt::Alignment a = alignment_ == taCenter ? Qt::AlignHCenter : (alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
  a |= layout_ == tlCenter ? Qt::AlignVCenter : (layout_ == tlBottom ? Qt::AlignBottom : Qt::AlignTop);
  label->setAlignment(a);
}

void TLabel::SetWordWrap(const bool& v) {
  wordWrap_ = v;
  if (auto* label = qobject_cast<QLabel*>(Widget().widget)) label->setWordWrap(v);
  Refit();
}

// A transparent label doesn't fill its background, so what lies beneath shows through.
void TLabel::SetTransparent(const bool& v) {
  transparent_ = v;
  if (QWidget* w = Widget().widget) w->setAutoFillBackground(!v);
}

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  auto* box = new QCheckBox;
  box->resize(97, 17);
  AttachWidget(box, false);
  // The clicked signal carries the new state, so a user's click only ever gives checked or
  // unchecked.
  QObject::connect(box, &QCheckBox::clicked, [this, box](bool checked) {
    Guarded(this, [&] {
      // The toolkit toggled the box already; the state and the event follow.
      state_ = checked ? cbChecked : cbUnchecked;
      (void)box;
      Click();
    });
  });
}

// Setting the same state does nothing and fires no click. Once the box is tristate it stays
// tristate. The click fires for changes made from code as well as by the user.
void TCheckBox::SetState(const TCheckBoxState& v) {
  if (v == state_) return;
  state_ = v;
  if (auto* box = qobject_cast<QCheckBox*>(Widget().widget)) {
    // The widget's signals are blocked while code sets its state, so the change isn't reported
    // back as a user's action.
    const QSignalBlocker block(box);
    box->setTristate(v == cbGrayed || box->isTristate());
    box->setCheckState(v == cbChecked ? Qt::Checked : (v == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked));
  }
  Click();
}

void TCheckBox::UserToggle() {
  if (!GetEnabled()) return;
  SetChecked(!GetChecked());
}

void TCheckBox::TextChanged() {
  if (auto* box = qobject_cast<QCheckBox*>(Widget().widget)) box->setText(ToQ(GetText()));
  TWinControl::TextChanged();
}

// The toolkit's own exclusivity is off; SetChecked unchecks the sibling radio buttons under the
// same parent instead.
TRadioButton::TRadioButton(TComponent* AOwner) : TWinControl(AOwner) {
  auto* radio = new QRadioButton;
  radio->setAutoExclusive(false);
  radio->resize(113, 17);
  AttachWidget(radio, false);
  QObject::connect(radio, &QRadioButton::clicked, [this](bool) { Guarded(this, [this] { UserCheck(); }); });
}

// Setting the unchanged value still pushes it to the widget, so a widget the toolkit toggled on a
// click shows the control's state again.
void TRadioButton::SetChecked(const bool& v) {
  if (v == checked_) {
    if (auto* radio = qobject_cast<QRadioButton*>(Widget().widget)) {
      const QSignalBlocker block(radio);
      radio->setChecked(v);
    }
    return;
  }
  checked_ = v;
  if (auto* radio = qobject_cast<QRadioButton*>(Widget().widget)) {
    const QSignalBlocker block(radio);
    radio->setChecked(v);
  }
  // Unchecking stops here with no click, so each sibling's SetChecked(false) below neither
  // recurses further nor fires an event.
  if (!v) return;
  if (TWinControl* parent = GetParent()) {
    for (int i = 0; i < parent->GetControlCount(); ++i) {
      auto* sibling = dynamic_cast<TRadioButton*>(parent->GetControl(i));
      if (sibling && sibling != this) sibling->SetChecked(false);
    }
  }
  Click();
}

void TRadioButton::UserCheck() {
  if (!GetEnabled()) return;
  SetChecked(true);
}

void TRadioButton::TextChanged() {
  if (auto* radio = qobject_cast<QRadioButton*>(Widget().widget)) radio->setText(ToQ(GetText()));
  TWinControl::TextChanged();
}

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner), Items(new kvvcl::detail::ControlStrings([this](int op, int index) { ItemsChanged(op, index); })) {
  auto* combo = new QComboBox;
  combo->setEditable(true);
  // NoInsert stops text typed in the edit field from being added to the list as a new item.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->resize(145, 21);
  AttachWidget(combo, false);
  QObject::connect(combo, &QComboBox::activated, [this](int index) { Guarded(this, [&] { UserSelect(index); }); });
  SetStyle(csDropDown);
}

TComboBox::~TComboBox() { delete Items; }

void TComboBox::SetStyle(const TComboBoxStyle& v) {
  style_ = v;
  auto* combo = qobject_cast<QComboBox*>(Widget().widget);
  if (!combo) return;
  const QSignalBlocker block(combo);
  // Only csDropDown and csSimple get an edit field; textEdited on it reports typing as UserEdit.
  combo->setEditable(v == csDropDown || v == csSimple);
  if (QLineEdit* edit = combo->lineEdit()) {
    QObject::connect(edit, &QLineEdit::textEdited, [this](const QString& t) {
      Guarded(this, [&] { UserEdit(kvvcl::detail::FromQ(t)); });
    });
  }
  SyncWidget();
}

// Rebuilds the whole list from Items on every call, with signals blocked so that activated and
// textEdited don't fire. The edit text always follows the control's text.
void TComboBox::SyncWidget() {
  auto* combo = qobject_cast<QComboBox*>(Widget().widget);
  if (!combo) return;
  const QSignalBlocker block(combo);
  combo->clear();
  for (int i = 0; i < Items->GetCount(); ++i) combo->addItem(ToQ(Items->Get(i)));
  combo->setCurrentIndex(itemIndex_);
  if (combo->isEditable()) combo->setEditText(ToQ(GetText()));
}

// With item 2 selected, an insert at 0 moves the selection to 3, and deleting item 2 selects
// nothing. Clearing empties the text. A drop-down list, or a Put at the selected index, sets the
// text from the selected item. syncing_ stops TextChanged from looking the index up again.
void TComboBox::ItemsChanged(int op, int index) {
  itemIndex_ = kvvcl::detail::AdjustSelection(itemIndex_, op, index);
  if (op == kvvcl::detail::ControlStrings::kClear) {
    syncing_ = true;
    SetText("");
    syncing_ = false;
  } else if (style_ == csDropDownList || (op == kvvcl::detail::ControlStrings::kPut && index == itemIndex_)) {
    syncing_ = true;
    SetText(itemIndex_ >= 0 ? Items->Get(itemIndex_) : String());
    syncing_ = false;
  }
  SyncWidget();
}

// An index out of range becomes -1. An editable style then keeps its typed text; only a drop-down
// list is emptied.
void TComboBox::SetItemIndex(const int& v) {
  itemIndex_ = v >= 0 && v < Items->GetCount() ? v : -1;
  syncing_ = true;
  if (itemIndex_ >= 0) {
    SetText(Items->Get(itemIndex_));
  } else if (style_ == csDropDownList) {
    SetText("");
  }
  syncing_ = false;
  SyncWidget();
}

// With items "a" and "b", setting the text "b" selects 1 and "c" selects none. The first item that
// matches wins.
void TComboBox::TextChanged() {
  if (!syncing_) {
    // Text set from code selects the item that has it, if any.
    itemIndex_ = -1;
    for (int i = 0; i < Items->GetCount(); ++i) {
      if (Items->Get(i) == GetText()) {
        itemIndex_ = i;
        break;
      }
    }
  }
  SyncWidget();
  TWinControl::TextChanged();
}

// Ignored when the control is disabled or the index is out of range. OnSelect fires before
// OnChange.
void TComboBox::UserSelect(int index) {
  if (!GetEnabled() || index < 0 || index >= Items->GetCount()) return;
  SetItemIndex(index);
  Fire(OnSelect);
  Fire(OnChange);
}

// A drop-down list has no edit field of its own, so typed text is ignored there.
void TComboBox::UserEdit(const String& text) {
  if (!GetEnabled() || style_ == csDropDownList) return;
  SetText(text);
  Fire(OnChange);
}

TListBox::TListBox(TComponent* AOwner)
    : TWinControl(AOwner), Items(new kvvcl::detail::ControlStrings([this](int op, int index) { ItemsChanged(op, index); })) {
  auto* list = new QListWidget;
  list->resize(121, 97);
  AttachWidget(list, false);
  // The clicked item is turned back into its row, which is the position in Items because
  // SyncWidget adds them in order.
  QObject::connect(list, &QListWidget::itemClicked, [this, list](QListWidgetItem* item) {
    Guarded(this, [&] { UserSelect(list->row(item)); });
  });
}

TListBox::~TListBox() { delete Items; }

void TListBox::SyncWidget() {
  auto* list = qobject_cast<QListWidget*>(Widget().widget);
  if (!list) return;
  const QSignalBlocker block(list);
  list->clear();
  for (int i = 0; i < Items->GetCount(); ++i) list->addItem(ToQ(Items->Get(i)));
  list->setCurrentRow(itemIndex_);
}

// The list box keeps its selection like the combo box but has no text to update.
void TListBox::ItemsChanged(int op, int index) {
  itemIndex_ = kvvcl::detail::AdjustSelection(itemIndex_, op, index);
  SyncWidget();
}

void TListBox::SetItemIndex(const int& v) {
  itemIndex_ = v >= 0 && v < Items->GetCount() ? v : -1;
  SyncWidget();
}

// bsNone removes the frame; every other style gets the styled panel frame.
void TListBox::SetBorderStyle(const TFormBorderStyle& v) {
  borderStyle_ = v;
  if (auto* list = qobject_cast<QListWidget*>(Widget().widget)) list->setFrameShape(v == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TListBox::UserSelect(int index) {
  if (!GetEnabled() || index < 0 || index >= Items->GetCount()) return;
  SetItemIndex(index);
  Click();
}
