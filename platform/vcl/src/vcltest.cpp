// Test hooks: modal windows, Halt, popup menus, and a user's input on controls.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QMenu>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <atomic>

#include "qt_internal.h"
#include "vcl/vcltest.h"
#include "vcl_internal.h"

namespace kvvcl::detail {
std::function<void(TPopupMenu&, int, int)>& PopupHookSlot();
}

namespace kvvcl::test {
namespace {

// Letters and digits map by offset from their first code, and the 24 keys from VK_F1 map the same
// way: 'C' gives Qt::Key_A + 2, and VK_F1 + 4 gives Qt::Key_F5. Any other code not in the switch
// gives Qt::Key_unknown.
int QtKey(WORD key) {
  if (key >= 'A' && key <= 'Z') return Qt::Key_A + (key - 'A');
  if (key >= '0' && key <= '9') return Qt::Key_0 + (key - '0');
  if (key >= VK_F1 && key <= VK_F1 + 23) return Qt::Key_F1 + (key - VK_F1);
  switch (key) {
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_RETURN: return Qt::Key_Return;
    case VK_SPACE: return Qt::Key_Space;
    case VK_TAB: return Qt::Key_Tab;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_LEFT: return Qt::Key_Left;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    default: return Qt::Key_unknown;
  }
}

// Only Shift, Ctrl and Alt become keyboard modifiers here; the mouse-button flags of TShiftState
// are read separately by UserMouse for moves.
Qt::KeyboardModifiers QtModifiers(TShiftState shift) {
  Qt::KeyboardModifiers m;
  if (shift.Contains(ssShift)) m |= Qt::ShiftModifier;
  if (shift.Contains(ssCtrl)) m |= Qt::ControlModifier;
  if (shift.Contains(ssAlt)) m |= Qt::AltModifier;
  return m;
}

}  // namespace

// The hook in place is saved before the new one is installed, and the destructor puts it back, so
// nested scopes restore their hooks in reverse order.
ScopedModalHook::ScopedModalHook(std::function<void(TCustomForm&)> hook) : previous_(detail::CurrentModalHook()) {
  detail::SetModalHook(std::move(hook));
}

ScopedModalHook::~ScopedModalHook() { detail::SetModalHook(std::move(previous_)); }

// Each object turns the setting on once when built and off once when destroyed.
ScopedModalAutoClose::ScopedModalAutoClose() { detail::SetModalAutoClose(true); }
ScopedModalAutoClose::~ScopedModalAutoClose() { detail::SetModalAutoClose(false); }

// The application is initialized first so the toolkit exists before its message box presenter is
// installed; the presenter it replaces is kept and restored by the destructor.
ScopedShownMessageBoxes::ScopedShownMessageBoxes() {
  Application->Initialize();
  previous_ = kvwin32::SetMessageBoxPresenter(detail::ToolkitMessageBoxPresenter());
}

ScopedShownMessageBoxes::~ScopedShownMessageBoxes() { kvwin32::SetMessageBoxPresenter(std::move(previous_)); }

bool AnswerMessageBox(int id) { return detail::PressMessageBoxButton(id); }

// The optional is shared with the hook's lambda, so it stays alive even if the hook outlives this
// object. Only the first Halt's exit code is recorded; later ones leave it unchanged.
ScopedHalt::ScopedHalt() : code_(std::make_shared<std::optional<int>>()) {
  auto code = code_;
  detail::SetHaltHook([code](int exitCode) {
    if (!*code) *code = exitCode;
  });
}

ScopedHalt::~ScopedHalt() { detail::SetHaltHook(nullptr); }

// The hook is written straight into the single slot and the destructor empties it, so an inner
// ScopedPopupHook leaves no hook behind rather than restoring an outer one.
ScopedPopupHook::ScopedPopupHook(std::function<void(TPopupMenu&, int, int)> hook) {
  detail::PopupHookSlot() = std::move(hook);
}

ScopedPopupHook::~ScopedPopupHook() { detail::PopupHookSlot() = nullptr; }

namespace {

// Maps a rectangle from widget coordinates to the screen: r at (10, 5) sized 30 x 20, in a widget
// whose origin is at screen (100, 200), gives TRect(110, 205, 140, 225).
TRect ScreenRect(QWidget* widget, const QRect& r) {
  const QPoint origin = widget->mapToGlobal(r.topLeft());
  return TRect(origin.x(), origin.y(), origin.x() + r.width(), origin.y() + r.height());
}

}  // namespace

// Searches each visible top-level QMenu for the action that belongs to item, returning the first
// match; nullopt when no open menu holds it.
std::optional<TRect> ShownMenuItemRect(TMenuItem* item) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (!menu || !menu->isVisible()) continue;
    for (QAction* action : menu->actions()) {
      if (detail::MenuItemOf(action) == item) return ScreenRect(menu, menu->actionGeometry(action));
    }
  }
  return std::nullopt;
}

bool ComboListShown(TComboBox* combo) {
  auto* box = qobject_cast<QComboBox*>(combo->Widget().widget);
  return box && box->view()->isVisible();
}

// The row's rectangle is clipped to the viewport, so a row scrolled out of view or an index past
// the end gives nullopt instead of a point that cannot be clicked.
std::optional<TRect> ShownComboItemRect(TComboBox* combo, int index) {
  if (!ComboListShown(combo)) return std::nullopt;
  auto* box = qobject_cast<QComboBox*>(combo->Widget().widget);
  const QModelIndex line = box->model()->index(index, box->modelColumn());
  if (!line.isValid()) return std::nullopt;
  QAbstractItemView* view = box->view();
  const QRect r = view->visualRect(line).intersected(view->viewport()->rect());
  if (r.isEmpty()) return std::nullopt;
  return ScreenRect(view->viewport(), r);
}

// Closing one popup can make the one beneath it the active popup, so the loop repeats until none
// is left.
void ClosePopups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// The lambda captures the raw State pointer; the QTimer lives in the same State, so the connection
// ends when State is destroyed.
struct ScopedToolkitDeadline::State {
  std::atomic<bool> expired{false};
  QTimer timer;
};

// The timer fires only while the toolkit's event loop runs, for example inside a modal loop. It
// then marks the deadline expired, closes every popup and rejects the active modal dialog, so a
// test stuck in such a loop can return.
ScopedToolkitDeadline::ScopedToolkitDeadline(std::chrono::milliseconds timeout) : state_(std::make_shared<State>()) {
  kvvcl::detail::EnsureToolkit();
  state_->timer.setSingleShot(true);
  QObject::connect(&state_->timer, &QTimer::timeout, [state = state_.get()] {
    state->expired = true;
    ClosePopups();
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
  });
  state_->timer.start(timeout);
}

ScopedToolkitDeadline::~ScopedToolkitDeadline() = default;

bool ScopedToolkitDeadline::Expired() const { return state_->expired; }

std::optional<TRect> ShownMessageBoxButtonRect(int id) {
  QAbstractButton* button = detail::MessageBoxButton(id);
  if (!button || !button->isVisible()) return std::nullopt;
  return ScreenRect(button, button->rect());
}

void ResetApplication() { Application->Reset(); }

// A null or disabled control is ignored, as with real input. The first matching kind wins; a
// TButton whose widget is not a QAbstractButton falls through to the later cases.
void UserClick(TControl* control) {
  if (!control || !control->GetEnabled()) return;
  if (auto* box = dynamic_cast<TCheckBox*>(control)) return box->UserToggle();
  if (auto* radio = dynamic_cast<TRadioButton*>(control)) return radio->UserCheck();
  if (dynamic_cast<TButton*>(control)) {
    // The toolkit's own click, so the button's wiring is what runs.
    if (auto* button = qobject_cast<QAbstractButton*>(control->Widget().widget)) return button->click();
  }
  // A graphic control gets a left press and release at (1, 1), so its own mouse handling decides
  // what the click does.
  if (dynamic_cast<TGraphicControl*>(control)) {
    UserMouse(control, MouseAction::kDown, mbLeft, 1, 1);
    UserMouse(control, MouseAction::kUp, mbLeft, 1, 1);
    return;
  }
  control->Click();
}

void UserDblClick(TControl* control) {
  if (!control || !control->GetEnabled()) return;
  // A list view is double-clicked on its current item index; any other control gets a double-click
  // event at (1, 1).
  if (auto* view = dynamic_cast<TListView*>(control)) return view->UserDblClick(view->GetItemIndex());
  UserMouse(control, MouseAction::kDoubleClick, mbLeft, 1, 1);
}

void UserSelect(TComboBox* combo, int index) { combo->UserSelect(index); }
void UserEdit(TComboBox* combo, const String& text) { combo->UserEdit(text); }
void UserSelect(TRadioGroup* group, int index) { group->UserSelect(index); }
void UserSelect(TListBox* list, int index) { list->UserSelect(index); }
void UserSelect(TListView* view, int index) { view->UserSelect(index); }
void UserMove(TTrackBar* bar, int position) { bar->UserMove(position); }
void UserSelectPage(TPageControl* pages, int pageIndex) { pages->UserSelectPage(pageIndex); }
void UserClick(TMenuItem* item) { item->Click(); }
void UserClose(TCustomForm* form) { form->UserClose(); }

void UserKey(TWinControl* control, WORD key, char ch, TShiftState shift) {
  QWidget* w = control->Widget().widget;
  if (!w) return;
  // A ch of 0 sends the key without text. Both events go through sendEvent, so their handlers have
  // run before this returns.
  const QString text = ch ? QString(QChar::fromLatin1(ch)) : QString();
  QKeyEvent press(QEvent::KeyPress, QtKey(key), QtModifiers(shift), text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, QtKey(key), QtModifiers(shift), text);
  QCoreApplication::sendEvent(w, &release);
}

void UserMouse(TControl* control, MouseAction action, TMouseButton button, int x, int y, TShiftState shift) {
  QWidget* w = control->Widget().widget;
  if (!w) return;
  // Any button other than mbRight or mbMiddle is sent as the left button.
  const Qt::MouseButton qb = button == mbRight ? Qt::RightButton : (button == mbMiddle ? Qt::MiddleButton : Qt::LeftButton);
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButtons held = Qt::NoButton;
  Qt::MouseButton which = Qt::NoButton;
  // which is the button that changed and held is the buttons down after the event: a press or
  // double-click holds it, a release holds none. A move has no changed button and takes the held
  // buttons from ssLeft, ssRight and ssMiddle.
  switch (action) {
    case MouseAction::kDown:
      type = QEvent::MouseButtonPress;
      held = qb;
      which = qb;
      break;
    case MouseAction::kUp:
      type = QEvent::MouseButtonRelease;
      which = qb;
      break;
    case MouseAction::kDoubleClick:
      type = QEvent::MouseButtonDblClick;
      held = qb;
      which = qb;
      break;
    case MouseAction::kMove:
      if (shift.Contains(ssLeft)) held |= Qt::LeftButton;
      if (shift.Contains(ssRight)) held |= Qt::RightButton;
      if (shift.Contains(ssMiddle)) held |= Qt::MiddleButton;
      break;
  }
  const QPointF local(x, y);
  QMouseEvent event(type, local, w->mapToGlobal(local), which, held, QtModifiers(shift));
  QCoreApplication::sendEvent(w, &event);
}

}  // namespace kvvcl::test

namespace kvvcl::test {

// x and y are in the window's own coordinates; false when the window is null or the point lies
// outside it. The deepest child under the point gets the events in its own coordinates: a child at
// (20, 30) clicked at (25, 35) receives (5, 5).
bool UserClickAt(TWinControl* window, int x, int y) {
  QWidget* top = window ? window->Widget().widget.data() : nullptr;
  if (!top || !top->rect().contains(x, y)) return false;
  QWidget* target = top->childAt(x, y);
  if (!target) target = top;
  const QPointF local = target->mapFrom(top, QPointF(x, y));
  const QPointF global = target->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
  return true;
}

namespace {

// QFontInfo reports the font actually resolved, which can differ from the requested family, weight
// or size.
DrawnFace Face(const QFont& font) {
  const QFontInfo info(font);
  return DrawnFace{detail::FromQ(info.family()), info.weight(), info.pixelSize()};
}

}  // namespace

DrawnFace FaceOf(const TFont& font) {
  detail::EnsureToolkit();
  return Face(detail::ToQFont(font));
}

// A null control, or one without a widget, gives a default-constructed DrawnFace.
DrawnFace FaceOf(TControl* control) {
  QWidget* w = control ? control->Widget().widget.data() : nullptr;
  return w ? Face(w->font()) : DrawnFace{};
}

// The widget's size hint width is used, or 0 when there is no widget.
int CaptionWidthNeeded(TControl* control) {
  QWidget* w = control ? control->Widget().widget.data() : nullptr;
  return w ? w->sizeHint().width() : 0;
}

// kind must not be null. "menu" gives the default font of a QMenu, and any other kind gives that
// of a QMessageBox.
DrawnFace DefaultFace(const char* kind) {
  detail::EnsureToolkit();
  if (std::string(kind) == "menu") {
    QMenu menu;
    return Face(menu.font());
  }
  QMessageBox box;
  return Face(box.font());
}

}  // namespace kvvcl::test
