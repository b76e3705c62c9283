/*
 * Tests the Win32 thread calls: creation, exit codes, waiting on a thread's handle,
 * TerminateThread and mutex ownership. A terminated thread ends at its next wait in this layer,
 * unwinding its stack so destructors run, while a wait in another layer first runs to its end.
 * Timed waits use a virtual clock, so they never elapse unless a test advances it. Every
 * ThreadTest also checks that the count of open handles is the same at its end as at its start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "clock.h"
#include "windows.h"

namespace {

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { handlesBefore_ = kvwin32::OpenHandleCount(); }
  // A handle the test opened and did not close changes the count and fails here.
  void TearDown() override { EXPECT_EQ(kvwin32::OpenHandleCount(), handlesBefore_); }

  // Waits for the thread to end and closes its handle; its exit code.
  static DWORD Finish(HANDLE thread) {
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_TRUE(CloseHandle(thread));
    return code;
  }

 private:
  std::size_t handlesBefore_ = 0;
};

struct ExitCase {
  DWORD code;
};

class ThreadExitTest : public ThreadTest, public ::testing::WithParamInterface<ExitCase> {};

// parameter points to two atomics: [0] holds the exit code to return, and [1] receives the
// thread's id for comparison with the id CreateThread reported.
DWORD ReturnParameter(LPVOID parameter) {
  auto* seen = static_cast<std::atomic<DWORD>*>(parameter);
  seen[1] = GetCurrentThreadId();
  return seen[0];
}

TEST_P(ThreadExitTest, ThreadRunsItsRoutineAndEndsWithItsResult) {
  std::atomic<DWORD> data[2] = {GetParam().code, 0};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &ReturnParameter, data, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Finish(thread), GetParam().code);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(data[1].load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
}

// Names each instance by its code in decimal; for example, 0xFFFFFFFE gives "Code4294967294".
INSTANTIATE_TEST_SUITE_P(Codes, ThreadExitTest, ::testing::Values(ExitCase{0}, ExitCase{7}, ExitCase{0xFFFFFFFE}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// Returns 3 only when the event was signalled, so an exit code of 3 shows the wait ended because
// of the event.
DWORD WaitForEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0 ? 3 : 4; }

TEST_F(ThreadTest, ThreadIsStillActiveAndUnsignalledWhileItRuns) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitForEvent, go, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  DWORD code = 0;
  // Until go is set the thread is blocked, so its exit code reads STILL_ACTIVE and a zero-timeout
  // wait on its handle times out.
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(Finish(thread), 3u);
  CloseHandle(go);
}

TEST_F(ThreadTest, BadArgumentsAreRefused) {
  // A null routine gives ERROR_INVALID_PARAMETER and CREATE_SUSPENDED gives ERROR_NOT_SUPPORTED. A
  // null handle, or a handle that is not a thread, gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateThread(nullptr, 0, &ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(TerminateThread(nullptr, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TerminateThread(event, 1));
  CloseHandle(event);
}

// ---- TerminateThread ends a thread at its wait -------------------------------------------------------

enum class WaitKind { Sleep, WaitSingle, WaitMultiple, GetMessage };

// Shared by the test and BlockForever. unwound is set by a destructor when the frame is left in
// any way, while returned is set only when the wait returns normally.
struct Blocked {
  WaitKind kind;
  HANDLE entered = nullptr;   // set by the thread just before it waits
  HANDLE never = nullptr;     // an event nobody sets
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
};

struct SetOnUnwind {
  std::atomic<bool>& flag;
  ~SetOnUnwind() { flag = true; }
};

DWORD BlockForever(LPVOID parameter) {
  auto& b = *static_cast<Blocked*>(parameter);
  SetOnUnwind guard{b.unwound};
  SetEvent(b.entered);
  // One hour in milliseconds; on the virtual clock it never passes unless advanced.
  constexpr DWORD kLong = 3'600'000;  // timed, so the test can see the thread waiting on the clock
  switch (b.kind) {
    case WaitKind::Sleep:
      Sleep(kLong);
      break;
    case WaitKind::WaitSingle:
      WaitForSingleObject(b.never, kLong);
      break;
    case WaitKind::WaitMultiple: {
      // The same event twice, waiting for either one; it is never set.
      HANDLE both[] = {b.never, b.never};
      WaitForMultipleObjects(2, both, FALSE, kLong);
      break;
    }
    case WaitKind::GetMessage: {
      MSG msg;
      GetMessageA(&msg, nullptr, 0, 0);
      break;
    }
  }
  b.returned = true;
  return 0;
}

class TerminateTest : public ThreadTest, public ::testing::WithParamInterface<WaitKind> {
 protected:
  kvplat::ScopedVirtualClock clock_;
};

TEST_P(TerminateTest, ThreadToldToEndLeavesItsWaitUnwindingItsStack) {
  Blocked b;
  b.kind = GetParam();
  b.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  b.never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &BlockForever, &b, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(b.entered, INFINITE), WAIT_OBJECT_0);
  // Waiting for one timed waiter makes sure the thread is inside its timed wait before it is
  // terminated. GetMessageA has no timeout, so that case relies on entered alone.
  if (GetParam() != WaitKind::GetMessage) kvplat::WaitForTimedWaiters(1);

  EXPECT_TRUE(TerminateThread(thread, 42));
  // The exit code is the one given to TerminateThread, 42, not BlockForever's 0; unwound true with
  // returned false shows the stack was unwound without the wait returning.
  EXPECT_EQ(Finish(thread), 42u);
  EXPECT_TRUE(b.unwound);
  EXPECT_FALSE(b.returned);
  CloseHandle(b.entered);
  CloseHandle(b.never);
}

INSTANTIATE_TEST_SUITE_P(Waits, TerminateTest,
                         ::testing::Values(WaitKind::Sleep, WaitKind::WaitSingle, WaitKind::WaitMultiple,
                                           WaitKind::GetMessage),
                         [](const auto& info) {
                           switch (info.param) {
                             case WaitKind::Sleep: return "Sleep";
                             case WaitKind::WaitSingle: return "WaitSingle";
                             case WaitKind::WaitMultiple: return "WaitMultiple";
                             case WaitKind::GetMessage: return "GetMessage";
                           }
                           return "Unknown";
                         });

struct OtherLayer {
  HANDLE entered = nullptr;
  kvplat::ClockWaitPoint point;  // a wait of another layer (a driver's, say)
  bool release = false;          // guarded by point's mutex
  std::atomic<bool> cameBack{false};
  std::atomic<bool> sleptOn{false};
};

DWORD WaitInOtherLayer(LPVOID parameter) {
  auto& o = *static_cast<OtherLayer*>(parameter);
  SetEvent(o.entered);
  {
    std::unique_lock lock(o.point.mutex());
    // No deadline, only the predicate. The pending termination does not end this wait, so the
    // thread stays here until release is set.
    o.point.WaitUntil(lock, std::nullopt, [&] { return o.release; }, "other layer");
  }
  o.cameBack = true;
  // The first wait of this layer after the termination: the thread ends here, so cameBack is true
  // while sleptOn stays false.
  Sleep(10);
  o.sleptOn = true;
  return 0;
}

TEST_F(ThreadTest, WaitsOfOtherLayersRunOnAndTheThreadEndsAtItsNextOwnWait) {
  OtherLayer o;
  o.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitInOtherLayer, &o, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(o.entered, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(TerminateThread(thread, 8));
  {
    // release is written under the point's mutex, which the waiter's predicate is checked under,
    // and NotifyAll wakes the waiter to check it again.
    std::lock_guard guard(o.point.mutex());
    o.release = true;
    o.point.NotifyAll();
  }
  EXPECT_EQ(Finish(thread), 8u);
  EXPECT_TRUE(o.cameBack);
  EXPECT_FALSE(o.sleptOn);
  CloseHandle(o.entered);
}

struct SelfEnd {
  HANDLE go = nullptr;
  HANDLE self = nullptr;
  std::atomic<bool> returned{false};
};

DWORD EndItself(LPVOID parameter) {
  auto& s = *static_cast<SelfEnd*>(parameter);
  WaitForSingleObject(s.go, INFINITE);
  // Terminating its own handle does not return: the thread ends at once with code 9, and returned
  // stays false.
  TerminateThread(s.self, 9);
  s.returned = true;
  return 1;
}

TEST_F(ThreadTest, ThreadThatTerminatesItselfEndsAtOnce) {
  SelfEnd s;
  s.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s.self = CreateThread(nullptr, 0, &EndItself, &s, 0, nullptr);
  ASSERT_NE(s.self, nullptr);
  SetEvent(s.go);
  EXPECT_EQ(Finish(s.self), 9u);
  EXPECT_FALSE(s.returned);
  CloseHandle(s.go);
}

TEST_F(ThreadTest, TerminatingAnEndedThreadKeepsItsExitCode) {
  std::atomic<DWORD> data[2] = {5, 0};
  HANDLE thread = CreateThread(nullptr, 0, &ReturnParameter, data, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // The call succeeds on a thread that has already ended, but the exit code stays the 5 it
  // returned.
  EXPECT_TRUE(TerminateThread(thread, 77));
  EXPECT_EQ(Finish(thread), 5u);
}

// ---- Mutex ownership and threads ----------------------------------------------------------------------

DWORD TakeAndKeep(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE); }

// TakeAndKeep takes the mutex, returns WAIT_OBJECT_0 as its exit code and never releases it.
TEST_F(ThreadTest, MutexOfAnEndedThreadIsAbandonedToTheNextWaiter) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &TakeAndKeep, mutex, 0, nullptr);
  EXPECT_EQ(Finish(thread), WAIT_OBJECT_0);
  // The next wait gets WAIT_ABANDONED_0 and ownership with it, so one ReleaseMutex frees the mutex
  // again.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(ThreadTest, MutexIsOwnedByOneThreadAtATimeAndRecursively) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // Created owned, the mutex is taken a second time by the same thread, so it needs two releases;
  // a third fails with ERROR_NOT_OWNER.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // the owner again
  DWORD other = 0;
  std::thread([&] {
    // Another thread neither gets a mutex that is held nor may release it.
    other = WaitForSingleObject(mutex, 0);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);  // free (that thread was no Win32 thread, so it abandons nothing)
  CloseHandle(mutex);
}

}  // namespace
