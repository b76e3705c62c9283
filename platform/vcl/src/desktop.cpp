// The desktop as the Win32 layer sees it through the toolkit: the screens are the monitors, a change of
// them is a display change for the top-level windows, and the double-click time reaches the toolkit.
#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <QThread>

#include <mutex>
#include <vector>

#include "qt_internal.h"
#include "windisplay.h"

namespace kvvcl::detail {
namespace {

struct DesktopState {
  std::mutex lock;  // guards monitors
  std::vector<kvwin32::MonitorLayout> monitors;
};

DesktopState& Desktop() {
  static DesktopState* state = new DesktopState;
  return *state;
}

// On the GUI thread: what the screens are now. The Win32 layer may ask from any thread, so it reads
// this copy rather than the toolkit's objects.
void Refresh() {
  std::vector<kvwin32::MonitorLayout> monitors;
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    kvwin32::MonitorLayout m;
    m.rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    m.primary = screen == primary;
    m.orientation = static_cast<DWORD>(screen->angleBetween(screen->nativeOrientation(), screen->orientation()) / 90) & 3;
    monitors.push_back(m);
  }
  std::lock_guard guard(Desktop().lock);
  Desktop().monitors = std::move(monitors);
}

void Changed() {
  Refresh();
  kvwin32::NotifyDisplayChange();
}

void Watch(QScreen* screen) {
  QObject::connect(screen, &QScreen::geometryChanged, [](const QRect&) { Changed(); });
  QObject::connect(screen, &QScreen::orientationChanged, [](Qt::ScreenOrientation) { Changed(); });
}

}  // namespace

void ConnectDesktop() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  Refresh();
  kvwin32::SetDesktopMonitorSource([] {
    std::lock_guard guard(Desktop().lock);
    return Desktop().monitors;
  });
  for (QScreen* screen : QGuiApplication::screens()) Watch(screen);
  QObject::connect(app, &QGuiApplication::screenAdded, [](QScreen* screen) {
    Watch(screen);
    Changed();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, [](QScreen*) { Changed(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, [](QScreen*) { Changed(); });
  kvwin32::SetDoubleClickTimeListener([app](UINT ms) {
    auto apply = [ms] { QGuiApplication::styleHints()->setMouseDoubleClickInterval(static_cast<int>(ms)); };
    if (QThread::currentThread() == app->thread()) {
      apply();
    } else {
      QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
    }
  });
}

}  // namespace kvvcl::detail
