/*
 * Tests Sleep and GetTickCount against a virtual clock that moves only when the test advances it,
 * so timeouts end at exact points.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clock.h"
#include "windows.h"

namespace {

TEST(TimingTest, SleepEndsWhenVirtualTimeReachesItsEnd) {
  kvplat::ScopedVirtualClock clock;
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    Sleep(500);
    done = true;
  });
  // Waits until the sleeper is inside its timed wait, so the advances below count toward its 500
  // ms and do not come before it starts.
  kvplat::WaitForTimedWaiters(1);
  clock.AdvanceMs(499);
  EXPECT_FALSE(done);
  clock.AdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(done);
}

TEST(TimingTest, SleepZeroReturnsAtOnce) {
  kvplat::ScopedVirtualClock clock;
  const auto before = clock.Now();
  Sleep(0);
  EXPECT_EQ(clock.Now(), before);
}

struct TickCase {
  std::int64_t advanceMs;
  DWORD expected;
};

TEST(TimingTest, TickCountFollowsTheClockInMillisecondsAndWraps) {
  kvplat::ScopedVirtualClock clock;
  const DWORD start = static_cast<DWORD>(kvplat::kVirtualStart / kvplat::kTicksPerMs);
  EXPECT_EQ(GetTickCount(), start);
  // Advances add up: after 0, 1 and 998 ms the count is start + 999. The fourth step lands on
  // 0xFFFFFFFF, one more wraps to 0, and 5 more give 5.
  const TickCase cases[] = {
      {0, start},
      {1, start + 1},
      {998, start + 999},
      {0x1'0000'0000LL - start - 999 - 1, 0xFFFFFFFFu},  // the last count before the wrap
      {1, 0},
      {5, 5},
  };
  for (const auto& c : cases) {
    clock.AdvanceMs(c.advanceMs);
    EXPECT_EQ(GetTickCount(), c.expected) << "after " << c.advanceMs << " ms more";
  }
  // Differences of unsigned counts stay right across the wrap.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - 0xFFFFFFFFu), 6u);
}

}  // namespace
