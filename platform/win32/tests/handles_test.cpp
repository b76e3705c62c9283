/*
 * Tests the emulated Win32 handle layer: events, waits on one or many handles, the per-thread last
 * error, timeouts driven by a virtual clock, and other waitable object kinds joined through
 * InsertHandle. The fixture records kvwin32::OpenHandleCount in SetUp and expects the same count
 * in TearDown, so each test has to close every handle it creates. Most waits use a timeout of 0,
 * which reads an object's state without blocking and lets the tests check signalling step by step
 * on one thread. The tests that block run the wait on another thread with std::async.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "clock.h"
#include "windows.h"

namespace {

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { handlesBefore_ = kvwin32::OpenHandleCount(); }
  void TearDown() override { EXPECT_EQ(kvwin32::OpenHandleCount(), handlesBefore_); }

  HANDLE NewEvent(bool manual, bool initial) {
    HANDLE h = CreateEventA(nullptr, manual, initial, nullptr);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value; on failure the null handle is still returned and the failure is recorded.
    EXPECT_NE(h, nullptr);
    return h;
  }

 private:
  std::size_t handlesBefore_ = 0;
};

TEST_F(HandleTest, ClosedHandleIsInvalidAndNeverReused) {
  HANDLE a = NewEvent(true, false);
  ASSERT_TRUE(CloseHandle(a));
  HANDLE b = NewEvent(true, false);
  // A closed handle's value must not be handed to the next object, so a stale handle can only fail
  // and never reaches a new event.
  EXPECT_NE(a, b);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  // Clearing the error first proves that the failing CloseHandle set ERROR_INVALID_HANDLE itself,
  // rather than an earlier call.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(a));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(CloseHandle(b));
}

TEST_F(HandleTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 1;
  // The thread is joined before `other` is read, so there is no race on it. The new thread starts
  // with ERROR_SUCCESS whatever the main thread set, and its ERROR_BUSY does not come back to the
  // main thread.
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_BUSY);
  }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(HandleTest, NamedEventsAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The wide variant is refused the same way; only its result is checked.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"name"), nullptr);
}

TEST_F(HandleTest, ManualAndAutoResetEvents) {
  struct Case {
    bool manual;
    DWORD secondWait;  // a second wait right after the first one ended
  };
  // A manual-reset event stays signalled after a satisfied wait, so the second wait also gets
  // WAIT_OBJECT_0. The first wait consumes an auto-reset event, so its second wait times out.
  // ResetEvent after SetEvent clears either kind.
  for (const Case c : {Case{true, WAIT_OBJECT_0}, Case{false, WAIT_TIMEOUT}}) {
    // Labels any failure with the case's `manual` value.
    SCOPED_TRACE(c.manual);
    HANDLE h = NewEvent(c.manual, false);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), c.secondWait);
    EXPECT_TRUE(SetEvent(h));
    EXPECT_TRUE(ResetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(h));
  }
  HANDLE initiallySet = NewEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(initiallySet));
}

TEST_F(HandleTest, WaitAnyReturnsLowestSignalledAndSatisfiesOnlyIt) {
  HANDLE h[3] = {NewEvent(false, false), NewEvent(false, true), NewEvent(false, true)};
  // Handles 1 and 2 are set. Wait-any returns the lowest signalled index (1) and consumes only
  // that auto-reset event, so the next call returns 2. After that nothing is set and the wait
  // times out.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE x : h) CloseHandle(x);
}

TEST_F(HandleTest, WaitAllNeedsEveryObjectAtOnce) {
  HANDLE h[2] = {NewEvent(false, true), NewEvent(true, false)};
  // h[1] is manual-reset and unset, so wait-all fails. The check below shows that h[0] kept its
  // signal (that wait consumes it). Once both are set, wait-all succeeds: it consumes auto-reset
  // h[0] and leaves manual h[1] signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0) << "a failed wait-all consumes nothing";
  SetEvent(h[0]);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0);
  for (HANDLE x : h) CloseHandle(x);
}

TEST_F(HandleTest, BadWaitArguments) {
  HANDLE e = NewEvent(true, true);
  HANDLE twice[2] = {e, e};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, e);
  // Each of these fails with WAIT_FAILED and ERROR_INVALID_PARAMETER: a count of zero, a null
  // array, more than MAXIMUM_WAIT_OBJECTS handles, and the same handle twice in a wait-all.
  const Case cases[] = {
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same duplicate pair is accepted by wait-any; e is manual-reset and initially set, so index
  // 0 answers.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

TEST_F(HandleTest, TimeoutsFollowTheVirtualClock) {
  kvplat::ScopedVirtualClock clock;
  HANDLE h = NewEvent(true, false);
  auto waiter = std::async(std::launch::async, [h] { return WaitForSingleObject(h, 100); });
  // Blocks until one waiter is on the virtual clock, so the advances below happen after the 100 ms
  // wait has started.
  kvplat::WaitForTimedWaiters(1);
  clock.AdvanceMs(99);
  // After 99 of 100 ms the wait is still pending; the 1 ms after it reaches the deadline exactly.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.AdvanceMs(1);
  EXPECT_EQ(waiter.get(), WAIT_TIMEOUT);

  auto signalled = std::async(std::launch::async, [h] { return WaitForSingleObject(h, 100); });
  kvplat::WaitForTimedWaiters(1);
  clock.AdvanceMs(50);
  // A signal halfway through the timeout ends the wait with the object rather than a timeout.
  SetEvent(h);
  EXPECT_EQ(signalled.get(), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST_F(HandleTest, InfiniteWaitEndsWhenAnotherThreadSignals) {
  HANDLE h[2] = {NewEvent(false, false), NewEvent(false, false)};
  // SetEvent may come before or after the waiter blocks. Either way the waiter returns index 1,
  // because the auto-reset event stays set until a wait consumes it.
  auto waiter = std::async(std::launch::async, [&h] { return WaitForMultipleObjects(2, h, FALSE, INFINITE); });
  SetEvent(h[1]);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
  for (HANDLE x : h) CloseHandle(x);
}

// An object kind of another part of the layer, joined as handles.h describes: signalled when its flag
// is set, abandoned once.
class Flag final : public kvwin32::WaitableObject {
 public:
  // Signalled for as long as the test leaves `set` true.
  bool IsSignalled() const override { return set; }
  // Returns `abandoned` and clears it, so only the first wait that satisfies this object reports
  // abandonment.
  bool Satisfy() override { return std::exchange(abandoned, false); }
  // Counts calls, so the test can see that closing the handle made exactly one call.
  void LastHandleClosed() override { ++closes; }
  bool set = false;
  bool abandoned = false;
  int closes = 0;
};

TEST_F(HandleTest, OtherObjectKindsJoinTheWaits) {
  auto flag = std::make_shared<Flag>();
  HANDLE h[2] = {NewEvent(true, false), kvwin32::InsertHandle(flag)};
  // ReferenceHandleAs returns the object only when the handle's object is of the asked type; for
  // the event handle it returns null.
  EXPECT_EQ(kvwin32::ReferenceHandleAs<Flag>(h[1]), flag);
  EXPECT_EQ(kvwin32::ReferenceHandleAs<Flag>(h[0]), nullptr);
  EXPECT_FALSE(SetEvent(h[1])) << "not an event";
  auto waiter = std::async(std::launch::async, [&h] { return WaitForMultipleObjects(2, h, FALSE, INFINITE); });
  {
    // The fields are written while LockWaits is held, so no wait checks them half-written.
    // WakeWaiters afterwards prompts the blocked wait to check again.
    auto lock = kvwin32::LockWaits();
    flag->set = true;
    flag->abandoned = true;
  }
  kvwin32::WakeWaiters();
  // Satisfy returned true, so the result is WAIT_ABANDONED_0 plus index 1. The flag stays set but
  // abandonment was cleared, so the next wait gets WAIT_OBJECT_0.
  EXPECT_EQ(waiter.get(), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0);
  CloseHandle(h[0]);
  CloseHandle(h[1]);
  // The test keeps its own shared_ptr to the flag, so `closes` can still be read after the last
  // handle is closed.
  EXPECT_EQ(flag->closes, 1);
}

}  // namespace
