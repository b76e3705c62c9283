// Drawing on a canvas outside a paint, put on the screen in one flush per burst of drawing calls.
//
// A canvas widget drawn on outside a paint notes the drawn part and is listed here; the listed widgets
// show what was drawn on them (paint from the image and flush to the screen) all together:
// - when the GUI thread blocks in a wait of the Win32 layer (Sleep, WaitFor..., GetMessage, SendMessage),
// - when its loop next runs (ProcessMessages, a modal loop, the main loop before it goes idle),
// - and during a long burst, at the latest kDrawingFlushInterval after the burst's first unshown call,
// so that what a program draws and then waits on is seen while it waits, as with the platform's device
// contexts, without a round trip to the display server per call. State of the GUI thread alone.
#pragma once

#include <chrono>

namespace kvvcl::detail {

class CanvasWidget;

inline constexpr std::chrono::milliseconds kDrawingFlushInterval{16};

// Lists the widget (on its own thread) until the next flush.
void PendDrawing(CanvasWidget* widget);
// Shows what the listed widgets of this thread hold; nothing on a thread with none listed.
void FlushDrawing();
// Lets the Win32 layer's waits flush first (with the toolkit).
void InstallDrawingFlush();
// A canvas widget put drawing on the screen (the count of kvvcl::test::DrawingFlushes).
void CountDrawingFlush();

}  // namespace kvvcl::detail
