#include "clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvplat {
namespace {

TEST(VirtualClock, CallbacksRunInDueOrderAtTheirDueTimes) {
  ScopedVirtualClock clock;
  std::vector<std::pair<std::string, Time100ns>> ran;
  auto record = [&](std::string name) { return [&ran, name] { ran.emplace_back(name, MonotonicNow()); }; };
  const Time100ns t0 = clock.Now();
  ScheduleAt(t0 + 30, record("c"));
  ScheduleAt(t0 + 10, record("a"));
  ScheduleAt(t0 + 10, record("a2"));  // equal deadlines keep their order
  const CallbackId cancelled = ScheduleAt(t0 + 20, record("cancelled"));
  ScheduleAt(t0 + 20, [&] {
    ran.emplace_back("b", MonotonicNow());
    ScheduleAt(MonotonicNow() + 5, record("nested"));  // due within the same advance
  });
  ScheduleAt(t0 + 100, record("later"));
  EXPECT_TRUE(CancelScheduled(cancelled));
  EXPECT_FALSE(CancelScheduled(cancelled));
  EXPECT_EQ(clock.NextDeadline(), t0 + 10);
  clock.Advance(50);
  const std::vector<std::pair<std::string, Time100ns>> expected = {
      {"a", t0 + 10}, {"a2", t0 + 10}, {"b", t0 + 20}, {"nested", t0 + 25}, {"c", t0 + 30}};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(clock.Now(), t0 + 50);
  EXPECT_EQ(clock.NextDeadline(), t0 + 100);
}

// A callback moved later or earlier runs once, at its new deadline, after the callbacks already due
// then; one that ran or was cancelled cannot be moved.
TEST(VirtualClock, ARescheduledCallbackRunsOnceAtItsNewDeadline) {
  ScopedVirtualClock clock;
  std::vector<std::pair<std::string, Time100ns>> ran;
  auto record = [&](std::string name) { return [&ran, name] { ran.emplace_back(name, MonotonicNow()); }; };
  const Time100ns t0 = clock.Now();
  const CallbackId later = ScheduleAt(t0 + 10, record("later"));
  const CallbackId earlier = ScheduleAt(t0 + 40, record("earlier"));
  ScheduleAt(t0 + 30, record("fixed"));
  const CallbackId cancelled = ScheduleAt(t0 + 5, record("cancelled"));
  EXPECT_TRUE(RescheduleAt(later, t0 + 30));
  EXPECT_TRUE(RescheduleAt(earlier, t0 + 20));
  EXPECT_TRUE(CancelScheduled(cancelled));
  EXPECT_FALSE(RescheduleAt(cancelled, t0 + 25));
  EXPECT_EQ(clock.NextDeadline(), t0 + 20);
  clock.Advance(50);
  const std::vector<std::pair<std::string, Time100ns>> expected = {
      {"earlier", t0 + 20}, {"fixed", t0 + 30}, {"later", t0 + 30}};
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(RescheduleAt(later, t0 + 60));
  EXPECT_EQ(clock.NextDeadline(), std::nullopt);
}

TEST(VirtualClock, SystemTimeMovesWithMonotonicTime) {
  ScopedVirtualClock clock;
  EXPECT_TRUE(ClockIsVirtual());
  EXPECT_EQ(SystemTimeNow(), kVirtualSystemStart);
  clock.Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(SystemTimeNow(), kVirtualSystemStart + 15'000'000);
  EXPECT_EQ(MonotonicFromSystemTime(SystemTimeNow() + 7), MonotonicNow() + 7);
}

// A timed waiter counts from the moment it sleeps until the step that reaches its deadline wakes it, not
// until it runs again; until it has run, its wake-up counts as pending.
TEST(VirtualClock, AThreadCountsAsATimedWaiterOnlyWhileItSleeps) {
  ScopedVirtualClock clock;
  ClockWaitPoint point;
  bool returned = false;  // under point's mutex
  std::thread waiter([&] {
    std::unique_lock lock(point.mutex());
    point.WaitUntil(lock, MonotonicNow() + 10, [] { return false; }, "test wait");
    returned = true;
  });
  WaitForTimedWaiters(1);
  clock.Advance(9);
  EXPECT_EQ(TimedWaiterCount(), 1u);
  EXPECT_EQ(WokenWaiterCount(), 0u);
  clock.Advance(1);
  EXPECT_EQ(TimedWaiterCount(), 0u);
  {
    std::lock_guard hold(point.mutex());
    EXPECT_EQ(WokenWaiterCount(), returned ? 0u : 1u);
  }
  waiter.join();
  EXPECT_EQ(WokenWaiterCount(), 0u);
}

// The earliest deadline among the threads asleep in timed waits, whichever point they wait at; a thread
// woken by the step that reached its deadline no longer counts.
TEST(VirtualClock, NextWaitDeadlineIsTheEarliestDeadlineOfTheSleepingTimedWaiters) {
  ScopedVirtualClock clock;
  EXPECT_EQ(NextWaitDeadline(), std::nullopt);
  const Time100ns t0 = clock.Now();
  ClockWaitPoint early;
  ClockWaitPoint late;
  auto wait = [](ClockWaitPoint& point, Time100ns deadline) {
    return std::thread([&point, deadline] {
      std::unique_lock lock(point.mutex());
      point.WaitUntil(lock, deadline, [] { return false; }, "test wait");
    });
  };
  std::thread second = wait(late, t0 + 30);
  std::thread first = wait(early, t0 + 10);
  WaitForTimedWaiters(2);
  EXPECT_EQ(NextWaitDeadline(), t0 + 10);
  clock.Advance(10);
  first.join();
  EXPECT_EQ(NextWaitDeadline(), t0 + 30);
  clock.Advance(20);
  second.join();
  EXPECT_EQ(NextWaitDeadline(), std::nullopt);
}

TEST(VirtualClock, ASleepFlagIsSetOnlyWhileItsThreadSleepsInAnyWaitOfTheClock) {
  ScopedVirtualClock clock;
  ClockWaitPoint point;
  std::atomic<bool> sleeping{false};
  bool go = false;  // under point's mutex
  std::thread waiter([&] {
    SetSleepFlag(&sleeping);
    std::unique_lock lock(point.mutex());
    point.WaitUntil(lock, std::nullopt, [&] { return go; }, "test wait");  // no deadline: not a timed waiter
    EXPECT_FALSE(sleeping.load()) << "running again";
    SetSleepFlag(nullptr);
  });
  while (!sleeping.load()) std::this_thread::yield();
  EXPECT_EQ(TimedWaiterCount(), 0u);
  {
    std::lock_guard hold(point.mutex());
    go = true;
    point.NotifyAll();
  }
  waiter.join();
  EXPECT_FALSE(sleeping.load());
}

TEST(VirtualClock, InstallingDropsScheduledCallbacks) {
  bool ran = false;
  {
    ScopedVirtualClock clock;
    ScheduleAt(clock.Now() + 10, [&] { ran = true; });
  }
  ScopedVirtualClock clock;
  clock.AdvanceMs(1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(clock.NextDeadline().has_value());
}

}  // namespace
}  // namespace kvplat

namespace kvplat {
namespace {

TEST(RealClock, CallbacksRunOnTheTimerThreadAndTimedWaitsEnd) {
  ASSERT_FALSE(ClockIsVirtual());
  ClockWaitPoint point;
  bool ran = false;
  std::thread::id ranOn;
  const Time100ns start = MonotonicNow();
  ScheduleAt(start + kTicksPerMs, [&] {
    std::lock_guard guard(point.mutex());
    ran = true;
    ranOn = std::this_thread::get_id();
    point.NotifyAll();
  });
  std::unique_lock lock(point.mutex());
  EXPECT_TRUE(point.WaitUntil(lock, std::nullopt, [&] { return ran; }, "real timer"));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_GE(MonotonicNow(), start + kTicksPerMs);
  EXPECT_FALSE(point.WaitUntil(lock, MonotonicNow() + kTicksPerMs, [] { return false; }, "real deadline"));
  EXPECT_FALSE(CancelScheduled(12345678));
}

// The timer thread sleeps toward its earliest deadline: a callback due earlier wakes it, one due later
// is found when it wakes; either way each runs, in deadline order.
TEST(RealClock, CallbacksScheduledBeforeOrAfterTheSleepingDeadlineRunInOrder) {
  ASSERT_FALSE(ClockIsVirtual());
  ClockWaitPoint point;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard guard(point.mutex());
      order.push_back(name);
      point.NotifyAll();
    };
  };
  const Time100ns start = MonotonicNow();
  const CallbackId far = ScheduleAt(start + 3600 * kTicksPerSecond, record("far"));
  ScheduleAt(start + 2 * kTicksPerMs, record("earlier"));
  ScheduleAt(start + 4 * kTicksPerMs, record("later"));
  std::unique_lock lock(point.mutex());
  EXPECT_TRUE(point.WaitUntil(lock, std::nullopt, [&] { return order.size() == 2; }, "real timer"));
  lock.unlock();
  EXPECT_TRUE(CancelScheduled(far));
  EXPECT_EQ(order, (std::vector<std::string>{"earlier", "later"}));
}

}  // namespace
}  // namespace kvplat
