/*
 * Tests TTimer against a virtual clock that the fixture holds. Each test creates a timer owned by
 * the application or by a form, hooks OnTimer, and moves time with AdvanceMs. When AdvanceMs is
 * called on the GUI thread, handlers run inside that call; ticks produced on another thread wait
 * until ProcessMessages. The tests cover restarts on interval changes, enabling and disabling,
 * owner destruction, stale queued ticks, and a modal form closed by its own timer.
 */
#include <thread>

#include "clock.h"
#include "vcl_fixture.h"

namespace {

class TimerTest : public VclTest {
 protected:
  // TearDown runs before members are destroyed, so the virtual clock is still in force while the
  // application is reset.
  kvplat::ScopedVirtualClock clock_;
};

TEST_F(TimerTest, FiresEveryIntervalAsVirtualTimeAdvances) {
  auto* timer = new TTimer(Application);
  timer->Interval = 50;
  std::vector<kvplat::Time100ns> fired;
  timer->OnTimer = [&](TObject*) { fired.push_back(kvplat::MonotonicNow()); };
  const auto start = kvplat::MonotonicNow();
  // 49 ms is one short of the 50 ms interval, so nothing has fired yet.
  clock_.AdvanceMs(49);
  EXPECT_TRUE(fired.empty());
  clock_.AdvanceMs(1);
  // A single 100 ms step still fires at 100 and at 150, giving three ticks in all, and each tick
  // sees the virtual time at which it was due.
  clock_.AdvanceMs(100);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0] - start, 50 * kvplat::kTicksPerMs);
  EXPECT_EQ(fired[2] - start, 150 * kvplat::kTicksPerMs);
}

TEST_F(TimerTest, EnablingARunningTimerDoesNotRestartIt) {
  auto* timer = new TTimer(Application);
  timer->Interval = 100;
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  clock_.AdvanceMs(60);
  // Enabling a timer that already runs keeps its start at 0, so the tick lands at 60 + 40 = 100
  // rather than at 160.
  timer->Enabled = true;
  clock_.AdvanceMs(40);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, ANewIntervalRestartsTheCount) {
  auto* timer = new TTimer(Application);
  timer->Interval = 100;
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  clock_.AdvanceMs(60);
  // Assigning the interval it already has does not restart the count, so the tick still comes at
  // 100.
  timer->Interval = 100;
  clock_.AdvanceMs(40);
  EXPECT_EQ(ticks, 1);
  // A different value restarts the count at 100, so the next tick is due at 180, not at 160.
  timer->Interval = 80;
  clock_.AdvanceMs(79);
  EXPECT_EQ(ticks, 1);
  clock_.AdvanceMs(1);
  EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, DisablingStopsAndReenablingStartsAnew) {
  auto* timer = new TTimer(Application);
  timer->Interval = 100;
  int ticks = 0;
  timer->OnTimer = [&](TObject* sender) {
    ++ticks;
    static_cast<TTimer*>(sender)->Enabled = false;
  };
  // The handler disables the timer on its first tick at 100, so 500 ms give one tick.
  clock_.AdvanceMs(500);
  EXPECT_EQ(ticks, 1);
  // Re-enabling at 500 counts anew, so the next tick is due at 600.
  timer->Enabled = true;
  clock_.AdvanceMs(99);
  EXPECT_EQ(ticks, 1);
  clock_.AdvanceMs(1);
  EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, TimerDestroyedWithItsOwnerFiresNoMore) {
  auto* form = new TForm(Application);
  auto* timer = new TTimer(form);
  timer->Interval = 10;
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  form->Free();
  clock_.AdvanceMs(100);
  // Any tick that was already queued would run here, so the zero count also covers posted ticks.
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, TicksFromTheClockThreadWaitForTheGuiLoop) {
  // A tick posted by another thread (the real clock's timer thread) runs when the GUI thread turns.
  auto* timer = new TTimer(Application);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  std::thread other([&] { clock_.AdvanceMs(1000); });
  other.join();
  // Joining the other thread runs nothing; the tick waits for the GUI loop.
  EXPECT_EQ(ticks, 0);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, ATickLeftQueuedByAStoppedTimerDoesNotSilenceItsRestart) {
  // The clock thread posts a tick; before the GUI thread turns, the timer is stopped and started again.
  auto* timer = new TTimer(Application);
  timer->Interval = 50;
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  std::thread other([&] { clock_.AdvanceMs(50); });
  other.join();
  // The stop and restart happen at t = 50, after the tick was posted but before it is processed.
  timer->Enabled = false;
  timer->Enabled = true;
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0) << "the stale tick is dropped";
  // The restarted timer counts from 50, so its first tick is due at 100.
  clock_.AdvanceMs(50);
  EXPECT_EQ(ticks, 1) << "the restarted timer ticks";
  clock_.AdvanceMs(50);
  EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, ModalWindowClosedByItsTimer) {
  auto* form = new TForm(Application);
  auto* timer = new TTimer(form);
  timer->Interval = 2000;
  // The timer is off until the hook's callback enables it and advances 2000 ms; OnTimer then
  // closes the form, and ShowModal is expected to return mrCancel.
  timer->Enabled = false;
  timer->OnTimer = [&](TObject*) {
    timer->Enabled = false;
    form->Close();
  };
  kvvcl::test::ScopedModalHook hook([&](TCustomForm&) {
    timer->Enabled = true;
    clock_.AdvanceMs(2000);
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
}

}  // namespace
