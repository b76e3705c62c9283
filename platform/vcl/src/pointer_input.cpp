// The system pointer on the VCL's side: a form tells the Win32 layer where its window is, and the mouse
// messages the layer posts to the form reach the control under the point as the toolkit's mouse events,
// the way a real mouse's do (the control's OnMouseDown, OnMouseMove, OnMouseUp, a button's OnClick; a
// double-click's second press is the toolkit's double-click event, which the control takes as OnDblClick
// and an OnMouseDown with ssDouble, and a control without double-clicks of its own as a press).
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "pointer.h"
#include "qt_internal.h"
#include "vcl/forms.h"

namespace kvvcl::detail {
namespace {

// Watches a form's window for what moves it, and keeps the control a button went down on.
class PointerWatch : public QObject {
 public:
  PointerWatch(QWidget* window, HWND hwnd) : QObject(window), window_(window), hwnd_(hwnd) {}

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
    kvwin32::PointerPlacement placement;
    placement.window = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    placement.client = POINT{client.left(), client.top()};
    placement.visible = window_->isVisible() && !window_->isMinimized();
    placement.topmost = (window_->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    kvwin32::PlacePointerWindow(hwnd_, placement, raise);
  }

  QPointer<QWidget> grabbed;

 private:
  QWidget* window_;
  HWND hwnd_;
};

PointerWatch* WatchOf(QWidget* window) {
  for (QObject* child : window->children()) {
    if (auto* watch = dynamic_cast<PointerWatch*>(child)) return watch;
  }
  return nullptr;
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

}  // namespace

void WatchFormPlacement(TCustomForm* form, HWND hwnd) {
  QWidget* window = form->Widget().widget;
  if (!window || WatchOf(window)) return;
  auto* watch = new PointerWatch(window, hwnd);
  window->installEventFilter(watch);
  watch->Tell(true);
}

bool RoutePointerMessage(TCustomForm* form, UINT msg, WPARAM wParam, LPARAM lParam) {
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
  QWidget* window = form->Widget().widget;
  PointerWatch* watch = window ? WatchOf(window) : nullptr;
  if (!watch || !window->isEnabled()) return true;
  // While a modal form is up, the other windows take no input.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != window) return true;
  const QPoint p(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const Qt::MouseButtons held = ButtonsOf(wParam);
  QWidget* target = watch->grabbed;
  if (!target) {
    target = ReceiverAt(window, p);
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) watch->grabbed = target;
  }
  if (type == QEvent::MouseMove && !watch->grabbed) {
    // Without a button held, only a widget that tracks the mouse hears of a move.
    while (target && !target->hasMouseTracking()) target = target == window ? nullptr : target->parentWidget();
  }
  if (type == QEvent::MouseButtonRelease && held == Qt::NoButton) watch->grabbed = nullptr;
  if (!target) return true;
  const QPointF local = target->mapFrom(window, QPointF(p));
  QMouseEvent event(type, local, window->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
  return true;
}

}  // namespace kvvcl::detail
