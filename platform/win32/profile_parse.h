// The text of a profile file as the profile functions see it: lines, and the whole file parsed once
// into sections and keys found by name in constant time. The rules are those of profile.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvwin32::profile {

std::string_view Trim(std::string_view s);
// Both names trimmed, compared without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// One line of the file as the reader sees it.
struct Line {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed and unquoted
};
Line ParseLine(std::string_view raw);
// The lines of a file's text without their "\n" (a "\r" before it stays); a leading byte-order mark
// is no part of the first line.
std::vector<std::string> SplitLines(const std::string& content);

struct Section {
  std::vector<std::string> keys;                        // first spelling of each name, in file order
  std::unordered_map<std::string, std::string> values;  // by folded name: the name's first value
};

// A file's sections: the first section of each name, its first key of each name.
class Profile {
 public:
  explicit Profile(const std::string& content);

  const std::vector<std::string>& SectionNames() const { return sectionNames_; }
  const Section* Find(std::string_view section) const;
  const std::string* Value(std::string_view section, std::string_view key) const;

 private:
  std::vector<std::string> sectionNames_;                // first spelling of each name, in file order
  std::unordered_map<std::string, Section> sections_;  // by folded name
};

}  // namespace kvwin32::profile
