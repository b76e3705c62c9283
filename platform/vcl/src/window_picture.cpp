// Pictures of windows drawn with the toolkit: a top-level window grabbed with its controls, written as
// PNG for the Win32 layer's picture requests, and the in-process grab of the tests.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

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

}  // namespace

void MarkTopLevel(QWidget* widget, HWND hwnd) {
  if (widget) widget->setProperty(kHandleProperty, static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(hwnd)));
}

HWND TopLevelHandle(QWidget* widget) {
  if (!widget) return nullptr;
  const auto value = widget->property(kHandleProperty).toULongLong();
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

void InstallPictureSaver() { kvwin32::SetWindowPictureSaver(SavePicture); }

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
