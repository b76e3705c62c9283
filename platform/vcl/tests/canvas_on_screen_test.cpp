// Drawing on a window's canvas outside a paint handler is on the screen by the time the window's thread
// next waits, sleeps or runs its loop, and the window's picture shows it, also when asked from another
// thread while the window's thread is busy. A burst of drawing calls costs a few flushes, not one each.
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "sysroot.h"
#include "synch.h"
#include "timing.h"
#include "vcl_fixture.h"
#include "window_picture.h"
#include "window_table.h"

namespace {

// A bound for a picture asked from another thread, which must not need this thread: reached only
// when it does (then this thread serves the request, so that the test ends).
constexpr auto kOtherThreadBound = std::chrono::seconds(20);

// The window's picture as its program writes it for other programs.
std::unique_ptr<TBitmap> Picture(HWND hwnd) {
  auto picture = std::make_unique<TBitmap>();
  if (kvwin32::SaveWindowPicture(hwnd)) picture->LoadFromFile(kvwin32::WindowPicturePath(hwnd).string());
  return picture;
}

// A shown 200 x 100 white window without frame, with a paint box at (150, 10), whose picture is kept
// (asked once), and the paints of its handlers counted.
class CanvasOnScreenTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    form_ = new TForm(Application);
    form_->BorderStyle = bsNone;
    form_->Color = clWhite;
    form_->SetBounds(0, 0, 200, 100);
    box_ = new TPaintBox(form_);
    box_->Parent = form_;
    box_->SetBounds(150, 10, 40, 40);
    form_->OnPaint = [this](TObject*) { ++paints_; };
    box_->OnPaint = [this](TObject*) { ++paints_; };
    form_->Show();
    Application->ProcessMessages();
    hwnd_ = form_->Handle;
    ASSERT_EQ(Picture(hwnd_)->Width, 200);
    Application->ProcessMessages();
  }

  // A notice drawn by a handler that then keeps the thread: nothing in between handles events.
  void DrawNotice() {
    form_->Canvas->Brush->Color = clInfoBk;
    form_->Canvas->FillRect(TRect(10, 20, 120, 60));
    form_->Canvas->Font->Color = clRed;
    form_->Canvas->TextOut(20, 30, "Please wait");
    box_->Canvas->Brush->Color = clBlue;
    box_->Canvas->FillRect(TRect(0, 0, 10, 10));
  }

  static bool ShowsNotice(const TBitmap& picture) {
    if (picture.Width != 200) return false;
    int red = 0;
    for (int y = 30; y < 50; ++y) {
      for (int x = 20; x < 110; ++x) {
        const TColor c = picture.Canvas->Pixels[x][y];
        red += GetRValue(c) > 200 && GetGValue(c) < 120 && GetBValue(c) < 120 ? 1 : 0;
      }
    }
    return picture.Canvas->Pixels[12][22] == ColorToRGB(clInfoBk) && picture.Canvas->Pixels[155][15] == clBlue &&
           picture.Canvas->Pixels[150][80] == clWhite && red > 20;
  }

  // Another thread looks at the window's picture until it shows the notice (true) or the bound passed.
  std::future<bool> WatchForNotice() {
    return std::async(std::launch::async, [hwnd = hwnd_] {
      const auto deadline = std::chrono::steady_clock::now() + kOtherThreadBound;
      while (std::chrono::steady_clock::now() < deadline) {
        if (ShowsNotice(*Picture(hwnd))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    });
  }

  TForm* form_ = nullptr;
  TPaintBox* box_ = nullptr;
  HWND hwnd_ = nullptr;
  int paints_ = 0;
};

// How the window's thread goes on after drawing: each must put the drawing on the screen.
struct Pause {
  const char* name;
  // Waits until watched is ready, in the manner of the case.
  std::function<void(std::future<bool>& watched)> wait;
};

void PrintTo(const Pause& pause, std::ostream* os) { *os << pause.name; }

class DrawingShownWhenTheThreadWaits : public CanvasOnScreenTest, public ::testing::WithParamInterface<Pause> {};

TEST_P(DrawingShownWhenTheThreadWaits, AnotherThreadSeesTheDrawingInTheWindowsPicture) {
  kvplat::ScopedSystemRoot root;
  const int paintsBefore = paints_;
  DrawNotice();
  auto watched = WatchForNotice();
  GetParam().wait(watched);
  EXPECT_TRUE(watched.get()) << "the notice never reached the screen during the " << GetParam().name;
  EXPECT_EQ(paints_, paintsBefore);
  EXPECT_EQ(kvvcl::test::GrabWindow(form_)->Canvas->Pixels[12][22], ColorToRGB(clInfoBk));
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, DrawingShownWhenTheThreadWaits,
    ::testing::Values(
        Pause{"Sleep",
              [](std::future<bool>& watched) {
                while (watched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) Sleep(20);
              }},
        Pause{"WaitForSingleObject",
              [](std::future<bool>& watched) {
                HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                while (watched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                  WaitForSingleObject(never, 20);
                }
                CloseHandle(never);
              }},
        Pause{"Loop",
              [](std::future<bool>& watched) {
                // One turn of the loop puts it on the screen; the thread is busy afterwards.
                Application->ProcessMessages();
                watched.wait();
              }}),
    [](const ::testing::TestParamInfo<Pause>& info) { return std::string(info.param.name); });

TEST_F(CanvasOnScreenTest, ABurstOfDrawingCallsIsFlushedAFewTimesNotOncePerCall) {
  kvplat::ScopedSystemRoot root;
  const int flushesBefore = kvvcl::test::DrawingFlushes();
  constexpr int kCalls = 2000;
  const auto start = std::chrono::steady_clock::now();
  form_->Canvas->Pen->Color = clBlack;
  for (int i = 0; i < kCalls; ++i) {
    form_->Canvas->MoveTo(i % 200, 0);
    form_->Canvas->LineTo(i % 200, 99);
  }
  // One flush per interval of the burst at most, and the last one when the loop runs.
  const auto took = std::chrono::steady_clock::now() - start;
  Application->ProcessMessages();
  const int flushes = kvvcl::test::DrawingFlushes() - flushesBefore;
  EXPECT_GE(flushes, 1);
  EXPECT_LE(flushes, took / std::chrono::milliseconds(16) + 2) << "over " << took / std::chrono::milliseconds(1) << " ms";
  EXPECT_LT(flushes, kCalls / 10);
  EXPECT_EQ(Picture(hwnd_)->Canvas->Pixels[199][50], clBlack);
}

TEST_F(CanvasOnScreenTest, APictureFromAnotherThreadNeedsNotTheWindowsThread) {
  kvplat::ScopedSystemRoot root;
  DrawNotice();
  Application->ProcessMessages();
  const int paintsBefore = paints_;
  form_->Canvas->Brush->Color = clGreen;
  form_->Canvas->FillRect(TRect(0, 80, 20, 100));
  // The drawing reaches the screen as this thread waits; then it keeps the thread, while another
  // thread asks for the picture.
  Sleep(1);
  HWND hwnd = hwnd_;
  auto asked = std::async(std::launch::async, [hwnd] { return Picture(hwnd); });
  if (asked.wait_for(kOtherThreadBound) != std::future_status::ready) {
    ADD_FAILURE() << "the picture waited for the window's thread";
    while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) kvwin32::ServeSentMessages();
  }
  const auto fromAnother = asked.get();
  ASSERT_EQ(fromAnother->Width, 200);
  EXPECT_EQ(fromAnother->Canvas->Pixels[5][90], clGreen);
  EXPECT_EQ(fromAnother->Canvas->Pixels[12][22], ColorToRGB(clInfoBk));
  EXPECT_EQ(paints_, paintsBefore);

  // A repaint erases what was drawn outside the paint handler, as on the platform.
  form_->Invalidate();
  Application->ProcessMessages();
  EXPECT_EQ(Picture(hwnd_)->Canvas->Pixels[12][22], clWhite);
}

}  // namespace
