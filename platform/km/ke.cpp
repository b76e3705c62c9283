// Dispatcher objects and waits: events, waits on any object with a DISPATCHER_HEADER, delays and time.
#include <string>

#include "failure.h"
#include "irql.h"
#include "ke.h"
#include "km_internal.h"

namespace kvplat::km {

ClockWaitPoint& Dispatcher() {
  static ClockWaitPoint* point = new ClockWaitPoint;
  return *point;
}

// Example: dueTime -10'000'000 (one second in 100 ns units) gives MonotonicNow() + 10'000'000; 0
// gives now, so a zero time-out is already due; a positive value is an absolute system time
// converted to the monotonic scale.
Time100ns DeadlineFrom(LONGLONG dueTime) {
  if (dueTime < 0) return MonotonicNow() - dueTime;
  if (dueTime == 0) return MonotonicNow();
  return MonotonicFromSystemTime(dueTime);
}

namespace {

// A thread's entry in the wait list of one object it waits on (DISPATCHER_HEADER::WaitListHead); lives on
// the waiting thread's stack for the duration of the wait.
struct WaitBlock {
  WaitBlock* next;
  WaitBlock* prev;
  // The waiting thread's waiter, shared by all of its blocks so that any of the objects it waits
  // on can wake it.
  ClockWaitPoint::Waiter* waiter;
};

// With the dispatcher lock held.
void LinkWaitBlock(DISPATCHER_HEADER* header, WaitBlock* block) {
  // Pushes at the front of the list, so linking is constant time and the newest waiter comes
  // first.
  auto* first = static_cast<WaitBlock*>(header->WaitListHead);
  block->prev = nullptr;
  block->next = first;
  if (first) first->prev = block;
  header->WaitListHead = block;
}

// With the dispatcher lock held.
void UnlinkWaitBlock(DISPATCHER_HEADER* header, WaitBlock* block) {
  // A block with no predecessor is the list's first, so the object's head moves on to its
  // successor.
  if (block->prev)
    block->prev->next = block->next;
  else
    header->WaitListHead = block->next;
  if (block->next) block->next->prev = block->prev;
}

bool IsSignaled(const DISPATCHER_HEADER* header) { return header->SignalState > 0; }

// A satisfied wait resets the auto-reset kinds.
void SatisfyWait(DISPATCHER_HEADER* header) {
  // Notification events and timers are left signaled, so every waiter that checks them is
  // released.
  if (header->Type == EventSynchronizationObject || header->Type == TimerSynchronizationObject)
    header->SignalState = 0;
}

}  // namespace

void WakeObjectWaiters(DISPATCHER_HEADER* header) {
  // Wakes every listed waiter; each woken thread re-runs its own check, so with a synchronization
  // event the first check resets it and later ones find it unsignaled.
  for (auto* block = static_cast<WaitBlock*>(header->WaitListHead); block; block = block->next)
    Dispatcher().Wake(*block->waiter);
}

}  // namespace kvplat::km

using kvplat::km::Dispatcher;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  std::lock_guard guard(Dispatcher().mutex());
  // Both event types map onto the header's object kind, which SatisfyWait uses to decide whether a
  // satisfied wait resets the event.
  Event->Header.Type = Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
  Event->Header.Absolute = 0;
  Event->Header.Inserted = 0;
  Event->Header.Reserved = 0;
  Event->Header.SignalState = State ? 1 : 0;
  Event->Header.WaitListHead = nullptr;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  std::lock_guard guard(Dispatcher().mutex());
  const LONG previous = Event->Header.SignalState;
  // Setting stores 1 rather than incrementing, so several sets before a wait count as one.
  Event->Header.SignalState = 1;
  kvplat::km::WakeObjectWaiters(&Event->Header);
  return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
  std::lock_guard guard(Dispatcher().mutex());
  const LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) {
  std::lock_guard guard(Dispatcher().mutex());
  return Event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
  PVOID objects[1] = {Object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, nullptr);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
  // A zero time-out is a poll and may run at DISPATCH_LEVEL; any other wait, including an endless
  // one with Timeout NULL, needs APC_LEVEL or below.
  const bool poll = Timeout && Timeout->QuadPart == 0;
  kvplat::km::AssertIrqlAtMost(poll ? DISPATCH_LEVEL : APC_LEVEL,
                               Count == 1 && !WaitBlockArray ? "KeWaitForSingleObject" : "KeWaitForMultipleObjects");
  // Count must be 1 to MAXIMUM_WAIT_OBJECTS (64); zero or more is reported and rejected before any
  // object is touched.
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) {
    kvplat::ReportFailure("KeWaitForMultipleObjects: " + std::to_string(Count) + " objects");
    return STATUS_INVALID_PARAMETER;
  }
  if (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray) {
    kvplat::ReportFailure("KeWaitForMultipleObjects: more than THREAD_WAIT_OBJECTS objects need a wait block array");
    return STATUS_INVALID_PARAMETER;
  }
  std::optional<kvplat::Time100ns> deadline;
  if (Timeout) deadline = kvplat::km::DeadlineFrom(Timeout->QuadPart);

  auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(Object[i]); };
  NTSTATUS result = STATUS_TIMEOUT;
  auto satisfied = [&] {
    // WaitAny takes the lowest-index signaled object: if objects 0 and 2 are both signaled, only 0
    // is satisfied and the result is STATUS_WAIT_0 + 0.
    if (WaitType == WaitAny) {
      for (ULONG i = 0; i < Count; ++i) {
        if (kvplat::km::IsSignaled(header(i))) {
          kvplat::km::SatisfyWait(header(i));
          result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
          return true;
        }
      }
      return false;
    }
    // WaitAll first confirms that every object is signaled and only then resets the auto-reset
    // ones, so a partial match consumes nothing.
    for (ULONG i = 0; i < Count; ++i)
      if (!kvplat::km::IsSignaled(header(i))) return false;
    for (ULONG i = 0; i < Count; ++i) kvplat::km::SatisfyWait(header(i));
    result = STATUS_SUCCESS;
    return true;
  };
  // Each object lists this thread while it waits, so signalling it wakes this thread and no other's.
  kvplat::ClockWaitPoint::Waiter waiter;
  kvplat::km::WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
  std::unique_lock lock(Dispatcher().mutex());
  // Declared after the lock, so it is destroyed before the lock is released and the unlinking
  // happens under the dispatcher mutex.
  struct Listed {  // unlinks the blocks with the lock still held, however the wait ends
    ULONG count;
    decltype(header)& object;
    kvplat::km::WaitBlock* blocks;
    ~Listed() {
      for (ULONG i = 0; i < count; ++i) kvplat::km::UnlinkWaitBlock(object(i), &blocks[i]);
    }
  } listed{Count, header, blocks};
  // Blocks are linked under the lock before waiting, so any set that takes the lock after this
  // point finds this thread in the list.
  for (ULONG i = 0; i < Count; ++i) {
    blocks[i].waiter = &waiter;
    kvplat::km::LinkWaitBlock(header(i), &blocks[i]);
  }
  if (!Dispatcher().WaitUntil(lock, waiter, deadline, satisfied, "KeWaitForMultipleObjects")) return STATUS_TIMEOUT;
  return result;
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) { CurrentTime->QuadPart = kvplat::SystemTimeNow(); }

ULONG KeQueryTimeIncrement() { return 156'250; }

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  // Example: a monotonic time of 312'500 gives 2 ticks; the division truncates, so a partial tick
  // is not counted.
  TickCount->QuadPart = kvplat::MonotonicNow() / KeQueryTimeIncrement();
}

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(kvplat::MonotonicNow()); }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  kvplat::km::AssertIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
  const kvplat::Time100ns deadline = kvplat::km::DeadlineFrom(Interval->QuadPart);
  std::unique_lock lock(Dispatcher().mutex());
  // The check never succeeds, so the wait lasts until the deadline and its result is ignored.
  Dispatcher().WaitUntil(lock, deadline, [] { return false; }, "KeDelayExecutionThread");
  return STATUS_SUCCESS;
}
