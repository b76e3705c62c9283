// A program asked to end by a signal ends as its user's log-off ends it.
//
// SIGTERM (a desktop's log-off, a service manager's stop), SIGINT and SIGHUP end a program of the
// package the way the platform ends a program when its user logs off: every top-level window of the
// process is sent WM_QUERYENDSESSION and then WM_ENDSESSION (wParam TRUE, lParam ENDSESSION_LOGOFF), each
// run on the thread that owns the window; then each of those threads and the program's main thread get
// WM_QUIT (exit code 0), so that their loops end and the program leaves through its ordinary end, giving
// back on the way what its objects hold. The answers to WM_QUERYENDSESSION do not hold the end up: a
// signal's end cannot be refused. A program still running kEndSessionGraceMs later, or a second such
// signal meanwhile, is ended at once with the exit code 128 + the signal's number.
//
// The signal handler only writes the signal's number to a pipe (async-signal-safe); a thread of this
// layer reads it and sends the messages, which the window threads handle in their message loops.
#pragma once

#include "windef.h"

namespace kvwin32 {

constexpr DWORD kEndSessionGraceMs = 10000;

// Installs the handlers for the life of the program, the calling thread as its main thread. Once per
// process; later calls do nothing. The host's main of the package's GUI programs calls it.
void EndSessionOnSignals();

}  // namespace kvwin32
