// Sleep and GetTickCount on the platform's clock.
#include "timing.h"

#include <mutex>
#include <optional>
#include <thread>

#include "blocking.h"
#include "clock.h"
#include "handles.h"
#include "handles_internal.h"
#include "synch.h"
#include "thread_termination.h"

DWORD GetTickCount() { return static_cast<DWORD>(static_cast<std::uint64_t>(kvplat::MonotonicNow() / kvplat::kTicksPerMs)); }

void Sleep(DWORD dwMilliseconds) {
  kvwin32::TerminationPoint();
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::optional<kvplat::Time100ns> deadline;
  if (dwMilliseconds != INFINITE) {
    deadline = kvplat::MonotonicNow() + static_cast<kvplat::Time100ns>(dwMilliseconds) * kvplat::kTicksPerMs;
  }
  kvwin32::BeforeBlocking();
  // A wait of the layer: a thread told to end leaves it through the clock's interrupt check.
  auto lock = kvwin32::LockWaits();
  kvwin32::WaitPoint().WaitUntil(lock, deadline, [] { return false; }, "Sleep");
  lock.unlock();
  kvwin32::TerminationPoint();
}
