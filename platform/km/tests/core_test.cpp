// Pool accounting and failure injection, system threads, work items, handles and the speaker.
#include <atomic>
#include <thread>
#include <vector>

#include "km_fixture.h"
#include "speaker.h"

namespace kvplat::km {
namespace {

class CoreTest : public KmTest {};

constexpr ULONG kTag = PoolTag("KVT2");
constexpr ULONG kOther = PoolTag("Othr");

// Each case arms injection, allocates in order and compares which calls returned NULL. With a
// filter tag only that tag's allocations are counted: in "second with the tag" the kTag calls are
// the 1st and 4th, so the 4th fails and the kOther calls pass; unfiltered, "third" fails the third
// call whatever its tag.
TEST_F(CoreTest, PoolFailureInjectionFailsTheChosenAllocation) {
  struct Case {
    const char* name;
    ULONG nth;
    ULONG filterTag;
    bool all;
    std::vector<ULONG> tags;         // allocations in order
    std::vector<bool> expectedNull;  // which of them fail
  };
  const Case cases[] = {
      {"next", 1, 0, false, {kTag, kTag}, {true, false}},
      {"third", 3, 0, false, {kTag, kOther, kTag, kTag}, {false, false, true, false}},
      {"second with the tag", 2, kTag, false, {kTag, kOther, kOther, kTag, kTag}, {false, false, false, true, false}},
      {"all with the tag", 0, kTag, true, {kTag, kOther, kTag}, {true, false, true}},
      {"none", 0, 0, false, {kTag, kTag}, {false, false}},
  };
  for (const Case& c : cases) {
    if (c.all)
      FailAllPoolAllocations(c.filterTag);
    else
      FailNthPoolAllocation(c.nth, c.filterTag);
    std::vector<bool> failed;
    std::vector<std::pair<PVOID, ULONG>> blocks;
    for (ULONG tag : c.tags) {
      PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
      failed.push_back(p == nullptr);
      // Only successful blocks are freed, each with the tag it was allocated with, since a free
      // with another tag is refused.
      if (p) blocks.emplace_back(p, tag);
    }
    EXPECT_EQ(failed, c.expectedNull) << c.name;
    // Cancels injection, including the fail-all mode that only this call ends, so it does not
    // carry into freeing or the next case.
    FailNthPoolAllocation(0);
    for (auto [p, tag] : blocks) ExFreePoolWithTag(p, tag);
  }
}

TEST_F(CoreTest, PoolCountsLiveBlocksPerTagAndCatchesBadFrees) {
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, kTag);
  PVOID b = ExAllocatePoolWithTag(PagedPool, 20, kTag);
  PVOID c = ExAllocatePoolWithTag(NonPagedPoolNx, 30, kOther);
  EXPECT_EQ(LivePoolBlocks(kTag), 2u);
  EXPECT_EQ(LivePoolBlocks(kOther), 1u);
  EXPECT_EQ(LivePoolBlocks(), 3u);
  {
    ScopedFailureRecorder recorder;
    ExFreePoolWithTag(a, kOther);
    EXPECT_TRUE(recorder.Saw("block tagged 'KVT2' freed with tag 'Othr'"));
    EXPECT_EQ(LivePoolBlocks(kTag), 2u) << "a wrong-tag free frees nothing";
  }
  ExFreePoolWithTag(a, kTag);
  // ExFreePool takes no tag, so b is freed here; the tagged free below is then a double free that
  // is reported, not applied.
  ExFreePool(b);
  {
    ScopedFailureRecorder recorder;
    ExFreePoolWithTag(b, kTag);
    EXPECT_TRUE(recorder.Saw("freed twice"));
  }
  EXPECT_EQ(LivePoolBlocks(kTag), 0u);
  ExFreePoolWithTag(c, kOther);
  EXPECT_EQ(LivePoolBlocks(), 0u);
}

// Shared by the test and the thread routine. irql starts at 0xFF so an unwritten value cannot pass
// for PASSIVE_LEVEL (0).
struct ThreadContext {
  KEVENT start;
  std::atomic<KIRQL> irql{0xFF};
  std::atomic<bool> afterTerminate{false};
  std::atomic<bool> delayed{false};
  bool delay = false;
};

VOID ThreadRoutine(PVOID context) {
  auto* c = static_cast<ThreadContext*>(context);
  c->irql = KeGetCurrentIrql();
  KeWaitForSingleObject(&c->start, Executive, KernelMode, FALSE, nullptr);
  if (c->delay) {
    LARGE_INTEGER interval;
    // Negative means relative: -1,000,000 units of 100 ns is a 100 ms delay, which the test
    // releases by advancing the virtual clock 100 ms.
    interval.QuadPart = -100 * 10'000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    c->delayed = true;
  }
  // PsTerminateSystemThread does not return, so afterTerminate must stay false.
  PsTerminateSystemThread(STATUS_SUCCESS);
  c->afterTerminate = true;
}

TEST_F(CoreTest, SystemThreadIsWaitedOnUntilItEnds) {
  for (bool delay : {false, true}) {
    ThreadContext context;
    context.delay = delay;
    KeInitializeEvent(&context.start, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadRoutine, &context),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The referenced object outlives the handle closed below, so the test can still wait on it; as
    // a file object it is a type mismatch.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    PVOID wrongType = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *IoFileObjectType, KernelMode, &wrongType, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);

    LARGE_INTEGER zero{};
    // A zero timeout polls: the thread is blocked on the start event, so it is not yet signaled
    // and still counted as running.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(RunningSystemThreads(), 1u);
    KeSetEvent(&context.start, IO_NO_INCREMENT, FALSE);
    if (delay) {
      // Once the thread is in its timed wait it stays unsignaled until the virtual clock passes
      // its 100 ms; no real time elapses.
      WaitForTimedWaiters(1);
      EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
      clock().AdvanceMs(100);
    }
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(context.irql, PASSIVE_LEVEL);
    EXPECT_FALSE(context.afterTerminate);
    EXPECT_EQ(context.delayed, delay);
    EXPECT_EQ(RunningSystemThreads(), 0u);
  }
}

// Handles carry a kind: lookup with another kind finds nothing, and ObReferenceObjectByHandle
// refuses a key handle with a type mismatch even when no object type is asked for.
TEST_F(CoreTest, HandleTableRunsTheCloseRoutineOfItsKind) {
  int closed = 0;
  auto key = std::make_shared<int>(7);
  HANDLE h = InsertHandle(HandleKind::Key, key, [&] {
    ++closed;
    return STATUS_SUCCESS;
  });
  EXPECT_EQ(LookupHandle(h, HandleKind::Key), key);
  EXPECT_EQ(LookupHandle(h, HandleKind::File), nullptr);
  EXPECT_EQ(OpenHandleCount(HandleKind::Key), 1u);
  PVOID object;
  EXPECT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &object, nullptr), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(LookupHandle(h, HandleKind::Key), nullptr);
  EXPECT_EQ(OpenHandleCount(HandleKind::Key), 0u);

  InsertHandle(HandleKind::File, nullptr, [&] {
    ++closed;
    return STATUS_SUCCESS;
  });
  // The file handle left open has its close routine run by the reset, bringing closed to 2.
  ResetForTest();
  EXPECT_EQ(closed, 2) << "a reset closes what tests left open";
}

TEST_F(CoreTest, WorkItemRunsAtPassiveOnAWorkerThread) {
  struct Context {
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{0xFF};
    std::thread::id thread;
  } context;
  PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
  ASSERT_NE(item, nullptr);
  KIRQL old;
  // Queued at DISPATCH_LEVEL, yet the routine is expected to run at PASSIVE_LEVEL on a thread
  // other than the test's.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  IoQueueWorkItem(item, [](PDEVICE_OBJECT, PVOID p) {
    auto* c = static_cast<Context*>(p);
    c->irql = KeGetCurrentIrql();
    c->thread = std::this_thread::get_id();
    ++c->runs;
  }, DelayedWorkQueue, &context);
  KeLowerIrql(old);
  FlushWorkItems();
  EXPECT_EQ(context.runs, 1);
  EXPECT_EQ(context.irql, PASSIVE_LEVEL);
  EXPECT_NE(context.thread, std::this_thread::get_id());
  IoFreeWorkItem(item);
  EXPECT_EQ(LivePoolBlocks(PoolTag("IoWk")), 0u);

  // IoAllocateWorkItem draws from the pool, so failing the next allocation makes it return NULL.
  FailNthPoolAllocation(1);
  EXPECT_EQ(IoAllocateWorkItem(nullptr), nullptr);
}

TEST_F(CoreTest, BeepsAreRecordedWithTheirTime) {
  const Time100ns start = clock().Now();
  HalMakeBeep(1000);
  clock().AdvanceMs(50);
  HalMakeBeep(0);
  // Each record holds MonotonicNow() at the call: the first at start, the second 50 ms of virtual
  // time later, 50 * kTicksPerMs ticks.
  const std::vector<BeepRecord> expected = {{1000, start}, {0, start + 50 * kTicksPerMs}};
  EXPECT_EQ(Beeps(), expected);
}

TEST_F(CoreTest, ABeepInADpcReachesTheSinkWithItsDeferredContext) {
  std::atomic<PVOID> context{nullptr};
  std::atomic<ULONG> frequency{0};
  SetBeepSink([&](const RoutineOrigin& origin, ULONG f) {
    context = origin.context;
    frequency = f;
  });
  KDPC dpc;
  int owner = 0;
  // The DPC's deferred context is &owner; a beep from its routine reports it as origin.context.
  KeInitializeDpc(&dpc, [](KDPC*, PVOID, PVOID, PVOID) { HalMakeBeep(750); }, &owner);
  ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  KeFlushQueuedDpcs();
  EXPECT_EQ(frequency, 750u);
  EXPECT_EQ(context, &owner);
}

TEST_F(CoreTest, OnlyTheNewestBeepsAreKept) {
  // 3000 beeps into a record of the newest 1024: the oldest kept has frequency 3000 - 1024 = 1976,
  // the newest 2999.
  for (ULONG i = 0; i < 3000; ++i) HalMakeBeep(i);
  const std::vector<BeepRecord> beeps = Beeps();
  ASSERT_EQ(beeps.size(), 1024u);
  EXPECT_EQ(beeps.front().frequency, 3000u - 1024u);
  EXPECT_EQ(beeps.back().frequency, 2999u);
}

TEST_F(CoreTest, TimeQueriesFollowTheVirtualClock) {
  LARGE_INTEGER system, ticks;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, kVirtualSystemStart);
  const ULONGLONG interrupt = KeQueryInterruptTime();
  clock().AdvanceMs(1000);
  KeQueryTickCount(&ticks);
  EXPECT_EQ(KeQueryInterruptTime() - interrupt, 1000u * kTicksPerMs);
  // The tick count is interrupt time, kVirtualStart plus the 1000 ms advanced, divided by the time
  // increment.
  EXPECT_EQ(ticks.QuadPart, static_cast<LONGLONG>((kVirtualStart + 1000 * kTicksPerMs) / KeQueryTimeIncrement()));
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, kVirtualSystemStart + 1000 * kTicksPerMs);
}

// Trace: 5 -> 6 -> 5; exchange to 3 returns 5; compare with 2 fails and returns 3; compare with 3
// sets 1; add 4 returns 1 (now 5); OR 8 returns 5 (now 13); AND 12 returns 13 (now 12).
TEST_F(CoreTest, InterlockedOperations) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 3), 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 2), 3) << "no exchange when different";
  EXPECT_EQ(value, 3);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 3), 3);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 4), 1);
  EXPECT_EQ(InterlockedOr(&value, 8), 5);
  EXPECT_EQ(InterlockedAnd(&value, 12), 13);
  EXPECT_EQ(value, 12);
  int a, b;
  PVOID volatile pointer = &a;
  EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
  // Compare-exchange swaps only when the pointer equals the comparand: &a fails and returns &b,
  // then &b succeeds and sets NULL.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, nullptr, &a), &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, nullptr, &b), &b);
  EXPECT_EQ(pointer, nullptr);
}

}  // namespace
}  // namespace kvplat::km
