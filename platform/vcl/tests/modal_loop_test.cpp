// Modal loops as a program runs them: a modal form without a test's hook waits until something ends
// it, also headless; while a message box waits, timers tick and posted messages run.
#include <atomic>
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
  std::thread other([&] {
    PostMessageA(target, WM_USER + 5, 42, 0);
    for (int tick = 1; tick <= 3; ++tick) {
      clock.AdvanceMs(100);
      ticks.wait(tick - 1);
    }
  });
  const int answer = Application->MessageBox("Calibrate again?", "Korvanta", MB_YESNO);
  other.join();
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(answered);
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_EQ(form->posted, std::vector<WPARAM>{42});
}

}  // namespace
