// Window table and message queues: registration of windows, the per-thread queues, posting, sending,
// getting and dispatching messages.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "blocking.h"
#include "display_watch.h"
#include "pointer.h"
#include "remote_windows.h"
#include "thread_termination.h"
#include "window_table.h"
#include "wingui.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

// Shared by the sending thread and the thread that runs the message. done and result are guarded
// by lock, and the sender polls done_cv.
struct SendState {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  LRESULT result = 0;
};

// An item with send null is a posted message. With send set, it is a cross-thread send whose
// sender waits on that SendState. With task set, the task runs instead of the window procedure.
struct QueueItem {
  MSG msg;
  std::shared_ptr<SendState> send;  // set for a message sent from another thread
  std::function<LRESULT()> task;    // run instead of the window procedure (RunOnWindowThread)
};

// There is one queue per thread id. QueueOf creates it on first use and nothing removes it.
struct ThreadQueue {
  std::mutex lock;  // guards items and wake
  std::condition_variable cv;
  std::deque<QueueItem> items;
  std::function<void()> wake;
  std::function<void()> pump;
  // Incremented once for each item ServeSentMessages completes, including GetMessage's wake items.
  std::atomic<std::uint64_t> served{0};  // sent messages run so far
};

// Find hands out copies of this. Because proc is a shared_ptr, a copy taken before Unregister can
// still call the procedure.
struct Window {
  WindowInfo info;
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<WindowHost> host;
  UINT classStyle = 0;
};

class WindowCore {
 public:
  // Never destroyed: threads of other layers (the clock's) may still post while the program ends.
  static WindowCore& Get() {
    static WindowCore* core = new WindowCore;
    return *core;
  }

  // Creates a queue for any id, even one of a thread that has no windows. This is why
  // PostThreadMessageA to any id succeeds.
  std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    std::lock_guard guard(lock_);
    auto& q = queues_[threadId];
    if (!q) q = std::make_shared<ThreadQueue>();
    return q;
  }

  HWND Register(WindowSpec request) {
    WindowInfo info;
    {
      std::lock_guard guard(lock_);
      // The pid goes in the high 32 bits and a counter that never goes back in the low bits. For
      // example, pid 1234's third window is (1234 << 32) | 3. The pre-increment makes the first
      // value 1, so a handle is never null and never reused within the process.
      const auto value = (static_cast<std::uint64_t>(::getpid()) << 32) | ++counter_;
      info.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
      info.className = std::move(request.className);
      info.title = std::move(request.title);
      info.threadId = ::GetCurrentThreadId();
      info.topLevel = request.topLevel;
      windows_[info.hwnd] = Window{info, std::make_shared<WindowProc>(std::move(request.proc)), std::move(request.host),
                                   request.classStyle};
      order_.push_back(info.hwnd);
    }
    // Remote() takes lock_ again, and lock_ is a non-recursive std::mutex. So publishing must wait
    // until the guard's scope has ended.
    if (auto* remote = Remote()) remote->Published(info);
    if (info.topLevel) StartDisplayFileWatch();
    return info.hwnd;
  }

  // Returns false for a handle that is unknown or already removed. Pointer and remote cleanup
  // happen outside lock_.
  bool Unregister(HWND hwnd) {
    {
      std::lock_guard guard(lock_);
      if (windows_.erase(hwnd) == 0) return false;
      std::erase(order_, hwnd);
    }
    ForgetPointerWindow(hwnd);
    if (auto* remote = Remote()) remote->Withdrawn(hwnd);
    return true;
  }

  std::optional<Window> Find(HWND hwnd) {
    std::lock_guard guard(lock_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }

  // Returns windows in creation order. at() cannot throw, because order_ and windows_ always
  // change together under lock_.
  std::vector<WindowInfo> All() {
    std::lock_guard guard(lock_);
    std::vector<WindowInfo> out;
    for (HWND h : order_) out.push_back(windows_.at(h).info);
    return out;
  }

  bool SetTitle(HWND hwnd, const std::string& title) {
    WindowInfo info;
    {
      std::lock_guard guard(lock_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return false;
      it->second.info.title = title;
      info = it->second.info;
    }
    if (auto* remote = Remote()) remote->Published(info);
    return true;
  }

  // Never null: without an installed RemoteWindows, it falls back to DefaultRemoteWindows.
  RemoteWindows* Remote() {
    std::lock_guard guard(lock_);
    return remote_ ? remote_ : &DefaultRemoteWindows();
  }
  void SetRemote(RemoteWindows* r) {
    std::lock_guard guard(lock_);
    remote_ = r;
  }

 private:
  std::mutex lock_;  // guards every member
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues_;
  std::map<HWND, Window> windows_;
  std::vector<HWND> order_;
  std::uint64_t counter_ = 0;
  RemoteWindows* remote_ = nullptr;
};

// The wake handler is copied under the lock but called after the lock is released and the
// condition variable notified. That lets a handler take the queue lock or enqueue without
// deadlocking.
void Enqueue(const std::shared_ptr<ThreadQueue>& q, QueueItem item) {
  std::function<void()> wake;
  {
    std::lock_guard guard(q->lock);
    q->items.push_back(std::move(item));
    wake = q->wake;
  }
  q->cv.notify_all();
  if (wake) wake();
}

// Answers 0 when the window is gone or its procedure is empty. This also covers items whose hwnd
// is null.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto window = WindowCore::Get().Find(hwnd);
  if (!window || !*window->proc) return 0;
  return (*window->proc)(hwnd, msg, w, l);
}

// Runs without the queue lock, so the procedure may post to or send to this same thread.
void CompleteSend(const QueueItem& item) {
  const LRESULT r = item.task ? item.task() : CallProc(item.msg.hwnd, item.msg.message, item.msg.wParam, item.msg.lParam);
  std::lock_guard guard(item.send->lock);
  item.send->result = r;
  item.send->done = true;
  item.send->done_cv.notify_all();
}

// Runs the messages sent to this thread from other threads; they never wait behind posted ones.
void ServeSentMessages(const std::shared_ptr<ThreadQueue>& q) {
  // Takes one sent item at a time and drops the lock between items. Sent items are found anywhere
  // in the queue, ahead of older posted ones.
  for (;;) {
    QueueItem item;
    {
      std::lock_guard guard(q->lock);
      auto it = std::find_if(q->items.begin(), q->items.end(), [](const QueueItem& i) { return i.send != nullptr; });
      if (it == q->items.end()) return;
      item = std::move(*it);
      q->items.erase(it);
    }
    CompleteSend(item);
    ++q->served;
  }
}

// A null hwnd matches every window. A filter of 0 and 0 matches every message. Otherwise the
// bounds are inclusive, so WM_USER..WM_USER + 1 matches two messages.
bool Matches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes the first posted message that matches; serves sent messages on the way.
bool TakePosted(const std::shared_ptr<ThreadQueue>& q, MSG* out, HWND hwnd, UINT min, UINT max, bool remove) {
  ServeSentMessages(q);
  std::lock_guard guard(q->lock);
  for (auto it = q->items.begin(); it != q->items.end(); ++it) {
    if (it->send || !Matches(it->msg, hwnd, min, max)) continue;
    *out = it->msg;
    // When remove is false, as for PeekMessage without PM_REMOVE, the message stays queued and a
    // later call returns it again.
    if (remove) q->items.erase(it);
    return true;
  }
  return false;
}

// False only for a handle not in this process's table; callers then try the remote windows.
bool PostTo(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto window = WindowCore::Get().Find(hwnd);
  if (!window) return false;
  QueueItem item;
  item.msg = MSG{hwnd, msg, w, l, 0, {}};
  Enqueue(WindowCore::Get().QueueOf(window->info.threadId), std::move(item));
  return true;
}

// nullopt only when the handle is not a local window. On the owning thread the procedure is called
// directly, without queueing.
std::optional<LRESULT> SendItem(HWND hwnd, QueueItem item) {
  auto window = WindowCore::Get().Find(hwnd);
  if (!window) return std::nullopt;
  const DWORD self = ::GetCurrentThreadId();
  if (window->info.threadId == self) {
    if (item.task) return item.task();
    return (*window->proc)(hwnd, item.msg.message, item.msg.wParam, item.msg.lParam);
  }
  item.send = std::make_shared<SendState>();
  auto state = item.send;
  Enqueue(WindowCore::Get().QueueOf(window->info.threadId), std::move(item));
  // While waiting, this thread still answers what is sent to it, so two threads sending to each other
  // do not block one another.
  auto own = WindowCore::Get().QueueOf(self);
  BeforeBlocking();
  for (;;) {
    {
      std::unique_lock guard(state->lock);
      // Waits in 5 ms slices. Between slices it checks whether the target is gone and serves sends
      // aimed at this thread, so a destroyed target ends the wait within about 5 ms.
      if (state->done_cv.wait_for(guard, std::chrono::milliseconds(5), [&] { return state->done; })) {
        return state->result;
      }
    }
    // A window destroyed meanwhile never answers: the send ends with 0, as the platform's does.
    if (!WindowCore::Get().Find(hwnd)) return 0;
    ServeSentMessages(own);
  }
}

std::optional<LRESULT> SendTo(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  QueueItem item;
  item.msg = MSG{hwnd, msg, w, l, 0, {}};
  return SendItem(hwnd, std::move(item));
}

// Only ASCII A–Z are folded; every other byte is kept, so name matching ignores case for ASCII
// letters only.
std::string Lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Makes a top-level window with no host.
HWND CreateLocalWindow(const std::string& className, const std::string& title, WindowProc proc) {
  return WindowCore::Get().Register(WindowSpec{className, title, std::move(proc), true, nullptr});
}

HWND CreateLocalWindow(WindowSpec request) { return WindowCore::Get().Register(std::move(request)); }

std::shared_ptr<WindowHost> HostOf(HWND hwnd) {
  auto window = WindowCore::Get().Find(hwnd);
  return window ? window->host : nullptr;
}

}  // namespace kvwin32

// Answers 0 for any index other than GCL_STYLE and for an unknown window.
DWORD GetClassLongW(HWND hWnd, int nIndex) {
  if (nIndex != GCL_STYLE) return 0;
  auto window = kvwin32::WindowCore::Get().Find(hWnd);
  return window ? window->classStyle : 0;
}

namespace kvwin32 {

// The task travels as a WM_NULL item, so it runs on the window's owning thread. The result is
// nullopt when the window is not local.
std::optional<LRESULT> RunOnWindowThread(HWND hwnd, const std::function<LRESULT()>& task) {
  QueueItem item;
  item.msg = MSG{hwnd, WM_NULL, 0, 0, 0, {}};
  item.task = task;
  return SendItem(hwnd, std::move(item));
}

void ServeSentMessages() { ServeSentMessages(WindowCore::Get().QueueOf(::GetCurrentThreadId())); }

void SetQueuePump(std::function<void()> pump) {
  auto q = WindowCore::Get().QueueOf(::GetCurrentThreadId());
  std::lock_guard guard(q->lock);
  q->pump = std::move(pump);
}

void SetQueueWakeHandler(std::function<void()> wake) {
  auto q = WindowCore::Get().QueueOf(::GetCurrentThreadId());
  std::lock_guard guard(q->lock);
  q->wake = std::move(wake);
}

// A caller can compare two readings to learn whether sent messages ran in between.
std::uint64_t SentMessagesServed() { return WindowCore::Get().QueueOf(::GetCurrentThreadId())->served.load(); }

// Counts every item, including sent items and GetMessage's wake items, not only posted messages.
bool QueueHasMessages() {
  auto q = WindowCore::Get().QueueOf(::GetCurrentThreadId());
  std::lock_guard guard(q->lock);
  return !q->items.empty();
}

void SetRemoteWindows(RemoteWindows* remote) { WindowCore::Get().SetRemote(remote); }

RemoteWindows& RemoteWindowsInForce() { return *WindowCore::Get().Remote(); }

std::vector<WindowInfo> LocalWindows() { return WindowCore::Get().All(); }

bool DeliverPostedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostTo(hwnd, msg, wParam, lParam);
}

std::optional<LRESULT> DeliverSentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendTo(hwnd, msg, wParam, lParam);
}

}  // namespace kvwin32

using kvwin32::WindowCore;

// The OS thread id is read once per thread and cached in a thread_local.
DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null hWnd posts a thread message to the caller's own queue.
  if (!hWnd) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
  if (kvwin32::PostTo(hWnd, Msg, wParam, lParam)) return TRUE;
  if (auto* remote = WindowCore::Get().Remote()) return remote->Post(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
  return FALSE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Tried locally first. For a handle that is not local, the remote answer is used, or 0 when the
  // remote gives none.
  if (auto r = kvwin32::SendTo(hWnd, Msg, wParam, lParam)) return *r;
  if (auto* remote = WindowCore::Get().Remote()) return remote->Send(hWnd, Msg, wParam, lParam).value_or(0);
  return 0;
}

// Always TRUE: the queue is created on demand, whether or not the thread exists.
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  kvwin32::QueueItem item;
  item.msg = MSG{nullptr, Msg, wParam, lParam, 0, {}};
  kvwin32::Enqueue(WindowCore::Get().QueueOf(idThread), std::move(item));
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

// Answers -1 for a null lpMsg, FALSE for WM_QUIT, and TRUE for any other message.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) return -1;
  auto q = WindowCore::Get().QueueOf(GetCurrentThreadId());
  // A thread told to end leaves at the next pass; an empty sent item, which any filter lets through,
  // wakes it from the wait below.
  kvwin32::InterruptibleWait interrupt([q] {
    // The item has send set and hwnd null. So ready() accepts it whatever the filter,
    // ServeSentMessages consumes it with a result of 0, and the next pass reaches
    // TerminationPoint.
    kvwin32::QueueItem wake;
    wake.send = std::make_shared<kvwin32::SendState>();
    kvwin32::Enqueue(q, std::move(wake));
  });
  for (;;) {
    kvwin32::TerminationPoint();
    if (kvwin32::TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    // Reads q->items, so it must be called with q->lock held.
    auto ready = [&] {
      for (const auto& item : q->items) {
        if (item.send || kvwin32::Matches(item.msg, hWnd, wMsgFilterMin, wMsgFilterMax)) return true;
      }
      return false;
    };
    std::unique_lock guard(q->lock);
    // With a pump installed, another event loop blocks in its place. The pump returns when that
    // loop is woken, and the queue is checked again.
    if (q->pump) {
      // The other loop waits; a queued message wakes it through the queue's wake handler.
      if (ready()) continue;
      auto pump = q->pump;
      guard.unlock();
      pump();
      continue;
    }
    if (ready()) continue;
    // BeforeBlocking runs without the queue lock. The predicate in cv.wait then rechecks after
    // relocking, so an item queued in that gap is not missed.
    guard.unlock();
    kvwin32::BeforeBlocking();
    guard.lock();
    q->cv.wait(guard, ready);
  }
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  auto q = WindowCore::Get().QueueOf(GetCurrentThreadId());
  // Never blocks and has no termination point, but it still serves sent messages before looking at
  // posted ones.
  return kvwin32::TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE
                                                                                                         : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* lpMsg) {
  // Thread messages (hwnd null) are not dispatched and answer 0.
  if (!lpMsg || !lpMsg->hwnd) return 0;
  return kvwin32::CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL IsWindow(HWND hWnd) { return WindowCore::Get().Find(hWnd) ? TRUE : FALSE; }

// Windows without a host may be destroyed from any thread. For a hosted window, Destroying runs
// while the window is still registered.
BOOL DestroyWindow(HWND hWnd) {
  auto window = WindowCore::Get().Find(hWnd);
  if (!window) return FALSE;
  if (window->host) {
    // As on the platform, only the thread that made a window destroys it.
    if (window->info.threadId != GetCurrentThreadId()) return FALSE;
    window->host->Destroying();
  }
  return WindowCore::Get().Unregister(hWnd) ? TRUE : FALSE;
}

// A null argument matches anything. Local top-level windows are searched first, in creation order.
// The remote search receives the caller's strings unchanged.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  const auto cls = lpClassName ? std::optional(kvwin32::Lower(lpClassName)) : std::nullopt;
  const auto title = lpWindowName ? std::optional(kvwin32::Lower(lpWindowName)) : std::nullopt;
  for (const auto& w : kvwin32::LocalWindows()) {
    if (!w.topLevel) continue;
    if (cls && kvwin32::Lower(w.className) != *cls) continue;
    if (title && kvwin32::Lower(w.title) != *title) continue;
    return w.hwnd;
  }
  if (auto* remote = WindowCore::Get().Remote()) return remote->Find(lpClassName, lpWindowName);
  return nullptr;
}

// Truncates to nMaxCount - 1 characters. For example, the title "Hello" with nMaxCount 3 gives
// "He" and returns 2.
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  auto window = WindowCore::Get().Find(hWnd);
  if (!window) {
    lpString[0] = '\0';
    return 0;
  }
  const auto n = std::min<std::size_t>(window->info.title.size(), static_cast<std::size_t>(nMaxCount - 1));
  window->info.title.copy(lpString, n);
  lpString[n] = '\0';
  return static_cast<int>(n);
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  return WindowCore::Get().SetTitle(hWnd, lpString ? lpString : "") ? TRUE : FALSE;
}

// Only windows of this process are in the table, so the process id is always getpid(). An unknown
// window answers 0 and leaves lpdwProcessId unchanged.
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  auto window = WindowCore::Get().Find(hWnd);
  if (!window) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(::getpid());
  return window->info.threadId;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  if (IsWindow(hWnd)) {
    // The host is looked up on the window's thread: the window may have gone by then.
    const auto done = kvwin32::RunOnWindowThread(hWnd, [=]() -> LRESULT {
      auto host = kvwin32::HostOf(hWnd);
      if (!host) return FALSE;
      host->SetPos(hWndInsertAfter, X, Y, cx, cy, uFlags);
      return TRUE;
    });
    return done.value_or(FALSE) ? TRUE : FALSE;
  }
  if (!hWnd) return FALSE;
  return WindowCore::Get().Remote()->SetPos(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  if (IsWindow(hWnd)) {
    // The result is host->Show's answer, taken on the window's own thread. It is FALSE when the
    // window has no host or is gone.
    const auto was = kvwin32::RunOnWindowThread(hWnd, [=]() -> LRESULT {
      auto host = kvwin32::HostOf(hWnd);
      return host && host->Show(nCmdShow) ? TRUE : FALSE;
    });
    return was.value_or(FALSE) ? TRUE : FALSE;
  }
  if (!hWnd) return FALSE;
  return WindowCore::Get().Remote()->Show(hWnd, nCmdShow).value_or(false) ? TRUE : FALSE;
}
