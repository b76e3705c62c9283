// Modal loops as a program runs them: a modal form without a test's hook waits until something ends
// it, also headless, and sees at once that a message sent from another thread ended it; while a
// message box waits, timers tick and posted messages run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"
#include "peer_process.h"
#include "sysroot.h"
#include "vcl_fixture.h"

namespace {

class TPostForm : public TForm {
  VCL_DECLARE_CLASS(TPostForm, TForm)
 public:
  explicit TPostForm(TComponent* owner) : TForm(owner) {}
  std::vector<WPARAM> posted;

 private:
  void WMProbe(TMessage& m) { posted.push_back(m.WParam); }

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_USER + 5, TMessage, WMProbe)
  END_MESSAGE_MAP(TForm)
};

using ModalLoopTest = VclTest;

TEST_F(ModalLoopTest, WithoutAHookTheLoopWaitsUntilATimerClosesTheForm) {
  kvplat::ScopedVirtualClock clock;
  auto* form = new TForm(Application);
  auto* timer = new TTimer(form);
  timer->Interval = 500;
  std::atomic<bool> shown{false};
  form->OnShow = [&](TObject*) {
    shown = true;
    shown.notify_all();
  };
  bool modalAtTick = false;
  kvplat::Time100ns tickAt = 0;
  timer->OnTimer = [&](TObject*) {
    modalAtTick = form->Modal && form->Visible;
    tickAt = kvplat::MonotonicNow();
    form->Close();
  };
  const auto start = kvplat::MonotonicNow();
  std::thread user([&] {
    shown.wait(false);
    clock.AdvanceMs(499);
    clock.AdvanceMs(1);
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  user.join();
  EXPECT_TRUE(modalAtTick);
  EXPECT_EQ(tickAt - start, 500 * kvplat::kTicksPerMs);
  EXPECT_FALSE(form->Visible);
}

// Raw input comes as a message sent from the input's thread, and may end a modal loop. HandleMessage
// returns once such a message ran, so the caller's loop looks at what it waits for, even when the
// toolkit's wake-up for it was taken before the message ran and nothing else comes.
TEST_F(ModalLoopTest, HandleMessageReturnsOnceAMessageSentFromAnotherThreadRan) {
  auto* form = new TPostForm(Application);
  const HWND target = form->Handle;
  Application->ProcessMessages();
  std::mutex lock;
  std::condition_variable returned;
  bool handleReturned = false;
  bool nudged = false;
  std::thread sender([&] {
    SendMessageA(target, WM_USER + 5, 7, 0);
    // Only a HandleMessage that missed the message still waits; a posted message then lets the test end.
    std::unique_lock guard(lock);
    if (!returned.wait_for(guard, std::chrono::seconds(30), [&] { return handleReturned; })) {
      nudged = true;
      PostMessageA(target, WM_NULL, 0, 0);
    }
  });
  // The message waits in the queue before HandleMessage starts: its toolkit wake-up is taken by the
  // toolkit's events that HandleMessage runs first.
  while (!kvwin32::QueueHasMessages()) std::this_thread::yield();
  Application->HandleMessage();
  {
    std::lock_guard guard(lock);
    handleReturned = true;
  }
  returned.notify_all();
  sender.join();
  EXPECT_EQ(form->posted, std::vector<WPARAM>{7});
  EXPECT_FALSE(nudged) << "HandleMessage waited for another event after the sent message ran";
}

TEST_F(ModalLoopTest, AHeadlessProgramsModalFormStaysOpenUntilClosed) {
  kvplat::ScopedSystemRoot root;
  kvtest::PeerProcess peer(VCL_PEER_PATH, {"modal"}, root.path());
  ASSERT_EQ(peer.ReadLine().value_or(""), "shown");
  HWND form = FindWindowA("TPeerForm", "Peer Form");
  ASSERT_NE(form, nullptr);
  // The program's modal loop answers, its form still modal and shown.
  EXPECT_EQ(SendMessageA(form, WM_USER + 75, 0, 0), 1);
  EXPECT_EQ(SendMessageA(form, WM_USER + 75, 0, 0), 1);
  ASSERT_TRUE(PostMessageA(form, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer.ReadLine().value_or(""), "result " + std::to_string(mrCancel));
  const int status = peer.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ModalLoopTest, TimersTickAndPostedMessagesRunWhileAMessageBoxWaits) {
  kvplat::ScopedVirtualClock clock;
  kvvcl::test::ScopedShownMessageBoxes boxes;
  auto* form = new TPostForm(Application);
  const HWND target = form->Handle;
  auto* timer = new TTimer(form);
  timer->Interval = 100;
  std::atomic<int> ticks{0};
  bool answered = false;
  timer->OnTimer = [&](TObject*) {
    if (ticks + 1 == 3) answered = kvvcl::test::AnswerMessageBox(IDNO);
    ++ticks;
    ticks.notify_all();
  };
  // The box's loop runs the ticks and the posted message at once when it serves the Win32 queue.
  const kvvcl::test::ScopedToolkitDeadline deadline(std::chrono::seconds(10));
  std::thread other([&] {
    PostMessageA(target, WM_USER + 5, 42, 0);
    for (int tick = 1; tick <= 3; ++tick) {
      clock.AdvanceMs(100);
      while (ticks.load() < tick && !deadline.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int answer = Application->MessageBox("Calibrate again?", "Korvanta", MB_YESNO);
  other.join();
  EXPECT_FALSE(deadline.Expired()) << "the box's loop did not serve the Win32 queue";
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(answered);
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_EQ(form->posted, std::vector<WPARAM>{42});
}

}  // namespace
