#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "paths.h"
#include "profile.h"
#include "sysroot.h"

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& content) {
    std::ofstream out(root_.path() / "drive_c" / "test.ini", std::ios::binary);
    out << content;
  }
  std::string Read(const char* section, const char* key, const char* def = "DEF", DWORD size = 256) {
    std::string buf(size + 8, 'X');
    const DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, kFile);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], '\0');
    return buf.substr(0, n);
  }
  std::string FileContent() {
    std::ifstream in(root_.path() / "drive_c" / "test.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static constexpr const char* kFile = "C:\\test.ini";
  kvplat::ScopedSystemRoot root_;
};

struct ReadCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;
};

class ProfileReadTest : public ProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadTest, FindsValue) {
  WriteIni(GetParam().content);
  EXPECT_EQ(Read(GetParam().section, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileReadTest,
    ::testing::Values(
        ReadCase{"Plain", "[Option]\r\nOperation=2\r\n", "Option", "Operation", "2"},
        ReadCase{"SectionCase", "[OPTION]\nOperation=2\n", "option", "Operation", "2"},
        ReadCase{"KeyCase", "[Option]\nOPERATION=2\n", "Option", "operation", "2"},
        ReadCase{"Blanks", "  [ Option ]  \n  Operation   =   two words  \n", "Option", "Operation", "two words"},
        ReadCase{"DoubleQuotes", "[a]\nk=\" spaced \"\n", "a", "k", " spaced "},
        ReadCase{"SingleQuotes", "[a]\nk='x'\n", "a", "k", "x"},
        ReadCase{"UnmatchedQuote", "[a]\nk=\"x\n", "a", "k", "\"x"},
        ReadCase{"FirstKeyWins", "[a]\nk=1\nk=2\n", "a", "k", "1"},
        ReadCase{"FirstSectionWins", "[a]\nk=1\n[a]\nk=2\nj=3\n", "a", "j", "DEF"},
        ReadCase{"OtherSectionIgnored", "[b]\nk=1\n[a]\nk=2\n", "a", "k", "2"},
        ReadCase{"MissingKey", "[a]\nk=1\n", "a", "x", "DEF"},
        ReadCase{"MissingSection", "[a]\nk=1\n", "b", "k", "DEF"},
        ReadCase{"BeforeAnySection", "k=1\n[a]\n", "a", "k", "DEF"},
        ReadCase{"EmptyValue", "[a]\nk=\n", "a", "k", ""},
        ReadCase{"NoEquals", "[a]\nk\n", "a", "k", ""},
        ReadCase{"EqualsInValue", "[a]\nk=x=y\n", "a", "k", "x=y"},
        ReadCase{"NonAscii", "[a]\nk=Gr\xC3\xBC\xC3\x9F\xFF\n", "a", "k", "Gr\xC3\xBC\xC3\x9F\xFF"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1"},
        ReadCase{"UnclosedSection", "[a\nk=1\n", "a", "k", "1"},
        ReadCase{"NoTrailingNewline", "[a]\nk=1", "a", "k", "1"},
        ReadCase{"Garbage", "\x01\x02]]==[[\n=\n[\n[]\n=x\n", "a", "k", "DEF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, MissingFileGivesDefaultWithoutTrailingBlanks) {
  EXPECT_EQ(Read("a", "k", "abc  "), "abc");
  EXPECT_EQ(Read("a", "k", nullptr), "");
  EXPECT_EQ(GetPrivateProfileIntA("a", "k", 42, kFile), 42u);
}

TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
  WriteIni("[a]\nk=" + std::string(5000, 'v') + "\n");
  EXPECT_EQ(Read("a", "k", "", 10), std::string(9, 'v'));
  EXPECT_EQ(Read("a", "k", "", 1), "");
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetPrivateProfileStringA("a", "k", "", buf, 0, kFile), 0u);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
  WriteIni("[One]\na=1\nb=2\nA=3\n[two]\n[ONE]\nc=4\n");
  char buf[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, kFile);
  EXPECT_EQ(std::string(buf, n + 1), std::string("One\0two\0\0", 9));
  n = GetPrivateProfileStringA("one", nullptr, "", buf, sizeof buf, kFile);
  EXPECT_EQ(std::string(buf, n + 1), std::string("a\0b\0\0", 5));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 5, kFile);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 5), std::string("One\0\0", 5));
}

struct IntCase {
  const char* value;
  UINT expected;
};

TEST_F(ProfileTest, ReadsIntegers) {
  const IntCase cases[] = {{"12", 12},        {"  7  ", 7},     {"-3", static_cast<UINT>(-3)},
                           {"+4", 4},          {"12abc", 12},    {"abc", 0},
                           {"", 0},            {"0x10", 0},      {"4294967297", 1}};
  for (const auto& c : cases) {
    WriteIni(std::string("[a]\nk=") + c.value + "\n");
    EXPECT_EQ(GetPrivateProfileIntA("a", "k", 99, kFile), c.expected) << c.value;
  }
  EXPECT_EQ(GetPrivateProfileIntA("a", "missing", 99, kFile), 99u);
}

TEST_F(ProfileTest, WritesCreateReplaceAndDelete) {
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Enable", "1", kFile));
  EXPECT_EQ(FileContent(), "[Gesture Enable]\r\nEnable=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("gesture enable", "ENABLE", "0", kFile));
  EXPECT_EQ(Read("Gesture Enable", "Enable"), "0");
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Other", "x", kFile));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "k", "v", kFile));
  EXPECT_EQ(Read("Gesture Enable", "Other"), "x");
  EXPECT_EQ(Read("Second", "k"), "v");
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Other", nullptr, kFile));
  EXPECT_EQ(Read("Gesture Enable", "Other"), "DEF");
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", nullptr, nullptr, kFile));
  EXPECT_EQ(Read("Gesture Enable", "Enable"), "DEF");
  EXPECT_EQ(Read("Second", "k"), "v");
}

TEST_F(ProfileTest, WriteKeepsOtherLines) {
  WriteIni("; comment\n[a]\nx=1\n\n[b]\ny=2\n");
  ASSERT_TRUE(WritePrivateProfileStringA("a", "z", "3", kFile));
  EXPECT_EQ(FileContent(), "; comment\n[a]\nx=1\nz=3\r\n\n[b]\ny=2\n");
}

TEST_F(ProfileTest, WriteRefusesWhatWouldBreakLines) {
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1\r\n[evil]", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k=x", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a]b", "k", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1", "C:\\no\\such\\dir\\x.ini"));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1", "D:\\x.ini"));
}

TEST_F(ProfileTest, PathsMapOntoDriveCWithoutCase) {
  std::filesystem::create_directories(root_.path() / "drive_c" / "Windows" / "System32");
  std::ofstream(root_.path() / "drive_c" / "Windows" / "System32" / "Korvanta.ini") << "[Option]\nOperation=3\n";
  EXPECT_EQ(GetPrivateProfileIntA("Option", "Operation", 0, "c:\\windows\\system32\\KORVANTA.INI"), 3u);
  EXPECT_EQ(GetPrivateProfileIntA("Option", "Operation", 0, "C:\\..\\..\\Windows\\System32\\Korvanta.ini"), 3u);
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "1", "plain.ini"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "drive_c" / "Windows" / "plain.ini"));
  EXPECT_FALSE(kvwin32::HostPath("\\\\.\\COM1"));
}

}  // namespace
