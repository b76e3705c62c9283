// Labels as the VCL draws them: an enabled one in its font's colour, a disabled one embossed in the
// buttons' highlight and shadow colours.
#include <algorithm>

#include "vcl_fixture.h"

namespace {

using LabelTest = VclTest;

struct Ink {
  int darkest = 255 * 3;  // the darkest pixel's sum of red, green and blue
  int highlight = 0;      // pixels lighter than the form's colour: the highlight's
};

Ink InkOf(TBitmap* picture, const TRect& area) {
  const TColor face = ColorToRGB(clBtnFace);
  const int lightest = GetRValue(face) + GetGValue(face) + GetBValue(face);
  Ink ink;
  for (int y = area.Top; y < area.Bottom; ++y) {
    for (int x = area.Left; x < area.Right; ++x) {
      const TColor c = picture->Canvas->Pixels[x][y];
      ink.darkest = std::min(ink.darkest, GetRValue(c) + GetGValue(c) + GetBValue(c));
      ink.highlight += GetRValue(c) + GetGValue(c) + GetBValue(c) > lightest ? 1 : 0;
    }
  }
  return ink;
}

TEST_F(LabelTest, ADisabledLabelIsDrawnGreyed) {
  auto* form = new TForm(Application);
  form->BorderStyle = bsNone;
  form->SetBounds(0, 0, 200, 60);
  auto* enabled = new TLabel(form);
  enabled->Parent = form;
  enabled->SetBounds(10, 10, 150, 16);
  enabled->Caption = "Frequency";
  auto* disabled = new TLabel(form);
  disabled->Parent = form;
  disabled->SetBounds(10, 34, 150, 16);
  disabled->Caption = "Frequency";
  disabled->Enabled = false;
  form->Show();
  Application->ProcessMessages();
  const auto picture = kvvcl::test::GrabWindow(form);

  const Ink active = InkOf(picture.get(), TRect(10, 10, 160, 26));
  EXPECT_LT(active.darkest, 3 * 60);
  EXPECT_EQ(active.highlight, 0);
  // The shadow colour is the darkest there is, and the highlight shows a pixel right and below.
  const Ink greyed = InkOf(picture.get(), TRect(10, 34, 160, 50));
  const TColor shadow = ColorToRGB(clBtnShadow);
  EXPECT_EQ(greyed.darkest, GetRValue(shadow) + GetGValue(shadow) + GetBValue(shadow));
  EXPECT_GT(greyed.highlight, 10);
}

}  // namespace
