// Dispatcher objects, waits, time, timers and DPCs.
//
// Events, timers and thread objects begin with a DISPATCHER_HEADER and can be waited on. Waits, timers
// and delays follow the platform clock (platform/clock.h): under a test's virtual clock a timer fires and
// a timed wait ends when the test advances time past its due time.
//
// Time-outs and due times are in 100 ns units: negative means relative to now, positive an absolute
// system time, zero (for a wait) polls. Timer DPCs and every other DPC run at DISPATCH_LEVEL on the DPC
// thread, one at a time, possibly at the same time as code on other threads.
#pragma once

#include "irql.h"
#include "ntdef.h"

// ---- Dispatcher objects --------------------------------------------------------------------------------
enum KOBJECTS : UCHAR {
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  ThreadObject = 6,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER {
  UCHAR Type;      // KOBJECTS
  UCHAR Absolute;  // timers: the due time was absolute
  UCHAR Inserted;  // timers: queued
  UCHAR Reserved;
  LONG SignalState;
  PVOID WaitListHead;  // the first wait block of the threads waiting on the object, NULL when none
};

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
enum WAIT_TYPE { WaitAll, WaitAny };
enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };

constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;
constexpr LONG EVENT_INCREMENT = 1;
constexpr LONG IO_NO_INCREMENT = 0;

struct KWAIT_BLOCK {
  PVOID Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

// An event: a notification event stays signaled until reset and releases every waiter; a
// synchronization event releases exactly one waiter and resets itself.
struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// IRQL <= DISPATCH_LEVEL. Returns the previous state. Wait (TRUE) is accepted and treated as FALSE.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
// Return the previous state / nothing.
LONG KeResetEvent(PRKEVENT Event);
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

// Waits for one object, or for any or all of Count objects. Timeout NULL waits forever; a non-zero
// time-out needs IRQL <= APC_LEVEL, a zero time-out (a poll) IRQL <= DISPATCH_LEVEL.
// Returns STATUS_SUCCESS (WaitAll), STATUS_WAIT_0 + index of the signaled object (WaitAny) or
// STATUS_TIMEOUT. A satisfied wait resets synchronization events and timers it was satisfied by.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);

// ---- Time ----------------------------------------------------------------------------------------------
// System time in 100 ns units since 1601-01-01 UTC.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Interval-timer ticks since start; a tick is KeQueryTimeIncrement() 100 ns units (15.625 ms).
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
// Monotonic time in 100 ns units.
ULONGLONG KeQueryInterruptTime();
// Puts the thread to sleep for Interval (IRQL <= APC_LEVEL). Returns STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---- DPCs ----------------------------------------------------------------------------------------------
struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using KDEFERRED_ROUTINE = VOID(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
using PKDEFERRED_ROUTINE = KDEFERRED_ROUTINE*;

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  PVOID DpcData;  // non-NULL while queued
};

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Queues the DPC with two arguments; FALSE (and nothing changes) when it is already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes a queued DPC off the queue; TRUE when it was queued (it will not run).
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns once every DPC queued before the call has run (IRQL PASSIVE_LEVEL).
VOID KeFlushQueuedDpcs();

// ---- Timers --------------------------------------------------------------------------------------------
// A timer is signaled when it expires and then queues its DPC, if any. A periodic timer re-arms itself
// every Period milliseconds after its due time. A synchronization timer resets when it releases a waiter.
struct KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // monotonic due time while queued
  PKDPC Dpc;
  LONG Period;             // milliseconds, 0 for a one-shot timer
};
using PKTIMER = KTIMER*;
using PRKTIMER = KTIMER*;

VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// Set (or re-set: the new due time replaces the old one) the timer; it becomes not signaled.
// Returns TRUE when the timer was still queued.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Dequeues the timer; TRUE when it was still queued. A DPC the timer already queued still runs.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);
