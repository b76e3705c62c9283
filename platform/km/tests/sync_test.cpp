// Events, waits, timers and DPCs on the virtual clock; spin locks against a DPC; IRQL checks.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "km_fixture.h"

namespace kvplat::km {
namespace {

class SyncTest : public KmTest {};

// The due time is negative 100 ns units, which the wait and timer routines read as relative: 100
// ms gives -1,000,000, and 10 ms gives -100,000.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10'000;
  return t;
}

TEST_F(SyncTest, EventPollsFollowTheEventType) {
  // Zero-time-out polls after one KeSetEvent: a notification event satisfies every poll, a synchronization
  // event exactly one.
  struct Case {
    EVENT_TYPE type;
    std::vector<NTSTATUS> polls;
    LONG stateAfter;
  };
  const Case cases[] = {
      {NotificationEvent, {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}, 1},
      {SynchronizationEvent, {STATUS_SUCCESS, STATUS_TIMEOUT, STATUS_TIMEOUT}, 0},
  };
  for (const Case& c : cases) {
    KEVENT event;
    KeInitializeEvent(&event, c.type, FALSE);
    LARGE_INTEGER zero{};
    // Before any set, the zero-time-out poll finds the event unsignalled and returns
    // STATUS_TIMEOUT without blocking.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // KeSetEvent returns the event's previous state, which is 0 because the event was initialized
    // non-signalled.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    std::vector<NTSTATUS> polls;
    for (std::size_t i = 0; i < c.polls.size(); ++i)
      polls.push_back(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(polls, c.polls);
    // A notification event stays signalled through every poll (1). The first successful poll
    // resets a synchronization event (0), so the two polls after it time out.
    EXPECT_EQ(KeReadStateEvent(&event), c.stateAfter);
  }
}

TEST_F(SyncTest, BlockedWaitersReleasedBySetEvent) {
  // Three threads block on the gate. A notification event's set releases all of them; a synchronization
  // event's set releases exactly one and leaves the event reset.
  for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
    KEVENT gate, progress;
    KeInitializeEvent(&gate, type, FALSE);
    // Each waiter sets progress after counting itself, so the test thread can block instead of
    // spinning. Sets from several waiters can merge into one signalled state, so the loop below
    // rechecks the counter rather than waiting once per waiter.
    KeInitializeEvent(&progress, SynchronizationEvent, FALSE);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr);
        ++released;
        KeSetEvent(&progress, IO_NO_INCREMENT, FALSE);
      });
    }
    // A synchronization event releases one waiter per set, so all three waiters need three sets. A
    // notification event releases all three with one set.
    const int sets = type == SynchronizationEvent ? 3 : 1;
    for (int set = 1; set <= sets; ++set) {
      KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
      // For a synchronization event this is the running total, 1, 2 and then 3. For a notification
      // event it is 3 after the only set.
      const int expected = type == SynchronizationEvent ? set : 3;
      while (released < expected) KeWaitForSingleObject(&progress, Executive, KernelMode, FALSE, nullptr);
      EXPECT_EQ(released, expected);
      // Releasing a waiter consumes a synchronization event's signal, so it reads 0. A
      // notification event stays set, so it reads 1.
      EXPECT_EQ(KeReadStateEvent(&gate), type == SynchronizationEvent ? 0 : 1);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 3);
  }
}

TEST_F(SyncTest, TimedWaitsFollowTheVirtualClock) {
  struct Case {
    const char* name;
    // Trace of "times out": 50 ms and then 49 ms leave it pending at 99 ms, and the last 1 ms
    // reaches 100 ms, so the wait ends after advance index 2 with STATUS_TIMEOUT.
    LONGLONG timeoutMs;              // relative
    bool absolute;                   // give the time-out as an absolute system time
    std::vector<LONGLONG> advances;  // ms, the wait is checked after each
    int setAfterAdvance;             // index of the advance after which the event is set, -1 none
    int endsAfterAdvance;            // index of the advance after which the wait has ended
    NTSTATUS status;
  };
  const Case cases[] = {
      {"times out", 100, false, {50, 49, 1}, -1, 2, STATUS_TIMEOUT},
      {"set before the time-out", 100, false, {50, 10}, 0, 0, STATUS_SUCCESS},
      {"absolute due time", 100, true, {99, 1}, -1, 1, STATUS_TIMEOUT},
      {"one long step", 100, false, {1000}, -1, 0, STATUS_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The negative relative value is used unless the case asks for an absolute time, which is then
    // rebuilt as a positive system time.
    LARGE_INTEGER timeout = RelativeMs(c.timeoutMs);
    if (c.absolute) {
      // A positive QuadPart is an absolute system time. For "absolute due time" it is now plus 100
      // ms, so 99 ms leaves the wait pending and 1 ms more ends it.
      KeQuerySystemTime(&timeout);
      timeout.QuadPart += c.timeoutMs * 10'000;
    }
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::thread waiter([&] {
      result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
      KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    });
    // This blocks until one thread is counted as a timed waiter, so the clock does not move before
    // the wait has taken its due time.
    WaitForTimedWaiters(1);
    for (std::size_t i = 0; i < c.advances.size(); ++i) {
      clock().AdvanceMs(c.advances[i]);
      if (static_cast<int>(i) == c.setAfterAdvance) KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
      if (static_cast<int>(i) < c.endsAfterAdvance) {
        EXPECT_EQ(result, STATUS_PENDING) << "after advance " << i;
        // Before the next advance the waiter must be blocked again as a timed waiter, so each
        // advance is measured against a thread that is really waiting.
        WaitForTimedWaiters(1);
      }
      // Advances after the ending one are not applied. "set before the time-out" stops after its
      // first 50 ms step and never makes the 10 ms one.
      if (static_cast<int>(i) == c.endsAfterAdvance) break;
    }
    // Waiting on done makes sure the waiter has stored its result before the status is compared.
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(result, c.status);
    waiter.join();
  }
}

// A signal wakes the threads waiting on that object and no other: a thread blocked on one object stays
// asleep (still counted as a blocked timed waiter, no wake-up pending) while another object of the same
// kind is signalled, and wakes at once when its own is.
TEST_F(SyncTest, SignallingAnObjectWakesOnlyItsOwnWaiters) {
  struct Case {
    const char* name;
    bool timer;
    EVENT_TYPE eventType;
  };
  const Case cases[] = {
      {"notification event", false, NotificationEvent},
      {"synchronization event", false, SynchronizationEvent},
      {"timer", true, NotificationEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KEVENT events[2];
    KTIMER timers[2];
    for (int i = 0; i < 2; ++i) {
      KeInitializeEvent(&events[i], c.eventType, FALSE);
      KeInitializeTimer(&timers[i]);
    }
    // This picks the i-th timer or the i-th event, depending on the case, as the object to wait
    // on.
    auto object = [&](int i) -> PVOID { return c.timer ? static_cast<PVOID>(&timers[i]) : &events[i]; };
    auto signal = [&](int i) {
      if (!c.timer) {
        KeSetEvent(&events[i], IO_NO_INCREMENT, FALSE);
        return;
      }
      // A timer is signalled by giving it a 5 ms due time and moving the virtual clock exactly
      // that far.
      KeSetTimer(&timers[i], RelativeMs(5), nullptr);
      clock().AdvanceMs(5);
    };
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] {
      LARGE_INTEGER timeout = RelativeMs(1000);
      result = KeWaitForSingleObject(object(0), Executive, KernelMode, FALSE, &timeout);
    });
    WaitForTimedWaiters(1);
    // This signals the other object of the same kind, which must leave the waiter on object 0
    // blocked.
    signal(1);
    EXPECT_EQ(TimedWaiterCount(), 1u);
    EXPECT_EQ(WokenWaiterCount(), 0u);
    EXPECT_EQ(result, STATUS_PENDING);
    // Signalling the waited-on object ends the wait at once, well before its 1000 ms time-out. No
    // further clock advance is needed for the waiter to leave the timed-waiter count.
    signal(0);
    EXPECT_EQ(TimedWaiterCount(), 0u);
    waiter.join();
    EXPECT_EQ(result, STATUS_SUCCESS);
    // No wake-up stays pending once the woken waiter has returned.
    EXPECT_EQ(WokenWaiterCount(), 0u);
  }
}

TEST_F(SyncTest, DelayExecutionEndsWhenTimePasses) {
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    LARGE_INTEGER interval = RelativeMs(250);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    woke = true;
  });
  WaitForTimedWaiters(1);
  // At 249 of 250 ms the delay has not ended. The final 1 ms reaches the due time and lets the
  // join return.
  clock().AdvanceMs(249);
  EXPECT_FALSE(woke);
  clock().AdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST_F(SyncTest, WaitAllNeedsEveryObjectAndConsumesSynchronizationEvents) {
  KEVENT a, b;
  // a starts signalled and b does not, so only a WaitAll needs both.
  KeInitializeEvent(&a, SynchronizationEvent, TRUE);
  KeInitializeEvent(&b, NotificationEvent, FALSE);
  PVOID objects[] = {&a, &b};
  LARGE_INTEGER zero{};
  // b is unsignalled, so the zero-time-out WaitAll fails. A failed WaitAll must leave a signalled.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&a), 1) << "a failed WaitAll consumes nothing";
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_SUCCESS);
  // A successful WaitAll consumes the synchronization event a but leaves the notification event b
  // set.
  EXPECT_EQ(KeReadStateEvent(&a), 0);
  EXPECT_EQ(KeReadStateEvent(&b), 1);
  // With a now reset and b still set, WaitAny returns STATUS_WAIT_0 plus b's index 1.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_WAIT_1);
}

// A DPC that counts its runs and checks it runs at DISPATCH_LEVEL on a thread of its own.
struct DpcProbe {
  KDPC dpc;
  std::atomic<int> runs{0};
  std::atomic<bool> wrongIrql{false};
  std::atomic<bool> onTestThread{false};
  std::vector<Time100ns> times;  // written by the DPC thread only, read after a flush
  // The thread that constructs the probe counts as the test thread, and the DPC compares against
  // it.
  std::thread::id testThread = std::this_thread::get_id();

  // The probe passes itself as the DPC context, so it must stay at its address while the DPC can
  // run.
  DpcProbe() { KeInitializeDpc(&dpc, &Routine, this); }

  static VOID Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<DpcProbe*>(context);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) self->wrongIrql = true;
    if (std::this_thread::get_id() == self->testThread) self->onTestThread = true;
    // Run times come from MonotonicNow so the tests can compare them with clock().Now() plus a
    // number of ticks.
    self->times.push_back(MonotonicNow());
    ++self->runs;
  }
};

TEST_F(SyncTest, TimerFiresAtItsDueTimeAndRearmingReplacesIt) {
  DpcProbe probe;
  KTIMER timer;
  KeInitializeTimer(&timer);
  const Time100ns start = clock().Now();
  // The first set finds the timer not queued and returns FALSE. The re-arm at 50 ms finds it
  // queued and returns TRUE.
  EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(100), &probe.dpc));
  clock().AdvanceMs(50);
  EXPECT_TRUE(KeSetTimer(&timer, RelativeMs(100), &probe.dpc)) << "re-arming a queued timer";
  // The re-arm at 50 ms moved the due time to 150 ms. At 110 ms nothing has fired, and the next 40
  // ms reaches 150 ms exactly.
  clock().AdvanceMs(60);
  EXPECT_EQ(probe.runs, 0) << "the first due time was replaced";
  EXPECT_FALSE(KeReadStateTimer(&timer));
  clock().AdvanceMs(40);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_TRUE(KeReadStateTimer(&timer));
  ASSERT_EQ(probe.times.size(), 1u);
  EXPECT_EQ(probe.times[0], start + 150 * kTicksPerMs);
  EXPECT_FALSE(probe.wrongIrql);
  EXPECT_FALSE(probe.onTestThread);

  // An absolute due time.
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  due.QuadPart += 30 * 10'000;
  // The timer already expired, so it is not queued and KeSetTimer returns FALSE. The new due time
  // is 30 ms after the present time.
  EXPECT_FALSE(KeSetTimer(&timer, due, &probe.dpc));
  EXPECT_FALSE(KeReadStateTimer(&timer)) << "setting a timer resets its state";
  clock().AdvanceMs(30);
  EXPECT_EQ(probe.runs, 2);
}

TEST_F(SyncTest, PeriodicTimerFiresEveryPeriodWithinOneAdvance) {
  struct Case {
    LONGLONG dueMs;
    LONG periodMs;
    LONGLONG advanceMs;
    int runs;
  };
  // {10, 20, 100, 5} fires at 10, 30, 50, 70 and 90 ms. A 9 ms advance ends before the 10 ms due
  // time. A 1 ms period over 1000 ms gives 1000 runs. Period 0 is a one-shot that fires once.
  const Case cases[] = {{10, 20, 100, 5}, {10, 20, 9, 0}, {1, 1, 1000, 1000}, {50, 0, 1000, 1}};
  for (const Case& c : cases) {
    DpcProbe probe;
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    const Time100ns start = clock().Now();
    KeSetTimerEx(&timer, RelativeMs(c.dueMs), c.periodMs, &probe.dpc);
    clock().AdvanceMs(c.advanceMs);
    EXPECT_EQ(probe.runs, c.runs) << c.dueMs << "/" << c.periodMs;
    for (std::size_t i = 0; i < probe.times.size(); ++i)
      EXPECT_EQ(probe.times[i], start + (c.dueMs + static_cast<LONGLONG>(i) * c.periodMs) * kTicksPerMs);
    // A periodic timer is still queued after firing, so cancelling it returns TRUE. An expired
    // one-shot is not queued, so it returns FALSE.
    EXPECT_EQ(KeCancelTimer(&timer), c.periodMs > 0 ? TRUE : FALSE);
  }
}

TEST_F(SyncTest, WaitOnTimerObject) {
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, RelativeMs(20), nullptr);
  std::atomic<NTSTATUS> result{STATUS_PENDING};
  // An infinite wait is not a timed waiter, so there is nothing to wait for before advancing. The
  // timer stays signalled after it expires, so the wait succeeds even if it starts after the
  // advance.
  std::thread waiter([&] { result = KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr); });
  clock().AdvanceMs(20);
  waiter.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
}

TEST_F(SyncTest, CancelTimerBeforeDueTimeStopsItsDpc) {
  DpcProbe probe;
  KTIMER timer;
  KeInitializeTimer(&timer);
  EXPECT_FALSE(KeCancelTimer(&timer)) << "never set";
  KeSetTimer(&timer, RelativeMs(10), &probe.dpc);
  EXPECT_TRUE(KeCancelTimer(&timer));
  clock().AdvanceMs(100);
  EXPECT_EQ(probe.runs, 0);
}

TEST_F(SyncTest, CancelAfterExpiryReturnsFalseAndTheQueuedDpcStillRuns) {
  // A blocker DPC holds the DPC thread so that the timer's DPC stays queued.
  std::atomic<bool> releaseBlocker{false};
  std::atomic<bool> blockerRunning{false};
  struct Blocker {
    std::atomic<bool>* release;
    std::atomic<bool>* running;
  } blocker{&releaseBlocker, &blockerRunning};
  KDPC blockerDpc;
  KeInitializeDpc(&blockerDpc, [](PKDPC, PVOID context, PVOID, PVOID) {
    auto* b = static_cast<Blocker*>(context);
    *b->running = true;
    while (!*b->release) std::this_thread::yield();
  }, &blocker);
  // The test spins until the blocker is running, so the DPC thread is busy before the timer
  // expires.
  ASSERT_TRUE(KeInsertQueueDpc(&blockerDpc, nullptr, nullptr));
  while (!blockerRunning) std::this_thread::yield();

  DpcProbe probe;
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, RelativeMs(10), &probe.dpc);
  // The advance runs on its own thread because the call returns only after the DPCs it queued have
  // run.
  std::thread advancer([&] { clock().AdvanceMs(10); });  // returns once the DPCs it queued have run
  // The timer object is signalled at expiry even though its DPC is still stuck behind the blocker.
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(KeCancelTimer(&timer)) << "the timer had already expired";
  EXPECT_EQ(probe.runs, 0);
  // Releasing the blocker lets the queued timer DPC run, and then the advancer returns.
  releaseBlocker = true;
  advancer.join();
  EXPECT_EQ(probe.runs, 1);
}

TEST_F(SyncTest, DpcQueueing) {
  DpcProbe probe;
  // Hold the DPC thread so that queue operations see a queued DPC.
  std::atomic<bool> release{false};
  KDPC blocker;
  KeInitializeDpc(&blocker, [](PKDPC, PVOID context, PVOID, PVOID) {
    while (!*static_cast<std::atomic<bool>*>(context)) std::this_thread::yield();
  }, &release);
  // The blocker holds the DPC thread, so probe.dpc stays queued for the insert and remove calls
  // below.
  KeInsertQueueDpc(&blocker, nullptr, nullptr);
  EXPECT_TRUE(KeInsertQueueDpc(&probe.dpc, nullptr, nullptr));
  // Inserting a DPC that is already queued returns FALSE and does not queue it a second time.
  EXPECT_FALSE(KeInsertQueueDpc(&probe.dpc, nullptr, nullptr)) << "already queued";
  EXPECT_TRUE(KeRemoveQueueDpc(&probe.dpc));
  // The first remove dequeues the DPC and returns TRUE. A second finds nothing queued and returns
  // FALSE.
  EXPECT_FALSE(KeRemoveQueueDpc(&probe.dpc));
  EXPECT_TRUE(KeInsertQueueDpc(&probe.dpc, reinterpret_cast<PVOID>(1), nullptr));
  release = true;
  // The flush waits for the blocker and the one queued probe run, so exactly one run is counted.
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.runs, 1);
  EXPECT_FALSE(probe.wrongIrql);
}

TEST_F(SyncTest, SpinLockExcludesADpcOnAnotherThread) {
  struct Shared {
    KSPIN_LOCK lock;
    LONG counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    void Touch() {
      // A non-zero count before the increment means the other side was inside Touch at the same
      // time.
      if (inside.fetch_add(1) != 0) overlap = true;
      const LONG value = counter;
      // Yielding between the read and the write widens the window in which an unlocked update from
      // the other thread would be lost.
      std::this_thread::yield();
      counter = value + 1;
      inside.fetch_sub(1);
    }
  } shared;
  KeInitializeSpinLock(&shared.lock);
  constexpr int kRounds = 2000;
  KDPC dpc;
  KeInitializeDpc(&dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
    auto* s = static_cast<Shared*>(context);
    for (int i = 0; i < kRounds; ++i) {
      KeAcquireSpinLockAtDpcLevel(&s->lock);
      s->Touch();
      KeReleaseSpinLockFromDpcLevel(&s->lock);
    }
  }, &shared);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  for (int i = 0; i < kRounds; ++i) {
    KIRQL old;
    KeAcquireSpinLock(&shared.lock, &old);
    // KeAcquireSpinLock raises the thread to DISPATCH_LEVEL, and releasing the lock with old
    // brings it back to PASSIVE_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    shared.Touch();
    KeReleaseSpinLock(&shared.lock, old);
  }
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KeFlushQueuedDpcs();
  // 2 × 2000 = 4000 holds only if no update from the test thread or the DPC was lost.
  EXPECT_EQ(shared.counter, 2 * kRounds);
  EXPECT_FALSE(shared.overlap);
}

TEST_F(SyncTest, IrqlChecksFire) {
  struct Case {
    const char* name;
    KIRQL irql;
    std::function<void()> action;
    const char* failure;  // expected message part, nullptr for none
  };
  // Static storage lets the capture-less lambdas in the cases refer to the event and the lock.
  static KEVENT signaled;
  KeInitializeEvent(&signaled, NotificationEvent, TRUE);
  static KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  const Case cases[] = {
      {"wait with time-out at DISPATCH", DISPATCH_LEVEL,
       [] {
         LARGE_INTEGER t = RelativeMs(10);
         KeWaitForSingleObject(&signaled, Executive, KernelMode, FALSE, &t);
       },
       "KeWaitForSingleObject called at IRQL 2"},
      {"infinite wait at DISPATCH", DISPATCH_LEVEL,
       [] { KeWaitForSingleObject(&signaled, Executive, KernelMode, FALSE, nullptr); }, "called at IRQL 2"},
      {"poll at DISPATCH", DISPATCH_LEVEL,
       [] {
         LARGE_INTEGER zero{};
         KeWaitForSingleObject(&signaled, Executive, KernelMode, FALSE, &zero);
       },
       nullptr},
      {"wait with time-out at APC", APC_LEVEL,
       [] {
         LARGE_INTEGER t = RelativeMs(10);
         KeWaitForSingleObject(&signaled, Executive, KernelMode, FALSE, &t);
       },
       nullptr},
      {"paged allocation at DISPATCH", DISPATCH_LEVEL,
       [] {
         // The allocation is freed only if it succeeded. The check being tested fires either way.
         if (PVOID p = ExAllocatePoolWithTag(PagedPool, 8, PoolTag("KVT2"))) ExFreePoolWithTag(p, PoolTag("KVT2"));
       },
       "ExAllocatePoolWithTag(PagedPool) called at IRQL 2"},
      {"non-paged allocation at DISPATCH", DISPATCH_LEVEL,
       [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("KVT2")), PoolTag("KVT2")); }, nullptr},
      {"delay at DISPATCH", DISPATCH_LEVEL,
       [] {
         LARGE_INTEGER zero{};
         KeDelayExecutionThread(KernelMode, FALSE, &zero);
       },
       "KeDelayExecutionThread called at IRQL 2"},
      {"PAGED_CODE at DISPATCH", DISPATCH_LEVEL, [] { PAGED_CODE(); }, "called at IRQL 2, above 1"},
      {"PAGED_CODE at APC", APC_LEVEL, [] { PAGED_CODE(); }, nullptr},
      {"lower above the current", PASSIVE_LEVEL, [] { KeLowerIrql(DISPATCH_LEVEL); }, "KeLowerIrql"},
      {"raise below the current", DISPATCH_LEVEL,
       [] {
         KIRQL old;
         KeRaiseIrql(PASSIVE_LEVEL, &old);
       },
       "KeRaiseIrql"},
      {"release a lock not held", PASSIVE_LEVEL, [] { KeReleaseSpinLock(&lock, PASSIVE_LEVEL); }, "not held"},
      {"acquire at DPC level from PASSIVE", PASSIVE_LEVEL,
       [] {
         KeAcquireSpinLockAtDpcLevel(&lock);
         KeReleaseSpinLockFromDpcLevel(&lock);
       },
       "KeAcquireSpinLockAtDpcLevel called at IRQL 0"},
      {"acquire twice", PASSIVE_LEVEL,
       [] {
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         KIRQL again;
         // This is a second acquire of the same lock on the thread that already holds it.
         KeAcquireSpinLock(&lock, &again);
         KeReleaseSpinLock(&lock, old);
       },
       "already held"},
      {"flush DPCs at DISPATCH", DISPATCH_LEVEL, [] { KeFlushQueuedDpcs(); }, "KeFlushQueuedDpcs called at IRQL 2"},
  };
  for (const Case& c : cases) {
    ScopedFailureRecorder recorder;
    KIRQL old = PASSIVE_LEVEL;
    // The test raises only for cases above PASSIVE_LEVEL, since each case starts at PASSIVE.
    if (c.irql != PASSIVE_LEVEL) KeRaiseIrql(c.irql, &old);
    c.action();
    // The thread's IRQL is reset directly, because an action may leave it raised or changed, for
    // example after a failed lower or raise.
    SetThreadIrqlForTest(PASSIVE_LEVEL);
    if (c.failure) {
      EXPECT_TRUE(recorder.Saw(c.failure)) << c.name << ": " << ::testing::PrintToString(recorder.messages());
    } else {
      EXPECT_TRUE(recorder.messages().empty()) << c.name << ": " << ::testing::PrintToString(recorder.messages());
    }
    // Re-initializing clears whatever held state the case left on the shared lock, so the next
    // case starts with it free.
    KeInitializeSpinLock(&lock);
  }
}

TEST_F(SyncTest, WatchdogTurnsAForeverWaitIntoAFailure) {
  struct Case {
    const char* name;
    bool timed;
    const char* failure;
  };
  const Case cases[] = {
      {"infinite wait", false, "an infinite wait that nothing satisfies"},
      {"timed wait without advancing", true, "a timed wait while nobody advances the clock"},
  };
  // With a 20 ms limit the watchdog reports a wait that makes no progress and ends it with
  // STATUS_TIMEOUT instead of hanging.
  SetWatchdogLimit(std::chrono::milliseconds(20));
  for (const Case& c : cases) {
    ScopedFailureRecorder recorder;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = RelativeMs(1000);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, c.timed ? &timeout : nullptr), STATUS_TIMEOUT);
    // Both the general no-progress message and the message for the kind of wait must be recorded.
    EXPECT_TRUE(recorder.Saw("KeWaitForMultipleObjects: no progress for 20 ms")) << c.name;
    EXPECT_TRUE(recorder.Saw(c.failure)) << c.name;
  }
}

TEST_F(SyncTest, WatchdogEndsASpinLockDeadlock) {
  SetWatchdogLimit(std::chrono::milliseconds(20));
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  ScopedFailureRecorder recorder;
  // The other thread spins on the lock held by the test thread. The watchdog reports it after 20
  // ms and the acquire returns, so the join completes.
  std::thread other([&] {
    KIRQL otherOld;
    KeAcquireSpinLock(&lock, &otherOld);
    KeLowerIrql(otherOld);
  });
  other.join();
  EXPECT_TRUE(recorder.Saw("KeAcquireSpinLock: spin lock still held by another thread after 20 ms"));
  // The test thread still holds the lock at this point, and only now releases it.
  KeReleaseSpinLock(&lock, old);
}

TEST(SyncDeathTest, WatchdogAbortsByDefault) {
  // The threadsafe style re-executes the test binary for the death statement, which matters when
  // other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScopedVirtualClock clock;
        SetWatchdogLimit(std::chrono::milliseconds(10));
        KEVENT never;
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
      },
      "platform failure: KeWaitForMultipleObjects: no progress");
}

}  // namespace
}  // namespace kvplat::km

namespace kvplat::km {
namespace {

TEST(RealClockSync, TimerDpcAndDelayFollowRealTime) {
  // ResetForTest leaves the real clock in use, as the assertion checks, and the final call
  // restores that state for later tests.
  ResetForTest();
  ASSERT_FALSE(ClockIsVirtual());
  DpcProbe probe;
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, RelativeMs(1), &probe.dpc);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.runs, 1);
  const ULONGLONG before = KeQueryInterruptTime();
  LARGE_INTEGER interval = RelativeMs(1);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
  // One millisecond of real delay is 10,000 units of 100 ns in interrupt time.
  EXPECT_GE(KeQueryInterruptTime() - before, 10'000u);
  ResetForTest();
}

}  // namespace
}  // namespace kvplat::km
