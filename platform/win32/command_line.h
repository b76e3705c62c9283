// Splitting a Windows command line into arguments, by the rules a Windows program's start-up code uses:
// - the program name (first argument) runs to the next blank, or, when it starts with a double quote,
//   to the next double quote, with no escapes;
// - the other arguments are separated by blanks and tabs outside quotes; a double quote starts or ends
//   a quoted part; inside one, "" is a literal quote;
// - 2n backslashes before a double quote give n backslashes and the quote keeps its meaning; 2n + 1
//   give n backslashes and a literal quote; backslashes before anything else are literal.
// Launching hands the arguments to the program one by one (never through a shell), so no argument
// text can add a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvwin32 {

// The whole line, program name first.
std::vector<std::string> SplitCommandLine(std::string_view line);
// Arguments only (what follows a program name), e.g. ShellExecute's parameters.
std::vector<std::string> SplitArguments(std::string_view line);

}  // namespace kvwin32
