// The flush of what was drawn outside a paint: see drawing_flush.h.
#include "drawing_flush.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

#include "blocking.h"
#include "qt_internal.h"
#include "vcl/vcltest.h"

namespace kvvcl::detail {
namespace {

struct PendingDrawing {
  std::vector<QPointer<CanvasWidget>> widgets;
  // When the first unshown drawing call of the burst came.
  std::chrono::steady_clock::time_point since;
  // A flush is queued for the thread's loop.
  bool queued = false;
  // Flushes of drawing made on this thread so far.
  int flushes = 0;
};

PendingDrawing& Pending() {
  thread_local PendingDrawing pending;
  return pending;
}

}  // namespace

void PendDrawing(CanvasWidget* widget) {
  PendingDrawing& pending = Pending();
  const auto now = std::chrono::steady_clock::now();
  if (pending.widgets.empty()) pending.since = now;
  if (std::find(pending.widgets.begin(), pending.widgets.end(), widget) == pending.widgets.end()) {
    pending.widgets.emplace_back(widget);
  }
  if (!pending.queued) {
    pending.queued = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
          Pending().queued = false;
          FlushDrawing();
        },
        Qt::QueuedConnection);
  }
  if (now - pending.since >= kDrawingFlushInterval) FlushDrawing();
}

void FlushDrawing() {
  PendingDrawing& pending = Pending();
  if (pending.widgets.empty()) return;
  const auto widgets = std::exchange(pending.widgets, {});
  for (const auto& widget : widgets) {
    if (widget) widget->ShowPending();
  }
}

void InstallDrawingFlush() { kvwin32::SetBeforeBlockingHandler(FlushDrawing); }

void CountDrawingFlush() { ++Pending().flushes; }

}  // namespace kvvcl::detail

int kvvcl::test::DrawingFlushes() { return kvvcl::detail::Pending().flushes; }
