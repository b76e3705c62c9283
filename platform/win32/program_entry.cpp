// The program's arguments, its command line and its end.
#include "program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "winuser.h"

namespace kvwin32 {
namespace {

struct EntryState {
  std::mutex lock;  // guards every field
  std::optional<std::vector<std::string>> arguments;
  // Every line handed out stays alive: a caller may keep the pointer for the program's life.
  std::deque<std::string> narrowLines;
  std::deque<std::wstring> wideLines;
  std::vector<void (*)()> exitRoutines;
};

EntryState& State() {
  // Never destroyed: ExitProcess may run while static destruction would be under way.
  static EntryState* state = new EntryState;
  return *state;
}

// The arguments the kernel started the process with.
std::vector<std::string> KernelArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> ArgumentsLocked(EntryState& s) {
  if (!s.arguments) s.arguments = KernelArguments();
  return *s.arguments;
}

bool NeedsQuotes(const std::string& a) { return a.empty() || a.find_first_of(" \t\"") != std::string::npos; }

// One argument as the splitting rules read it back: quoted when it holds a blank, a tab or a quote;
// backslashes doubled only where a quote follows them.
std::string QuoteArgument(const std::string& a) {
  if (!NeedsQuotes(a)) return a;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (const char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

// The program's name runs to the next blank, or is quoted as a whole (it cannot hold a quote).
std::string QuoteProgram(const std::string& name) {
  return name.find_first_of(" \t") == std::string::npos && !name.empty() ? name : "\"" + name + "\"";
}

std::string JoinTail(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) out += ' ';
    out += QuoteArgument(arguments[i]);
  }
  return out;
}

std::string JoinLine(const std::vector<std::string>& arguments) {
  std::string out = QuoteProgram(arguments.empty() ? std::string() : arguments[0]);
  const std::string tail = JoinTail(arguments);
  if (!tail.empty()) out += " " + tail;
  return out;
}

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  std::lock_guard guard(State().lock);
  State().arguments = std::move(arguments);
}

std::vector<std::string> ProgramArguments() {
  std::lock_guard guard(State().lock);
  return ArgumentsLocked(State());
}

std::string CommandLineTail() { return JoinTail(ProgramArguments()); }

HINSTANCE ProgramInstance() {
  static char image;
  return &image;
}

void AddExitRoutine(void (*routine)()) {
  std::lock_guard guard(State().lock);
  State().exitRoutines.push_back(routine);
}

ScopedCommandLine::ScopedCommandLine(std::vector<std::string> arguments) {
  std::lock_guard guard(State().lock);
  hadPrevious_ = State().arguments.has_value();
  if (hadPrevious_) previous_ = *State().arguments;
  State().arguments = std::move(arguments);
}

ScopedCommandLine::~ScopedCommandLine() {
  std::lock_guard guard(State().lock);
  if (hadPrevious_) {
    State().arguments = std::move(previous_);
  } else {
    State().arguments.reset();
  }
}

}  // namespace kvwin32

LPSTR GetCommandLineA() {
  auto& s = kvwin32::State();
  std::lock_guard guard(s.lock);
  std::string line = kvwin32::JoinLine(kvwin32::ArgumentsLocked(s));
  if (s.narrowLines.empty() || s.narrowLines.back() != line) s.narrowLines.push_back(std::move(line));
  return s.narrowLines.back().data();
}

LPWSTR GetCommandLineW() {
  auto& s = kvwin32::State();
  std::lock_guard guard(s.lock);
  std::wstring line = kvwin32::Utf8ToWide(kvwin32::JoinLine(kvwin32::ArgumentsLocked(s)));
  if (s.wideLines.empty() || s.wideLines.back() != line) s.wideLines.push_back(std::move(line));
  return s.wideLines.back().data();
}

void ExitProcess(UINT uExitCode) {
  std::fflush(nullptr);
  std::vector<void (*)()> routines;
  {
    std::lock_guard guard(kvwin32::State().lock);
    routines = kvwin32::State().exitRoutines;
  }
  for (auto routine : routines) routine();
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(uExitCode));
}
