// Registry value types, string conversions and the byte form of value data.
#include "regdata.h"

#include <cstdio>

namespace kvplat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct TypeName {
  RegType type;
  const char* name;
};

// Value-to-name and name-to-value lookups both scan this table.
constexpr TypeName kTypeNames[] = {
    {RegType::None, "REG_NONE"},         {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"}, {RegType::Binary, "REG_BINARY"},
    {RegType::Dword, "REG_DWORD"},       {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::Qword, "REG_QWORD"},
};

// Folds ASCII letters only; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Decodes one code point at text[pos], advancing pos; broken sequences give U+FFFD.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  // The lead byte gives the number of continuation bytes. min rejects overlong forms: C0 80
  // decodes to 0, which is below 0x80, so it gives U+FFFD. Lead bytes 80 to BF and F8 to FF
  // consume just that one byte.
  if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; min = 0x10000; }
  else return kReplacement;
  for (int i = 0; i < extra; ++i) {
    // On a bad continuation, pos stays at that byte, so the next call decodes it as a new start.
    if (pos >= text.size() || (byte(pos) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(pos++) & 0x3F);
  }
  // Code points above U+10FFFF and surrogate values are rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Callers pass only values of at most U+10FFFF: decoded code points or U+FFFD.
void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Each UTF-16 unit is written as two bytes, low byte first.
void AppendUnits(std::u16string_view text, RegBytes& out) {
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

}  // namespace

bool IsKnownRegType(std::uint32_t type) {
  for (const auto& entry : kTypeNames)
    if (static_cast<std::uint32_t>(entry.type) == type) return true;
  return false;
}

std::string RegTypeName(std::uint32_t type) {
  for (const auto& entry : kTypeNames)
    if (static_cast<std::uint32_t>(entry.type) == type) return entry.name;
  char buffer[24];
  // For example, type 0x20 becomes "REG_0x20".
  std::snprintf(buffer, sizeof buffer, "REG_0x%X", type);
  return buffer;
}

std::optional<RegType> ParseRegTypeName(std::string_view name) {
  for (const auto& entry : kTypeNames)
    if (EqualsNoCase(name, entry.name)) return entry.type;
  return std::nullopt;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // The byte count bounds the unit count, since every UTF-8 sequence yields no more units than it
  // has bytes.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      // For example, U+1F600 minus 0x10000 is 0xF600, giving the pair D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    EncodeUtf8(cp, out);
  }
  return out;
}

RegBytes RegSzData(std::u16string_view text) {
  RegBytes out;
  out.reserve(text.size() * 2 + 2);
  AppendUnits(text, out);
  // The two zero bytes are one UTF-16 terminator. For example, "ab" becomes 61 00 62 00 00 00.
  out.push_back(0);
  out.push_back(0);
  return out;
}

RegBytes RegSzData(std::string_view utf8) { return RegSzData(std::u16string_view(Utf8ToUtf16(utf8))); }

RegBytes RegMultiSzData(const std::vector<std::string>& utf8Strings) {
  RegBytes out;
  for (const auto& text : utf8Strings) {
    AppendUnits(Utf8ToUtf16(text), out);
    out.push_back(0);
    out.push_back(0);
  }
  // The extra terminator ends the list; an empty list gives just 00 00.
  out.push_back(0);
  out.push_back(0);
  return out;
}

RegBytes RegDwordData(std::uint32_t value) {
  RegBytes out(4);
  // Little-endian: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

RegBytes RegQwordData(std::uint64_t value) {
  RegBytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

std::u16string RegDataToU16(std::span<const std::uint8_t> data) {
  std::u16string out;
  // Stops at the first zero unit or at the end; an odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

std::string RegDataToUtf8(std::span<const std::uint8_t> data) { return Utf16ToUtf8(RegDataToU16(data)); }

std::vector<std::string> RegMultiSzToUtf8(std::span<const std::uint8_t> data) {
  std::vector<std::string> out;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit != 0) {
      current += unit;
      continue;
    }
    if (current.empty()) break;  // the empty string ends the list
    out.push_back(Utf16ToUtf8(current));
    current.clear();
  }
  // A last string that has no terminator is still returned.
  if (!current.empty()) out.push_back(Utf16ToUtf8(current));
  return out;
}

std::optional<std::uint32_t> RegValueDword(const RegValue& value) {
  // Both the type and the exact size must match; anything else gives nullopt.
  if (value.type != RegType::Dword || value.data.size() != 4) return std::nullopt;
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= static_cast<std::uint32_t>(value.data[i]) << (8 * i);
  return out;
}

std::optional<std::uint64_t> RegValueQword(const RegValue& value) {
  if (value.type != RegType::Qword || value.data.size() != 8) return std::nullopt;
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= static_cast<std::uint64_t>(value.data[i]) << (8 * i);
  return out;
}

std::string FoldRegName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, pos);
    // ASCII a-z and Latin-1 U+00E0 to U+00FE, except U+00F7, are folded to upper case; for
    // example, U+00E9 becomes U+00C9. Broken UTF-8 becomes U+FFFD.
    if (cp >= U'a' && cp <= U'z') cp -= 0x20;
    else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;
    EncodeUtf8(cp, out);
  }
  return out;
}

}  // namespace kvplat
