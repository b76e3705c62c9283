// The font the windows are laid out for: Tahoma measures as designed through the metric-compatible
// face the set-up installs.
#include <filesystem>

#include "vcl_fixture.h"

namespace {

using FontsTest = VclTest;

TEST_F(FontsTest, TahomaHasItsDesignedWidths) {
  if (!std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
  TBitmap bitmap;
  bitmap.Width = 300;
  bitmap.Height = 40;
  TCanvas* canvas = bitmap.Canvas;
  canvas->Font->Name = "Tahoma";
  canvas->Font->Size = 8;
  // At 8 points every digit is 6 pixels wide, as in the windows' design.
  EXPECT_EQ(canvas->TextWidth("0123456789"), 60);
  EXPECT_EQ(canvas->TextWidth("Korvanta Control Panel"), 110);
  canvas->Font->Style = TFontStyles{fsBold};
  EXPECT_GT(canvas->TextWidth("Korvanta Control Panel"), 110);
  // The default font of a form and its controls is this one.
  auto* form = new TForm(Application);
  EXPECT_EQ(form->Font->Name, "Tahoma");
}

}  // namespace
