// SIGTERM, SIGINT and SIGHUP: the end of a log-off for the program's windows, then its ordinary end.
#include "session_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "program_entry.h"
#include "window_table.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the session thread; set once, never closed.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_ending = 0;
std::atomic<DWORD> g_mainThread{0};

void OnSignal(int signal) {
  if (g_ending) _exit(128 + signal);  // a second signal while the program ends: at once
  g_ending = 1;
  const unsigned char number = static_cast<unsigned char>(signal);
  const int savedErrno = errno;
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
  errno = savedErrno;
}

// The log-off's messages to every top-level window, then WM_QUIT to their threads and the main thread.
void EndSession() {
  std::set<DWORD> threads{g_mainThread.load()};
  std::vector<HWND> windows;
  for (const WindowInfo& w : LocalWindows()) {
    if (!w.topLevel) continue;
    windows.push_back(w.hwnd);
    threads.insert(w.threadId);
  }
  for (HWND w : windows) SendMessageA(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  for (HWND w : windows) {
    if (IsWindow(w)) SendMessageA(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  }
  for (DWORD thread : threads) PostThreadMessageA(thread, WM_QUIT, 0, 0);
}

void SessionThread() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = ::read(g_pipe[0], &number, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  const int signal = number;
  // The watch runs on its own: a window thread that never answers holds the messages up, not the end.
  std::thread([signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kEndSessionGraceMs));
    ExitProcess(static_cast<UINT>(128 + signal));
  }).detach();
  EndSession();
}

}  // namespace

void EndSessionOnSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_mainThread = ::GetCurrentThreadId();
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  std::thread(SessionThread).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace kvwin32
