// The value-change rule: setting a check box, radio button, radio group item or track bar position from
// code runs its handler whenever the value changes, exactly as the user's change does; combo boxes
// raise nothing from code.
#include <functional>
#include <string>

#include "vcl_fixture.h"

namespace {

// A row of the parameterised table: the test's name, a setup that returns the action, and the
// number of handler calls that action must cause.
struct ValueChangeCase {
  // Becomes the generated test's name through the instantiation's name function, so it has to be
  // unique and consist only of letters, digits and underscores.
  const char* name;
  // Builds the control on the form, hooks its handler to count, and returns the action under test.
  std::function<std::function<void()>(TForm*, int& events)> setup;
  // Counts only calls made by the action; any calls made during setup are reset away.
  int expectedEvents;
};

TCheckBox* NewCheckBox(TForm* form, int& events, bool checked) {
  auto* box = new TCheckBox(form);
  box->Parent = form;
  // The value is set before the handler is attached, so the starting value raises nothing.
  box->Checked = checked;
  box->OnClick = [&events](TObject*) { ++events; };
  return box;
}

TTrackBar* NewTrackBar(TForm* form, int& events, int position) {
  auto* bar = new TTrackBar(form);
  bar->Parent = form;
  // With Min left at 0 the range is 0..10, which is what the clamping cases rely on.
  bar->Max = 10;
  bar->Position = position;
  bar->OnChange = [&events](TObject*) { ++events; };
  return bar;
}

TRadioGroup* NewRadioGroup(TForm* form, int& events, int index) {
  auto* group = new TRadioGroup(form);
  group->Parent = form;
  group->Items->Add("Beep on pen d&own");
  group->Items->Add("Beep on pen &up");
  group->Items->Add("Beep on &both");
  // Three items give indices 0 to 2; -1 means no item.
  group->ItemIndex = index;
  group->OnClick = [&events](TObject*) { ++events; };
  return group;
}

TComboBox* NewComboBox(TForm* form, int& events) {
  auto* combo = new TComboBox(form);
  combo->Parent = form;
  combo->Items->Add("Buzzer Beep");
  combo->Items->Add("Audio Beep");
  combo->OnChange = [&events](TObject*) { ++events; };
  return combo;
}

// Each setup captures its control by pointer. The control is owned by the form, which the test
// keeps until TearDown. Track bar cases with range 0..10: 99 from 10 clamps back to 10, so there
// is no change and 0 calls; -4 from 3 clamps to 0, a change and 1 call; lowering Max to 6 pulls
// position 8 down to 6, and that counts as 1 call.
const ValueChangeCase kCases[] = {
    {"CheckBoxCodeChange", [](TForm* f, int& e) { auto* b = NewCheckBox(f, e, false); return [b] { b->Checked = true; }; }, 1},
    {"CheckBoxCodeUncheck", [](TForm* f, int& e) { auto* b = NewCheckBox(f, e, true); return [b] { b->Checked = false; }; }, 1},
    {"CheckBoxCodeSame", [](TForm* f, int& e) { auto* b = NewCheckBox(f, e, true); return [b] { b->Checked = true; }; }, 0},
    {"CheckBoxUser", [](TForm* f, int& e) { auto* b = NewCheckBox(f, e, false); return [b] { kvvcl::test::UserClick(b); }; }, 1},
    {"CheckBoxUserDisabled",
     [](TForm* f, int& e) {
       auto* b = NewCheckBox(f, e, false);
       // A disabled box ignores the user's click, so the count stays 0.
       b->Enabled = false;
       return [b] { kvvcl::test::UserClick(b); };
     },
     0},
    {"RadioCodeCheck",
     [](TForm* f, int& e) {
       // A new radio button starts unchecked, so checking it from code is a change.
       auto* r = new TRadioButton(f);
       r->Parent = f;
       r->OnClick = [&e](TObject*) { ++e; };
       return [r] { r->Checked = true; };
     },
     1},
    {"RadioCodeAlreadyChecked",
     [](TForm* f, int& e) {
       auto* r = new TRadioButton(f);
       r->Parent = f;
       // Checked before the handler is hooked, so the action repeats a value the button already
       // has.
       r->Checked = true;
       r->OnClick = [&e](TObject*) { ++e; };
       return [r] { r->Checked = true; };
     },
     0},
    {"RadioCodeUncheck",
     [](TForm* f, int& e) {
       auto* r = new TRadioButton(f);
       r->Parent = f;
       r->Checked = true;
       r->OnClick = [&e](TObject*) { ++e; };
       // Unchecking a radio button from code is expected to raise nothing, whereas unchecking a
       // check box raises one call.
       return [r] { r->Checked = false; };
     },
     0},
    {"RadioUser",
     [](TForm* f, int& e) {
       auto* r = new TRadioButton(f);
       r->Parent = f;
       r->OnClick = [&e](TObject*) { ++e; };
       return [r] { kvvcl::test::UserClick(r); };
     },
     1},
    {"RadioGroupCodeChange", [](TForm* f, int& e) { auto* g = NewRadioGroup(f, e, 0); return [g] { g->ItemIndex = 2; }; }, 1},
    {"RadioGroupCodeSame", [](TForm* f, int& e) { auto* g = NewRadioGroup(f, e, 1); return [g] { g->ItemIndex = 1; }; }, 0},
    {"RadioGroupCodeNone", [](TForm* f, int& e) { auto* g = NewRadioGroup(f, e, 1); return [g] { g->ItemIndex = -1; }; }, 0},
    {"RadioGroupUser", [](TForm* f, int& e) { auto* g = NewRadioGroup(f, e, 0); return [g] { kvvcl::test::UserSelect(g, 1); }; }, 1},
    {"RadioGroupUserSame", [](TForm* f, int& e) { auto* g = NewRadioGroup(f, e, 0); return [g] { kvvcl::test::UserSelect(g, 0); }; }, 0},
    {"TrackBarCodeChange", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 0); return [b] { b->Position = 5; }; }, 1},
    {"TrackBarCodeSame", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 5); return [b] { b->Position = 5; }; }, 0},
    {"TrackBarCodeClampedToSame", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 10); return [b] { b->Position = 99; }; }, 0},
    {"TrackBarCodeClampedChange", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 3); return [b] { b->Position = -4; }; }, 1},
    {"TrackBarMaxMovesPosition", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 8); return [b] { b->Max = 6; }; }, 1},
    {"TrackBarUser", [](TForm* f, int& e) { auto* b = NewTrackBar(f, e, 0); return [b] { kvvcl::test::UserMove(b, 7); }; }, 1},
    {"ComboCodeItemIndex", [](TForm* f, int& e) { auto* c = NewComboBox(f, e); return [c] { c->ItemIndex = 1; }; }, 0},
    {"ComboCodeText", [](TForm* f, int& e) { auto* c = NewComboBox(f, e); return [c] { c->Text = "Audio Beep"; }; }, 0},
    {"ComboUserSelect", [](TForm* f, int& e) { auto* c = NewComboBox(f, e); return [c] { kvvcl::test::UserSelect(c, 1); }; }, 1},
    {"ComboUserEdit", [](TForm* f, int& e) { auto* c = NewComboBox(f, e); return [c] { kvvcl::test::UserEdit(c, "12"); }; }, 1},
};

// Combines the application fixture with gtest's parameter access, so each row runs on a fresh
// application.
class ValueChangeTest : public VclTest, public ::testing::WithParamInterface<ValueChangeCase> {};

TEST_P(ValueChangeTest, RunsTheHandlerExactlyWhenTheValueChanges) {
  auto* form = new TForm(Application);
  int events = 0;
  // The form stays alive for the action; the fixture's TearDown disposes of it.
  auto action = GetParam().setup(form, events);
  // Resets the count so it holds only what the action raises, whatever building and hooking the
  // control did.
  events = 0;
  action();
  EXPECT_EQ(events, GetParam().expectedEvents);
}

// Uses each row's name as the test name in place of gtest's numeric index.
INSTANTIATE_TEST_SUITE_P(Controls, ValueChangeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ControlStateTest : public VclTest {};

TEST_F(ControlStateTest, CheckingARadioButtonUnchecksItsSiblingsOnly) {
  auto* form = new TForm(Application);
  auto* desktop = new TRadioButton(form);
  auto* tray = new TRadioButton(form);
  auto* elsewhere = new TRadioButton(form);
  desktop->Parent = form;
  tray->Parent = form;
  // The page control and its sheet give the third button a different parent, which puts it in a
  // separate group.
  auto* panel = new TPageControl(form);
  panel->Parent = form;
  auto* sheet = new TTabSheet(form);
  sheet->PageControl = panel;
  elsewhere->Parent = sheet;
  elsewhere->Checked = true;
  // Both buttons are checked before any handler is hooked, so these settings are not counted.
  desktop->Checked = true;
  int trayClicks = 0;
  int desktopClicks = 0;
  tray->OnClick = [&](TObject*) { ++trayClicks; };
  desktop->OnClick = [&](TObject*) { ++desktopClicks; };
  // Checking tray unchecks desktop, its sibling under the same parent, without running desktop's
  // handler; elsewhere stays checked because its parent is the sheet.
  tray->Checked = true;
  EXPECT_TRUE(tray->Checked);
  EXPECT_FALSE(desktop->Checked);
  EXPECT_TRUE(elsewhere->Checked);
  EXPECT_EQ(trayClicks, 1);
  EXPECT_EQ(desktopClicks, 0);
}

TEST_F(ControlStateTest, HandlerSeesTheNewValue) {
  auto* form = new TForm(Application);
  auto* box = new TCheckBox(form);
  box->Parent = form;
  bool seen = false;
  box->OnClick = [&](TObject* sender) { seen = static_cast<TCheckBox*>(sender)->Checked; };
  // The handler runs after the new value is stored, so it reads true.
  box->Checked = true;
  EXPECT_TRUE(seen);
}

TEST_F(ControlStateTest, ComboBoxKeepsItsSelectionAsItemsChange) {
  auto* form = new TForm(Application);
  auto* combo = new TComboBox(form);
  combo->Parent = form;
  for (const char* s : {"4", "9", "16", "25"}) combo->Items->Add(s);
  // Index 1 selects "9" out of "4", "9", "16", "25".
  combo->ItemIndex = 1;
  EXPECT_EQ(combo->Text.Get(), "9");
  // Deleting "4" shifts "9" to index 0, and the selection follows it.
  combo->Items->Delete(0);
  EXPECT_EQ(combo->ItemIndex, 0);
  // Deleting the selected "9" clears the index but leaves the text as it was.
  combo->Items->Delete(0);
  EXPECT_EQ(combo->ItemIndex, -1);
  EXPECT_EQ(combo->Text.Get(), "9");
  // Only "16" and "25" remain, so index 7 is out of range and leaves -1.
  combo->ItemIndex = 7;
  EXPECT_EQ(combo->ItemIndex, -1);
  // Text equal to an item selects that item: "25" is now at index 1.
  combo->Text = "25";
  EXPECT_EQ(combo->ItemIndex, 1);
}

TEST_F(ControlStateTest, TrackBarRejectsAnInvertedRange) {
  auto* bar = new TTrackBar(Application);
  bar->Max = 5;
  // Min 6 above Max 5 would invert the range; the throw leaves Min at its previous 0.
  EXPECT_THROW(bar->Min = 6, EInvalidOperation);
  EXPECT_EQ(bar->Min, 0);
}

TEST_F(ControlStateTest, ListViewSelectionRaisesSelectItemFromCodeAndUser) {
  auto* form = new TForm(Application);
  auto* view = new TListView(form);
  view->Parent = form;
  std::vector<std::pair<int, bool>> seen;
  view->OnSelectItem = [&](TObject*, TListItem* item, bool selected) { seen.push_back({item->Index, selected}); };
  int dbl = 0;
  view->OnDblClick = [&](TObject*) { ++dbl; };
  for (const char* c : {"Vega USB", "Nash RS232"}) {
    TListItem* item = view->Items->Add();
    item->Caption = c;
    item->ImageIndex = 0;
  }
  EXPECT_EQ(view->Selected.Get(), nullptr);
  // Selecting item 0 from code raises (0, true).
  view->Items->Item[0]->Selected = true;
  // The user moving to item 1 first deselects 0 and then selects 1, which gives the last two
  // pairs.
  kvvcl::test::UserSelect(view, 1);
  kvvcl::test::UserDblClick(view);
  EXPECT_EQ(view->Selected->Caption.Get(), "Nash RS232");
  EXPECT_EQ(dbl, 1);
  const std::vector<std::pair<int, bool>> expected{{0, true}, {0, false}, {1, true}};
  EXPECT_EQ(seen, expected);
  // Clearing the items leaves nothing selected.
  view->Items->Clear();
  EXPECT_EQ(view->Selected.Get(), nullptr);
}

TEST_F(ControlStateTest, LabelsAndButtonsClickLikeAUser) {
  auto* form = new TForm(Application);
  auto* label = new TLabel(form);
  label->Parent = form;
  label->Caption = "support@example.com";
  auto* button = new TButton(form);
  button->Parent = form;
  int clicks = 0;
  label->OnClick = [&](TObject*) { ++clicks; };
  button->OnClick = [&](TObject*) { ++clicks; };
  kvvcl::test::UserClick(label);
  kvvcl::test::UserClick(button);
  button->Enabled = false;
  // The disabled button ignores the user's click, so the count stays at 2 and not 3.
  kvvcl::test::UserClick(button);
  EXPECT_EQ(clicks, 2);
  // Expects the label with a non-empty caption to have a positive width.
  EXPECT_GT(label->Width, 0);
}

}  // namespace
