// The one clock of the platform: every layer reads time and schedules timed work through it.
//
// Programs run on the real clock. Tests install a virtual clock (ScopedVirtualClock) that stands still
// until the test advances it; timers then fire in order of due time, each at its own due time, and a
// timed wait ends when virtual time passes its deadline. Under the virtual clock a wait that makes no
// progress for a real-time limit (the watchdog, a few seconds) is reported through the failure hook
// instead of hanging the test.
//
// Times are counts of 100 ns units. Monotonic time ("interrupt time") starts near zero at program start
// (the virtual clock starts at kVirtualStart); system time counts from 1 January 1601 UTC.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kvplat {

using Time100ns = std::int64_t;

constexpr Time100ns kTicksPerMs = 10'000;
constexpr Time100ns kTicksPerSecond = 10'000'000;

// Monotonic time now, in 100 ns units.
Time100ns MonotonicNow();

// System time now, in 100 ns units since 1601-01-01 UTC. The virtual clock's system time starts at
// kVirtualSystemStart and moves with its monotonic time.
Time100ns SystemTimeNow();

// Monotonic time that corresponds to an absolute system time.
Time100ns MonotonicFromSystemTime(Time100ns systemTime);

// True while a virtual clock is installed.
bool ClockIsVirtual();

// ---- Scheduled callbacks ------------------------------------------------------------------------------
// A callback scheduled at a monotonic deadline runs once, at or after it:
//  - on the real clock, on the clock's own timer thread;
//  - on the virtual clock, on the thread that calls Advance, with MonotonicNow() equal to its deadline.
// Callbacks run without any clock lock held, may schedule and cancel callbacks, and must be short: they
// hand longer work to a thread of their own layer (the kernel layer queues a DPC). Callbacks with equal
// deadlines run in the order they were scheduled.
using CallbackId = std::uint64_t;

CallbackId ScheduleAt(Time100ns deadline, std::function<void()> callback);

// Removes a scheduled callback; true when it had not started yet (it never will).
bool CancelScheduled(CallbackId id);

// Moves a scheduled callback that has not started yet to a new deadline, ordered among equal deadlines
// as if scheduled now; false (and nothing changes) when it has started or is gone.
bool RescheduleAt(CallbackId id, Time100ns deadline);

// A layer's settle routine runs after every virtual firing and at the end of Advance; it returns once
// the work the firing handed to the layer's threads is done (the kernel layer waits for queued DPCs).
// Registered for the life of the program.
void AddSettleRoutine(std::function<void()> settle);

// ---- Timed waits ---------------------------------------------------------------------------------------
// A mutex and the threads waiting under it, whose waits follow the clock: under the virtual clock a
// waiter wakes when time advances past its deadline, and the watchdog ends a wait that makes no progress.
// Every waiting thread sleeps on a condition variable of its own, so a waker can wake one thread (Wake)
// or all of them (NotifyAll) without disturbing the waiters of other points.
class ClockWaitPoint {
 public:
  // One thread's wait at this point; lives on the waiting thread's stack during WaitUntil. A layer that
  // keeps its own lists of who waits for what (the kernel layer's dispatcher objects) links it there and
  // wakes it with Wake.
  class Waiter {
   public:
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    friend class ClockWaitPoint;
    std::condition_variable cv_;
    Waiter* prev_ = nullptr;  // in the point's list of blocked waiters
    Waiter* next_ = nullptr;
    std::optional<Time100ns> deadline_;
    bool blocked_ = false;   // asleep in WaitUntil (in the point's list)
    bool notified_ = false;  // woken by another thread and not yet running again
    bool counted_ = false;   // counted as a blocked timed waiter of the virtual clock
    bool tracked_ = false;   // its wake-up is counted as pending until it runs (virtual clock)
  };

  ClockWaitPoint();
  ~ClockWaitPoint();
  ClockWaitPoint(const ClockWaitPoint&) = delete;
  ClockWaitPoint& operator=(const ClockWaitPoint&) = delete;

  std::mutex& mutex() { return mutex_; }
  // With mutex() held: wakes every thread blocked at this point.
  void NotifyAll();
  // With mutex() held: wakes the thread of waiter when it is blocked at this point.
  void Wake(Waiter& waiter);
  // With mutex() held: wakes the threads whose deadline is at or before now (the virtual clock's steps).
  void WakeExpired(Time100ns now);
  // With mutex() held: the earliest deadline of the threads blocked at this point, if any has one.
  std::optional<Time100ns> EarliestDeadline() const;

  // With lock held on mutex(): waits until done() holds (true) or MonotonicNow() reaches deadline
  // (false); no deadline waits for done() alone. Under the virtual clock, when neither happens within
  // the watchdog limit of real time, reports "<what>: ..." through the failure hook and returns false.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Time100ns> deadline,
                 const std::function<bool()>& done, const char* what);
  // The same with the caller's waiter, which others may Wake while the wait lasts.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::optional<Time100ns> deadline,
                 const std::function<bool()>& done, const char* what);

 private:
  void Block(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::optional<Time100ns> deadline,
             bool onVirtualClock, std::optional<std::chrono::steady_clock::time_point> until);

  std::mutex mutex_;
  Waiter* blocked_ = nullptr;  // the waiters asleep here, under mutex_
};

// ---- Interrupting waits -------------------------------------------------------------------------------
// A layer that can tell a thread to end (the Win32 layer's TerminateThread) installs a check on that
// thread: WaitUntil calls it with the wait point and the wait's lock held each time before it blocks;
// the check throws to end a wait of its layer, and the exception leaves WaitUntil (the caller's lock is
// released as the stack unwinds). Waits of other layers are left alone by the check.
using WaitInterruptCheck = void (*)(const ClockWaitPoint& point);
void SetWaitInterruptCheck(WaitInterruptCheck check);  // for the calling thread; nullptr removes it

// Tests: returns once at least n threads are blocked in timed waits under the virtual clock and no
// thread woken from a wait is still to run (so that a following Advance counts from their start); the
// watchdog reports it when that does not happen. A thread counts from the moment it sleeps until the
// moment another thread (or the clock reaching its deadline) wakes it, never while it runs.
void WaitForTimedWaiters(std::size_t n);
// Tests: marks the calling thread's sleeps: *flag is true while the thread sleeps in a wait at a
// ClockWaitPoint under the virtual clock (timed or not: a kernel wait for an event that a timer sets),
// false otherwise; nullptr removes the mark. A thread that moves the clock for one worker reads it, with
// WokenWaiterCount, to move time only while that worker sleeps; the flag is notified each time it turns
// true, so that thread can also wait for it (std::atomic::wait) instead of polling.
void SetSleepFlag(std::atomic<bool>* flag);
// Tests: how many threads are blocked in timed waits under the virtual clock now.
std::size_t TimedWaiterCount();
// Tests: the earliest deadline of the threads blocked in timed waits now, if any. With NextDeadline, a
// thread that moves the clock for one sleeping worker can jump straight to the next moment anything
// can happen.
std::optional<Time100ns> NextWaitDeadline();
// Tests: how many threads were woken from a wait under the virtual clock and have not run yet.
std::size_t WokenWaiterCount();

// The real-time limit of the watchdog (default 5 s, or KV_WATCHDOG_MS from the environment).
std::chrono::milliseconds WatchdogLimit();
void SetWatchdogLimit(std::chrono::milliseconds limit);

// ---- The virtual clock ---------------------------------------------------------------------------------
constexpr Time100ns kVirtualStart = kTicksPerSecond;  // monotonic time when a virtual clock is installed
// 2026-01-01 00:00:00 UTC in 100 ns units since 1601.
constexpr Time100ns kVirtualSystemStart = 134'116'992'000'000'000;

// Installs a virtual clock for its lifetime. Installing and removing it drop every scheduled callback.
// Only one may exist at a time.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock();
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

  // Moves time forward, firing due callbacks in order (each at its own due time) and settling the
  // layers after each; returns when time has reached now + delta and everything due has run.
  void Advance(Time100ns delta100ns);
  void Advance(std::chrono::nanoseconds delta) { Advance(static_cast<Time100ns>(delta.count() / 100)); }
  void AdvanceMs(std::int64_t ms) { Advance(ms * kTicksPerMs); }
  // Moves to an absolute monotonic time (no-op when it is not ahead).
  void AdvanceTo(Time100ns when);
  // Moves time a millisecond at a time until done() holds, for work running on other threads. Time moves
  // only while no woken thread is still to run and some thread is blocked in a timed wait, so a thread
  // still running (between taking a deadline and starting what it times) never finds the clock gone
  // past it; when no thread waits on the clock, time moves after a short real-time grace (the work may
  // wait on something else).
  void AdvanceUntil(const std::function<bool()>& done);

  Time100ns Now() const { return MonotonicNow(); }
  // Deadline of the earliest scheduled callback, if any.
  std::optional<Time100ns> NextDeadline() const;

 private:
  std::chrono::milliseconds savedWatchdog_;
};

}  // namespace kvplat
