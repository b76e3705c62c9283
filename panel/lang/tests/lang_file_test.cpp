// Looking texts up by key, choosing and finding the language file, malformed files, and the German
// file that ships with the panel.
#include <fstream>
#include <ostream>
#include <sstream>

#include "lang_fixture.h"

namespace {

// The bytes of a literal, embedded NULs included.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the terminating NUL, so N - 1 keeps every byte before it, embedded NULs included;
  // building the string from a plain char pointer would stop at the first NUL.
  return std::string(s, N - 1);
}

using LangFileTest = LangTest;

// Before any file is loaded, the default comes back. Once the file is loaded, Message10 exists
// with an empty value and so gives the empty text, not the default. Keys match without regard to
// case. A missing key returns the default exactly, blanks included, because the default never
// passes through the INI read.
TEST_F(LangFileTest, TranslateStringGivesValueEmptyValueOrDefault) {
  EXPECT_EQ(TranslateString("Message10", "Touch the red square."), "Touch the red square.");
  LoadGerman("Message10=\r\nMessage15=Halten\r\n");
  const struct {
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"Message10", "Touch the red square.", ""},
      {"Message15", "Hold", "Halten"},
      {"message15", "Hold", "Halten"},
      {"Message16", "Lift off to proceed", "Lift off to proceed"},
      // A missing key gives the default as the caller wrote it.
      {"Message14", "  Touch to exit  ", "  Touch to exit  "},
      {"Message1", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateString(c.key, c.def), c.expected) << c.key;
  // A 5000-character default is longer than the 2047 characters an INI value is cut to, yet it
  // comes back whole for a missing key.
  const std::string longDefault(5000, 'd');
  EXPECT_EQ(TranslateString("Message99", longDefault), longDefault);
}

TEST_F(LangFileTest, MessageKeysAndTheirEnglishTexts) {
  const struct {
    const LangMessage& message;
    const char* key;
    const char* english;
  } cases[] = {
      {MsgAlreadyRunning, "Message1", "Korvanta Control Panel is already running."},
      {MsgInfoCaption, "Message2", "INFO"},
      {MsgErrorCaption, "Message6", "Error"},
      {MsgDeviceNotFound, "Message7", "Failed to find your device."},
      {MsgOneMonitorOnly, "Message8", "Only one monitor is detected. Please check your multiple monitor setting."},
      {MsgWarningCaption, "Message9", "WARNING"},
      {MsgTouchRedSquare, "Message10", "Touch the red square."},
      {MsgTouchToStartCalibration, "Message11", "Touch this screen to start its calibration"},
      {MsgCalibrationInProgress, "Message12", "Calibration in progress. Please wait"},
      {MsgCalibrationFailed, "Message13", "Calibration failed."},
      {MsgTouchToExit, "Message14", "Touch to exit"},
      {MsgHold, "Message15", "Hold"},
      {MsgLiftOff, "Message16", "Lift off to proceed"},
      {MsgTouchThisMonitor, "Message17", "Please touch this monitor. Press 'S' to skip."},
      {MsgLogoutQuestion, "Message18", "The Setting will not take effect unitil your next login. Logout now?"},
      {MsgLogoutCaption, "Message19", "Logout"},
  };
  // Ties this table to kLangMessages, so a message added to one and not the other fails here
  // instead of going unchecked.
  ASSERT_EQ(std::size(cases), std::size(kLangMessages));
  // The file is open but holds none of the message keys, so every lookup below must fall back to
  // its English text.
  LoadGerman("Message99=x\r\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_STREQ(cases[i].message.Key, cases[i].key);
    EXPECT_STREQ(kLangMessages[i].Key, cases[i].key);
    EXPECT_EQ(TranslateString(cases[i].message), cases[i].english);
  }
}

// The file of a locale's code, found beside the program without regard to case, with a Windows or a
// host path as the program's folder.
TEST_F(LangFileTest, LoadsTheFileOfTheLocalesCode) {
  // The cases are Spanish of a second country, Russian with its two-letter code, the second
  // Swedish identifier under a file name in other case, and the last Arabic identifier. Each
  // file's Message6 holds its own code, so the caption read back shows which file was opened.
  const struct {
    LCID locale;
    const char* file;
    const char* code;
  } cases[] = {{0x080A, "SPA.lng", "SPA"}, {0x0419, "RU.lng", "RU"}, {0x081D, "swe.LNG", "SWE"}, {0x4001, "ARA.lng", "ARA"}};
  for (const auto& c : cases) {
    WriteLanguageFile(c.file, std::string("[VEXPANEL]\nMessage6=") + c.code + "\n");
    locale_ = c.locale;
    LoadLanguage();
    EXPECT_EQ(LanguageCode, c.code);
    EXPECT_EQ(TranslateString(MsgErrorCaption), c.code);
  }
  // A host-style folder ending in a slash makes LanguageFilePath join with a slash instead of a
  // backslash; the folder above LangFolder() is the one the Lang folder sits in.
  kvlang::SetProgramFolderProvider([this] { return String((LangFolder().parent_path().string() + "/")); });
  locale_ = 0x0419;
  LoadLanguage();
  EXPECT_EQ(TranslateString(MsgErrorCaption), "RU");
}

TEST_F(LangFileTest, LoadingAgainChoosesAfresh) {
  WriteLanguageFile("FRE.lng", "[VEXPANEL]\nMessage6=Erreur\n");
  LoadGerman("Message6=Fehler\n");
  EXPECT_EQ(TranslateString(MsgErrorCaption), "Fehler");
  locale_ = 0x040C;
  LoadLanguage();
  EXPECT_EQ(TranslateString(MsgErrorCaption), "Erreur");
  // LoadLanguage unloads first, so French replaces German; 0x0409 has no code, which leaves no
  // file open and brings the English text back.
  locale_ = 0x0409;
  LoadLanguage();
  EXPECT_EQ(LanguageFile, nullptr);
  EXPECT_EQ(TranslateString(MsgErrorCaption), "Error");
}

// Malformed files are read by the INI rules; what they cannot read keeps its default.
struct MalformedCase {
  const char* name;
  std::string content;
  const char* key;
  std::string expected;
};

// Prints only the case's name, since contents run to 100000 characters or raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedFileTest : public LangTest, public ::testing::WithParamInterface<MalformedCase> {};

// Besides the lookup, translating a window must survive each file. The button's key,
// MainForm.btnOK.Caption, is absent from every case, so its caption stays as it was.
TEST_P(MalformedFileTest, NeverCrashesAndKeepsWhatItCannotRead) {
  WriteLanguageFile("GER.lng", GetParam().content);
  locale_ = 0x0407;
  LoadLanguage();
  EXPECT_EQ(TranslateString(GetParam().key, "Hold"), GetParam().expected);
  TForm* form = new TForm(Application);
  form->Name = "MainForm";
  auto* button = new TButton(form);
  button->Name = "btnOK";
  button->Caption = "OK";
  TranslateForm(form);
  EXPECT_EQ(button->Caption.Get(), "OK");
}

const std::string kLong(100000, 'x');

// Section and key names match without regard to case. An unclosed header still opens VEXPANEL.
// Only the first section of that name and the first of a repeated key are read. A key line without
// "=" counts as present with an empty value. Blanks around key and value are trimmed and one pair
// of quotes is removed. A value is cut to 2047 characters and keeps the bytes after an embedded
// NUL. A UTF-8 byte order mark is skipped, while a UTF-16 file yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFileTest,
    ::testing::Values(
        MalformedCase{"EmptyFile", "", "Message15", "Hold"},
        MalformedCase{"NoSection", "Message15=Halten\n", "Message15", "Hold"},
        MalformedCase{"OtherSection", "[VEXPANEL2]\nMessage15=Halten\n", "Message15", "Hold"},
        MalformedCase{"SectionCase", "[vexpanel]\nMESSAGE15=Halten\n", "Message15", "Halten"},
        MalformedCase{"UnclosedSection", "[VEXPANEL\nMessage15=Halten\n", "Message15", "Halten"},
        MalformedCase{"FirstSectionWins", "[VEXPANEL]\nMessage1=a\n[VEXPANEL]\nMessage15=Halten\n", "Message15", "Hold"},
        MalformedCase{"FirstKeyWins", "[VEXPANEL]\nMessage15=Halten\nMessage15=Warten\n", "Message15", "Halten"},
        MalformedCase{"LineWithoutEquals", "[VEXPANEL]\nMessage15\n", "Message15", ""},
        MalformedCase{"BlanksAndQuotes", "[VEXPANEL]\n  Message15 =  \" Halten \"  \r\n", "Message15", " Halten "},
        MalformedCase{"OverlongValueIsCut", "[VEXPANEL]\nMessage15=" + kLong + "\n", "Message15", std::string(2047, 'x')},
        MalformedCase{"OverlongLineBefore", "[VEXPANEL]\n" + kLong + "\nMessage15=Halten\n", "Message15", "Halten"},
        MalformedCase{"OverlongKey", "[VEXPANEL]\n" + kLong + "=1\n", "Message15", "Hold"},
        MalformedCase{"Garbage", Bytes("\x01\x02]]==[[\n=\n[\n[]\n=x\n\xFF\xFE\x00\x00"), "Message15", "Hold"},
        MalformedCase{"NulInValue", Bytes("[VEXPANEL]\nMessage15=Hal\0ten\n"), "Message15", std::string("Hal\0ten", 7)},
        MalformedCase{"ByteOrderMark", "\xEF\xBB\xBF[VEXPANEL]\nMessage15=Halten\n", "Message15", "Halten"},
        MalformedCase{"Utf16File", Bytes("\xFF\xFE[\0V\0E\0X\0\n\0"), "Message15", "Hold"},
        // Other code pages: the bytes pass through as they are (Cyrillic, Latin 1, Shift JIS).
        MalformedCase{"Cp1251", "[VEXPANEL]\nMessage15=\xC4\xE5\xF0\xE6\xE0\xF2\xFC\n", "Message15", "\xC4\xE5\xF0\xE6\xE0\xF2\xFC"},
        MalformedCase{"Latin1", "[VEXPANEL]\nMessage15=Gr\xFC\xDF" "e\n", "Message15", "Gr\xFC\xDF" "e"},
        MalformedCase{"ShiftJis", "[VEXPANEL]\nMessage15=\x83\x5C\x95\x5C\n", "Message15", "\x83\x5C\x95\x5C"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder at the file's path still sets LanguageCode to GER, because the code comes from the
// locale alone, but nothing can be read from it, so every text keeps its default.
TEST_F(LangFileTest, LanguageFileThatIsAFolderGivesDefaults) {
  std::filesystem::create_directories(LangFolder() / "GER.lng");
  locale_ = 0x0407;
  LoadLanguage();
  EXPECT_EQ(LanguageCode, "GER");
  EXPECT_EQ(TranslateString(MsgHold), "Hold");
}

// The German file shipped with the panel holds every message and the item lists.
TEST_F(LangFileTest, ShippedGermanFile) {
  // Copies the shipped file byte for byte through WriteLanguageFile; binary mode keeps its line
  // ends as they are.
  std::ifstream in(std::string(KV_LANG_FILES_DIR) + "/GER.lng", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream content;
  content << in.rdbuf();
  WriteLanguageFile("GER.lng", content.str());
  locale_ = 0x0407;
  LoadLanguage();
  // Every message key must exist with a non-empty value; ValueExists alone would also accept an
  // empty one.
  for (const auto& message : kLangMessages) {
    EXPECT_TRUE(LanguageFile->ValueExists(kLanguageSection, message.Key)) << message.Key;
    EXPECT_FALSE(TranslateString(message).IsEmpty()) << message.Key;
  }
  // The file's bytes pass through unchanged, so the expected text is written as the same bytes.
  EXPECT_EQ(TranslateString(MsgTouchRedSquare), "Ber\xC3\xBChren Sie das rote Quadrat.");

  TForm* form = new TForm(Application);
  // The name contains DeviceSettingForm, so the keys use that prefix instead of
  // DeviceSettingForm3.
  form->Name = "DeviceSettingForm3";
  auto* beep = new TRadioGroup(form);
  beep->Name = "BeepRadioGroup";
  for (const char* s : {"Beep on pen d&own", "Beep on pen &up", "Beep on &both"}) beep->Items->Add(s);
  auto* opMode = new TComboBox(form);
  opMode->Name = "cbOpMode";
  for (const char* s : {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"}) opMode->Items->Add(s);
  opMode->ItemIndex = 1;
  TranslateForm(form);
  // Items are replaced in place with Put, so the selection stays at index 1 and the combo box's
  // text follows the translated item.
  EXPECT_EQ(opMode->ItemIndex, 1);
  EXPECT_EQ(opMode->Text.Get(), "Klick bei Ber\xC3\xBChrung");
  EXPECT_EQ(beep->Caption.Get(), "Signalton");
  EXPECT_EQ(beep->Items->Strings[2].Get(), "Ton bei &beidem");
}

}  // namespace
