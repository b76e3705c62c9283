// The language code of every system locale identifier.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "Lang.h"
#include <cstdio>

namespace {

// One expected mapping: a locale identifier and the code LanguageCodeForLocale should give for it,
// where an empty code means the locale has no language file.
struct CodeCase {
  LCID locale;
  const char* code;
};

// Lets gtest print a failing parameter with its identifier in hex, the same form the table in
// LangChoice.cpp uses.
void PrintTo(const CodeCase& c, std::ostream* out) { *out << std::hex << "0x" << c.locale << " -> \"" << c.code << '"'; }

class LanguageCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LanguageCodeTest, MapsLocale) { EXPECT_EQ(LanguageCodeForLocale(GetParam().locale), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(
    Edges, LanguageCodeTest,
    ::testing::Values(
        // Arabic: 0x0401 + 0x0400 * k for k = 0 to 15, and nothing beyond.
        CodeCase{0x0001, ""}, CodeCase{0x0401, "ARA"}, CodeCase{0x0801, "ARA"}, CodeCase{0x4001, "ARA"},
        CodeCase{0x4401, ""}, CodeCase{0x0400, ""}, CodeCase{0x0402, ""},
        // Spanish: 0x040A + 0x0400 * k for k = 0 to 19.
        CodeCase{0x000A, ""}, CodeCase{0x040A, "SPA"}, CodeCase{0x080A, "SPA"}, CodeCase{0x500A, "SPA"},
        CodeCase{0x540A, ""},
        // Single countries: the language's other countries have no file.
        CodeCase{0x0404, "CHT"}, CodeCase{0x0C04, ""}, CodeCase{0x0804, "CHS"}, CodeCase{0x1004, ""},
        CodeCase{0x0407, "GER"}, CodeCase{0x0807, ""}, CodeCase{0x0C07, ""}, CodeCase{0x040C, "FRE"},
        CodeCase{0x080C, ""}, CodeCase{0x0410, "ITA"}, CodeCase{0x0810, ""}, CodeCase{0x0411, "JPN"},
        CodeCase{0x0412, "KOR"}, CodeCase{0x0812, ""}, CodeCase{0x0419, "RU"}, CodeCase{0x0819, ""},
        CodeCase{0x041D, "SWE"}, CodeCase{0x081D, "SWE"}, CodeCase{0x0C1D, ""},
        // Languages without a file, and values outside the table.
        CodeCase{0x0409, ""}, CodeCase{0x0809, ""}, CodeCase{0x0000, ""}, CodeCase{0x0007, ""},
        CodeCase{0x10407, ""}, CodeCase{0xFFFFFFFF, ""}),
    [](const auto& info) {
      // Builds a unique test name such as Locale0801_ARA, or Locale0400 with no suffix when no
      // code is expected; %04X pads to at least four digits, so 0xFFFFFFFF gives LocaleFFFFFFFF,
      // fifteen characters with the NUL, which fits the buffer.
      char locale[16];
      std::snprintf(locale, sizeof locale, "Locale%04X", static_cast<unsigned>(info.param.locale));
      return locale + std::string(*info.param.code ? "_" : "") + info.param.code;
    });

// Counts the codes over every 16-bit identifier, so each code must turn up exactly as often as its
// range's count; an overlapping range, a wrong step or a miscounted family shows as a mismatch
// here, while identifiers above 0xFFFF are left to the cases above.
TEST(LanguageCodeTableTest, EveryIdentifierWithACodeIsListed) {
  std::map<std::string, int> counts;
  for (LCID locale = 0; locale <= 0xFFFF; ++locale) {
    const String code = LanguageCodeForLocale(locale);
    if (!code.IsEmpty()) ++counts[code.str()];
  }
  const std::map<std::string, int> expected = {{"ARA", 16}, {"CHT", 1}, {"GER", 1}, {"SPA", 20}, {"FRE", 1}, {"ITA", 1},
                                               {"JPN", 1},  {"KOR", 1}, {"RU", 1},  {"SWE", 2},  {"CHS", 1}};
  EXPECT_EQ(counts, expected);
}

}  // namespace
