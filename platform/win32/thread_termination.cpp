// Termination requests and the waits that honour them.
#include "thread_termination.h"

#include <mutex>
#include <utility>

#include "clock.h"
#include "handles.h"
#include "handles_internal.h"

namespace kvwin32 {
namespace {

// Set for the life of a thread started by CreateThread, whose start routine keeps the control alive.
thread_local ThreadControl* t_control = nullptr;

// The clock's interrupt check: ends the layer's own waits (those on the wait lock's point) only; a
// wait of another layer the thread has called into (a driver loaded in the process) runs on.
void CheckClockWait(const kvplat::ClockWaitPoint& point) {
  if (&point == &WaitPoint()) TerminationPoint();
}

}  // namespace

void ThreadControl::BindToCurrentThread() {
  t_control = this;
  kvplat::SetWaitInterruptCheck(&CheckClockWait);
}

void ThreadControl::RequestTermination(DWORD exitCode) {
  {
    std::lock_guard guard(lock_);
    if (requested_.load()) return;
    exitCode_.store(exitCode, std::memory_order_release);
    requested_.store(true, std::memory_order_release);
    if (wake_) wake_();
  }
  // A waiter checks the request with the wait lock held and then sleeps on it; the wake-up takes that
  // lock, so the waiter either saw the request or is already asleep and gets woken.
  WakeWaiters();
}

void ThreadControl::UnbindCurrentThread() {
  kvplat::SetWaitInterruptCheck(nullptr);
  t_control = nullptr;
}

bool ThreadControl::IsCallingThread() const { return t_control == this; }

bool TerminationRequested() { return t_control && t_control->Requested(); }

void TerminationPoint() {
  if (TerminationRequested()) throw ThreadTerminated{t_control->RequestedExitCode()};
}

InterruptibleWait::InterruptibleWait(std::function<void()> wake) {
  if (!t_control) return;
  std::lock_guard guard(t_control->lock_);
  outer_ = std::exchange(t_control->wake_, std::move(wake));
  bound_ = true;
}

InterruptibleWait::~InterruptibleWait() {
  if (!bound_) return;
  std::lock_guard guard(t_control->lock_);
  t_control->wake_ = std::move(outer_);
}

}  // namespace kvwin32
