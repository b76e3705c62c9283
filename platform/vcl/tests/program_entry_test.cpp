// The program's entry and end: the arguments the host's main keeps, the command line made of them,
// ParamCount and ParamStr, and Halt ending a program whose threads still run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "peer_process.h"
#include "remote_windows.h"
#include "sysroot.h"
#include "vcl_fixture.h"

namespace {

struct LineCase {
  std::vector<std::string> arguments;
  std::string line;
};

TEST(CommandLineTest, TheLineQuotesWhatNeedsItAndSplitsBackIntoTheArguments) {
  const LineCase cases[] = {
      {{"kvpanel", "-calibration", "4"}, "kvpanel -calibration 4"},
      {{"C:\\Program Files\\kvpanel.exe", "-timeout", "30"}, "\"C:\\Program Files\\kvpanel.exe\" -timeout 30"},
      {{"kvpanel", "two words", ""}, "kvpanel \"two words\" \"\""},
      {{"kvpanel", "say \"hi\"", "C:\\dir\\"}, "kvpanel \"say \\\"hi\\\"\" C:\\dir\\"},
      {{"kvpanel", "C:\\a dir\\", "x\\\\\"y"}, "kvpanel \"C:\\a dir\\\\\" \"x\\\\\\\\\\\"y\""},
      {{"kvpanel"}, "kvpanel"},
  };
  for (const auto& c : cases) {
    kvwin32::ScopedCommandLine scope(c.arguments);
    EXPECT_EQ(std::string(GetCommandLineA()), c.line);
    EXPECT_EQ(kvwin32::SplitCommandLine(GetCommandLineA()), c.arguments) << c.line;
    EXPECT_EQ(std::wstring(GetCommandLineW()), kvwin32::Utf8ToWide(c.line));
  }
}

TEST(CommandLineTest, ParamStrReadsTheArgumentsOfTheScopeAndTheOldOnesComeBack) {
  const std::string before = GetCommandLineA();
  const LPSTR kept = GetCommandLineA();
  {
    kvwin32::ScopedCommandLine scope({"kvpanel", "-CALIBRATION", "4"});
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(0), "kvpanel");
    EXPECT_EQ(ParamStr(1), "-CALIBRATION");
    EXPECT_EQ(ParamStr(2), "4");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(-1), "");
    {
      kvwin32::ScopedCommandLine inner({"kvpanel"});
      EXPECT_EQ(ParamCount(), 0);
    }
    EXPECT_EQ(ParamCount(), 2);
  }
  EXPECT_EQ(std::string(GetCommandLineA()), before);
  EXPECT_EQ(std::string(kept), before);  // a pointer handed out stays valid
}

std::vector<std::string> ReadAll(kvtest::PeerProcess& peer) {
  std::vector<std::string> lines;
  while (auto line = peer.ReadLine()) lines.push_back(*line);
  return lines;
}

TEST(ProgramEntryTest, WinMainGetsTheTailAndTheProgramItsArguments) {
  kvplat::ScopedSystemRoot root;
  kvtest::PeerProcess peer(ENTRY_PEER_PATH, {"args", "-calibmmon", "4 1", "a\"b"}, root.path());
  const auto lines = ReadAll(peer);
  const int status = peer.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  const std::string program = ENTRY_PEER_PATH;
  const std::vector<std::string> expected = {
      "tail args -calibmmon \"4 1\" \"a\\\"b\"",
      "count 4",
      "param 0 " + program,
      "param 1 args",
      "param 2 -calibmmon",
      "param 3 4 1",
      "param 4 a\"b",
      "line " + program + " args -calibmmon \"4 1\" \"a\\\"b\"",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ProgramEntryTest, WWinMainGetsTheWideTail) {
  kvplat::ScopedSystemRoot root;
  kvtest::PeerProcess peer(WENTRY_PEER_PATH, {"-mmon", "Grüße"}, root.path());
  const auto lines = ReadAll(peer);
  const int status = peer.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::vector<std::string> expected = {"tail -mmon Grüße", std::string("line ") + WENTRY_PEER_PATH + " -mmon Grüße"};
  EXPECT_EQ(lines, expected);
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts entry_peer with the argument under the root, its output and errors written to the files; its
// process id, or -1 when it cannot start.
pid_t SpawnPeer(const kvplat::ScopedSystemRoot& root, const char* mode, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = outFd < 0 || errFd < 0
                        ? -1
                        : kvtest::SpawnUnderRoot(ENTRY_PEER_PATH, {mode}, root.path(), {{outFd, 1}, {errFd, 2}});
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  return pid;
}

TEST(ProgramEntryTest, HaltEndsAProgramWhoseThreadsStillRunCleanly) {
  kvplat::ScopedSystemRoot root;
  const auto out = root.path() / "halt.out";
  const auto err = root.path() / "halt.err";
  const pid_t pid = SpawnPeer(root, "halt", out, err);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << FileText(err);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(FileText(out), "halting\n");  // the stream's buffer was written out
  EXPECT_EQ(FileText(err).find("Sanitizer"), std::string::npos) << FileText(err);
  // The form's published entries went with the program.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kvwin32::WindowRegistryDir(), ec)) {
    EXPECT_NE(e.path().filename().string().rfind(std::to_string(pid) + "-", 0), 0u) << e.path();
  }
}

struct SignalCase {
  const char* name;
  int signal;
  const char* mode;  // what the peer shows when the signal comes
  const char* lines;  // what it writes from "ready" to its end
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kModalFormEnd =
    "ready\n"
    "query Main 80000000\n"
    "query Modal 80000000\n"
    "end Main 1\n"
    "end Modal 1\n"
    "modal ended\n"
    "run ended\n"
    "given back\n";

// The box's loop ends as if the box were dismissed (Cancel), and the program goes on to its end.
constexpr const char* kMessageBoxEnd =
    "ready\n"
    "query Main 80000000\n"
    "end Main 1\n"
    "box answered 2\n"
    "run ended\n"
    "given back\n";

class EndSessionTest : public ::testing::TestWithParam<SignalCase> {};

// A program asked to end by a signal ends as at a log-off: each form hears WM_QUERYENDSESSION, then
// WM_ENDSESSION, the modal loop open then (a modal form's, a message box's) and its application's loop
// end, and it leaves through its ordinary end, not by the watch's exit code.
TEST_P(EndSessionTest, ASignalEndsTheProgramAsALogOff) {
  const SignalCase& c = GetParam();
  kvplat::ScopedSystemRoot root;
  const auto out = root.path() / "session.out";
  const auto err = root.path() / "session.err";
  const pid_t pid = SpawnPeer(root, c.mode, out, err);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FileText(out).find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (FileText(out).find("ready\n") == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the peer never showed what it shows: " << FileText(out) << FileText(err);
  }
  ASSERT_EQ(::kill(pid, c.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << FileText(err);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(err);
  EXPECT_EQ(FileText(out), c.lines);
  EXPECT_EQ(FileText(err).find("Sanitizer"), std::string::npos) << FileText(err);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndSessionTest,
    ::testing::Values(SignalCase{"Term", SIGTERM, "endsession", kModalFormEnd},
                      SignalCase{"Int", SIGINT, "endsession", kModalFormEnd},
                      SignalCase{"Hup", SIGHUP, "endsession", kModalFormEnd},
                      SignalCase{"TermDuringMessageBox", SIGTERM, "endsessionbox", kMessageBoxEnd},
                      SignalCase{"IntDuringMessageBox", SIGINT, "endsessionbox", kMessageBoxEnd}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
