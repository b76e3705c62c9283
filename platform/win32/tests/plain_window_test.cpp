/*
 * Tests a Win32-style window layer that keeps each window's state and passes it to a pluggable
 * presenter. The fixture drains the thread's queue, points g_seen at its own message log and
 * installs a fake presenter. It then registers a class whose procedure logs every message and
 * posts a quit on close or on an Escape key-up. MakePrompt builds a hidden topmost popup with a
 * centred static child. The tests check the API's answers against what the presenter recorded.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "sysroot.h"
#include "windows.h"

namespace {

// What the window procedure of the tests saw.
std::vector<UINT>* g_seen = nullptr;

// WM_CLOSE and WM_KEYUP return 1 without reaching DefWindowProcW, so closing never destroys the
// window. It only posts a quit with exit code 0. Key-ups other than Escape are swallowed.
LRESULT PromptProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_seen) g_seen->push_back(msg);
  switch (msg) {
    case WM_CLOSE: PostQuitMessage(0); return 1;
    case WM_KEYUP:
      if (wParam == VK_ESCAPE) PostQuitMessage(0);
      return 1;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// Returning -1 from WM_CREATE makes CreateWindowExW fail, and no window of the class is left to
// find.
LRESULT RefusingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return msg == WM_CREATE ? -1 : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Records what a toolkit would be asked to draw.
struct FakePresenter : kvwin32::PlainWindowPresenter {
  // One Native per Create call, in creation order. After MakePrompt, natives[0] is the popup and
  // natives[1] is its static text.
  struct Native {
    HWND hwnd;
    void* parent;
    kvwin32::PlainWindowState state;
    bool destroyed = false;
  };
  void* Create(HWND hwnd, const kvwin32::PlainWindowState& state, void* parentNative) override {
    // Each Native sits behind a unique_ptr, so its address stays fixed as the vector grows. That
    // address is the handle given back, and a child's parent pointer is compared against it.
    natives.push_back(std::make_unique<Native>(Native{hwnd, parentNative, state}));
    return natives.back().get();
  }
  void Update(void* native, const kvwin32::PlainWindowState& state) override {
    static_cast<Native*>(native)->state = state;
  }
  // Only a flag is set. The Native stays in the vector so tests can inspect it after
  // DestroyWindow.
  void Destroy(void* native) override { static_cast<Native*>(native)->destroyed = true; }
  std::vector<std::unique_ptr<Native>> natives;
};

class PlainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever earlier tests of this thread left in its queue.
    MSG stale;
    while (PeekMessageW(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_seen = &seen_;
    // The presenter is in place before any window exists, so both windows of MakePrompt reach
    // Create.
    kvwin32::SetPlainWindowPresenter(&presenter_);
    WNDCLASSW wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PromptProc;
    // This stock brush is what the popup's state reports as background 0xFFFFFF.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"KVPRIMSEL";
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  void TearDown() override {
    // Some tests destroy the popup themselves, hence the check. Destroying it also takes the child
    // along.
    if (IsWindow(popup_)) DestroyWindow(popup_);
    // SetUp asserts that registration succeeds, so the class must be gone before the next test.
    UnregisterClassW(L"KVPRIMSEL", nullptr);
    kvwin32::SetPlainWindowPresenter(nullptr);
    g_seen = nullptr;
  }

  // The prompt as the main-display tool makes it.
  void MakePrompt() {
    popup_ = CreateWindowExW(WS_EX_TOPMOST, L"KVPRIMSEL", L"Korvanta", WS_POPUPWINDOW, 0, 0, 1024, 768, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(popup_, nullptr);
    // Centred in 1024 x 768: left 512 - 150 = 362, right 662, top 384 - 10 = 374. Id 2 goes in the
    // menu slot so that GetDlgItem finds it.
    text_ = CreateWindowExW(0, L"STATIC", L"Please Touch on the Main Display", WS_CHILD | WS_VISIBLE | SS_CENTER,
                            1024 / 2 - 150, 768 / 2 - 10, 300, 20, popup_, reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ASSERT_NE(text_, nullptr);
  }

  kvplat::ScopedSystemRoot root_;
  FakePresenter presenter_;
  std::vector<UINT> seen_;
  HWND popup_ = nullptr;
  HWND text_ = nullptr;
};

TEST_F(PlainWindowTest, ClassRegistration) {
  WNDCLASSW wc;
  wc.lpfnWndProc = PromptProc;
  struct Case {
    LPCWSTR name;
    WNDPROC proc;
    bool ok;
  } cases[] = {
      {L"KVPRIMSEL", PromptProc, false},  // registered by the fixture
      {L"kvprimsel", PromptProc, false},  // names compare without case
      {L"STATIC", PromptProc, false},     // a system class
      {L"", PromptProc, false},
      {nullptr, PromptProc, false},
      {L"KVOTHER", nullptr, false},
      {L"KVOTHER", PromptProc, true},
  };
  // One WNDCLASSW is reused and only its name and procedure change. Registration fails for a
  // duplicate in any case, a system class, an empty or null name, or a null procedure.
  for (const auto& c : cases) {
    wc.lpszClassName = c.name;
    wc.lpfnWndProc = c.proc;
    EXPECT_EQ(RegisterClassW(&wc) != 0, c.ok);
  }
  // The second unregister fails because the class is gone, and creating a window of it then fails
  // too.
  EXPECT_TRUE(UnregisterClassW(L"KVOTHER", nullptr));
  EXPECT_FALSE(UnregisterClassW(L"KVOTHER", nullptr));
  EXPECT_EQ(CreateWindowExW(0, L"KVOTHER", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(PlainWindowTest, TopmostPopupWithAStaticText) {
  MakePrompt();
  ASSERT_EQ(presenter_.natives.size(), 2u);
  const auto& popup = *presenter_.natives[0];
  const auto& text = *presenter_.natives[1];
  EXPECT_TRUE(popup.state.topmost);
  // The popup lacks WS_VISIBLE, so it starts hidden.
  EXPECT_FALSE(popup.state.visible);
  EXPECT_EQ(popup.state.background, 0xFFFFFFu);
  EXPECT_EQ(popup.parent, nullptr);
  EXPECT_EQ(text.parent, &popup);
  EXPECT_TRUE(text.state.isStatic);
  EXPECT_EQ(text.state.text, "Please Touch on the Main Display");
  EXPECT_EQ(text.state.style & SS_CENTER, SS_CENTER);
  EXPECT_EQ(text.state.rect.left, 362);
  EXPECT_EQ(text.state.rect.right, 662);
  EXPECT_EQ(GetDlgItem(popup_, 2), text_);
  EXPECT_EQ(GetParent(text_), popup_);
  EXPECT_EQ(FindWindowA("KVPRIMSEL", "Korvanta"), popup_);
  EXPECT_EQ(FindWindowA("STATIC", nullptr), nullptr);  // children are no top-level windows
  EXPECT_EQ(seen_.front(), static_cast<UINT>(WM_CREATE));

  // The child has WS_VISIBLE, yet it counts as visible only when its parent is.
  EXPECT_FALSE(IsWindowVisible(text_));  // its parent is hidden
  // ShowWindow answers with the previous visibility: FALSE the first time, TRUE the second.
  EXPECT_FALSE(ShowWindow(popup_, SW_SHOW));
  EXPECT_TRUE(presenter_.natives[0]->state.visible);
  EXPECT_TRUE(IsWindowVisible(text_));
  EXPECT_TRUE(ShowWindow(popup_, SW_SHOW));
}

TEST_F(PlainWindowTest, SetWindowPosFlags) {
  MakePrompt();
  struct Case {
    HWND after;
    int x, y, cx, cy;
    UINT flags;
    RECT expected;
    bool topmost;
  } cases[] = {
      {HWND_NOTOPMOST, 10, 20, 300, 200, 0, {10, 20, 310, 220}, false},
      {HWND_TOPMOST, 50, 60, 0, 0, SWP_NOSIZE, {50, 60, 350, 260}, true},
      {HWND_NOTOPMOST, 0, 0, 100, 50, SWP_NOMOVE | SWP_NOZORDER, {50, 60, 150, 110}, true},
  };
  // The cases build on each other. SWP_NOSIZE keeps case 1's 300 x 200, so 50,60 gives 350,260.
  // SWP_NOMOVE keeps 50,60, so 100 x 50 gives 150,110. SWP_NOZORDER ignores HWND_NOTOPMOST, so
  // topmost stays true.
  for (const auto& c : cases) {
    ASSERT_TRUE(SetWindowPos(popup_, c.after, c.x, c.y, c.cx, c.cy, c.flags));
    const auto state = kvwin32::PlainWindowStateOf(popup_);
    EXPECT_EQ(state->rect.left, c.expected.left);
    EXPECT_EQ(state->rect.top, c.expected.top);
    EXPECT_EQ(state->rect.right, c.expected.right);
    EXPECT_EQ(state->rect.bottom, c.expected.bottom);
    EXPECT_EQ(state->topmost, c.topmost);
  }
  EXPECT_TRUE(SetWindowPos(popup_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_TRUE(kvwin32::PlainWindowStateOf(popup_)->visible);
  RECT r;
  ASSERT_TRUE(GetWindowRect(text_, &r));
  // The child's window rect is in screen coordinates: the popup's left of 50 plus the child's
  // offset of 362.
  EXPECT_EQ(r.left, 50 + 362);
}

TEST_F(PlainWindowTest, MessageLoopEndsWithTheQuitMessage) {
  MakePrompt();
  ShowWindow(popup_, SW_SHOW);
  PostMessageW(popup_, WM_KEYUP, 'A', 0);
  PostMessageW(popup_, WM_KEYUP, VK_ESCAPE, 0);
  MSG msg;
  int dispatched = 0;
  BOOL r;
  // 'A' is swallowed and Escape posts the quit. GetMessageW returns 0 on WM_QUIT, so two messages
  // are dispatched and msg carries exit code 0.
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++dispatched;
  }
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(dispatched, 2);
}

TEST_F(PlainWindowTest, CloseSentFromAnotherThreadIsServedByTheLoop) {
  MakePrompt();
  LRESULT answer = 0;
  std::thread worker([&] {
    // As the tool's worker does: hide the prompt, then close it.
    ShowWindow(popup_, SW_HIDE);
    // A send to a window of another thread waits until this thread's GetMessageW loop serves it.
    // PromptProc answers 1 and posts the quit that ends the loop.
    answer = SendMessageW(popup_, WM_CLOSE, 0, 0);
    SendMessageW(popup_, WM_DESTROY, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // The loop has ended; the worker's last send ends when the window goes.
  EXPECT_FALSE(kvwin32::PlainWindowStateOf(popup_)->visible);
  // This must come before join: the worker is still waiting in its WM_DESTROY send, so joining
  // first would block.
  DestroyWindow(popup_);
  worker.join();
  EXPECT_EQ(answer, 1);
}

TEST_F(PlainWindowTest, DestroyTakesTheChildrenAlong) {
  MakePrompt();
  EXPECT_TRUE(DestroyWindow(popup_));
  EXPECT_FALSE(IsWindow(popup_));
  EXPECT_FALSE(IsWindow(text_));
  EXPECT_TRUE(presenter_.natives[0]->destroyed);
  EXPECT_TRUE(presenter_.natives[1]->destroyed);
  // The last message logged is the popup's own WM_DESTROY. The static child runs a procedure of
  // its own class, which g_seen does not log.
  EXPECT_EQ(seen_.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(FindWindowA("KVPRIMSEL", nullptr), nullptr);
}

TEST_F(PlainWindowTest, OnlyTheOwningThreadDestroys) {
  MakePrompt();
  BOOL result = TRUE;
  // The window belongs to the test thread, so DestroyWindow from another thread fails and the
  // window remains.
  std::thread([&] { result = DestroyWindow(popup_); }).join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(IsWindow(popup_));
}

TEST_F(PlainWindowTest, DefaultProcedureClosesAndSetsText) {
  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"KVPLAIN";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND h = CreateWindowExW(0, L"KVPLAIN", L"Before", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetWindowTextW(h, L"After \u00e9"));
  wchar_t title[32];
  // The length counts UTF-16 units: six for "After " plus one for é. The presenter and FindWindowA
  // see the title as UTF-8.
  EXPECT_EQ(GetWindowTextW(h, title, 32), 7);
  EXPECT_STREQ(title, L"After \u00e9");
  EXPECT_EQ(presenter_.natives.back()->state.text, "After \xc3\xa9");
  EXPECT_EQ(FindWindowA("KVPLAIN", "After \xc3\xa9"), h);
  // With DefWindowProcW as the procedure, WM_CLOSE destroys the window, unlike PromptProc.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
  UnregisterClassW(L"KVPLAIN", nullptr);
}

TEST_F(PlainWindowTest, CreationRefusedByTheProcedureOrWithoutParent) {
  WNDCLASSW wc;
  wc.lpfnWndProc = RefusingProc;
  wc.lpszClassName = L"KVREFUSE";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(CreateWindowExW(0, L"KVREFUSE", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindWindowA("KVREFUSE", nullptr), nullptr);
  // A WS_CHILD window without a parent is refused.
  EXPECT_EQ(CreateWindowExW(0, L"STATIC", L"x", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  UnregisterClassW(L"KVREFUSE", nullptr);
}

TEST_F(PlainWindowTest, CursorCountHidesTheCursorBelowZero) {
  MakePrompt();
  // ShowCursor returns the new count. The cursor is hidden while the count is below zero, and the
  // state of every window is updated.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_TRUE(presenter_.natives[0]->state.cursorHidden);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_TRUE(presenter_.natives[1]->state.cursorHidden);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_FALSE(presenter_.natives[0]->state.cursorHidden);
}

}  // namespace
