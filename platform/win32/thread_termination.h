// Ending a thread safely: TerminateThread never kills an OS thread. A thread told to end ends at its
// next wait of the Win32 layer (Sleep, WaitForSingleObject / WaitForMultipleObjects, GetMessage): the
// wait throws ThreadTerminated, the thread's stack unwinds (destructors run, locks are released) and
// the thread's start routine wrapper ends the thread with the exit code TerminateThread gave.
//
// Only threads started with CreateThread can be told to end; on every other thread the waits never
// throw. ThreadTerminated derives from nothing, so `catch (const std::exception&)` does not stop it;
// code that catches everything on such a thread must rethrow it.
//
// How a wait takes part: waits on the platform clock (ClockWaitPoint::WaitUntil: Sleep, the waits for
// kernel objects) do so through the clock's interrupt check, which CreateThread installs on its
// threads. A wait elsewhere announces how to wake it, and asks in its condition (the order of the two
// steps matters):
//   kvwin32::InterruptibleWait interrupt([&] { std::lock_guard g(myMutex); myCv.notify_all(); });
//   std::unique_lock lock(myMutex);
//   myCv.wait(lock, [&] { return ready || kvwin32::TerminationRequested(); });
//   lock.unlock();
//   kvwin32::TerminationPoint();
// The wake routine runs on the terminating thread while the waiter is inside the scope of its
// InterruptibleWait, and must only take the wait's own lock and notify. TerminationRequested takes no
// lock, so a wait may ask it with its own lock held. Waits nest (a window procedure called from
// GetMessage may Sleep): the inner wait's wake routine is in force until it ends.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "windef.h"

namespace kvwin32 {

struct ThreadTerminated {
  DWORD exitCode = 0;
};

// True when the calling thread was told to end.
bool TerminationRequested();

// Throws ThreadTerminated when the calling thread was told to end.
void TerminationPoint();

// Announces, for its lifetime, how to wake the calling thread out of its current wait.
class InterruptibleWait {
 public:
  explicit InterruptibleWait(std::function<void()> wake);
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

 private:
  bool bound_ = false;
  std::function<void()> outer_;
};

// The termination state of one thread started by CreateThread.
class ThreadControl {
 public:
  // Makes this the calling thread's control (it must outlive the thread) and installs the clock's
  // interrupt check on the thread.
  void BindToCurrentThread();
  // Tells the thread to end with exitCode; the first request wins. Wakes its current wait.
  void RequestTermination(DWORD exitCode);
  bool IsCallingThread() const;
  bool Requested() const { return requested_.load(std::memory_order_acquire); }
  DWORD RequestedExitCode() const { return exitCode_.load(std::memory_order_acquire); }

 private:
  friend class InterruptibleWait;
  std::mutex lock_;  // guards wake_ and the first request; taken before the lock of a wait being woken
  std::atomic<bool> requested_{false};
  std::atomic<DWORD> exitCode_{0};
  std::function<void()> wake_;
};

}  // namespace kvwin32
