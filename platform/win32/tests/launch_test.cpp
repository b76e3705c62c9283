/*
 * Tests how the layer splits command lines and starts things through WinExec and ShellExecuteA.
 * Each launch is recorded by a kvwin32::ScopedLaunchHook: its API, kind, verb, show value and
 * argv, which holds host paths under the system root. The LaunchTest fixture builds a root with a
 * program folder, which also holds the module path, and a system32 folder, and sets PATH to a bin
 * folder whose only file is xdg-open. That file is the opener for documents and links. Results
 * above 32 mean success, and the success cases expect 33. The last test runs a real script and
 * reads its output through a named pipe, to check that each argument arrives unchanged and no
 * shell interprets it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sysroot.h"
#include "command_line.h"
#include "windows.h"

namespace {

// Passed as the show value and expected back in each recorded request.
constexpr int kShowNormal = 1;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(CommandLineTest, LinesSplitByTheWindowsRules) {
  // Backslashes are literal unless a quote follows them. 2n backslashes before a quote give n
  // backslashes, and the quote opens or closes quoting: a\\"b c" gives a\b c. 2n+1 backslashes
  // give n backslashes and a literal quote. Inside quotes, a doubled quote gives one quote. A
  // quote left open runs to the end of the line. Shell characters are ordinary text. Empty or
  // blank lines give no words.
  const SplitCase cases[] = {
      {"Holdkey.exe", {"Holdkey.exe"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {R"("C:\Program Files\Korvanta\install.exe" -s)", {R"(C:\Program Files\Korvanta\install.exe)", "-s"}},
      {R"(C:\dir\p.exe "a b" c)", {R"(C:\dir\p.exe)", "a b", "c"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p "")", {"p", ""}},
      {R"("C:\dir\un terminated)", {R"(C:\dir\un terminated)"}},
      {R"(p ; rm -rf / && echo $(id) | `id` > x)", {"p", ";", "rm", "-rf", "/", "&&", "echo", "$(id)", "|", "`id`", ">", "x"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kvwin32::SplitCommandLine(c.line), c.words) << c.line;
  // SplitArguments follows the same rules for a parameter string alone.
  EXPECT_EQ(kvwin32::SplitArguments(R"(-s "two words" a\"b)"), (std::vector<std::string>{"-s", "two words", R"(a"b)"}));
  EXPECT_TRUE(kvwin32::SplitArguments("").empty());
}

// A root whose program folder holds a few programs, and a PATH whose only opener is a stand-in.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() / "drive_c" / "Program Files" / "Korvanta";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(root_.path() / "drive_c" / "Windows" / "system32");
    // Optional, so that it can be built here, once folder_ is known.
    module_.emplace(folder_ / "Vexpanel.exe");
    // Holdkey.exe and Swipetool are executable. install.exe has mode 0644, so starting it is
    // refused with access denied. readme.txt is a document.
    MakeFile(folder_ / "Holdkey.exe", 0755);
    MakeFile(folder_ / "Swipetool", 0755);
    MakeFile(folder_ / "install.exe", 0644);
    MakeFile(folder_ / "readme.txt", 0644);
    MakeFile(root_.path() / "drive_c" / "Windows" / "system32" / "sysprog.exe", 0755);
    bin_ = root_.path() / "bin";
    std::filesystem::create_directories(bin_);
    // PATH is set to bin_ alone, so the opener is found here and nowhere else.
    MakeFile(bin_ / "xdg-open", 0755);
    // If PATH was unset, savedPath_ stays empty, and TearDown sets PATH to an empty value.
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  static void MakeFile(const std::filesystem::path& p, mode_t mode, const std::string& text = "#!/bin/sh\n") {
    // The temporary stream is closed at the end of this statement, so the chmod below sees the
    // file already written.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }

  kvplat::ScopedSystemRoot root_;
  std::filesystem::path folder_;
  std::filesystem::path bin_;
  std::optional<kvwin32::ScopedModulePath> module_;
  std::string savedPath_;
};

struct WinExecCase {
  const char* line;
  UINT result;
  const char* program;  // host path below the root; "" when nothing runs
  std::vector<std::string> arguments;
};

TEST_F(LaunchTest, WinExecLooksProgramsUpInTheProgramFolderThenTheSystemFolders) {
  // Names are looked up in the program folder first, then system32. Matching ignores case. A
  // missing ".exe" is added, and "Swipetool.exe" finds a host file without the extension. A
  // missing file in an existing folder gives ERROR_FILE_NOT_FOUND, while a missing folder or drive
  // gives ERROR_PATH_NOT_FOUND. A non-executable file gives SE_ERR_ACCESSDENIED.
  const WinExecCase cases[] = {
      {"Holdkey.exe", 33, "drive_c/Program Files/Korvanta/Holdkey.exe", {}},
      {"HOLDKEY.EXE -x \"y z\"", 33, "drive_c/Program Files/Korvanta/Holdkey.exe", {"-x", "y z"}},
      {"Holdkey", 33, "drive_c/Program Files/Korvanta/Holdkey.exe", {}},
      {"Swipetool.exe", 33, "drive_c/Program Files/Korvanta/Swipetool", {}},
      {"sysprog.exe", 33, "drive_c/Windows/system32/sysprog.exe", {}},
      {"Holdkey.exe; rm -rf /", 33, "drive_c/Program Files/Korvanta/Holdkey.exe;", {"rm", "-rf", "/"}},
      {"\"C:\\Program Files\\Korvanta\\Holdkey.exe\" ; id", 33, "drive_c/Program Files/Korvanta/Holdkey.exe", {";", "id"}},
      {"missing.exe", ERROR_FILE_NOT_FOUND, "", {}},
      {"C:\\Program Files\\Korvanta\\missing.exe", ERROR_FILE_NOT_FOUND, "", {}},
      {"C:\\Nowhere\\x.exe", ERROR_PATH_NOT_FOUND, "", {}},
      {"D:\\x.exe", ERROR_PATH_NOT_FOUND, "", {}},
      {"install.exe", SE_ERR_ACCESSDENIED, "", {}},
      {"", ERROR_FILE_NOT_FOUND, "", {}},
  };
  // A name up to the first blank is the program's, whatever it holds; what follows is arguments.
  MakeFile(folder_ / "Holdkey.exe;", 0755);
  for (const auto& c : cases) {
    // A fresh hook for each case. Exactly one request is recorded even when nothing runs, and then
    // its argv is empty.
    kvwin32::ScopedLaunchHook hook;
    EXPECT_EQ(WinExec(c.line, kShowNormal), c.result) << c.line;
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u) << c.line;
    EXPECT_EQ(requests[0].api, "WinExec");
    EXPECT_EQ(requests[0].show, kShowNormal);
    if (*c.program) {
      // argv[0] is the resolved host path under the root, followed by the split arguments.
      std::vector<std::string> argv{(root_.path() / c.program).string()};
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
      EXPECT_EQ(requests[0].argv, argv) << c.line;
    } else {
      EXPECT_TRUE(requests[0].argv.empty()) << c.line;
    }
  }
}

struct ShellCase {
  const char* verb;
  const char* file;
  const char* parameters;
  const char* directory;
  UINT result;
  kvwin32::LaunchKind kind;
  std::vector<std::string> argv;  // "@" stands for the root
};

TEST_F(LaunchTest, ShellExecuteStartsProgramsAndHandsDocumentsAndLinksToTheOpener) {
  using K = kvwin32::LaunchKind;
  const std::string opener = (bin_ / "xdg-open").string();
  // A null, "open" or "RunAs" verb starts a program (verbs match in any case), and "print" has no
  // association. Only mailto and http(s) links, in any case, go to the opener; file: and
  // javascript: give SE_ERR_NOASSOC. A document is resolved like a program and handed to the
  // opener as a host path. A working folder that does not exist gives SE_ERR_PNF.
  const ShellCase cases[] = {
      {nullptr, "C:\\Program Files\\Korvanta\\Holdkey.exe", "-s", nullptr, 33, K::Program, {"@/drive_c/Program Files/Korvanta/Holdkey.exe", "-s"}},
      {"open", "Holdkey.exe", "a \"b c\" $(id)", nullptr, 33, K::Program, {"@/drive_c/Program Files/Korvanta/Holdkey.exe", "a", "b c", "$(id)"}},
      {"RunAs", "Holdkey.exe", "", "C:\\Program Files\\Korvanta", 33, K::Program, {"@/drive_c/Program Files/Korvanta/Holdkey.exe"}},
      {nullptr, "C:\\Program Files\\Korvanta\\install.exe", "-s", nullptr, SE_ERR_ACCESSDENIED, K::Program, {}},
      {"runas", "C:\\Program Files\\Korvanta\\install.exe", "-s", nullptr, SE_ERR_ACCESSDENIED, K::Program, {}},
      {"open", "missing.exe", "", nullptr, SE_ERR_FNF, K::Program, {}},
      {"open", "Holdkey.exe", "", "C:\\Nowhere", SE_ERR_PNF, K::Program, {}},
      {"print", "Holdkey.exe", "", nullptr, SE_ERR_NOASSOC, K::Program, {}},
      {"open", "mailto:support@example.com", nullptr, nullptr, 33, K::Link, {opener, "mailto:support@example.com"}},
      {"open", "https://www.example.com/x?a=1;b", nullptr, nullptr, 33, K::Link, {opener, "https://www.example.com/x?a=1;b"}},
      {"open", "HTTP://example.com", nullptr, nullptr, 33, K::Link, {opener, "HTTP://example.com"}},
      {"open", "file:///etc/passwd", nullptr, nullptr, SE_ERR_NOASSOC, K::Link, {}},
      {"open", "javascript:alert(1)", nullptr, nullptr, SE_ERR_NOASSOC, K::Link, {}},
      {"open", "C:\\Program Files\\Korvanta\\readme.txt", nullptr, nullptr, 33, K::Document, {opener, "@/drive_c/Program Files/Korvanta/readme.txt"}},
      {"open", "readme.txt", nullptr, nullptr, 33, K::Document, {opener, "@/drive_c/Program Files/Korvanta/readme.txt"}},
      {"open", "absent.txt", nullptr, nullptr, SE_ERR_FNF, K::Document, {}},
      {"open", "", nullptr, nullptr, SE_ERR_FNF, K::Program, {}},
  };
  for (const auto& c : cases) {
    kvwin32::ScopedLaunchHook hook;
    // ShellExecuteA returns its result code in the HINSTANCE, so it is cast to an integer to
    // compare.
    const auto result = reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, c.verb, c.file, c.parameters, c.directory, kShowNormal));
    EXPECT_EQ(result, c.result) << c.file;
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, c.kind) << c.file;
    std::vector<std::string> argv;
    for (std::string a : c.argv) {
      // A leading "@" is replaced by the root's host path.
      if (a.starts_with("@")) a = root_.path().string() + a.substr(1);
      argv.push_back(a);
    }
    EXPECT_EQ(requests[0].argv, argv) << c.file;
  }
}

TEST_F(LaunchTest, WithoutAnOpenerDocumentsHaveNoAssociation) {
  ::setenv("PATH", "/nonexistent", 1);
  kvwin32::ScopedLaunchHook hook;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "open", "https://example.com", nullptr, nullptr, kShowNormal)),
            SE_ERR_NOASSOC);
}

TEST_F(LaunchTest, HookAnswersInsteadOfTheSystem) {
  std::vector<std::string> verbs;
  // With a handler installed, its return value is the launch result. A null verb reaches it as "",
  // as the final check shows.
  kvwin32::ScopedLaunchHook hook([&](const kvwin32::LaunchRequest& r) -> UINT {
    verbs.push_back(r.verb);
    return r.verb == "runas" ? 42 : SE_ERR_ACCESSDENIED;
  });
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, nullptr, "install.exe", "-s", nullptr, kShowNormal)),
            SE_ERR_ACCESSDENIED);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "runas", "install.exe", "-s", nullptr, kShowNormal)), 42u);
  EXPECT_EQ(verbs, (std::vector<std::string>{"", "runas"}));
}

// Reads the lines a started program writes into a named pipe (blocks until it has written them).
std::vector<std::string> ReadLines(const std::filesystem::path& fifo) {
  // Opening a FIFO for reading blocks until the program opens it for writing; getline ends when
  // the program closes it.
  std::ifstream in(fifo);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LaunchTest, StartedProgramGetsEachArgumentAsItIsAndNoShellRunsThem) {
  // The script writes into the file named by its first argument: the working folder,
  // KORVANTA_ROOT, then each remaining argument on a line of its own.
  MakeFile(folder_ / "echoargs", 0755,
           "#!/bin/sh\nout=\"$1\"; shift\n{ pwd; printf '%s\\n' \"$KORVANTA_ROOT\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out\"\n");
  const auto fifo = root_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The quoted groups must arrive whole, while $(…) and the backticks split at blanks into
  // ordinary words.
  const std::string parameters = fifo.string() + R"( "a; touch pwned" $(touch pwned) `touch pwned` "b && touch pwned")";
  const auto result = reinterpret_cast<std::uintptr_t>(
      ShellExecuteA(nullptr, "open", "echoargs.exe", parameters.c_str(), "C:\\Program Files\\Korvanta", kShowNormal));
  ASSERT_GT(result, 32u);
  // The first line is folder_, because the Windows working folder maps to its host path. The
  // second is the root, given to the program as KORVANTA_ROOT.
  EXPECT_EQ(ReadLines(fifo), (std::vector<std::string>{folder_.string(), root_.path().string(), "a; touch pwned",
                                                       "$(touch", "pwned)", "`touch", "pwned`", "b && touch pwned"}));
  // Here the quoted first word names echoargs without an extension. The "|" stays inside the word
  // "x|touch".
  ASSERT_GT(WinExec((R"("C:\Program Files\Korvanta\echoargs" )" + fifo.string() + " x|touch pwned").c_str(), kShowNormal), 31u);
  const auto lines = ReadLines(fifo);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), (std::vector<std::string>{"x|touch", "pwned"}));
  // No "pwned" file appears in the program folder, the first launch's working folder; it would
  // exist only if a shell had run a command.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "pwned"));
}

}  // namespace
