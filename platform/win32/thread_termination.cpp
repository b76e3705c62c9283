// Termination requests and the waits that honour them.
#include "thread_termination.h"

#include <mutex>
#include <utility>

#include "clock.h"

namespace kvwin32 {
namespace {

// Set for the life of a thread started by CreateThread, whose start routine keeps the control alive.
thread_local ThreadControl* t_control = nullptr;

}  // namespace

void ThreadControl::BindToCurrentThread() {
  t_control = this;
  kvplat::SetWaitInterruptCheck(&TerminationPoint);
}

void ThreadControl::RequestTermination(DWORD exitCode) {
  {
    std::lock_guard guard(lock_);
    if (requested_.load()) return;
    exitCode_.store(exitCode, std::memory_order_release);
    requested_.store(true, std::memory_order_release);
    if (wake_) wake_();
  }
  kvplat::WakeClockWaits();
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
