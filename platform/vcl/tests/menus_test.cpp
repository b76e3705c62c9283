/*
 * Radio items with AutoCheck check themselves and uncheck their group, a plain AutoCheck item
 * toggles on each click, and a deleted item leaves its parent. Popup hands its point to a scoped
 * test hook, which here clicks an item as a user would.
 */
#include "vcl_fixture.h"

namespace {

class MenusTest : public VclTest {};

TEST_F(MenusTest, RadioItemsCheckThemselvesAndUncheckTheirGroup) {
  auto* form = new TForm(Application);
  auto* menu = new TPopupMenu(form);
  auto* penColor = new TMenuItem(form);
  penColor->Caption = "Pe&n Color";
  menu->Items->Add(penColor);
  TMenuItem* items[3];
  int clicks = 0;
  for (int i = 0; i < 3; ++i) {
    items[i] = new TMenuItem(form);
    items[i]->RadioItem = true;
    items[i]->AutoCheck = true;
    items[i]->OnClick = [&](TObject*) { ++clicks; };
    penColor->Add(items[i]);
  }
  items[0]->Checked = true;
  kvvcl::test::UserClick(items[2]);
  EXPECT_FALSE(items[0]->Checked);
  EXPECT_TRUE(items[2]->Checked);
  // A second click leaves the checked radio item checked, yet OnClick still runs, so the counter
  // the three items share reaches 2.
  kvvcl::test::UserClick(items[2]);
  EXPECT_TRUE(items[2]->Checked);
  EXPECT_EQ(clicks, 2);
  auto* grid = new TMenuItem(form);
  grid->AutoCheck = true;
  menu->Items->Add(grid);
  // Without RadioItem, each click flips Checked: on, then off.
  grid->Click();
  grid->Click();
  EXPECT_FALSE(grid->Checked);
  EXPECT_EQ(menu->Items->Count, 2);
  EXPECT_EQ(items[1]->MenuIndex, 1);
  delete items[1];
  EXPECT_EQ(penColor->Count, 2);
}

TEST_F(MenusTest, PopupGoesToTheTestHook) {
  auto* form = new TForm(Application);
  form->Left = 40;
  form->Top = 30;
  auto* menu = new TPopupMenu(form);
  auto* exit = new TMenuItem(form);
  exit->Caption = "&Exit";
  menu->Items->Add(exit);
  exit->OnClick = [&](TObject*) { form->Close(); };
  form->Show();
  TPoint at;
  kvvcl::test::ScopedPopupHook hook([&](TPopupMenu& m, int x, int y) {
    at = Point(x, y);
    kvvcl::test::UserClick(m.Items->Items[0].Get());
  });
  menu->Popup(form->Left + 3, form->Top + 3);
  // The hook got the point as it was passed: 40 + 3, 30 + 3.
  EXPECT_EQ(at, Point(43, 33));
  EXPECT_FALSE(form->Visible);
}

}  // namespace
