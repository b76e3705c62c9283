// Time as the package's programs read it: both follow the platform's one clock, so a test's virtual
// clock drives them.
#pragma once

#include "windef.h"

// Milliseconds since the clock started, in 32 bits: wraps to 0 after 2^32 - 1 (about 49.7 days).
DWORD GetTickCount();

// Waits dwMilliseconds on the clock; 0 only yields, INFINITE waits until the thread is told to end.
// A wait of the layer: a thread told to end (TerminateThread) ends here.
void Sleep(DWORD dwMilliseconds);
