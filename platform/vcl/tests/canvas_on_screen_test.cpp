// Drawing on a window's canvas outside a paint handler is on the screen when the drawing call returns,
// and the window's picture shows it, also when asked from another thread while the window's thread is
// busy.
#include <chrono>
#include <future>
#include <string>

#include "sysroot.h"
#include "vcl_fixture.h"
#include "window_picture.h"
#include "window_table.h"

namespace {

using CanvasOnScreenTest = VclTest;

// A bound for a picture asked from another thread, which must not need this thread: reached only
// when it does (then this thread serves the request, so that the test ends).
constexpr auto kOtherThreadBound = std::chrono::seconds(30);

// The window's picture as its program writes it for other programs.
std::unique_ptr<TBitmap> Picture(HWND hwnd) {
  auto picture = std::make_unique<TBitmap>();
  if (kvwin32::SaveWindowPicture(hwnd)) picture->LoadFromFile(kvwin32::WindowPicturePath(hwnd).string());
  return picture;
}

TEST_F(CanvasOnScreenTest, DrawingOutsideAPaintIsInTheWindowsPictureBeforeTheCallReturns) {
  kvplat::ScopedSystemRoot root;
  auto* form = new TForm(Application);
  form->BorderStyle = bsNone;
  form->Color = clWhite;
  form->SetBounds(0, 0, 200, 100);
  auto* box = new TPaintBox(form);
  box->Parent = form;
  box->SetBounds(150, 10, 40, 40);
  int paints = 0;
  form->OnPaint = [&](TObject*) { ++paints; };
  box->OnPaint = [&](TObject*) { ++paints; };
  form->Show();
  Application->ProcessMessages();
  const HWND hwnd = form->Handle;
  ASSERT_EQ(Picture(hwnd)->Width, 200);
  Application->ProcessMessages();
  const int paintsBefore = paints;

  // A notice drawn by a handler, which then keeps the thread: nothing in between handles events.
  form->Canvas->Brush->Color = clInfoBk;
  form->Canvas->FillRect(TRect(10, 20, 120, 60));
  form->Canvas->Font->Color = clRed;
  form->Canvas->TextOut(20, 30, "Please wait");
  box->Canvas->Brush->Color = clBlue;
  box->Canvas->FillRect(TRect(0, 0, 10, 10));

  const auto picture = Picture(hwnd);
  ASSERT_EQ(picture->Width, 200);
  EXPECT_EQ(picture->Canvas->Pixels[12][22], ColorToRGB(clInfoBk));
  EXPECT_EQ(picture->Canvas->Pixels[155][15], clBlue);
  EXPECT_EQ(picture->Canvas->Pixels[150][80], clWhite);
  int red = 0;
  for (int y = 30; y < 50; ++y) {
    for (int x = 20; x < 110; ++x) {
      const TColor c = picture->Canvas->Pixels[x][y];
      red += GetRValue(c) > 200 && GetGValue(c) < 120 && GetBValue(c) < 120 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 20);
  EXPECT_EQ(kvvcl::test::GrabWindow(form)->Canvas->Pixels[12][22], ColorToRGB(clInfoBk));

  // Asked from another thread while this one does not handle messages.
  form->Canvas->Brush->Color = clGreen;
  form->Canvas->FillRect(TRect(0, 80, 20, 100));
  auto asked = std::async(std::launch::async, [hwnd] { return Picture(hwnd); });
  if (asked.wait_for(kOtherThreadBound) != std::future_status::ready) {
    ADD_FAILURE() << "the picture waited for the window's thread";
    while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) kvwin32::ServeSentMessages();
  }
  const auto fromAnother = asked.get();
  ASSERT_EQ(fromAnother->Width, 200);
  EXPECT_EQ(fromAnother->Canvas->Pixels[5][90], clGreen);
  EXPECT_EQ(fromAnother->Canvas->Pixels[12][22], ColorToRGB(clInfoBk));
  EXPECT_EQ(paints, paintsBefore);

  // A repaint erases what was drawn outside the paint handler, as on the platform.
  form->Invalidate();
  Application->ProcessMessages();
  EXPECT_EQ(Picture(hwnd)->Canvas->Pixels[12][22], clWhite);
}

}  // namespace
