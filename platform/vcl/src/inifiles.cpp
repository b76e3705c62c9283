// TIniFile over the private-profile functions.
#include <vector>

#include "profile.h"
#include "vcl/inifiles.h"

namespace {

// Returns the key names of a section, or the section names when section is null, parsed from the
// NUL-separated list the API writes. A cut-off list returns size - 2, so the loop retries at 4096,
// 16384, and so on, four times larger each time, up to 16777216, where it parses whatever fits.
std::vector<String> ReadList(const char* section, const String& file) {
  // Grows the buffer until the list fits (a cut list ends size - 2).
  for (DWORD size = 4096; size <= (1u << 24); size *= 4) {
    std::vector<char> buf(size);
    const DWORD n = GetPrivateProfileStringA(section, nullptr, "", buf.data(), size, file.c_str());
    if (n + 2 >= size && size < (1u << 24)) continue;
    std::vector<String> out;
    const char* p = buf.data();
    // Stops at the count the API returned or at the empty name that ends the list.
    while (p < buf.data() + n && *p) {
      const String name(p);
      out.push_back(name);
      p += name.Length() + 1;
    }
    return out;
  }
  return {};
}

}  // namespace

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  // Values longer than this buffer come back truncated; n excludes the terminating null, so the
  // String takes exactly n characters.
  char buf[2048];
  const DWORD n = GetPrivateProfileStringA(Section.c_str(), Ident.c_str(), Default.c_str(), buf, sizeof buf, fileName_.c_str());
  return String(buf, static_cast<int>(n));
}

int TIniFile::ReadInteger(const String& Section, const String& Ident, int Default) {
  // Reading with an empty default makes a missing key and an empty value both give Default; a
  // non-numeric value also falls back to Default.
  const String value = ReadString(Section, Ident, "");
  if (value.IsEmpty()) return Default;
  return StrToIntDef(value, Default);
}

bool TIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  // Any nonzero number reads as true; unparsable text yields the Default passed through as 1 or 0.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  // A failed write throws rather than failing silently.
  if (!WritePrivateProfileStringA(Section.c_str(), Ident.c_str(), Value.c_str(), fileName_.c_str())) {
    throw EInvalidOperation("Unable to write to " + fileName_);
  }
}

void TIniFile::WriteInteger(const String& Section, const String& Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

// Checks for keys, so a section that exists but holds no keys counts as absent.
bool TIniFile::SectionExists(const String& Section) { return !ReadList(Section.c_str(), fileName_).empty(); }

bool TIniFile::ValueExists(const String& Section, const String& Ident) {
  return kvwin32::ProfileKeyExists(fileName_.c_str(), Section.c_str(), Ident.c_str());
}

void TIniFile::ReadSection(const String& Section, TStrings* Strings) {
  // A null list is ignored; otherwise the list is cleared before the names are added.
  if (!Strings) return;
  Strings->Clear();
  for (const auto& key : ReadList(Section.c_str(), fileName_)) Strings->Add(key);
}

void TIniFile::ReadSections(TStrings* Strings) {
  if (!Strings) return;
  Strings->Clear();
  for (const auto& s : ReadList(nullptr, fileName_)) Strings->Add(s);
}

void TIniFile::EraseSection(const String& Section) {
  // A null key and value deletes the whole section.
  if (!WritePrivateProfileStringA(Section.c_str(), nullptr, nullptr, fileName_.c_str())) {
    throw EInvalidOperation("Unable to write to " + fileName_);
  }
}

void TIniFile::DeleteKey(const String& Section, const String& Ident) {
  // Unlike EraseSection, a failure here is ignored.
  WritePrivateProfileStringA(Section.c_str(), Ident.c_str(), nullptr, fileName_.c_str());
}
