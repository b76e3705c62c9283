/*
 * Checks the conversions between UTF-8 text, numbers and the byte images of registry values, along
 * with the type-name table and case folding of names. Strings become UTF-16LE with a zero
 * terminator, multi-strings a row of terminated strings closed by one more zero, numbers
 * little-endian bytes; readers recover what text they can from careless data.
 */
#include "regdata.h"

#include <gtest/gtest.h>

namespace kvplat {
namespace {

TEST(RegData, StringsAreUtf16LeWithTerminator) {
  EXPECT_EQ(RegSzData(std::string_view("Ab")), (RegBytes{'A', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(RegSzData(std::string_view("")), (RegBytes{0, 0}));
  // A character outside the BMP becomes a surrogate pair and comes back whole.
  const std::string text = "K\xC3\xA4se \xF0\x9F\x98\x80";
  const RegBytes data = RegSzData(std::string_view(text));
  // "Käse 😀" is six characters, but the emoji takes two UTF-16 units: 7 units plus a terminator, 2
  // bytes each, make 16.
  EXPECT_EQ(data.size(), (7u + 1u) * 2u);
  EXPECT_EQ(RegDataToUtf8(data), text);
  EXPECT_EQ(RegDataToU16(data), u"K\u00e4se \U0001F600");
}

TEST(RegData, ReadersTolerateCarelessData) {
  EXPECT_EQ(RegDataToUtf8(RegBytes{'a', 0, 'b', 0}), "ab");             // no terminator
  // The lone trailing byte is not a whole unit and is dropped.
  EXPECT_EQ(RegDataToUtf8(RegBytes{'a', 0, 'b'}), "a");                 // odd trailing byte
  EXPECT_EQ(RegDataToUtf8(RegBytes{'a', 0, 0, 0, 'b', 0}), "a");        // stops at the first zero
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");                  // lone surrogate
  EXPECT_EQ(Utf8ToUtf16("\xC3("), u"\uFFFD(");                          // broken sequence
}

TEST(RegData, MultiStringsRoundTrip) {
  const std::vector<std::string> strings{"one", "two", "\xC3\xA9t\xC3\xA9"};
  const RegBytes data = RegMultiSzData(strings);
  // Each of the three strings takes 3 units plus a terminator, and one more zero closes the list:
  // 13 units, 26 bytes.
  EXPECT_EQ(data.size(), (4u + 4u + 4u + 1u) * 2u);
  EXPECT_EQ(RegMultiSzToUtf8(data), strings);
  EXPECT_TRUE(RegMultiSzToUtf8(RegMultiSzData({})).empty());
}

TEST(RegData, NumbersAreLittleEndianAndTypeChecked) {
  EXPECT_EQ(RegDwordData(0x11223344), (RegBytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(RegValueDword(RegValue{"x", RegType::Dword, RegDwordData(7)}), 7u);
  EXPECT_EQ(RegValueDword(RegValue{"x", RegType::Binary, RegDwordData(7)}), std::nullopt);
  // Two bytes are too few for a dword, so nullopt even though the type is right.
  EXPECT_EQ(RegValueDword(RegValue{"x", RegType::Dword, RegBytes{1, 2}}), std::nullopt);
  EXPECT_EQ(RegValueQword(RegValue{"x", RegType::Qword, RegQwordData(0x0102030405060708ull)}),
            0x0102030405060708ull);
}

TEST(RegData, TypeNames) {
  struct Case {
    std::uint32_t type;
    const char* name;
  };
  const Case cases[] = {{0, "REG_NONE"},   {1, "REG_SZ"},       {2, "REG_EXPAND_SZ"}, {3, "REG_BINARY"},
                        {4, "REG_DWORD"},  {7, "REG_MULTI_SZ"}, {11, "REG_QWORD"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RegTypeName(c.type), c.name);
    EXPECT_EQ(ParseRegTypeName(c.name), static_cast<RegType>(c.type));
  }
  EXPECT_EQ(ParseRegTypeName("reg_dword"), RegType::Dword);
  EXPECT_EQ(ParseRegTypeName("REG_LINK"), std::nullopt);
  // A number with no name is shown in hex after REG_.
  EXPECT_EQ(RegTypeName(0x42), "REG_0x42");
}

TEST(RegData, NamesFoldWithoutCase) {
  EXPECT_EQ(FoldRegName("Touch Region"), FoldRegName("TOUCH region"));
  EXPECT_EQ(FoldRegName("\xC3\xA4"), FoldRegName("\xC3\x84"));  // ä and Ä
  EXPECT_NE(FoldRegName("a"), FoldRegName("b"));
}

}  // namespace
}  // namespace kvplat
