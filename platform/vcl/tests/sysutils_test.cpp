/*
 * Checks the string helpers against tables of inputs. StrToInt and StrToIntDef are expected to
 * agree on every input: both convert a valid one, and on a bad one StrToInt raises EConvertError
 * while StrToIntDef returns its default. String positions count from 1 and indexing is
 * range-checked. Format follows printf-style directives but raises EConvertError when an argument
 * is missing or has the wrong type.
 */
#include <gtest/gtest.h>

#include "vcl.h"

namespace {

struct StrToIntCase {
  const char* text;
  bool ok;
  int value;
};

class StrToIntTest : public ::testing::TestWithParam<StrToIntCase> {};

TEST_P(StrToIntTest, ConvertsOrRaises) {
  const auto& c = GetParam();
  if (c.ok) {
    EXPECT_EQ(StrToInt(c.text), c.value);
    // No valid case produces -7, so getting it back can only mean the parse failed.
    EXPECT_EQ(StrToIntDef(c.text, -7), c.value);
  } else {
    EXPECT_THROW(StrToInt(c.text), EConvertError);
    EXPECT_EQ(StrToIntDef(c.text, -7), -7);
  }
}

// Leading spaces are skipped, but trailing spaces, tabs and lone signs are rejected. $ and 0x take
// hex up to 32 bits, so $FFFFFFFF wraps to -1 and $100000000 fails. -2147483647 - 1 spells the
// smallest int because the literal 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntTest,
                         ::testing::Values(StrToIntCase{"0", true, 0}, StrToIntCase{"42", true, 42},
                                           StrToIntCase{"-42", true, -42}, StrToIntCase{"+7", true, 7},
                                           StrToIntCase{"  12", true, 12}, StrToIntCase{"12 ", false, 0},
                                           StrToIntCase{"", false, 0}, StrToIntCase{" ", false, 0},
                                           StrToIntCase{"-", false, 0}, StrToIntCase{"--1", false, 0},
                                           StrToIntCase{"1.5", false, 0}, StrToIntCase{"12abc", false, 0},
                                           StrToIntCase{"-timeout", false, 0}, StrToIntCase{"2147483647", true, 2147483647},
                                           StrToIntCase{"2147483648", false, 0},
                                           StrToIntCase{"-2147483648", true, -2147483647 - 1},
                                           StrToIntCase{"-2147483649", false, 0}, StrToIntCase{"99999999999999999999", false, 0},
                                           StrToIntCase{"$1F", true, 31}, StrToIntCase{"0x1f", true, 31},
                                           StrToIntCase{"$FFFFFFFF", true, -1}, StrToIntCase{"$100000000", false, 0},
                                           StrToIntCase{"$", false, 0}, StrToIntCase{"0x", false, 0},
                                           StrToIntCase{"\t5", false, 0}, StrToIntCase{"\xD9\xA1", false, 0}));

TEST(StringTest, PositionsCountFromOne) {
  const String s = "Korvanta Control Panel";
  EXPECT_EQ(s.Length(), 22);
  // "Korvanta " takes nine characters, so Control starts at 10, and 0 means not found.
  EXPECT_EQ(s.Pos("Control"), 10);
  EXPECT_EQ(s.Pos("missing"), 0);
  EXPECT_EQ(s.SubString(1, 8), "Korvanta");
  EXPECT_EQ(s.SubString(18, 100), "Panel");
  EXPECT_EQ(s.SubString(30, 2), "");
  // A start of 0 still counts 3 positions from 0, so only positions 1 and 2 fall inside the
  // string: "Ko".
  EXPECT_EQ(s.SubString(0, 3), "Ko");
  EXPECT_EQ(s[1], 'K');
  EXPECT_THROW(s[0], ERangeError);
  EXPECT_THROW(s[23], ERangeError);
  EXPECT_STREQ(s.c_str(), "Korvanta Control Panel");
}

TEST(StringTest, CaseTrimAndPaths) {
  EXPECT_EQ(LowerCase("-CaLiBrAtion"), "-calibration");
  // Only ASCII letters change case; the bytes after abc are left as they are.
  EXPECT_EQ(UpperCase("abc\xC3\xA9"), "ABC\xC3\xA9");
  EXPECT_EQ(Trim("  \t x y \r\n"), "x y");
  EXPECT_EQ(ExtractFilePath("C:\\Program Files\\Korvanta\\Vexpanel.exe"), "C:\\Program Files\\Korvanta\\");
  EXPECT_EQ(ExtractFilePath("/opt/korvanta/vexpanel"), "/opt/korvanta/");
  EXPECT_EQ(ExtractFilePath("Vexpanel.exe"), "");
  EXPECT_EQ(ExtractFileName("C:\\dir\\x.ini"), "x.ini");
}

TEST(StringTest, FormatFollowsTheDirectives) {
  EXPECT_EQ(Format(" %d (%s)", 3, "Vega USB"), " 3 (Vega USB)");
  EXPECT_EQ(Format("setParameter ioctl=%x", 0x223C48), "setParameter ioctl=223c48");
  // %X of -1 shows the 32-bit pattern in upper-case hex.
  EXPECT_EQ(Format("%X", -1), "FFFFFFFF");
  EXPECT_EQ(Format("%.1f", 2.0), "2.0");
  EXPECT_EQ(Format("%d.%d.%d.%d", 1, 0, 0, 69), "1.0.0.69");
  EXPECT_EQ(Format("%5s|%-4s|", String("ab"), "c"), "   ab|c   |");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%d %d", 1), EConvertError);
  EXPECT_EQ(IntToStr(-12), "-12");
  String s;
  EXPECT_EQ(s.sprintf("mailto:%s", "a@b"), "mailto:a@b");
}

}  // namespace
