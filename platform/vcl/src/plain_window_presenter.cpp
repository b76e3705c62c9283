// Plain Win32 windows drawn with the toolkit: a top-level window or child area filled with its class's
// background, "STATIC" controls as labels, and the user's keys, clicks and close box reported as the
// window's messages. Linked into a program (library kv_win32_gui), it installs itself before main.
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "qt_internal.h"
#include "wingui.h"

namespace kvvcl::detail {
namespace {

QColor FromColorRef(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

LPARAM PointParam(const QPoint& p) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(p.y() & 0xFFFF) << 16) | static_cast<std::uint32_t>(p.x() & 0xFFFF));
}

// A plain window's area. Input becomes the window's messages, posted as the platform queues them.
class PlainWidget : public QWidget {
 public:
  PlainWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) { setFocusPolicy(Qt::StrongFocus); }
  void SetBackground(const QColor& c) { background_ = c; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), background_); }
  void keyPressEvent(QKeyEvent* e) override { PostMessageW(hwnd_, WM_KEYDOWN, VirtualKeyFromQt(e->key()), 1); }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (!e->isAutoRepeat()) PostMessageW(hwnd_, WM_KEYUP, VirtualKeyFromQt(e->key()), 1);
  }
  void mousePressEvent(QMouseEvent* e) override {
    PostMessageW(hwnd_, e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, 0,
                 PointParam(e->position().toPoint()));
  }
  // The second press of a double-click: the double-click message when the window's class asks for it.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    const bool right = e->button() == Qt::RightButton;
    UINT msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    if (GetClassLongW(hwnd_, GCL_STYLE) & CS_DBLCLKS) msg = right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
    PostMessageW(hwnd_, msg, 0, PointParam(e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    PostMessageW(hwnd_, e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP, 0,
                 PointParam(e->position().toPoint()));
  }
  void closeEvent(QCloseEvent* e) override {
    // The window procedure decides; the default one destroys the window.
    e->ignore();
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  }

 private:
  HWND hwnd_;
  QColor background_ = Qt::white;
};

struct Native {
  QPointer<QWidget> widget;
  bool topLevel = false;
  bool topmost = false;
};

class QtPlainWindowPresenter : public kvwin32::PlainWindowPresenter {
 public:
  void* Create(HWND hwnd, const kvwin32::PlainWindowState& state, void* parentNative) override {
    EnsureToolkit();
    auto* native = new Native;
    QWidget* parent = parentNative ? static_cast<Native*>(parentNative)->widget.data() : nullptr;
    native->topLevel = !(state.style & WS_CHILD);
    if (state.isStatic) {
      auto* label = new QLabel(parent);
      label->setAutoFillBackground(true);
      native->widget = label;
    } else {
      native->widget = new PlainWidget(hwnd, native->topLevel ? nullptr : parent);
    }
    if (native->topLevel) {
      Qt::WindowFlags flags = Qt::Window;
      // Without a title bar (WS_CAPTION is two bits: a border alone is no caption) the toolkit draws no frame.
      if ((state.style & WS_CAPTION) != WS_CAPTION) flags |= Qt::FramelessWindowHint;
      if (state.topmost) flags |= Qt::WindowStaysOnTopHint;
      native->widget->setWindowFlags(flags);
      native->topmost = state.topmost;
      MarkTopLevel(native->widget, hwnd);
    }
    Update(native, state);
    return native;
  }

  void Update(void* n, const kvwin32::PlainWindowState& state) override {
    auto* native = static_cast<Native*>(n);
    QWidget* w = native->widget;
    if (!w) return;
    if (native->topLevel && state.topmost != native->topmost) {
      native->topmost = state.topmost;
      w->setWindowFlag(Qt::WindowStaysOnTopHint, state.topmost);
    }
    w->setGeometry(state.rect.left, state.rect.top, state.rect.right - state.rect.left, state.rect.bottom - state.rect.top);
    const QString text = QString::fromUtf8(state.text.c_str());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(text);
      const DWORD align = state.style & 0x3;
      label->setAlignment((align == SS_CENTER ? Qt::AlignHCenter : align == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignTop);
      QPalette palette = label->palette();
      palette.setColor(QPalette::Window, FromColorRef(state.background));
      palette.setColor(QPalette::WindowText, Qt::black);
      label->setPalette(palette);
    } else if (auto* plain = dynamic_cast<PlainWidget*>(w)) {
      plain->SetBackground(FromColorRef(state.background));
      if (native->topLevel) w->setWindowTitle(text);
    }
    if (state.cursorHidden) {
      w->setCursor(Qt::BlankCursor);
    } else {
      w->unsetCursor();
    }
    w->setVisible(state.visible);
    if (state.visible && native->topLevel) w->raise();
  }

  void Destroy(void* n) override {
    auto* native = static_cast<Native*>(n);
    // Later, not now: the widget may be in the middle of one of its own events (the close box).
    if (QWidget* w = native->widget) {
      w->hide();
      w->deleteLater();
    }
    delete native;
  }
};

QtPlainWindowPresenter g_presenter;
const bool kInstalled = [] {
  kvwin32::SetPlainWindowPresenter(&g_presenter);
  return true;
}();

}  // namespace
}  // namespace kvvcl::detail
