// Plain Win32 windows drawn by the toolkit (offscreen platform): what the prompt of the main-display
// tool shows, and the user's Esc reaching its window procedure through GetMessageW.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include "sysroot.h"
#include "windows.h"

namespace {

// Ends the message loop with exit code 0 on WM_CLOSE and 7 when Escape is released (WM_KEYUP, not
// the press), so the code that GetMessageW's caller reads shows which one ended it.
LRESULT PromptProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE: PostQuitMessage(0); return 1;
    case WM_KEYUP:
      if (wParam == VK_ESCAPE) PostQuitMessage(7);
      return 1;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

class PlainWindowQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PromptProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"KVPRIMSEL";
    // The class is unregistered in TearDown, so each test registers it afresh; a second
    // registration under the same name fails.
    ASSERT_NE(RegisterClassW(&wc), 0);
    const int cx = GetSystemMetrics(SM_CXSCREEN);
    const int cy = GetSystemMetrics(SM_CYSCREEN);
    // Sized from the screen metrics, which monitors_ sets to 1024 x 768 before SetUp runs, so the
    // popup covers the whole primary display.
    popup_ = CreateWindowExW(WS_EX_TOPMOST, L"KVPRIMSEL", L"Korvanta", WS_POPUPWINDOW, 0, 0, cx, cy, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(popup_, nullptr);
    // Centred: 1024 / 2 - 150 = 362 and 768 / 2 - 10 = 374, the rectangle that the label and
    // picture tests expect; control ID 2 lets GetDlgItem find it.
    ASSERT_NE(CreateWindowExW(0, L"STATIC", L"Please Touch on the Main Display", WS_CHILD | WS_VISIBLE | SS_CENTER,
                              cx / 2 - 150, cy / 2 - 10, 300, 20, popup_, reinterpret_cast<HMENU>(2), nullptr, nullptr),
              nullptr);
    ShowWindow(popup_, SW_SHOW);
  }
  void TearDown() override {
    DestroyWindow(popup_);
    UnregisterClassW(L"KVPRIMSEL", nullptr);
    // Runs pending deferred deletions so that Qt objects queued for deletion are gone before the
    // next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Returns the visible top-level widget titled Korvanta, or nullptr when there is none.
  QWidget* Prompt() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowTitle() == "Korvanta" && w->isVisible()) return w;
    }
    return nullptr;
  }

  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{kvwin32::MonitorLayout{RECT{0, 0, 1024, 768}, true, 0}}};
  HWND popup_ = nullptr;
};

TEST_F(PlainWindowQtTest, PromptIsATopmostFramelessWhiteWindowWithCentredText) {
  QWidget* prompt = Prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(prompt->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(prompt->geometry(), QRect(0, 0, 1024, 768));
  auto* label = prompt->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Please Touch on the Main Display");
  EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(label->geometry(), QRect(362, 374, 300, 20));
  const QImage picture = prompt->grab().toImage();
  EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::white));
}

TEST_F(PlainWindowQtTest, EscapeReachesTheProcedureThroughTheMessageLoop) {
  QWidget* prompt = Prompt();
  ASSERT_NE(prompt, nullptr);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the release at once; the procedure then posts the quit, and GetMessageW
  // returns 0 on WM_QUIT with its exit code in msg.wParam.
  QCoreApplication::sendEvent(prompt, &release);
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(PlainWindowQtTest, ThePromptsPictureHoldsItsTextAndOnlyTopLevelWindowsHaveOne) {
  ASSERT_TRUE(kvwin32::SaveWindowPicture(popup_));
  QImage picture;
  ASSERT_TRUE(picture.load(QString::fromStdString(kvwin32::WindowPicturePath(popup_).string())));
  EXPECT_EQ(picture.size(), QSize(1024, 768));
  EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::white));
  int dark = 0;
  // Counts dark pixels inside the label's rectangle, x 362 to 661 and y 374 to 393.
  for (int y = 374; y < 394; ++y) {
    for (int x = 362; x < 662; ++x) dark += picture.pixelColor(x, y).lightness() < 128 ? 1 : 0;
  }
  EXPECT_GT(dark, 50);  // the label's text is in it
  EXPECT_FALSE(kvwin32::SaveWindowPicture(GetDlgItem(popup_, 2)));
  EXPECT_FALSE(kvwin32::SaveWindowPicture(nullptr));
}

TEST_F(PlainWindowQtTest, HidingAndTheCursor) {
  QWidget* prompt = Prompt();
  ASSERT_NE(prompt, nullptr);
  // ShowCursor returns the new display counter: from 0 it goes to -1, where the cursor is hidden,
  // and back to 0.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(prompt->cursor().shape(), Qt::BlankCursor);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  // ShowWindow returns nonzero because the window was visible before.
  EXPECT_TRUE(ShowWindow(popup_, SW_HIDE));
  EXPECT_FALSE(prompt->isVisible());
}

}  // namespace
