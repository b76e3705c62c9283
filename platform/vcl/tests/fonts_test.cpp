// The font the windows are laid out for: Tahoma measures as designed through the metric-compatible
// face the set-up installs, draws forms, message boxes and menus, and draws bold heavier.
#include <filesystem>
#include <utility>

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

// Forms without a font of their own, their controls, message boxes and menus: the system's face.
TEST_F(FontsTest, FormsBoxesAndMenusDrawInTheSystemsFace) {
  if (!std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
  auto* form = new TForm(Application);
  auto* label = new TLabel(form);
  label->Parent = form;
  const std::pair<const char*, kvvcl::test::DrawnFace> faces[] = {
      {"form", kvvcl::test::FaceOf(form)},
      {"label", kvvcl::test::FaceOf(label)},
      {"message box", kvvcl::test::DefaultFace("message box")},
      {"menu", kvvcl::test::DefaultFace("menu")},
  };
  for (const auto& [what, face] : faces) {
    EXPECT_EQ(face.family, "Tahoma") << what;
    EXPECT_EQ(face.weight, 400) << what;
    EXPECT_EQ(face.pixelHeight, 11) << what;
  }
}

// The dark pixels of a text drawn in black on white.
int Ink(TFont* font, const String& text) {
  TBitmap bitmap;
  bitmap.Width = 400;
  bitmap.Height = 30;
  bitmap.Canvas->Font->Assign(font);
  bitmap.Canvas->Font->Color = clBlack;
  bitmap.Canvas->TextOut(2, 2, text);
  int ink = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    for (int x = 0; x < bitmap.Width; ++x) {
      const TColor c = bitmap.Canvas->Pixels[x][y];
      ink += GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128 ? 1 : 0;
    }
  }
  return ink;
}

// A bold request, as the calibration's start prompt makes in the window's font, is drawn bold in the
// same family.
TEST_F(FontsTest, ABoldRequestIsDrawnBoldInItsFamily) {
  if (!std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
  const String text = "Touch this screen to start its calibration";
  for (const int height : {-11, -24}) {
    TFont font;
    font.Height = height;
    const int regular = Ink(&font, text);
    font.Style = TFontStyles{fsBold};
    const kvvcl::test::DrawnFace face = kvvcl::test::FaceOf(font);
    EXPECT_EQ(face.family, "Tahoma") << height;
    EXPECT_EQ(face.weight, 700) << height;
    const int bold = Ink(&font, text);
    EXPECT_GT(bold * 4, regular * 5) << height << ": " << bold << " dark pixels against " << regular;
  }
}

}  // namespace
