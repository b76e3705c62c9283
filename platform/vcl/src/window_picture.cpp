// Pictures of windows drawn with the toolkit: a top-level window grabbed with its controls, written as
// PNG for the Win32 layer's picture requests, and the in-process grab of the tests.
//
// Once a window's picture has been asked for, the window keeps a copy of what it put on the screen
// (its backing store, copied each time it is flushed), so that later requests are answered from any
// thread with what the screen shows, also while the window's thread is busy.
#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "qt_internal.h"
#include "vcl/vcltest.h"
#include "vcl_internal.h"
#include "window_picture.h"

namespace kvvcl::detail {
namespace {

constexpr const char* kHandleProperty = "kvHwnd";

QImage Grab(QWidget* w) {
  if (!w) return QImage();
  w->ensurePolished();
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QWidget* TopLevelOf(HWND hwnd) {
  const auto value = static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(hwnd));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->property(kHandleProperty).toULongLong() == value) return w;
  }
  return nullptr;
}

bool SavePicture(HWND hwnd, const std::filesystem::path& file) {
  const QImage image = Grab(TopLevelOf(hwnd));
  return !image.isNull() && image.save(QString::fromStdString(file.string()), "PNG");
}

class ScreenCopy;

// What a window shows, shared between its thread and the threads that ask for pictures.
struct Shown {
  std::mutex lock;  // guards the members
  bool keeping = false;
  bool visible = false;
  QImage image;
  ScreenCopy* owner = nullptr;  // the window thread's side, while the window lives
};

struct ShownTable {
  std::mutex lock;  // guards windows and every Shown::owner
  std::map<HWND, std::shared_ptr<Shown>> windows;
};

ShownTable& Table() {
  static auto* table = new ShownTable;
  return *table;
}

// The window thread's side: copies the backing store right after each flush to the screen, which the
// toolkit does when it handles an update request (the widget's) or an expose (its native window's).
class ScreenCopy : public QObject {
 public:
  ScreenCopy(QWidget* window, HWND hwnd) : QObject(window), window_(window), hwnd_(hwnd), shown_(std::make_shared<Shown>()) {
    shown_->owner = this;
    shown_->visible = window->isVisible();
    if (shown_->visible) Watch();
    window->installEventFilter(this);
    std::lock_guard guard(Table().lock);
    Table().windows[hwnd] = shown_;
  }
  ~ScreenCopy() override {
    std::lock_guard guard(Table().lock);
    shown_->owner = nullptr;
    auto it = Table().windows.find(hwnd_);
    if (it != Table().windows.end() && it->second == shown_) Table().windows.erase(it);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool flush = (watched == window_ && event->type() == QEvent::UpdateRequest) ||
                       (watched == native_ && event->type() == QEvent::Expose);
    if (flush && Keeping()) {
      watched->event(event);
      Take();
      return true;
    }
    if (watched == window_) {
      switch (event->type()) {
        case QEvent::Show:
          Watch();
          SetVisible(true);
          break;
        case QEvent::Hide:
          SetVisible(false);
          break;
        default:
          break;
      }
    }
    return false;
  }

  // Any thread, with the table locked: the copies start with one taken on the window's thread.
  void StartKeeping() {
    {
      std::lock_guard guard(shown_->lock);
      if (shown_->keeping) return;
      shown_->keeping = true;
    }
    QMetaObject::invokeMethod(this, [this] { Take(); }, Qt::QueuedConnection);
  }

 private:
  bool Keeping() {
    std::lock_guard guard(shown_->lock);
    return shown_->keeping;
  }

  void SetVisible(bool visible) {
    std::lock_guard guard(shown_->lock);
    shown_->visible = visible;
    if (!visible) shown_->image = QImage();
  }

  // The native window comes with the first show.
  void Watch() {
    QWindow* native = window_->windowHandle();
    if (!native || native == native_) return;
    if (native_) native_->removeEventFilter(this);
    native_ = native;
    native_->installEventFilter(this);
  }

  void Take() {
    QBackingStore* store = window_->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    const QRect noted = std::exchange(noted_, QRect());
    if (!device || device->devType() != QInternal::Image || !window_->isVisible()) return;
    const auto* image = static_cast<const QImage*>(device);
    const QRect area = QRect(QPoint(0, 0), window_->size() * window_->devicePixelRatio()) & image->rect();
    std::lock_guard guard(shown_->lock);
    // A flush of drawing outside a paint shows only what was drawn, and may come many times a second
    // during long bursts: the copy takes that part alone, and the whole once the thread is back in its
    // loop (the same flush may have shown other widgets' pending updates).
    if (!noted.isEmpty() && shown_->image.size() == area.size() && shown_->image.format() == image->format()) {
      const QRect part = noted & area;
      QPainter painter(&shown_->image);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(part.topLeft(), *image, part);
      if (!wholeDue_) {
        wholeDue_ = true;
        QMetaObject::invokeMethod(this, [this] { wholeDue_ = false; Take(); }, Qt::QueuedConnection);
      }
      return;
    }
    shown_->image = image->copy(area);
  }

 public:
  // The part of the window (its own coordinates) the next flush shows for a drawing call.
  void Note(const QRect& area) {
    const qreal ratio = window_->devicePixelRatio();
    noted_ |= QRect(area.topLeft() * ratio, area.size() * ratio);
  }

 private:

  QWidget* window_;
  QPointer<QWindow> native_;
  HWND hwnd_;
  std::shared_ptr<Shown> shown_;
  QRect noted_;
  bool wholeDue_ = false;
};

// Any thread: the copy of what the window shows; false (and the copies start) when there is none.
bool WriteShownPicture(HWND hwnd, const std::filesystem::path& file) {
  std::shared_ptr<Shown> shown;
  {
    std::lock_guard guard(Table().lock);
    auto it = Table().windows.find(hwnd);
    if (it == Table().windows.end() || !it->second->owner) return false;
    shown = it->second;
    shown->owner->StartKeeping();
  }
  QImage image;
  {
    std::lock_guard guard(shown->lock);
    if (!shown->visible) return false;
    image = shown->image;
  }
  return !image.isNull() &&
         image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

void NoteDrawnArea(QWidget* widget, const QRect& area) {
  QWidget* window = widget ? widget->window() : nullptr;
  if (!window) return;
  for (QObject* child : window->children()) {
    if (auto* copy = dynamic_cast<ScreenCopy*>(child)) {
      copy->Note(QRect(widget->mapTo(window, area.topLeft()), area.size()));
      return;
    }
  }
}

void MarkTopLevel(QWidget* widget, HWND hwnd) {
  if (!widget) return;
  widget->setProperty(kHandleProperty, static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(hwnd)));
  new ScreenCopy(widget, hwnd);
}

HWND TopLevelHandle(QWidget* widget) {
  if (!widget) return nullptr;
  const auto value = widget->property(kHandleProperty).toULongLong();
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

void InstallPictureSaver() {
  kvwin32::SetWindowPictureSaver(SavePicture);
  kvwin32::SetShownPictureWriter(WriteShownPicture);
}

}  // namespace kvvcl::detail

namespace kvvcl::test {

std::unique_ptr<TBitmap> GrabWindow(TWinControl* control) {
  auto bitmap = std::make_unique<TBitmap>();
  const QImage image = detail::Grab(control ? control->Widget().widget.data() : nullptr);
  if (image.isNull()) return bitmap;
  bitmap->Width = image.width();
  bitmap->Height = image.height();
  bitmap->Canvas->Image().image = image;
  return bitmap;
}

bool SaveWindowPng(TWinControl* control, const std::filesystem::path& file) {
  const QImage image = detail::Grab(control ? control->Widget().widget.data() : nullptr);
  return !image.isNull() && image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace kvvcl::test
