// Choosing the language: the language codes by system locale identifier, and the language file opened
// for the system's default locale.
#include "Lang.h"

#include "LangSystem.h"

String LanguageCode;
std::unique_ptr<TIniFile> LanguageFile;

namespace {

// A family of locales of one language: base, base + step, ... (count identifiers).
struct LocaleRange {
  LCID base;
  int count;
  const char* code;
};

constexpr LCID kSublanguageStep = 0x0400;

// Only the identifiers listed here have a language file; other countries' variants of a language
// (German of Switzerland, French of Canada) have none.
constexpr LocaleRange kLanguageCodes[] = {
    {0x0401, 16, "ARA"},  // Arabic, every country
    {0x0404, 1, "CHT"},
    {0x0407, 1, "GER"},
    {0x040A, 20, "SPA"},  // Spanish, every country
    {0x040C, 1, "FRE"},
    {0x0410, 1, "ITA"},
    {0x0411, 1, "JPN"},
    {0x0412, 1, "KOR"},
    {0x0419, 1, "RU"},
    {0x041D, 2, "SWE"},
    {0x0804, 1, "CHS"},
};

// The folder part ends in "\" for a Windows path and in "/" for a host path; the file's path follows
// the same convention.
String LanguageFilePath(const String& folder, const String& code) {
  const bool hostPath = !folder.IsEmpty() && folder[1] == '/';
  const char* separator = hostPath ? "/" : "\\";
  return folder + "Lang" + separator + code + ".lng";
}

}  // namespace

String LanguageCodeForLocale(LCID locale) {
  for (const auto& range : kLanguageCodes) {
    if (locale < range.base) continue;
    const LCID offset = locale - range.base;
    if (offset % kSublanguageStep == 0 && offset / kSublanguageStep < static_cast<LCID>(range.count)) {
      return String(range.code);
    }
  }
  return String();
}

void LoadLanguage() {
  UnloadLanguage();
  LanguageCode = LanguageCodeForLocale(kvlang::SystemDefaultLocale());
  if (LanguageCode.IsEmpty()) return;
  LanguageFile = std::make_unique<TIniFile>(LanguageFilePath(kvlang::ProgramFolder(), LanguageCode));
}

void UnloadLanguage() {
  LanguageFile.reset();
  LanguageCode = String();
}
