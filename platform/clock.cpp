// The platform clock: real and virtual time, scheduled callbacks, timed waits and the watchdog.
#include "clock.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "spare_nodes.h"

namespace kvplat {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr Time100ns kUnixEpochAsSystemTime = 116'444'736'000'000'000;

struct Scheduled {
  CallbackId id;
  std::function<void()> callback;
};

// The clock's state. Allocated once and never destroyed, so threads and callbacks that outlive main's
// statics still find it.
struct ClockState {
  const SteadyClock::time_point realStart = SteadyClock::now();

  std::atomic<bool> isVirtual{false};
  std::atomic<Time100ns> virtualNow{kVirtualStart};

  std::mutex lock;  // guards queue, index, the spare nodes, nextId, nextSeq, timerThread
  std::condition_variable timerWake;                     // the real timer thread waits on it
  using Queue = std::map<std::pair<Time100ns, std::uint64_t>, Scheduled>;
  using Index = std::unordered_map<CallbackId, std::pair<Time100ns, std::uint64_t>>;
  Queue queue;  // by (deadline, order scheduled)
  Index index;
  // Nodes of callbacks that ran or were cancelled, kept for the next ones (timers are set again and
  // again), so that scheduling seldom allocates.
  SpareNodes<Queue, 64> spareQueueNodes;
  SpareNodes<Index, 64> spareIndexNodes;
  CallbackId nextId = 1;
  std::uint64_t nextSeq = 0;
  bool timerThreadStarted = false;
  // A callback scheduled before this time must wake the real timer thread: the deadline it sleeps until
  // (the maximum while it sleeps with nothing to run), the minimum while it is awake (it looks at the
  // queue before it sleeps again) or while a virtual clock is installed (leaving one wakes it).
  Time100ns timerWakeBefore = std::numeric_limits<Time100ns>::min();

  std::mutex settleLock;  // guards settleRoutines
  std::deque<std::function<void()>> settleRoutines;  // only appended to, so a routine stays where it is

  std::mutex waitPointLock;  // guards waitPoints; taken before any wait point's mutex
  std::vector<ClockWaitPoint*> waitPoints;

  std::atomic<std::int64_t> watchdogMs{DefaultWatchdogMs()};
  std::atomic<std::size_t> timedWaiters{0};  // threads blocked in a timed wait under the virtual clock
  std::atomic<std::size_t> wokenWaiters{0};  // threads woken from a virtual-clock wait, not yet running

  static std::int64_t DefaultWatchdogMs() {
    if (const char* env = std::getenv("KV_WATCHDOG_MS"); env && *env) return std::max(1L, std::atol(env));
    return 5000;
  }
};

ClockState& State() {
  static ClockState* state = new ClockState;
  return *state;
}

// With the clock's lock held: takes the callback's entries out of the queue and the index, keeping
// their nodes for reuse; returns the callback.
Scheduled TakeScheduledLocked(ClockState& s, ClockState::Queue::iterator entry, ClockState::Index::iterator indexed) {
  s.spareIndexNodes.Take(s.index, indexed);
  return s.spareQueueNodes.Take(s.queue, entry);
}

Time100ns RealMonotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - State().realStart).count() / 100;
}

SteadyClock::time_point RealTimePointOf(Time100ns monotonic) {
  return State().realStart + std::chrono::nanoseconds(monotonic * 100);
}

thread_local WaitInterruptCheck t_waitInterruptCheck = nullptr;  // SetWaitInterruptCheck
thread_local std::atomic<bool>* t_sleepFlag = nullptr;             // SetSleepFlag

// Wakes the waiters of every point: those whose deadline has come when virtual time moves to expiredAt,
// all of them when the clock changes kind (they look at the clock again).
void NotifyWaitPoints(std::optional<Time100ns> expiredAt) {
  ClockState& s = State();
  std::lock_guard guard(s.waitPointLock);
  for (ClockWaitPoint* point : s.waitPoints) {
    std::lock_guard pointGuard(point->mutex());
    if (expiredAt)
      point->WakeExpired(*expiredAt);
    else
      point->NotifyAll();
  }
}

// Runs every clock step: no copy of the routines (a routine is never removed nor moved once added).
void RunSettleRoutines() {
  ClockState& s = State();
  for (std::size_t i = 0;; ++i) {
    const std::function<void()>* settle = nullptr;
    {
      std::lock_guard guard(s.settleLock);
      if (i >= s.settleRoutines.size()) return;
      settle = &s.settleRoutines[i];
    }
    (*settle)();
  }
}

// The real clock's timer thread: runs due callbacks while no virtual clock is installed.
void TimerThread() {
  ClockState& s = State();
  std::unique_lock lock(s.lock);
  for (;;) {
    if (s.isVirtual || s.queue.empty()) {
      s.timerWakeBefore = s.isVirtual ? std::numeric_limits<Time100ns>::min() : std::numeric_limits<Time100ns>::max();
      s.timerWake.wait(lock);
      s.timerWakeBefore = std::numeric_limits<Time100ns>::min();
      continue;
    }
    auto first = s.queue.begin();
    if (first->first.first > RealMonotonicNow()) {
      s.timerWakeBefore = first->first.first;
      s.timerWake.wait_until(lock, RealTimePointOf(first->first.first));
      s.timerWakeBefore = std::numeric_limits<Time100ns>::min();
      continue;
    }
    Scheduled entry = TakeScheduledLocked(s, first, s.index.find(first->second.id));
    lock.unlock();
    entry.callback();
    entry.callback = nullptr;
    lock.lock();
  }
}

void DropScheduledLocked(ClockState& s) {
  s.queue.clear();
  s.index.clear();
}

}  // namespace

Time100ns MonotonicNow() {
  ClockState& s = State();
  return s.isVirtual ? s.virtualNow.load() : RealMonotonicNow();
}

Time100ns SystemTimeNow() {
  ClockState& s = State();
  if (s.isVirtual) return kVirtualSystemStart + (s.virtualNow.load() - kVirtualStart);
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsSystemTime + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

Time100ns MonotonicFromSystemTime(Time100ns systemTime) {
  return MonotonicNow() + (systemTime - SystemTimeNow());
}

bool ClockIsVirtual() { return State().isVirtual; }

CallbackId ScheduleAt(Time100ns deadline, std::function<void()> callback) {
  ClockState& s = State();
  std::lock_guard guard(s.lock);
  const CallbackId id = s.nextId++;
  const auto key = std::make_pair(deadline, s.nextSeq++);
  s.spareQueueNodes.Insert(s.queue, key, Scheduled{id, std::move(callback)});
  s.spareIndexNodes.Insert(s.index, id, key);
  if (!s.isVirtual && !s.timerThreadStarted) {
    s.timerThreadStarted = true;
    std::thread(TimerThread).detach();
  }
  // A later deadline than the one the timer thread sleeps until is found when it wakes for that one.
  if (deadline < s.timerWakeBefore) s.timerWake.notify_all();
  return id;
}

bool CancelScheduled(CallbackId id) {
  ClockState& s = State();
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard guard(s.lock);
  auto it = s.index.find(id);
  if (it == s.index.end()) return false;
  dropped = TakeScheduledLocked(s, s.queue.find(it->second), it).callback;
  return true;
}

bool RescheduleAt(CallbackId id, Time100ns deadline) {
  ClockState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.index.find(id);
  if (it == s.index.end()) return false;
  auto node = s.queue.extract(it->second);
  node.key() = std::make_pair(deadline, s.nextSeq++);
  it->second = node.key();
  s.queue.insert(std::move(node));
  if (deadline < s.timerWakeBefore) s.timerWake.notify_all();
  return true;
}

void AddSettleRoutine(std::function<void()> settle) {
  ClockState& s = State();
  std::lock_guard guard(s.settleLock);
  s.settleRoutines.push_back(std::move(settle));
}

std::chrono::milliseconds WatchdogLimit() { return std::chrono::milliseconds(State().watchdogMs.load()); }

void SetWatchdogLimit(std::chrono::milliseconds limit) { State().watchdogMs = limit.count(); }

// ---- Timed waits ---------------------------------------------------------------------------------------

ClockWaitPoint::ClockWaitPoint() {
  ClockState& s = State();
  std::lock_guard guard(s.waitPointLock);
  s.waitPoints.push_back(this);
}

ClockWaitPoint::~ClockWaitPoint() {
  ClockState& s = State();
  std::lock_guard guard(s.waitPointLock);
  std::erase(s.waitPoints, this);
}

void ClockWaitPoint::NotifyAll() {
  for (Waiter* waiter = blocked_; waiter; waiter = waiter->next_) Wake(*waiter);
}

void ClockWaitPoint::WakeExpired(Time100ns now) {
  for (Waiter* waiter = blocked_; waiter; waiter = waiter->next_)
    if (waiter->deadline_ && *waiter->deadline_ <= now) Wake(*waiter);
}

std::optional<Time100ns> ClockWaitPoint::EarliestDeadline() const {
  std::optional<Time100ns> earliest;
  for (const Waiter* waiter = blocked_; waiter; waiter = waiter->next_)
    if (waiter->deadline_ && !waiter->notified_ && (!earliest || *waiter->deadline_ < *earliest))
      earliest = waiter->deadline_;
  return earliest;
}

// The wake-up is counted as pending before the waiter stops counting as blocked, so a test reading the
// pending count and then the blocked count never sees the thread in neither.
void ClockWaitPoint::Wake(Waiter& waiter) {
  if (!waiter.blocked_ || waiter.notified_) return;
  ClockState& s = State();
  waiter.notified_ = true;
  if (waiter.tracked_) ++s.wokenWaiters;
  if (waiter.counted_) {
    waiter.counted_ = false;
    --s.timedWaiters;
  }
  waiter.cv_.notify_one();
}

// Sleeps on the waiter's own condition variable, listed at the point, until woken or until.
void ClockWaitPoint::Block(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::optional<Time100ns> deadline,
                           bool onVirtualClock, std::optional<std::chrono::steady_clock::time_point> until) {
  ClockState& s = State();
  waiter.deadline_ = deadline;
  waiter.blocked_ = true;
  waiter.notified_ = false;
  waiter.tracked_ = onVirtualClock;
  waiter.counted_ = onVirtualClock && deadline.has_value();
  if (waiter.counted_) ++s.timedWaiters;
  waiter.prev_ = nullptr;
  waiter.next_ = blocked_;
  if (blocked_) blocked_->prev_ = &waiter;
  blocked_ = &waiter;

  std::atomic<bool>* const sleepFlag = onVirtualClock ? t_sleepFlag : nullptr;
  if (sleepFlag) {
    sleepFlag->store(true);
    sleepFlag->notify_all();
  }
  if (until)
    waiter.cv_.wait_until(lock, *until);
  else
    waiter.cv_.wait(lock);
  if (sleepFlag) sleepFlag->store(false);

  if (waiter.prev_)
    waiter.prev_->next_ = waiter.next_;
  else
    blocked_ = waiter.next_;
  if (waiter.next_) waiter.next_->prev_ = waiter.prev_;
  waiter.prev_ = waiter.next_ = nullptr;
  waiter.blocked_ = false;
  if (waiter.counted_) {  // it woke by itself: a time-out, the watchdog or a spurious wake-up
    waiter.counted_ = false;
    --s.timedWaiters;
  }
  if (waiter.notified_ && waiter.tracked_) --s.wokenWaiters;
  waiter.notified_ = false;
}

bool ClockWaitPoint::WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Time100ns> deadline,
                               const std::function<bool()>& done, const char* what) {
  Waiter waiter;
  return WaitUntil(lock, waiter, deadline, done, what);
}

bool ClockWaitPoint::WaitUntil(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::optional<Time100ns> deadline,
                               const std::function<bool()>& done, const char* what) {
  ClockState& s = State();
  Time100ns lastVirtual = -1;
  SteadyClock::time_point lastProgress = SteadyClock::now();
  while (!done()) {
    if (t_waitInterruptCheck) t_waitInterruptCheck(*this);
    const Time100ns now = MonotonicNow();
    if (deadline && now >= *deadline) return false;
    if (!s.isVirtual) {
      Block(lock, waiter, deadline, false,
            deadline ? std::optional(RealTimePointOf(*deadline)) : std::nullopt);
      continue;
    }
    // Virtual time that moved since the last look is progress; the clock wakes this thread only when it
    // reaches the deadline, so the thread also looks when the watchdog limit comes.
    if (now != lastVirtual) {
      lastVirtual = now;
      lastProgress = SteadyClock::now();
    }
    const auto limit = lastProgress + WatchdogLimit();
    if (SteadyClock::now() >= limit) {
      ReportFailure(std::string(what) + ": no progress for " + std::to_string(WatchdogLimit().count()) +
                    " ms of real time under the virtual clock (" +
                    (deadline ? "a timed wait while nobody advances the clock"
                              : "an infinite wait that nothing satisfies") +
                    ")");
      return false;
    }
    Block(lock, waiter, deadline, true, limit);
  }
  return true;
}

void SetWaitInterruptCheck(WaitInterruptCheck check) { t_waitInterruptCheck = check; }

void WaitForTimedWaiters(std::size_t n) {
  ClockState& s = State();
  const auto limit = SteadyClock::now() + WatchdogLimit();
  while (s.wokenWaiters.load() > 0 || s.timedWaiters.load() < n) {
    if (SteadyClock::now() >= limit) {
      ReportFailure("WaitForTimedWaiters: fewer than " + std::to_string(n) + " threads entered a timed wait");
      return;
    }
    std::this_thread::yield();
  }
}

void SetSleepFlag(std::atomic<bool>* flag) { t_sleepFlag = flag; }

std::size_t TimedWaiterCount() { return State().timedWaiters.load(); }

std::optional<Time100ns> NextWaitDeadline() {
  ClockState& s = State();
  std::optional<Time100ns> next;
  std::lock_guard guard(s.waitPointLock);
  for (ClockWaitPoint* point : s.waitPoints) {
    std::lock_guard pointGuard(point->mutex());
    const std::optional<Time100ns> earliest = point->EarliestDeadline();
    if (earliest && (!next || *earliest < *next)) next = earliest;
  }
  return next;
}

std::size_t WokenWaiterCount() { return State().wokenWaiters.load(); }

// ---- The virtual clock ---------------------------------------------------------------------------------

ScopedVirtualClock::ScopedVirtualClock() : savedWatchdog_(WatchdogLimit()) {
  ClockState& s = State();
  {
    std::lock_guard guard(s.lock);
    if (s.isVirtual) ReportFailure("ScopedVirtualClock: a virtual clock is already installed");
    DropScheduledLocked(s);
    s.virtualNow = kVirtualStart;
    s.isVirtual = true;
    s.timerWake.notify_all();
  }
  NotifyWaitPoints(std::nullopt);
}

ScopedVirtualClock::~ScopedVirtualClock() {
  ClockState& s = State();
  {
    std::lock_guard guard(s.lock);
    DropScheduledLocked(s);
    s.isVirtual = false;
    s.timerWake.notify_all();
  }
  SetWatchdogLimit(savedWatchdog_);
  NotifyWaitPoints(std::nullopt);
}

void ScopedVirtualClock::Advance(Time100ns delta100ns) { AdvanceTo(MonotonicNow() + std::max<Time100ns>(0, delta100ns)); }

void ScopedVirtualClock::AdvanceTo(Time100ns when) {
  ClockState& s = State();
  for (;;) {
    std::unique_lock lock(s.lock);
    auto first = s.queue.begin();
    if (first == s.queue.end() || first->first.first > when) {
      if (when > s.virtualNow) s.virtualNow = when;
      const Time100ns now = s.virtualNow;
      lock.unlock();
      NotifyWaitPoints(now);
      RunSettleRoutines();
      return;
    }
    if (first->first.first > s.virtualNow) s.virtualNow = first->first.first;
    const Time100ns now = s.virtualNow;
    Scheduled entry = TakeScheduledLocked(s, first, s.index.find(first->second.id));
    lock.unlock();
    NotifyWaitPoints(now);
    entry.callback();
    entry.callback = nullptr;
    RunSettleRoutines();
  }
}

void ScopedVirtualClock::AdvanceUntil(const std::function<bool()>& done) {
  constexpr auto kGrace = std::chrono::milliseconds(2);
  auto idleSince = SteadyClock::now();
  while (!done()) {
    if (WokenWaiterCount() > 0) {  // a woken thread is still to run: it may be about to take a deadline
      std::this_thread::yield();
      idleSince = SteadyClock::now();
      continue;
    }
    if (TimedWaiterCount() == 0 && SteadyClock::now() - idleSince < kGrace) {
      std::this_thread::yield();
      continue;
    }
    AdvanceMs(1);
    idleSince = SteadyClock::now();
  }
}

std::optional<Time100ns> ScopedVirtualClock::NextDeadline() const {
  ClockState& s = State();
  std::lock_guard guard(s.lock);
  if (s.queue.empty()) return std::nullopt;
  return s.queue.begin()->first.first;
}

}  // namespace kvplat
