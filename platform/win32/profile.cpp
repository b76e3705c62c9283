// Private-profile (INI) files: parsing, lookup and rewriting.
#include "profile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace kvwin32 {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// One line of the file as the reader sees it.
struct Line {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed and unquoted
};

Line ParseLine(std::string_view raw) {
  Line line;
  auto text = Trim(raw);
  if (text.empty()) return line;
  if (text.front() == '[') {
    text.remove_prefix(1);
    const auto close = text.find(']');
    line.kind = Line::kSection;
    line.name = std::string(Trim(text.substr(0, close)));
    return line;
  }
  line.kind = Line::kEntry;
  const auto eq = text.find('=');
  line.name = std::string(Trim(text.substr(0, eq)));
  if (eq != std::string_view::npos) line.value = std::string(Unquote(Trim(text.substr(eq + 1))));
  return line;
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A UTF-8 byte-order mark opens the file, not its first section name.
  if (content.starts_with("\xEF\xBB\xBF")) start = 3;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::optional<std::filesystem::path> ProfilePath(LPCSTR fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  return HostPath(fileName, kWindowsDirectory);
}

std::optional<std::string> ReadFile(LPCSTR fileName) {
  auto path = ProfilePath(fileName);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Parsed {
  std::vector<std::string> sections;  // first occurrence of each name, in file order
  std::vector<std::string> keys;      // keys of the first matching section, first occurrence each
  std::optional<std::string> value;   // value of the first matching key in the first matching section
};

Parsed Lookup(const std::string& content, const char* section, const char* key) {
  Parsed parsed;
  bool inSection = false;
  bool sectionSeen = false;
  for (const auto& raw : SplitLines(content)) {
    const auto line = ParseLine(raw);
    if (line.kind == Line::kSection) {
      if (std::none_of(parsed.sections.begin(), parsed.sections.end(),
                       [&](const std::string& s) { return SameName(s, line.name); })) {
        parsed.sections.push_back(line.name);
      }
      inSection = section && !sectionSeen && SameName(line.name, section);
      if (inSection) sectionSeen = true;
      continue;
    }
    if (line.kind != Line::kEntry || !inSection) continue;
    if (std::none_of(parsed.keys.begin(), parsed.keys.end(), [&](const std::string& k) { return SameName(k, line.name); })) {
      parsed.keys.push_back(line.name);
    }
    if (key && !parsed.value && SameName(line.name, key)) parsed.value = line.value;
  }
  return parsed;
}

DWORD CopyString(std::string_view text, LPSTR buffer, DWORD size) {
  const auto n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of names, each terminated, the list closed by one more terminator. A list that does not fit
// is cut and closed with two terminators; the result is then size - 2.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  std::string all;
  for (const auto& n : names) {
    all += n;
    all += '\0';
  }
  all += '\0';
  if (all.size() <= size) {
    std::memcpy(buffer, all.data(), all.size());
    return static_cast<DWORD>(all.size() - 1);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content) {
  auto temp = path;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> ProfileValue(const std::string& content, const char* section, const char* key) {
  if (!section || !key) return std::nullopt;
  return Lookup(content, section, key).value;
}

}  // namespace kvwin32

using namespace kvwin32;

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  const auto content = ReadFile(lpFileName).value_or(std::string());
  const auto parsed = Lookup(content, lpAppName, lpKeyName);
  if (!lpAppName) return CopyList(parsed.sections, lpReturnedString, nSize);
  if (!lpKeyName) return CopyList(parsed.keys, lpReturnedString, nSize);
  if (parsed.value) return CopyString(*parsed.value, lpReturnedString, nSize);
  std::string_view def = lpDefault ? lpDefault : "";
  while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
  return CopyString(def, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  const auto content = ReadFile(lpFileName);
  if (!content) return static_cast<UINT>(nDefault);
  const auto parsed = Lookup(*content, lpAppName, lpKeyName);
  if (!parsed.value) return static_cast<UINT>(nDefault);
  std::string_view v = Trim(*parsed.value);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  UINT result = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    result = result * 10u + static_cast<UINT>(c - '0');
  }
  return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  if (!lpAppName) return FALSE;
  const std::string_view section = Trim(lpAppName);
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) return FALSE;
  const std::string_view key = lpKeyName ? Trim(lpKeyName) : std::string_view();
  if (lpKeyName && (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == '[')) {
    return FALSE;
  }
  if (lpString && HasLineBreak(lpString)) return FALSE;
  const auto path = ProfilePath(lpFileName);
  if (!path) return FALSE;

  auto lines = SplitLines(ReadFile(lpFileName).value_or(std::string()));
  // Locate the first section of this name: its header line and the end of its lines.
  std::optional<std::size_t> header;
  std::size_t end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = ParseLine(lines[i]);
    if (line.kind != Line::kSection) continue;
    if (header) {
      end = i;
      break;
    }
    if (SameName(line.name, section)) header = i;
  }
  const std::string entry = lpKeyName && lpString ? std::string(key) + "=" + lpString : std::string();
  if (!header) {
    if (!lpKeyName || !lpString) return TRUE;  // nothing to delete
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    std::string sectionLine = "[";
    sectionLine.append(section).append("]\r");
    lines.push_back(std::move(sectionLine));
    lines.push_back(entry + "\r");
  } else if (!lpKeyName) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*header), lines.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    std::optional<std::size_t> found;
    std::size_t lastContent = *header;
    for (std::size_t i = *header + 1; i < end; ++i) {
      const auto line = ParseLine(lines[i]);
      if (line.kind == Line::kEntry) lastContent = i;
      if (line.kind == Line::kEntry && !found && SameName(line.name, key)) found = i;
    }
    if (found && lpString) {
      lines[*found] = entry + "\r";
    } else if (found) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*found));
    } else if (lpString) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), entry + "\r");
    }
  }
  std::string content;
  for (const auto& l : lines) content += l + "\n";
  return WriteFileAtomically(*path, content) ? TRUE : FALSE;
}
