// The drawing test, maximised to the primary monitor of a display.ini in the test's root: the event
// column, strokes, the grid, the hidden width and colour items and the menu.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DrawFormUnit.h"
#include "Lang.h"
#include "LangSystem.h"
#include "canvas_text.h"
#include "panel_form_test.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::MouseAction;
using kvvcl::test::UserMouse;

// Shows the drawing form on a fake two-monitor layout and drives its paint box with simulated
// mouse input; canvas_ is the paint box's canvas, read pixel by pixel.
class DrawFormTest : public PanelFormTest {
 protected:
  void SetUp() override {
    PanelFormTest::SetUp();
    // The primary monitor at the origin, a second one left of it.
    WriteDisplayIni({{-640, 0, 640, 480, false}, {0, 0, 800, 600, true}});
    // The layout is written before the form is created, so the form takes the 800 by 600 primary
    // monitor at the origin, as the first test checks.
    Application->CreateForm(DrawForm);
    DrawForm->Show();
    // Lets the show and first paint finish before any pixel is read.
    Application->ProcessMessages();
    canvas_ = DrawForm->PaintBox1->Canvas;
  }
  void TearDown() override {
    PanelFormTest::TearDown();
    // Clears the global form pointer after the base teardown, so no later test reads the form this
    // one made.
    DrawForm = nullptr;
  }

  void Mouse(MouseAction action, TMouseButton button, int x, int y) {
    UserMouse(DrawForm->PaintBox1, action, button, x, y);
  }
  bool Logged(int line, const String& text) const {
    return ShowsText(canvas_, DrawForm->Width - 100, line * DrawForm->lineHeight, text, clWhite);
  }

  TCanvas* canvas_ = nullptr;
};

TEST_F(DrawFormTest, LooksAsDesignedAndCoversThePrimaryMonitor) {
  EXPECT_EQ(TRect(DrawForm->BoundsRect), TRect(0, 0, 800, 600));
  EXPECT_EQ(TRect(DrawForm->PaintBox1->BoundsRect), TRect(0, 0, 800, 600));
  EXPECT_EQ(DrawForm->Button1->Left, 0);
  EXPECT_EQ(DrawForm->Button1->Top, 0);
  EXPECT_EQ(DrawForm->Button1->Caption, "&Menu");
  EXPECT_TRUE(DrawForm->Button1->Default);
  EXPECT_EQ(DrawForm->lineHeight, canvas_->TextHeight("ABCDE") + 1);

  struct Item {
    TMenuItem* item;
    const char* caption;
    bool visible;
    bool checked;
  };
  // Top-level items in order; the second separator and both pen submenus are hidden, so width and
  // colour are reached only by clicking their items directly.
  const std::vector<Item> top = {
      {DrawForm->ShowGridMenuItem, "&Show Grid", true, false}, {DrawForm->S1, "S&how Pen Location", true, false},
      {DrawForm->ClearScreen1, "&Clear Screen", true, false},  {DrawForm->N2, "-", false, false},
      {DrawForm->PenSize1, "&Pen Width", false, false},        {DrawForm->PenColor1, "Pe&n Color", false, false},
      {DrawForm->N1, "-", true, false},                        {DrawForm->Exit1, "&Exit", true, false},
  };
  ASSERT_EQ(DrawForm->PopupMenu1->Items->Count, static_cast<int>(top.size()));
  for (std::size_t i = 0; i < top.size(); ++i) {
    SCOPED_TRACE(top[i].caption);
    EXPECT_EQ(DrawForm->PopupMenu1->Items->Items[static_cast<int>(i)], top[i].item);
    EXPECT_EQ(top[i].item->Caption, top[i].caption);
    EXPECT_EQ(top[i].item->Visible, top[i].visible);
  }
  const char* widths[] = {"1", "2", "3", "4", "5"};
  const char* colours[] = {"&Black", "B&lue", "&Red", "&Green", "&Purple", "&White"};
  ASSERT_EQ(DrawForm->PenSize1->Count, 5);
  ASSERT_EQ(DrawForm->PenColor1->Count, 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(DrawForm->PenSize1->Items[i]->Caption, widths[i]);
    // Only the first item of each submenu starts checked: width "1" and Black.
    EXPECT_EQ(DrawForm->PenSize1->Items[i]->Checked, i == 0);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(DrawForm->PenColor1->Items[i]->Caption, colours[i]);
    EXPECT_EQ(DrawForm->PenColor1->Items[i]->Checked, i == 0);
  }

  Mouse(MouseAction::kDown, mbLeft, 200, 200);
  // Twenty moves along a slope of one half, ending at (400, 300) where the button is released.
  for (int x = 210; x <= 400; x += 10) Mouse(MouseAction::kMove, mbLeft, x, 200 + (x - 200) / 2);
  Mouse(MouseAction::kUp, mbLeft, 400, 300);
  kvvcl::test::UserClick(DrawForm->ShowGridMenuItem);
  SavePicture(DrawForm, "drawform_stroke_grid");
}

TEST_F(DrawFormTest, ButtonEventsAreLoggedDownTheColumn) {
  // Each press and release logs one line; the trailing spaces are part of the expected text and
  // are compared too.
  struct Case {
    MouseAction action;
    TMouseButton button;
    const char* text;
  } cases[] = {
      {MouseAction::kDown, mbLeft, "Left down            "},
      {MouseAction::kUp, mbLeft, "Left up            "},
      {MouseAction::kDown, mbRight, "Right down           "},
      {MouseAction::kUp, mbRight, "Right up           "},
      {MouseAction::kDown, mbMiddle, "Middle down          "},
      {MouseAction::kUp, mbMiddle, "Middle up          "},
  };
  int line = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Mouse(c.action, c.button, 300, 300);
    EXPECT_EQ(DrawForm->logLine, line + 1);
    EXPECT_TRUE(Logged(line, c.text));
    // drawing holds between a button's down and its up, for each of the three buttons.
    EXPECT_EQ(DrawForm->drawing, c.action == MouseAction::kDown);
    ++line;
  }
  // The second press of a double click: the double click, then the button's down (with ssDouble).
  Mouse(MouseAction::kDoubleClick, mbLeft, 300, 300);
  // The double click writes two lines, so logLine moves by two.
  EXPECT_EQ(DrawForm->logLine, line + 2);
  EXPECT_TRUE(Logged(line, "Double Click      "));
  EXPECT_TRUE(Logged(line + 1, "Left down            "));
}

TEST_F(DrawFormTest, TheColumnWrapsToTheTopAndPositionsAreLoggedWhileS1IsChecked) {
  kvvcl::test::UserClick(DrawForm->S1);
  ASSERT_TRUE(DrawForm->S1->Checked);
  // Whole lines that fit the form's height; the column wraps after the last of them.
  const int lines = DrawForm->Height / DrawForm->lineHeight;
  // Moves without a button: each logs its position; after the last line that fits comes the top one.
  for (int i = 0; i < lines; ++i) {
    Mouse(MouseAction::kMove, mbLeft, 10 + i, 20);
    // The last move is left out because it fills the last line, after which logLine is back at 0.
    if (i + 1 < lines) EXPECT_EQ(DrawForm->logLine, i + 1);
  }
  EXPECT_TRUE(Logged(lines - 1, Format("(%d,20)", 10 + lines - 1) + "                  "));
  EXPECT_EQ(DrawForm->logLine, 0);
  Mouse(MouseAction::kMove, mbLeft, 123, 45);
  EXPECT_TRUE(Logged(0, "(123,45)                  "));
  EXPECT_EQ(DrawForm->logLine, 1);

  kvvcl::test::UserClick(DrawForm->S1);
  EXPECT_FALSE(DrawForm->S1->Checked);
  Mouse(MouseAction::kMove, mbLeft, 50, 50);
  // With S1 unchecked a move logs nothing, so logLine stays at 1.
  EXPECT_EQ(DrawForm->logLine, 1);
}

TEST_F(DrawFormTest, HiddenItemsSetTheWidthAndColourOfTheNextStroke) {
  // Each case changes only width or only colour, keeping the other from the case before; a width
  // item gives a pen one wider than its label, so N31 gives 4 and N11 gives 2.
  struct Case {
    TMenuItem* item;
    int penWidth;
    TColor penColor;
  } cases[] = {
      {DrawForm->N31, 4, clBlack},         {DrawForm->Red1, 4, clRed},     {DrawForm->N51, 6, clRed},
      {DrawForm->Blue1, 6, clBlue},        {DrawForm->Green1, 6, clGreen}, {DrawForm->Purple1, 6, clPurple},
      {DrawForm->N21, 3, clPurple},        {DrawForm->N41, 5, clPurple},   {DrawForm->Black1, 5, clBlack},
      {DrawForm->N11, 2, clBlack},         {DrawForm->White1, 2, clWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.item->Name).c_str());
    kvvcl::test::UserClick(c.item);
    EXPECT_TRUE(c.item->Checked);
    EXPECT_EQ(DrawForm->penWidth, c.penWidth);
    EXPECT_EQ(DrawForm->penColor, c.penColor);
    EXPECT_EQ(canvas_->Pen->Width, c.penWidth);
  }
  // Radio items: one checked in each submenu.
  int checkedWidths = 0;
  // Width items act as a radio group: after every click exactly one is checked, and White has
  // taken the check from Black.
  for (int i = 0; i < DrawForm->PenSize1->Count; ++i) checkedWidths += DrawForm->PenSize1->Items[i]->Checked ? 1 : 0;
  EXPECT_EQ(checkedWidths, 1);
  EXPECT_TRUE(DrawForm->White1->Checked);
  EXPECT_FALSE(DrawForm->Black1->Checked);
}

TEST_F(DrawFormTest, StrokesAreOnePixelThinnerThanThePenAndAnyRepaintErasesThem) {
  kvvcl::test::UserClick(DrawForm->N41);  // pen 5, strokes 4 pixels
  kvvcl::test::UserClick(DrawForm->Red1);
  // The right button draws too; this stroke runs along y = 100 from x = 100 to 300.
  Mouse(MouseAction::kDown, mbRight, 100, 100);
  Mouse(MouseAction::kMove, mbRight, 300, 100);
  Mouse(MouseAction::kUp, mbRight, 300, 100);
  int painted = 0;
  // Red pixels in column 200 between y 90 and 110: a pen of 5 leaves 4, while the canvas pen
  // itself stays at 5.
  for (int y = 90; y <= 110; ++y) painted += canvas_->Pixels[200][y] == clRed ? 1 : 0;
  EXPECT_EQ(painted, 4);
  EXPECT_EQ(canvas_->Pen->Width, 5);

  // A tap draws nothing but the zero-length line of its button-down.
  Mouse(MouseAction::kDown, mbLeft, 400, 400);
  Mouse(MouseAction::kUp, mbLeft, 400, 400);
  // Pixels 3 to 10 away from the tap, rightward and downward, stay white, so a tap leaves at most
  // a dot.
  for (int d = 3; d <= 10; ++d) {
    EXPECT_EQ(canvas_->Pixels[400 + d][400], clWhite);
    EXPECT_EQ(canvas_->Pixels[400][400 + d], clWhite);
  }

  DrawForm->PaintBox1->Repaint();
  // The paint box keeps no record of strokes, so a repaint leaves the stroke's middle white.
  EXPECT_EQ(canvas_->Pixels[200][100], clWhite);
}

TEST_F(DrawFormTest, GridAndClearScreen) {
  const int width = DrawForm->Width;
  const int height = DrawForm->Height;
  // Silver lines at each eighth, i = 1 to 7, sampled on row height / 16 and column width / 16; at
  // 800 by 600 that is x = 100 to 700 and y = 75 to 525. White just right of the first line means
  // lines are one pixel wide.
  auto gridShown = [&] {
    for (int i = 1; i <= 7; ++i) {
      if (canvas_->Pixels[i * width / 8][height / 16] != clSilver) return false;
      if (canvas_->Pixels[width / 16][i * height / 8] != clSilver) return false;
    }
    return canvas_->Pixels[width / 8 + 1][height / 16] == clWhite;
  };
  auto stroke = [&] {
    Mouse(MouseAction::kDown, mbLeft, 30, 250);
    Mouse(MouseAction::kMove, mbLeft, 500, 250);
    Mouse(MouseAction::kUp, mbLeft, 500, 250);
  };
  // (310, 250) lies on the stroke from (30, 250) to (500, 250) and on no grid line.
  auto strokeShown = [&] { return canvas_->Pixels[310][250] == clBlack; };

  stroke();
  kvvcl::test::UserClick(DrawForm->ShowGridMenuItem);
  EXPECT_TRUE(DrawForm->ShowGridMenuItem->Checked);
  EXPECT_TRUE(gridShown());
  EXPECT_TRUE(strokeShown());
  EXPECT_EQ(canvas_->Pen->Color, clBlack);
  // Defaults from the first items: black, and a pen of 2 for width "1".
  EXPECT_EQ(canvas_->Pen->Width, 2);

  // Clear Screen erases strokes but redraws the grid while it is checked.
  kvvcl::test::UserClick(DrawForm->ClearScreen1);
  EXPECT_TRUE(gridShown());
  EXPECT_FALSE(strokeShown());

  stroke();
  DrawForm->PaintBox1->Repaint();
  EXPECT_TRUE(gridShown());
  EXPECT_FALSE(strokeShown());

  stroke();
  // Unchecking repaints without the grid and drops the stroke drawn just before.
  kvvcl::test::UserClick(DrawForm->ShowGridMenuItem);
  EXPECT_FALSE(DrawForm->ShowGridMenuItem->Checked);
  EXPECT_EQ(canvas_->Pixels[width / 8][height / 16], clWhite);
  EXPECT_FALSE(strokeShown());
}

TEST_F(DrawFormTest, MenuButtonAndAnyKeyPopTheMenuAtTheCorner) {
  std::vector<std::pair<int, int>> popups;
  kvvcl::test::ScopedPopupHook hook([&](TPopupMenu& menu, int x, int y) {
    EXPECT_EQ(&menu, DrawForm->PopupMenu1);
    popups.emplace_back(x, y);
  });
  kvvcl::test::UserClick(DrawForm->Button1);
  kvvcl::test::UserKey(DrawForm->Button1, 'Q', 'q');
  kvvcl::test::UserKey(DrawForm, 'A', 'a');
  ASSERT_EQ(popups.size(), 3u);
  // A click on the menu button, a key on the button and a key on the form each pop the same menu
  // at (3, 3).
  for (const auto& p : popups) EXPECT_EQ(p, std::make_pair(3, 3));

  kvvcl::test::UserClick(DrawForm->Exit1);
  EXPECT_FALSE(DrawForm->Visible);
}

class DrawFormLanguageTest : public PanelFormTest {
 protected:
  // Unloads the language and clears both providers before the base teardown, so later tests see
  // neither the loaded texts nor the fake locale and folder.
  void TearDown() override {
    UnloadLanguage();
    kvlang::SetLocaleProvider(nullptr);
    kvlang::SetProgramFolderProvider(nullptr);
    PanelFormTest::TearDown();
    DrawForm = nullptr;
  }
};

TEST_F(DrawFormLanguageTest, CreationTranslatesControlsAndMenuItemsUnderItsOwnName) {
  const auto folder = root_.path() / "drive_c" / "Korvanta" / "Lang";
  std::filesystem::create_directories(folder);
  // Keys read DrawForm.<component>.Caption under [VEXPANEL]; only three captions are given.
  std::ofstream(folder / "GER.lng") << "[VEXPANEL]\r\nDrawForm.Button1.Caption=&Men\xFC\r\n"
                                       "DrawForm.Exit1.Caption=&Beenden\r\nDrawForm.N31.Caption=drei\r\n";
  kvlang::SetLocaleProvider([] { return LCID{0x0407}; });
  kvlang::SetProgramFolderProvider([] { return String("C:\\Korvanta\\"); });
  // Loaded before the form is created, since the test expects translation during creation.
  LoadLanguage();
  Application->CreateForm(DrawForm);
  EXPECT_EQ(DrawForm->Button1->Caption, "&Men\xFC");
  EXPECT_EQ(DrawForm->Exit1->Caption, "&Beenden");
  EXPECT_EQ(DrawForm->N31->Caption, "drei");
  // Components without an entry, and the form's own caption, keep their design text.
  EXPECT_EQ(DrawForm->ShowGridMenuItem->Caption, "&Show Grid");
  EXPECT_EQ(DrawForm->Caption, "DrawForm");
}

}  // namespace
}  // namespace kvpaneltest
