// Private-profile (INI) files: lookup in the parsed file and rewriting.
#include "profile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "paths.h"
#include "profile_cache.h"
#include "profile_parse.h"
#include "profile_store.h"
#include "winerror.h"

namespace kvwin32 {
namespace {

using profile::Line;
using profile::ParseLine;
using profile::SameName;
using profile::SplitLines;
using profile::Trim;

// A null or empty name is no file. Any other name becomes a host path, with a bare name resolved
// in the Windows directory.
std::optional<std::filesystem::path> ProfilePath(LPCSTR fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  return HostPath(fileName, kWindowsDirectory);
}

// nullptr both for a name with no path and for a file the cache does not take as a profile
// (missing, not regular, too large).
std::shared_ptr<const profile::Profile> Load(LPCSTR fileName) {
  const auto path = ProfilePath(fileName);
  return path ? profile::CachedProfile(*path) : nullptr;
}

const std::string* Value(const profile::Profile* file, LPCSTR section, LPCSTR key) {
  return file && section && key ? file->Value(section, key) : nullptr;
}

// Callers must pass size of at least 1; GetPrivateProfileStringA returns early on 0. Example:
// "abcdef" with size 4 copies "abc" plus a terminator and returns 3.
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
  // Example: names "a" and "bc" give "a\0bc\0\0", six bytes. With size 6 all is copied and 5
  // returned; with size 5 "a\0b" is copied, then two terminators, and 3 is returned.
  if (all.size() <= size) {
    std::memcpy(buffer, all.data(), all.size());
    return static_cast<DWORD>(all.size() - 1);
  }
  // Reached only with size 1, since all holds at least one byte and callers exclude size 0; a
  // single terminator is written.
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

// The text of a file after setting (entry given) or deleting the key, or deleting the whole section
// (no key); nullopt when there is nothing to delete.
std::optional<std::string> EditedText(const std::string& current, std::string_view section,
                                      std::optional<std::string_view> key, std::optional<std::string_view> entry) {
  auto lines = SplitLines(current);
  // Locate the first section of this name: its header line and the end of its lines.
  std::optional<std::size_t> header;
  std::size_t end = lines.size();
  // Scanning stops at the section header after the first matching one. Later sections of the same
  // name are left untouched, matching the rule that the first section wins.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = ParseLine(lines[i]);
    if (line.kind != Line::kSection) continue;
    if (header) {
      end = i;
      break;
    }
    if (SameName(line.name, section)) header = i;
  }
  if (!header) {
    // Deleting from a missing section changes nothing. Setting a key appends the section and its
    // entry after trimming trailing blank lines.
    if (!key || !entry) return std::nullopt;
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    std::string sectionLine = "[";
    sectionLine.append(section).append("]\r");
    lines.push_back(std::move(sectionLine));
    lines.push_back(std::string(*entry) + "\r");
  } else if (!key) {
    // Removes the header and every line up to the next section, comments and blank lines included.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*header), lines.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    std::optional<std::size_t> found;
    // Tracks the last entry line so a new key goes right after the section's last key, ahead of
    // trailing comments or blanks; with no entries it goes right after the header.
    std::size_t lastContent = *header;
    for (std::size_t i = *header + 1; i < end; ++i) {
      const auto line = ParseLine(lines[i]);
      if (line.kind == Line::kEntry) lastContent = i;
      // Only the first key of the name counts; later duplicates stay as they are.
      if (line.kind == Line::kEntry && !found && SameName(line.name, *key)) found = i;
    }
    if (found && entry) {
      lines[*found] = std::string(*entry) + "\r";
    } else if (found) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*found));
    } else if (entry) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), std::string(*entry) + "\r");
    }
  }
  std::string content;
  // Every line gets "\n", so lines written here with a trailing "\r" end in CRLF.
  for (const auto& l : lines) content += l + "\n";
  return content;
}

}  // namespace

// Parses the text on each call; no cache is involved.
std::optional<std::string> ProfileValue(const std::string& content, const char* section, const char* key) {
  const profile::Profile file(content);
  const std::string* value = Value(&file, section, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool ProfileKeyExists(const char* fileName, const char* section, const char* key) {
  const auto file = Load(fileName);
  return Value(file.get(), section, key) != nullptr;
}

}  // namespace kvwin32

using namespace kvwin32;

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  // A null buffer or zero size returns 0 without writing anything.
  if (!lpReturnedString || nSize == 0) return 0;
  const auto file = Load(lpFileName);
  // Without a section name the result is the list of section names. A missing file gives an empty
  // list: one terminator and a result of 0.
  if (!lpAppName) return CopyList(file ? file->SectionNames() : std::vector<std::string>(), lpReturnedString, nSize);
  if (!lpKeyName) {
    const profile::Section* section = file ? file->Find(lpAppName) : nullptr;
    return CopyList(section ? section->keys : std::vector<std::string>(), lpReturnedString, nSize);
  }
  if (const std::string* value = Value(file.get(), lpAppName, lpKeyName)) return CopyString(*value, lpReturnedString, nSize);
  // Only trailing spaces are removed from the default, not tabs.
  std::string_view def = lpDefault ? lpDefault : "";
  while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
  return CopyString(def, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  const auto file = Load(lpFileName);
  const std::string* value = Value(file.get(), lpAppName, lpKeyName);
  // Only a missing key gives nDefault; a value with no leading digits, such as an empty one, gives
  // 0.
  if (!value) return static_cast<UINT>(nDefault);
  std::string_view v = Trim(*value);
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
  // Digits are read until the first non-digit ("12abc" gives 12), and the sum wraps modulo 2^32.
  // "-5" gives 0u - 5, which reads back as -5 when taken as INT.
  return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  // Section and key are trimmed both before the checks and in what is written.
  const std::string_view section = lpAppName ? Trim(lpAppName) : std::string_view();
  const std::string_view key = lpKeyName ? Trim(lpKeyName) : std::string_view();
  const bool refused =
      section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos ||
      (lpKeyName && (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == '[')) ||
      (lpString && HasLineBreak(lpString));
  if (refused) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto path = ProfilePath(lpFileName);
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The value is written as given, untrimmed; with no key or no value the entry is unused.
  const std::string entry = lpKeyName && lpString ? std::string(key) + "=" + lpString : std::string();
  const DWORD error = profile::RewriteProfile(*path, [&](const std::string& current) -> std::optional<std::string> {
    return EditedText(current, section, lpKeyName ? std::optional<std::string_view>(key) : std::nullopt,
                      lpString ? std::optional<std::string_view>(entry) : std::nullopt);
  });
  // The error code from RewriteProfile becomes the last error.
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
