// IRQL and spin locks.
#include "irql.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clock.h"
#include "failure.h"
#include "km_internal.h"

namespace kvplat::km {
namespace {

// Per-thread IRQL, so raising it on one thread never affects another; every thread starts at
// PASSIVE_LEVEL.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local RoutineOrigin t_routine;

// A non-zero mark of the calling thread, stored in a held spin lock.
ULONG_PTR ThreadMark() {
  // The address of a thread_local object is never null and differs between threads alive at the
  // same time, so it identifies the holder without a counter.
  static thread_local char mark;
  return reinterpret_cast<ULONG_PTR>(&mark);
}

void Acquire(PKSPIN_LOCK lock, const char* routine) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  const ULONG_PTR self = ThreadMark();
  // A relaxed load suffices here: only this thread ever stores its own mark, so seeing it means
  // this thread holds the lock.
  if (word.load(std::memory_order_relaxed) == self) {
    ReportFailure(std::string(routine) + ": spin lock already held by this thread (deadlock)");
    return;
  }
  ULONG_PTR expected = 0;
  // Uncontended fast path: one strong exchange from 0 (free) to this thread's mark; acquire
  // ordering pairs with the release store in Release, so the previous holder's writes are visible.
  if (word.compare_exchange_strong(expected, self, std::memory_order_acquire)) return;
  // Under the virtual clock a lock held for longer than the watchdog limit is a deadlock of the test.
  const auto start = std::chrono::steady_clock::now();
  for (unsigned spins = 1;; ++spins) {
    std::this_thread::yield();
    expected = 0;
    if (word.compare_exchange_weak(expected, self, std::memory_order_acquire)) return;
    // The real clock is read only every 1024 spins to keep its cost out of the loop, and only
    // while the virtual clock is in use.
    if (spins % 1024 == 0 && ClockIsVirtual() && std::chrono::steady_clock::now() - start > WatchdogLimit()) {
      ReportFailure(std::string(routine) + ": spin lock still held by another thread after " +
                    std::to_string(WatchdogLimit().count()) + " ms of real time under the virtual clock");
      return;
    }
  }
}

// Only the holder changes a held lock's word, so the holder's check and store need no atomic exchange.
void Release(PKSPIN_LOCK lock, const char* routine) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  if (word.load(std::memory_order_relaxed) != ThreadMark()) {
    ReportFailure(std::string(routine) + ": spin lock released but not held by this thread");
    return;
  }
  word.store(0, std::memory_order_release);
}

}  // namespace

void AssertIrqlAtMost(KIRQL level, const char* routine) {
  // KIRQL is an unsigned char, so std::to_string prints it as a number: at IRQL 2 with level 1 the
  // report reads "X called at IRQL 2, above 1".
  if (t_irql > level)
    ReportFailure(std::string(routine) + " called at IRQL " + std::to_string(t_irql) + ", above " +
                  std::to_string(level));
}

void SetThreadIrql(KIRQL irql) { t_irql = irql; }

// Saves the enclosing origin so the destructor restores it, letting scopes nest in last-in,
// first-out order.
RoutineScope::RoutineScope(DEVICE_OBJECT* device, PVOID context) : outer_(t_routine) { t_routine = {device, context}; }

RoutineScope::~RoutineScope() { t_routine = outer_; }

RoutineOrigin CurrentRoutineOrigin() { return t_routine; }

}  // namespace kvplat::km

using kvplat::ReportFailure;

KIRQL KeGetCurrentIrql() { return kvplat::km::t_irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  KIRQL& irql = kvplat::km::t_irql;
  // A downward raise is reported but still carried out, unlike KeLowerIrql, which leaves the level
  // unchanged on a bad request.
  if (NewIrql < irql)
    ReportFailure("KeRaiseIrql to " + std::to_string(NewIrql) + " below the current IRQL " + std::to_string(irql));
  *OldIrql = irql;
  irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  KIRQL& irql = kvplat::km::t_irql;
  if (NewIrql > irql) {
    ReportFailure("KeLowerIrql to " + std::to_string(NewIrql) + " above the current IRQL " + std::to_string(irql));
    return;
  }
  irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) { *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock); }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  const KIRQL old = kvplat::km::t_irql;
  // The level is raised before spinning, so the thread waits for the lock already at
  // DISPATCH_LEVEL.
  kvplat::km::t_irql = DISPATCH_LEVEL;
  kvplat::km::Acquire(SpinLock, "KeAcquireSpinLock");
  return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  // The lock is freed first, while still at DISPATCH_LEVEL, and only then is the level lowered.
  kvplat::km::Release(SpinLock, "KeReleaseSpinLock");
  KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  if (kvplat::km::t_irql != DISPATCH_LEVEL)
    ReportFailure("KeAcquireSpinLockAtDpcLevel called at IRQL " + std::to_string(kvplat::km::t_irql));
  kvplat::km::Acquire(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  kvplat::km::Release(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
  // A sequentially consistent load; another thread may take or free the lock right after it, so
  // the answer is only a snapshot.
  return std::atomic_ref<ULONG_PTR>(*SpinLock).load() == 0 ? TRUE : FALSE;
}
