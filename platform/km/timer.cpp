// Timers and DPCs. Timers are scheduled on the platform clock; their DPCs, like every DPC, run one at a
// time at DISPATCH_LEVEL on the DPC thread.
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>

#include "failure.h"
#include "ke.h"
#include "km_internal.h"
#include "spare_nodes.h"

namespace kvplat::km {
namespace {

// ---- DPC queue -----------------------------------------------------------------------------------------
struct DpcQueue {
  ClockWaitPoint flushPoint;          // its mutex guards everything below; flushers wait on it
  std::condition_variable work;       // the DPC thread waits on it
  std::deque<PKDPC> queue;
  bool running = false;               // a DPC routine is running
  bool threadStarted = false;
};

void WaitDpcsIdle(const char* what);

// The queue is created once; from then on every step of the virtual clock waits for the DPCs it queued.
DpcQueue& Dpcs() {
  static DpcQueue* queue = [] {
    auto* created = new DpcQueue;
    AddSettleRoutine([] { WaitDpcsIdle("running the DPCs queued by a clock step"); });
    return created;
  }();
  return *queue;
}

void DpcThread() {
  DpcQueue& q = Dpcs();
  SetThreadIrql(DISPATCH_LEVEL);
  std::unique_lock lock(q.flushPoint.mutex());
  for (;;) {
    if (q.queue.empty()) {
      q.work.wait(lock);
      continue;
    }
    PKDPC dpc = q.queue.front();
    q.queue.pop_front();
    dpc->DpcData = nullptr;
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext;
    PVOID argument1 = dpc->SystemArgument1;
    PVOID argument2 = dpc->SystemArgument2;
    q.running = true;
    lock.unlock();
    {
      RoutineScope scope(nullptr, context);
      routine(dpc, context, argument1, argument2);
    }
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
      ReportFailure("DPC routine returned at IRQL " + std::to_string(KeGetCurrentIrql()) + " instead of DISPATCH_LEVEL");
      SetThreadIrql(DISPATCH_LEVEL);
    }
    lock.lock();
    q.running = false;
    q.flushPoint.NotifyAll();
  }
}

void WaitDpcsIdle(const char* what) {
  DpcQueue& q = Dpcs();
  std::unique_lock lock(q.flushPoint.mutex());
  q.flushPoint.WaitUntil(lock, std::nullopt, [&] { return q.queue.empty() && !q.running; }, what);
}

// ---- Armed timers --------------------------------------------------------------------------------------
// Which timers are queued, under the dispatcher lock: each with the clock callback that will expire it
// and a generation that tells a stale callback from the current one.
struct Armed {
  std::uint64_t generation;
  CallbackId callback;
};

struct TimerTable {
  using ArmedMap = std::unordered_map<PKTIMER, Armed>;

  ArmedMap armed;
  // Entries of dequeued timers, kept for the next timers queued, so that a timer set and cancelled per
  // packet allocates no entry.
  kvplat::SpareNodes<ArmedMap, 64> spareEntries;
  std::uint64_t nextGeneration = 1;

  void Put(PKTIMER timer, Armed entry) {
    if (auto it = armed.find(timer); it != armed.end())
      it->second = entry;
    else
      spareEntries.Insert(armed, timer, entry);
  }
  void Remove(ArmedMap::iterator it) { spareEntries.Take(armed, it); }
};

TimerTable& Timers() {
  static TimerTable* table = new TimerTable;
  return *table;
}

void TimerExpired(PKTIMER timer, std::uint64_t generation);

// With the dispatcher lock held: queue the timer's expiry at due.
void ArmLocked(PKTIMER timer, Time100ns due, std::uint64_t generation) {
  timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
  timer->Header.Inserted = 1;
  const CallbackId id = ScheduleAt(due, [timer, generation] { TimerExpired(timer, generation); });
  Timers().Put(timer, Armed{generation, id});
}

// With the dispatcher lock held: moves a queued timer's expiry to due, keeping its callback and
// generation; false when it is not queued or its expiry has begun.
bool RearmLocked(PKTIMER timer, Time100ns due) {
  auto it = Timers().armed.find(timer);
  if (it == Timers().armed.end() || !RescheduleAt(it->second.callback, due)) return false;
  timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
  return true;
}

// With the dispatcher lock held: dequeue the timer; true when it was queued.
bool DisarmLocked(PKTIMER timer) {
  auto it = Timers().armed.find(timer);
  if (it == Timers().armed.end()) return false;
  CancelScheduled(it->second.callback);
  Timers().Remove(it);
  timer->Header.Inserted = 0;
  return true;
}

// The DPC is queued before waiters wake, so a thread released by the timer finds its DPC queued.
void TimerExpired(PKTIMER timer, std::uint64_t generation) {
  std::lock_guard guard(Dispatcher().mutex());
  auto it = Timers().armed.find(timer);
  if (it == Timers().armed.end() || it->second.generation != generation) return;
  timer->Header.SignalState = 1;
  if (timer->Period > 0) {
    const Time100ns next = static_cast<Time100ns>(timer->DueTime.QuadPart) + timer->Period * kTicksPerMs;
    ArmLocked(timer, next, generation);
  } else {
    Timers().Remove(it);
    timer->Header.Inserted = 0;
  }
  if (timer->Dpc) {
    const Time100ns now = SystemTimeNow();
    KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now & 0xFFFFFFFF)),
                     reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<std::uint64_t>(now) >> 32)));
  }
  WakeObjectWaiters(&timer->Header);
}

}  // namespace

void CancelAllTimers() {
  std::lock_guard guard(Dispatcher().mutex());
  for (auto& [timer, armed] : Timers().armed) CancelScheduled(armed.callback);
  Timers().armed.clear();
}

void FlushDpcQueue() { WaitDpcsIdle("flushing queued DPCs"); }

}  // namespace kvplat::km

using kvplat::km::Dispatcher;

// ---- DPCs ----------------------------------------------------------------------------------------------

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  Dpc->Type = 19;
  Dpc->Importance = 1;
  Dpc->Number = 0;
  InitializeListHead(&Dpc->DpcListEntry);
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  Dpc->SystemArgument1 = nullptr;
  Dpc->SystemArgument2 = nullptr;
  Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  auto& q = kvplat::km::Dpcs();
  std::lock_guard guard(q.flushPoint.mutex());
  if (Dpc->DpcData) return FALSE;
  Dpc->DpcData = &q;
  Dpc->SystemArgument1 = SystemArgument1;
  Dpc->SystemArgument2 = SystemArgument2;
  q.queue.push_back(Dpc);
  if (!q.threadStarted) {
    q.threadStarted = true;
    std::thread(kvplat::km::DpcThread).detach();
  }
  q.work.notify_one();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  auto& q = kvplat::km::Dpcs();
  std::lock_guard guard(q.flushPoint.mutex());
  if (!Dpc->DpcData) return FALSE;
  std::erase(q.queue, Dpc);
  Dpc->DpcData = nullptr;
  return TRUE;
}

VOID KeFlushQueuedDpcs() {
  kvplat::km::AssertIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  kvplat::km::WaitDpcsIdle("KeFlushQueuedDpcs");
}

// ---- Timers --------------------------------------------------------------------------------------------

VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  std::lock_guard guard(Dispatcher().mutex());
  kvplat::km::DisarmLocked(Timer);
  Timer->Header.Type = Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
  Timer->Header.Absolute = 0;
  Timer->Header.Inserted = 0;
  Timer->Header.Reserved = 0;
  Timer->Header.SignalState = 0;
  Timer->Header.WaitListHead = nullptr;
  Timer->DueTime.QuadPart = 0;
  Timer->Dpc = nullptr;
  Timer->Period = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) { return KeSetTimerEx(Timer, DueTime, 0, Dpc); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
  if (Period < 0) {
    kvplat::ReportFailure("KeSetTimerEx: negative period");
    Period = 0;
  }
  const kvplat::Time100ns due = kvplat::km::DeadlineFrom(DueTime.QuadPart);
  std::lock_guard guard(Dispatcher().mutex());
  Timer->Header.SignalState = 0;
  Timer->Header.Absolute = DueTime.QuadPart > 0 ? 1 : 0;
  Timer->Period = Period;
  Timer->Dpc = Dpc;
  // A queued timer set again (the common case: a timeout pushed back) only moves its expiry.
  if (kvplat::km::RearmLocked(Timer, due)) return TRUE;
  const bool wasQueued = kvplat::km::DisarmLocked(Timer);
  kvplat::km::ArmLocked(Timer, due, kvplat::km::Timers().nextGeneration++);
  return wasQueued ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
  std::lock_guard guard(Dispatcher().mutex());
  return kvplat::km::DisarmLocked(Timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard guard(Dispatcher().mutex());
  return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}
