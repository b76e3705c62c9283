// Translating windows: key prefixes, captions and texts, item lists, menu items, what is left alone.
#include <ostream>
#include <string>
#include <vector>

#include "lang_fixture.h"

namespace {

// A button class of the program's own, declared nowhere in the layer: found by its ancestry.
class TOwnButton : public TButton {
 public:
  using TButton::TButton;
};

// Copies each item into a std::string, in order, so that whole lists compare with EXPECT_EQ and a
// failure prints their texts.
std::vector<std::string> ItemTexts(TStrings* items) {
  std::vector<std::string> texts;
  for (int i = 0; i < items->Count; ++i) texts.push_back(items->Strings[i].Get().str());
  return texts;
}

// A window built as the panel's windows are: every component owned by the form.
struct TestWindow {
  // The form is owned by Application, so TearDown's ResetApplication frees it. Every component is
  // owned by the form, so translation reaches each one through form->Components.
  explicit TestWindow(const String& name) {
    form = new TForm(Application);
    form->Name = name;
    form->Caption = "Korvanta Control Panel";
    btnOK = Make<TButton>("btnOK", "OK");
    // A TOwnButton, so the tests show that a subclass of TButton still takes its caption key.
    BackToDefaultButton = Make<TOwnButton>("BackToDefaultButton", "Back to Defaul&t");
    StatusLabel = Make<TLabel>("StatusLabel", "Status: ");
    SettingTabSheet = Make<TTabSheet>("SettingTabSheet", "Setting");
    cbOpMode = Make<TComboBox>("cbOpMode", "");
    for (const char* s : {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"}) cbOpMode->Items->Add(s);
    cbOpMode->ItemIndex = 2;
    BeepRadioGroup = Make<TRadioGroup>("BeepRadioGroup", "Beep Mode");
    for (const char* s : {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"}) BeepRadioGroup->Items->Add(s);
    OpModeRadioGroup = Make<TRadioGroup>("OpModeRadioGroup", "Touch Mode");
    for (const char* s : {"&Mouse Emulation", "&Click on Touch"}) OpModeRadioGroup->Items->Add(s);
    // This group's item keys are in EveryKey, but its items are expected to stay untranslated (see
    // EveryKindOfComponentTakesItsKeys).
    OtherRadioGroup = Make<TRadioGroup>("OtherRadioGroup", "Other");
    for (const char* s : {"one", "two"}) OtherRadioGroup->Items->Add(s);
    // This combo box's items are expected to keep their texts, while its Text takes the caption
    // key.
    cbSoundType = Make<TComboBox>("cbSoundType", "");
    for (const char* s : {"Tone", "Click"}) cbSoundType->Items->Add(s);
    // A timer is not a control. Its Enabled and Interval are checked after translation to show
    // they were left alone.
    Animator = new TTimer(form);
    Animator->Name = "Animator";
    Animator->Enabled = false;
    Animator->Interval = 250;
    PopupMenu1 = new TPopupMenu(form);
    PopupMenu1->Name = "PopupMenu1";
    // The menu item is owned by the form but is no TControl. That is why AllTexts reads its
    // caption on its own.
    miCalibrate = new TMenuItem(form);
    miCalibrate->Name = "miCalibrate";
    miCalibrate->Caption = "Calibrate";
    PopupMenu1->Items->Add(miCalibrate);
  }

  // The form is both owner and parent. The control is then among the form's Components, which is
  // what translation walks, and it is shown inside the form.
  template <class T>
  T* Make(const char* name, const char* caption) {
    auto* control = new T(form);
    control->Name = name;
    control->Parent = form;
    control->Caption = caption;
    return control;
  }

  TForm* form;
  TButton* btnOK;
  TOwnButton* BackToDefaultButton;
  TLabel* StatusLabel;
  TTabSheet* SettingTabSheet;
  TComboBox* cbOpMode;
  TRadioGroup* BeepRadioGroup;
  TRadioGroup* OpModeRadioGroup;
  TRadioGroup* OtherRadioGroup;
  TComboBox* cbSoundType;
  TTimer* Animator;
  TPopupMenu* PopupMenu1;
  TMenuItem* miCalibrate;
};

// Every text of the window, to compare a window with one that was never translated.
std::vector<std::string> AllTexts(const TestWindow& w) {
  // The form is not among its own components and the menu item is no TControl, so both captions
  // are read here first.
  std::vector<std::string> texts = {w.form->Caption.Get().str(), w.miCalibrate->Caption.Get().str()};
  for (int i = 0; i < w.form->ComponentCount; ++i) {
    // Components that are no TControl (timer, popup menu, menu item) fail the dynamic_cast and are
    // skipped.
    if (auto* control = dynamic_cast<TControl*>(w.form->Components[i].Get())) texts.push_back(control->Caption.Get().str());
  }
  // The lists are appended in a fixed order, so two windows compare item by item and position by
  // position.
  for (TStrings* items : {w.cbOpMode->Items, w.BeepRadioGroup->Items, w.OpModeRadioGroup->Items, w.OtherRadioGroup->Items}) {
    for (const auto& s : ItemTexts(items)) texts.push_back(s);
  }
  return texts;
}

// Keys for every component of the window under both prefixes, the form's own caption included.
std::string EveryKey() {
  // For each prefix and name, the values name their own keys. For example,
  // MainForm.cbOpMode.item2=T(cbOpMode2), so a translated text shows which key produced it.
  std::string entries;
  for (const char* prefix : {"MainForm", "DeviceSettingForm"}) {
    const std::string p = prefix;
    for (const char* name : {"btnOK", "BackToDefaultButton", "StatusLabel", "SettingTabSheet", "cbOpMode", "BeepRadioGroup",
                             "OpModeRadioGroup", "OtherRadioGroup", "cbSoundType", "Animator", "PopupMenu1", "miCalibrate"}) {
      entries += p + "." + name + ".Caption=T(" + name + ")\r\n";
      // Four item keys cover the longest list (cbOpMode's four items). The shorter lists therefore
      // also get keys past their ends.
      for (int j = 0; j < 4; ++j) entries += p + "." + name + ".item" + std::to_string(j) + "=T(" + name + std::to_string(j) + ")\r\n";
    }
    // Three spellings aimed at the form's own caption: the bare prefix, the prefix repeated as a
    // component name, and an empty component name. None is expected to change it.
    entries += p + ".Caption=T(form)\r\n" + p + "." + prefix + ".Caption=T(form)\r\n" + p + "..Caption=T(form)\r\n";
  }
  return entries;
}

using TranslateTest = LangTest;

// The cases expect "DeviceSettingForm" anywhere in the name, in exactly that case, to give that
// word as the prefix. Other names, including "DeviceSettingsForm" and lower case, stay whole.
TEST_F(TranslateTest, KeyPrefixOfWindow) {
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"MainForm", "MainForm"},
               {"DrawForm", "DrawForm"},
               {"DeviceSettingForm", "DeviceSettingForm"},
               {"DeviceSettingForm_1", "DeviceSettingForm"},
               {"MyDeviceSettingForm2", "DeviceSettingForm"},
               {"DeviceSettingsForm", "DeviceSettingsForm"},
               {"devicesettingform", "devicesettingform"},
               {"", ""}};
  for (const auto& c : cases) {
    // Each form is owned by Application and goes away in TearDown.
    TForm* form = new TForm(Application);
    form->Name = c.name;
    EXPECT_EQ(LanguageKeyPrefix(form), c.prefix) << c.name;
  }
}

TEST_F(TranslateTest, OnlyTheKeysOfTheFileChangeTheirTexts) {
  // The literal is split after \xC3\x9F (the UTF-8 bytes of ß) because a hex escape would
  // otherwise swallow the following "e", which is a hex digit.
  LoadGerman("MainForm.btnOK.Caption=Schlie\xC3\x9F" "en\r\n");
  TestWindow w("MainForm");
  TestWindow english("Untranslated");
  TranslateForm(w.form);

  EXPECT_EQ(w.btnOK->Caption.Get(), "Schlie\xC3\x9F" "en");
  // With the one translated caption put back, the whole window must equal a never-translated one.
  // This proves no other text changed.
  w.btnOK->Caption = "OK";
  EXPECT_EQ(AllTexts(w), AllTexts(english));
  // The trailing space shows the text is kept exactly, not trimmed.
  EXPECT_EQ(w.StatusLabel->Caption.Get(), "Status: ");
}

TEST_F(TranslateTest, EveryKindOfComponentTakesItsKeys) {
  LoadGerman(EveryKey());
  TestWindow w("MainForm");
  TranslateForm(w.form);

  // Each of these controls expects T(its own name), covering buttons, the subclassed button,
  // label, tab sheet and radio groups.
  for (TControl* control : std::initializer_list<TControl*>{w.btnOK, w.BackToDefaultButton, w.StatusLabel, w.SettingTabSheet,
                                                             w.BeepRadioGroup, w.OpModeRadioGroup, w.OtherRadioGroup}) {
    EXPECT_EQ(control->Caption.Get(), "T(" + control->Name.Get() + ")");
  }
  EXPECT_EQ(w.miCalibrate->Caption.Get(), "T(miCalibrate)");
  EXPECT_EQ(ItemTexts(w.cbOpMode->Items), (std::vector<std::string>{"T(cbOpMode0)", "T(cbOpMode1)", "T(cbOpMode2)", "T(cbOpMode3)"}));
  // BeepRadioGroup has three items, so the item3 key from EveryKey adds no fourth item.
  EXPECT_EQ(ItemTexts(w.BeepRadioGroup->Items), (std::vector<std::string>{"T(BeepRadioGroup0)", "T(BeepRadioGroup1)", "T(BeepRadioGroup2)"}));
  EXPECT_EQ(ItemTexts(w.OpModeRadioGroup->Items), (std::vector<std::string>{"T(OpModeRadioGroup0)", "T(OpModeRadioGroup1)"}));
  // Only the three named components have their items translated.
  EXPECT_EQ(ItemTexts(w.OtherRadioGroup->Items), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ItemTexts(w.cbSoundType->Items), (std::vector<std::string>{"Tone", "Click"}));
  EXPECT_EQ(w.cbSoundType->Text.Get(), "T(cbSoundType)");
  // A combo box's caption key gives the text shown in it.
  EXPECT_EQ(w.cbOpMode->Text.Get(), "T(cbOpMode)");
  // Neither the form's own caption nor the timer takes a text.
  EXPECT_EQ(w.form->Caption.Get(), "Korvanta Control Panel");
  // The timer keeps the values the window gave it.
  EXPECT_FALSE(w.Animator->Enabled);
  EXPECT_EQ(w.Animator->Interval, 250u);
}

TEST_F(TranslateTest, DeviceSettingsWindowsShareTheirKeys) {
  LoadGerman(EveryKey());
  TestWindow first("DeviceSettingForm");
  // "DeviceSettingForm_2" gets the prefix DeviceSettingForm, so both windows read the same keys
  // and must end with identical texts.
  TestWindow second("DeviceSettingForm_2");
  TranslateForm(first.form);
  TranslateForm(second.form);
  EXPECT_EQ(AllTexts(first), AllTexts(second));
  EXPECT_EQ(second.btnOK->Caption.Get(), "T(btnOK)");
  // The form's caption stays although all three caption spellings exist under this prefix.
  EXPECT_EQ(second.form->Caption.Get(), "Korvanta Control Panel");
}

TEST_F(TranslateTest, MissingItemKeepsItsTextAndEmptyValueEmptiesIt) {
  // An empty value is expected to empty the text, a missing key to keep it, and item7 to add
  // nothing to a four-item list.
  LoadGerman(
      "DeviceSettingForm.BeepRadioGroup.item0=\r\n"
      "DeviceSettingForm.BeepRadioGroup.item2=Ton bei &beidem\r\n"
      "DeviceSettingForm.btnOK.Caption=\r\n"
      "DeviceSettingForm.cbOpMode.item7=beyond the list\r\n");
  TestWindow w("DeviceSettingForm");
  TranslateForm(w.form);
  EXPECT_EQ(ItemTexts(w.BeepRadioGroup->Items), (std::vector<std::string>{"", "Beep on pen &up", "Ton bei &beidem"}));
  EXPECT_EQ(w.btnOK->Caption.Get(), "");
  EXPECT_EQ(w.cbOpMode->Items->Count, 4);
}

// The foreign button sits inside the window but is owned by another form, so its key is expected
// to have no effect.
TEST_F(TranslateTest, OnlyComponentsTheWindowOwnsAreTranslated) {
  LoadGerman("MainForm.Foreign.Caption=translated\r\nMainForm.btnOK.Caption=OK!\r\n");
  TestWindow w("MainForm");
  TForm* other = new TForm(Application);
  TButton* foreign = new TButton(other);
  foreign->Name = "Foreign";
  foreign->Parent = w.form;
  foreign->Caption = "Foreign";
  TranslateForm(w.form);
  EXPECT_EQ(foreign->Caption.Get(), "Foreign");
  EXPECT_EQ(w.btnOK->Caption.Get(), "OK!");
}

TEST_F(TranslateTest, TranslateComponentsUsesTheGivenPrefix) {
  LoadGerman("DrawForm.btnOK.Caption=drawn\r\nMainForm.btnOK.Caption=main\r\n");
  TestWindow w("MainForm");
  // The given prefix is used in place of the one the form's name would give (MainForm).
  TranslateComponents(w.form, "DrawForm");
  EXPECT_EQ(w.btnOK->Caption.Get(), "drawn");
}

// Without a chosen language nothing changes, whatever files lie in the folder.
struct NoLanguageCase {
  const char* name;
  LCID locale;
  bool load;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const NoLanguageCase& c, std::ostream* out) { *out << c.name; }

class NoLanguageTest : public LangTest, public ::testing::WithParamInterface<NoLanguageCase> {};

TEST_P(NoLanguageTest, EverythingStaysAsBuilt) {
  // Files for several codes lie in the folder, one with nothing before its extension, so any file
  // the loader picked up would show.
  for (const char* file : {"GER.lng", "ENU.lng", "ENG.lng", ".lng"}) WriteLanguageFile(file, "[VEXPANEL]\r\n" + EveryKey() + "Message10=x\r\n");
  locale_ = GetParam().locale;
  if (GetParam().load) LoadLanguage();
  TestWindow w("MainForm");
  TestWindow english("Untranslated");
  TranslateForm(w.form);
  EXPECT_EQ(AllTexts(w), AllTexts(english));
  // With no language, TranslateString is expected to give the built-in English text.
  EXPECT_EQ(TranslateString(MsgTouchRedSquare), "Touch the red square.");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoLanguageTest,
                         ::testing::Values(NoLanguageCase{"NotLoaded", 0x0407, false},
                                           NoLanguageCase{"English", 0x0409, true},
                                           NoLanguageCase{"GermanOfSwitzerland", 0x0807, true},
                                           NoLanguageCase{"JapaneseWithoutFile", 0x0411, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslateTest, UnloadingForgetsTheLanguage) {
  // LoadGerman sets LanguageCode to "GER". UnloadLanguage is expected to clear both the code and
  // the file, so btnOK keeps its built-in caption.
  LoadGerman("MainForm.btnOK.Caption=Schliessen\r\n");
  EXPECT_EQ(LanguageCode, "GER");
  UnloadLanguage();
  EXPECT_TRUE(LanguageCode.IsEmpty());
  EXPECT_EQ(LanguageFile, nullptr);
  TestWindow w("MainForm");
  TranslateForm(w.form);
  EXPECT_EQ(w.btnOK->Caption.Get(), "OK");
}

}  // namespace
