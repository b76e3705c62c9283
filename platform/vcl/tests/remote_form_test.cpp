// Forms as top-level windows: found and reached by other processes of the root, moved and shown by
// SetWindowPos and ShowWindow, told of display changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "peer_process.h"
#include "sysroot.h"
#include "vcl_fixture.h"

namespace {

// Records each WM_DISPLAYCHANGE that WndProc sees and each WM_USER + 74 dispatched through the
// message map, so the tests can check what arrived.
class TMapForm : public TForm {
  VCL_DECLARE_CLASS(TMapForm, TForm)
 public:
  explicit TMapForm(TComponent* owner) : TForm(owner) { Caption = "Map Form"; }
  std::vector<TMessage> seen;

  void WndProc(TMessage& m) override {
    if (m.Msg == WM_DISPLAYCHANGE) seen.push_back(m);
    TForm::WndProc(m);
  }

 private:
  void WMPrivate(TMessage& m) {
    seen.push_back(m);
    // The result goes back to a sender; the test that uses this handler only posts, so it checks
    // seen alone.
    m.Result = 9;
  }

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_USER + 74, TMessage, WMPrivate)
  END_MESSAGE_MAP(TForm)
};

class RemoteFormTest : public VclTest {
 protected:
  kvplat::ScopedSystemRoot root_;
};

TEST_F(RemoteFormTest, AMessagePostedByAnotherProgramReachesTheMessageMap) {
  auto* form = new TMapForm(Application);
  form->Show();
  // The peer posts WM_USER + 74 with wParam 3 and lParam -4 to the form it finds by class name and
  // caption.
  kvtest::PeerProcess poster(VCL_PEER_PATH, {"post", "TMapForm", "Map Form", std::to_string(WM_USER + 74), "3", "-4"},
                             root_.path());
  const int status = poster.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(form->seen.empty());  // queued for the GUI thread, not run by the server
  // Only pumping the queue on this thread runs the handler, after which exactly one message is
  // recorded.
  Application->ProcessMessages();
  ASSERT_EQ(form->seen.size(), 1u);
  EXPECT_EQ(form->seen[0].Msg, static_cast<UINT>(WM_USER + 74));
  EXPECT_EQ(form->seen[0].WParam, 3u);
  EXPECT_EQ(form->seen[0].LParam, -4);
}

TEST_F(RemoteFormTest, OnlyFormsAreFoundAndAHiddenFormStillIs) {
  auto* form = new TMapForm(Application);
  auto* button = new TButton(form);
  button->Parent = form;
  button->Caption = "OK";
  // Handles are made for the button and the form, so both exist as windows before the finder
  // looks.
  button->GetHandle();
  form->GetHandle();
  form->Caption = "Renamed";  // the others see the new caption
  // Three lookups: the form under its new caption is found, while its old caption and the child
  // button are not.
  kvtest::PeerProcess finder(VCL_PEER_PATH, {"find", "TMapForm", "Renamed", "TMapForm", "Map Form", "TButton", "OK"},
                             root_.path());
  EXPECT_EQ(finder.ReadLine().value_or(""), "found");
  EXPECT_EQ(finder.ReadLine().value_or(""), "none");
  EXPECT_EQ(finder.ReadLine().value_or(""), "none");
}

TEST_F(RemoteFormTest, AnotherProgramsFormAnswersSendsAndIsMoved) {
  kvtest::PeerProcess peer(VCL_PEER_PATH, {"form"}, root_.path());
  ASSERT_EQ(peer.ReadLine().value_or(""), "ready");
  HWND h = FindWindowA("TPeerForm", "Peer Form");
  ASSERT_NE(h, nullptr);
  // The peer's form answers the sent 14 with 42, and SendMessageA returns that result to this
  // caller.
  EXPECT_EQ(SendMessageA(h, WM_USER + 72, 14, 0), 42);
  ASSERT_TRUE(PostMessageA(h, WM_USER + 71, 5, 6));
  // 1095 is WM_USER (1024) + 71, printed with the posted 5 and 6.
  EXPECT_EQ(peer.ReadLine().value_or(""), "map 1095 5 6");
  ASSERT_TRUE(PostMessageA(h, WM_DISPLAYCHANGE, 32, 0x03000400));
  // 126 is WM_DISPLAYCHANGE, and 0x03000400 appears as 50332672 because the peer writes the whole
  // lParam in decimal.
  EXPECT_EQ(peer.ReadLine().value_or(""), "wndproc 126 32 50332672");
  EXPECT_TRUE(SetWindowPos(h, HWND_TOPMOST, 40, 50, 300, 200, SWP_SHOWWINDOW));
  // The expected reply packs left and width as left * 100000 + width, here 40 * 100000 + 300 =
  // 4000300.
  EXPECT_EQ(SendMessageA(h, WM_USER + 73, 0, 0), 40 * 100000 + 300);
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  // ShowWindow returns whether the window was visible before the call: true when hiding the shown
  // form, false when showing the hidden one.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  ASSERT_TRUE(PostMessageA(h, WM_CLOSE, 0, 0));
  EXPECT_EQ(WEXITSTATUS(peer.Wait()), 0);
  // WM_CLOSE ends the peer, and its window is no longer found once it has exited.
  EXPECT_EQ(FindWindowA("TPeerForm", nullptr), nullptr);
}

TEST_F(RemoteFormTest, SetWindowPosAndShowWindowOnOwnForm) {
  auto* form = new TMapForm(Application);
  int resized = 0;
  form->OnResize = [&](TObject*) { ++resized; };
  ASSERT_TRUE(SetWindowPos(form->Handle, HWND_TOPMOST, 10, 20, 300, 200, SWP_SHOWWINDOW));
  EXPECT_TRUE(form->Visible);
  EXPECT_EQ(form->Left, 10);
  EXPECT_EQ(form->Top, 20);
  EXPECT_EQ(form->Width, 300);
  EXPECT_EQ(form->Height, 200);
  EXPECT_GE(resized, 1);
  // SWP_NOSIZE keeps the width at 300 while the position moves to 0,0.
  ASSERT_TRUE(SetWindowPos(form->Handle, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(form->Left, 0);
  EXPECT_EQ(form->Width, 300);
  EXPECT_TRUE(ShowWindow(form->Handle, SW_HIDE));
  EXPECT_FALSE(form->Visible);
  EXPECT_FALSE(ShowWindow(form->Handle, SW_SHOWNORMAL));
  EXPECT_TRUE(form->Visible);
}

TEST_F(RemoteFormTest, DisplayChangeReachesTheFormsWindowProcedure) {
  auto* form = new TMapForm(Application);
  form->Show();
  kvwin32::ScopedMonitors monitors({kvwin32::MonitorLayout{RECT{0, 0, 1280, 1024}, true, DMDO_90}});
  EXPECT_EQ(Screen->Width, 1280);
  EXPECT_EQ(Screen->Height, 1024);
  kvwin32::NotifyDisplayChange();
  Application->ProcessMessages();
  ASSERT_EQ(form->seen.size(), 1u);
  EXPECT_EQ(form->seen[0].Msg, static_cast<UINT>(WM_DISPLAYCHANGE));
  // wParam 32 and the 1280 by 1024 packed into lParam's low and high words come from the single
  // monitor set above.
  EXPECT_EQ(form->seen[0].WParam, 32u);
  EXPECT_EQ(form->seen[0].LParamLo(), 1280);
  EXPECT_EQ(form->seen[0].LParamHi(), 1024);
}

}  // namespace
