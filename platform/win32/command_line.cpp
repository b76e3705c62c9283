// Windows command-line splitting.
#include "command_line.h"

namespace kvwin32 {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Starting at i, this skips blanks, reads one argument up to an unquoted blank, and repeats. For
// example, a\\"b c" yields a\b c: the two backslashes become one, and the quote opens a quoted
// part.
void SplitRest(std::string_view line, std::size_t i, std::vector<std::string>& out) {
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return;
    std::string argument;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && IsBlank(c)) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < line.size() && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          argument.append(slashes / 2, '\\');
          // An odd run escapes the quote: three backslashes and a quote give one backslash and a
          // literal quote.
          if (slashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(slashes, '\\');
        }
        // After an even run the quote is left at line[i], so the quote branch toggles quoting on
        // the next pass.
        continue;
      }
      if (c == '"') {
        // Inside quotes, "" gives one literal quote and the argument stays quoted.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += c;
      ++i;
    }
    // An argument is added even when it is empty, so a lone "" yields one empty argument.
    out.push_back(std::move(argument));
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // A line of only blanks gives no entries, not an empty program name.
  if (i >= line.size()) return out;
  std::string program;
  if (line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    // Text right after the closing quote starts the next argument: "a b"c d gives "a b", then c,
    // then d.
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program += line[i++];
  }
  out.push_back(std::move(program));
  SplitRest(line, i, out);
  return out;
}

std::vector<std::string> SplitArguments(std::string_view line) {
  std::vector<std::string> out;
  // Starting at 0 means the first token follows the argument rules, not the program-name rules.
  SplitRest(line, 0, out);
  return out;
}

}  // namespace kvwin32
