// The system pointer on the VCL's side: every top-level window the program shows tells the Win32 layer
// where it is, and the mouse messages the layer posts to it reach the widget under the point as the
// toolkit's mouse events, the way a real mouse's do (a control's OnMouseDown, OnMouseMove, OnMouseUp, a
// button's OnClick, a menu's item, a combo list's line, a message box's button). A double-click's second
// press is the toolkit's double-click event, which a control takes as OnDblClick and an OnMouseDown with
// ssDouble, and a control without double-clicks of its own as a press.
//
// Forms and plain windows have handles of their own. Every other window of the toolkit (pop-up menus,
// combo lists, message boxes, dialogs) gets a window of the Win32 layer when it is first shown, under
// the class name the platform gives such a window, and loses it with its widget. Pop-ups capture the
// pointer while they are open, as the toolkit's pop-ups grab the mouse: a press anywhere reaches the
// pop-up, which closes itself when the press is outside it.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "pointer.h"
#include "qt_internal.h"
#include "vcl/forms.h"
#include "window_table.h"

namespace kvvcl::detail {
namespace {

// Watches a top-level window for what moves it, and keeps the widget a button went down on. The watch
// of a toolkit window owns its handle.
class PointerWatch : public QObject {
 public:
  PointerWatch(QWidget* window, HWND hwnd, bool ownsHandle)
      : QObject(window), window_(window), hwnd_(hwnd), ownsHandle_(ownsHandle) {}
  ~PointerWatch() override {
    if (ownsHandle_) DestroyWindow(hwnd_);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        Tell(false);
        break;
      case QEvent::Show:
        Tell(true);
        // The window's own show handler may still place it (a dialog centres itself there), and on X
        // a window moved before the server has reported its first place sends no move event.
        QMetaObject::invokeMethod(this, [this] { Tell(false); }, Qt::QueuedConnection);
        break;
      case QEvent::ZOrderChange:
      case QEvent::WindowActivate:
        Tell(true);
        break;
      default:
        break;
    }
    return false;
  }

  void Tell(bool raise) {
    const QRect frame = window_->frameGeometry();
    const QRect client = window_->geometry();
    const bool popup = window_->windowType() == Qt::Popup;
    kvwin32::PointerPlacement placement;
    placement.window = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    placement.client = POINT{client.left(), client.top()};
    placement.visible = window_->isVisible() && !window_->isMinimized();
    placement.topmost = popup || (window_->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    placement.captures = popup;
    kvwin32::PlacePointerWindow(hwnd_, placement, raise);
  }

  QPointer<QWidget> grabbed;

 private:
  QWidget* window_;
  HWND hwnd_;
  bool ownsHandle_;
};

PointerWatch* WatchOf(QWidget* window) {
  for (QObject* child : window->children()) {
    if (auto* watch = dynamic_cast<PointerWatch*>(child)) return watch;
  }
  return nullptr;
}

void Watch(QWidget* window, HWND hwnd, bool ownsHandle) {
  auto* watch = new PointerWatch(window, hwnd, ownsHandle);
  window->installEventFilter(watch);
  watch->Tell(true);
  // Watched from within its show event (a toolkit window), the window may still be placed by it.
  QMetaObject::invokeMethod(watch, [watch] { watch->Tell(false); }, Qt::QueuedConnection);
}

// The widget a mouse event at p of the window goes to: the innermost one there that takes input (a
// disabled control passes it to its parent).
QWidget* ReceiverAt(QWidget* window, const QPoint& p) {
  QWidget* w = window->childAt(p);
  if (!w) w = window;
  while (w != window && !w->isEnabled()) w = w->parentWidget();
  return w;
}

Qt::MouseButtons ButtonsOf(WPARAM state) {
  Qt::MouseButtons buttons;
  if (state & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (state & MK_RBUTTON) buttons |= Qt::RightButton;
  if (state & MK_MBUTTON) buttons |= Qt::MiddleButton;
  return buttons;
}

// Whether a modal window keeps the input from the window, as the toolkit decides: the modal window,
// the windows it parents and pop-ups take input.
bool BlockedByModal(QWidget* window) {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || window->windowType() == Qt::Popup) return false;
  for (QWidget* w = window; w; w = w->parentWidget()) {
    if (w == modal) return false;
  }
  return true;
}

// The class name the platform gives a window of this kind.
std::string ClassNameOf(QWidget* window) {
  if (qobject_cast<QMenu*>(window)) return "#32768";
  if (qobject_cast<QDialog*>(window)) return "#32770";
  if (window->inherits("QComboBoxPrivateContainer")) return "ComboLBox";
  return window->metaObject()->className();
}

bool Route(QWidget* window, UINT msg, WPARAM wParam, LPARAM lParam);

// Gives a toolkit window shown for the first time its handle.
void Adopt(QWidget* window) {
  if (TopLevelHandle(window) || WatchOf(window)) return;
  const Qt::WindowType type = window->windowType();
  if (type == Qt::ToolTip || type == Qt::Desktop) return;
  QPointer<QWidget> target(window);
  kvwin32::WindowSpec handleWindow;
  handleWindow.className = ClassNameOf(window);
  handleWindow.title = FromQ(window->windowTitle()).str();
  handleWindow.topLevel = true;
  handleWindow.proc = [target](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (!target) return 0;
    if (Route(target, msg, wParam, lParam)) return 0;
    if (msg == WM_CLOSE) target->close();
    return 0;
  };
  const HWND hwnd = kvwin32::CreateLocalWindow(std::move(handleWindow));
  MarkTopLevel(window, hwnd);
  Watch(window, hwnd, true);
}

// Sees every top-level widget the toolkit shows.
class ToolkitWindowWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow()) Adopt(widget);
    }
    return false;
  }
};

bool Route(QWidget* window, UINT msg, WPARAM wParam, LPARAM lParam) {
  QEvent::Type type = QEvent::MouseButtonPress;
  Qt::MouseButton button = Qt::NoButton;
  switch (msg) {
    case WM_MOUSEMOVE: type = QEvent::MouseMove; break;
    case WM_LBUTTONDOWN: button = Qt::LeftButton; break;
    case WM_RBUTTONDOWN: button = Qt::RightButton; break;
    case WM_MBUTTONDOWN: button = Qt::MiddleButton; break;
    case WM_LBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::LeftButton; break;
    case WM_RBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::RightButton; break;
    case WM_MBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::MiddleButton; break;
    case WM_LBUTTONDBLCLK: type = QEvent::MouseButtonDblClick; button = Qt::LeftButton; break;
    case WM_RBUTTONDBLCLK: type = QEvent::MouseButtonDblClick; button = Qt::RightButton; break;
    case WM_MBUTTONDBLCLK: type = QEvent::MouseButtonDblClick; button = Qt::MiddleButton; break;
    default: return false;
  }
  PointerWatch* watch = window ? WatchOf(window) : nullptr;
  if (!watch) return true;
  const Qt::MouseButtons held = ButtonsOf(wParam);
  const bool lastUp = type == QEvent::MouseButtonRelease && held == Qt::NoButton;
  const QPointF global = window->mapToGlobal(QPointF(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
  // While a pop-up is open, the toolkit gives it every mouse event of the program.
  if (QWidget* popup = QApplication::activePopupWidget(); popup && popup != window) {
    if (lastUp) watch->grabbed = nullptr;
    PointerWatch* popupWatch = WatchOf(popup);
    if (!popupWatch) return true;
    window = popup;
    watch = popupWatch;
  }
  if (!window->isVisible() || !window->isEnabled() || BlockedByModal(window)) {
    if (lastUp) watch->grabbed = nullptr;
    return true;
  }
  const QPoint p = window->mapFromGlobal(global).toPoint();
  QWidget* target = watch->grabbed;
  if (!target) {
    target = ReceiverAt(window, p);
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) watch->grabbed = target;
  }
  if (type == QEvent::MouseMove && !watch->grabbed) {
    // Without a button held, only a widget that tracks the mouse hears of a move.
    while (target && !target->hasMouseTracking()) target = target == window ? nullptr : target->parentWidget();
  }
  if (lastUp) watch->grabbed = nullptr;
  if (!target) return true;
  QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
  return true;
}

}  // namespace

void WatchFormPlacement(TCustomForm* form, HWND hwnd) {
  QWidget* window = form->Widget().widget;
  if (!window || WatchOf(window)) return;
  Watch(window, hwnd, false);
}

bool RoutePointerMessage(TCustomForm* form, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Route(form->Widget().widget, msg, wParam, lParam);
}

void WatchToolkitWindows() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  for (QObject* child : app->children()) {
    if (dynamic_cast<ToolkitWindowWatch*>(child)) return;
  }
  app->installEventFilter(new ToolkitWindowWatch(app));
}

}  // namespace kvvcl::detail
