/*
 * Parses a profile's text in one pass and answers lookups from the result. SplitLines cuts the
 * text into lines and ParseLine sorts each into a section header, an entry or nothing. The Profile
 * constructor files each entry under the section header that precedes it, keyed by its trimmed,
 * ASCII-lowercased name. When a name repeats, the first occurrence is kept. Find and Value fold
 * the requested name the same way, so a lookup ignores surrounding blanks and ASCII case.
 */
#include "profile_parse.h"

#include <algorithm>

namespace kvwin32::profile {
namespace {

// Every ASCII blank but '\n', which SplitLines has already removed; '\r' is here so that lines
// ending "\r\n" trim cleanly.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Only 'A' to 'Z' change, so bytes of multi-byte UTF-8 characters (0x80 and up) pass through
// unchanged.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name as the file's lookups compare it.
std::string Folded(std::string_view name) {
  name = Trim(name);
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
  return folded;
}

// Strips one pair of matching quotes: "'a b'" gives "a b", but "\"x'" and a lone "\"" stay as they
// are.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

Line ParseLine(std::string_view raw) {
  Line line;
  auto text = Trim(raw);
  if (text.empty()) return line;
  if (text.front() == '[') {
    text.remove_prefix(1);
    // With no ']' close is npos and the header runs to the end; text after ']' is dropped, so "[
    // Main ] x" names "Main".
    const auto close = text.find(']');
    line.kind = Line::kSection;
    line.name = std::string(Trim(text.substr(0, close)));
    return line;
  }
  line.kind = Line::kEntry;
  // A line with no '=' is still an entry, with the whole text as its name and an empty value.
  const auto eq = text.find('=');
  line.name = std::string(Trim(text.substr(0, eq)));
  // The value is trimmed before the quotes come off, so "= ' a '" keeps the inner blanks: " a ".
  if (eq != std::string_view::npos) line.value = std::string(Unquote(Trim(text.substr(eq + 1))));
  return line;
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A UTF-8 byte-order mark opens the file, not its first section name.
  if (content.starts_with("\xEF\xBB\xBF")) start = 3;
  // A final '\n' adds no empty line: "a\nb\n" gives {"a", "b"}, and so does "a\nb".
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Profile::Profile(const std::string& content) {
  Section* current = nullptr;  // null before any section and in a later section of a name seen before
  for (const auto& raw : SplitLines(content)) {
    auto line = ParseLine(raw);
    if (line.kind == Line::kSection) {
      const auto [it, added] = sections_.try_emplace(Folded(line.name));
      // A repeated section gets no current section, so its entries are skipped rather than merged
      // into the first.
      current = added ? &it->second : nullptr;
      if (added) sectionNames_.push_back(std::move(line.name));
    } else if (line.kind == Line::kEntry && current) {
      // Only a key's first occurrence in the section is stored; later duplicates leave both values
      // and keys unchanged.
      if (current->values.try_emplace(Folded(line.name), std::move(line.value)).second) {
        current->keys.push_back(std::move(line.name));
      }
    }
  }
}

const Section* Profile::Find(std::string_view section) const {
  const auto it = sections_.find(Folded(section));
  return it == sections_.end() ? nullptr : &it->second;
}

const std::string* Profile::Value(std::string_view section, std::string_view key) const {
  const Section* found = Find(section);
  if (!found) return nullptr;
  const auto it = found->values.find(Folded(key));
  return it == found->values.end() ? nullptr : &it->second;
}

}  // namespace kvwin32::profile
