// What a GUI layer does on a thread before that thread blocks in one of this layer's waits.
#pragma once

namespace kvwin32 {

// The handler runs on the thread about to block: in Sleep, in a WaitFor... that does not end at once, in
// GetMessage waiting outside the toolkit's loop, in SendMessage waiting for another thread's answer. The
// VCL layer puts there what was drawn outside a paint on the screen, so that it is seen while the thread
// waits. nullptr removes it.
void SetBeforeBlockingHandler(void (*handler)());

// Runs the handler, if one is set; the waits call it before they take any lock of theirs.
void BeforeBlocking();

}  // namespace kvwin32
