// Page controls as a user meets them: the tabs are there and take a click the moment the form shows.
#include "vcl_fixture.h"

namespace {

using PageControlTest = VclTest;

TTabSheet* AddPage(TPageControl* pages, const char* caption) {
  auto* page = new TTabSheet(pages->GetOwner());
  page->PageControl = pages;
  page->Caption = caption;
  return page;
}

// A click at the middle of the tab drawn for a tab index, dy pixels below it when dy is given.
bool ClickTab(TForm* form, TPageControl* pages, int tab, int dy = 0) {
  const TRect r = pages->TabRect(tab);
  return kvvcl::test::UserClickAt(form, pages->Left + (r.Left + r.Right) / 2, pages->Top + (dy ? r.Bottom + dy : (r.Top + r.Bottom) / 2));
}

TEST_F(PageControlTest, TheTabsAreDrawnAndTakeAClickAtFirstShow) {
  auto* form = new TForm(Application);
  form->SetBounds(0, 0, 420, 300);
  auto* pages = new TPageControl(form);
  pages->Parent = form;
  pages->SetBounds(8, 8, 404, 248);
  auto* setting = AddPage(pages, "Setting");
  auto* draw = AddPage(pages, "&Draw");
  int changes = 0;
  pages->OnChange = [&](TObject*) { ++changes; };
  form->Show();

  const TRect tab = pages->TabRect(1);
  ASSERT_GT(tab.Height(), 10);
  ASSERT_GT(tab.Width(), 10);
  EXPECT_EQ(tab.Top, 0);
  EXPECT_LE(pages->TabRect(0).Right, tab.Left + 2);  // side by side, from the left
  ASSERT_TRUE(ClickTab(form, pages, 1));
  EXPECT_EQ(pages->ActivePage, draw);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(draw->Showing);
  EXPECT_FALSE(setting->Showing);

  // Back to the first by its tab; a click below the tabs changes nothing.
  ASSERT_TRUE(ClickTab(form, pages, 0));
  EXPECT_EQ(pages->ActivePage, setting);
  ASSERT_TRUE(ClickTab(form, pages, 1, 40));
  EXPECT_EQ(pages->ActivePage, setting);
  EXPECT_EQ(changes, 2);
}

TEST_F(PageControlTest, AHiddenTabTakesNoPlaceInTheBar) {
  auto* form = new TForm(Application);
  auto* pages = new TPageControl(form);
  pages->Parent = form;
  AddPage(pages, "Setting");
  AddPage(pages, "Multi Monitor")->TabVisible = false;
  auto* about = AddPage(pages, "About");
  form->Show();
  ASSERT_GT(pages->TabRect(1).Height(), 0);
  ASSERT_TRUE(ClickTab(form, pages, 1));
  EXPECT_EQ(pages->ActivePage, about);
  EXPECT_TRUE(pages->TabRect(2).Width() == 0);
}

}  // namespace
