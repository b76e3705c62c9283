// The root's lock, the control socket and the command words, without the driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "control_socket.h"
#include "controller_port.h"
#include "machine_commands.h"
#include "machine_root.h"
#include "sysroot.h"

namespace kvmachine {
namespace {

TEST(RootTest, PrepareMakesTheLayoutOfANewRoot) {
  // The constructor argument differs from the other tests here, and PrepareRoot must build the
  // layout itself.
  kvplat::ScopedSystemRoot root(false);
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(kvplat::DriveC() / "Windows"));
  EXPECT_TRUE(std::filesystem::exists(kvplat::RegistryPath()));
  struct stat info {};
  ASSERT_EQ(::stat(kvplat::RunDir().c_str(), &info), 0);
  // Only the owner may enter the run directory.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // PrepareRoot may run on an already prepared root and still succeed.
  EXPECT_TRUE(PrepareRoot(&error)) << "a second preparation leaves the root as it is";
}

TEST(RootTest, ASecondLockOnTheSameRootIsRefusedWithTheHolder) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  // The first lock is held until the holder is destroyed; reset() below releases it.
  auto first = RootLock::Acquire(&error);
  ASSERT_TRUE(first) << error;
  // The refusal names the root path and the holder's process id, which here is this same test
  // process.
  EXPECT_FALSE(RootLock::Acquire(&error));
  EXPECT_NE(error.find("another kvmachine is already running on the root " + root.path().string()), std::string::npos)
      << error;
  EXPECT_NE(error.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << error;
  first.reset();
  EXPECT_TRUE(RootLock::Acquire(&error)) << "the lock goes with its holder";
}

// One round of the machine's command loop: a short poll, then what the server took.
std::vector<ControlServer::Request> NextRequestsOrNone(ControlServer& server) {
  std::vector<pollfd> fds;
  // The descriptor set is rebuilt each round because it grows as clients are accepted and shrinks
  // as they are closed.
  for (int fd : server.Descriptors()) fds.push_back({fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), 100);
  // Poll runs even when poll() timed out, so accepting and evicting go on in rounds with no
  // complete command.
  return server.Poll();
}

// Polls the server as the machine's command loop does until some command is complete.
std::vector<ControlServer::Request> NextRequests(ControlServer& server) {
  // There is no limit on rounds: this returns only once a request is complete.
  for (;;) {
    std::vector<ControlServer::Request> requests = NextRequestsOrNone(server);
    if (!requests.empty()) return requests;
  }
}

// A client connected to the control socket that sends what it is given and reads what comes back.
struct RawClient {
  // A failed connect is recorded in connected instead of asserted, so the test decides what to
  // check.
  RawClient() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size − 1 bytes are copied, so the path stays
    // NUL-terminated even when cut short.
    std::strncpy(address.sun_path, ControlSocketPath().c_str(), sizeof address.sun_path - 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd); }
  // Everything the server sent until it closed the connection.
  std::string Answer() const {
    std::string text;
    char buffer[256];
    // read() blocks until data or end of stream, so Answer returns only after the server has
    // closed this connection.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int fd = -1;
  bool connected = false;
};

TEST(ControlSocketTest, IdleAndHalfSentConnectionsHoldUpNoOtherClient) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  auto server = ControlServer::Listen(&error);
  ASSERT_TRUE(server) << error;

  // More silent clients than may wait at once, one of them half-way through its line.
  std::vector<std::unique_ptr<RawClient>> idle;
  // Eight more silent clients than the cap, to force the server to make room.
  for (std::size_t i = 0; i < ControlServer::kMaxWaiting + 8; ++i) {
    idle.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(idle.back()->connected);
    if (i == 0) {
      // The first client sends a word with no line end, so its command is never complete.
      ASSERT_EQ(::write(idle.back()->fd, "stat", 4), 4);
    }
    // Accepted as they come, as the command loop does between commands.
    while (server->WaitingCount() < std::min(i + 1, ControlServer::kMaxWaiting)) NextRequestsOrNone(*server);
  }

  std::optional<std::string> reply;
  std::string clientError;
  // The client blocks on its reply, so it runs on its own thread while this thread drives the
  // server's polling.
  std::thread client([&] { reply = SendControlCommand({"status"}, 0, &clientError); });
  std::vector<ControlServer::Request> requests = NextRequests(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].words, std::vector<std::string>{"status"});
  // The reply goes to the connection that sent the request; join follows so reply and clientError
  // are read only after the thread wrote them.
  ControlServer::Reply(requests[0], "ok");
  client.join();
  ASSERT_TRUE(reply) << clientError;
  // The server ends the reply text with a newline.
  EXPECT_EQ(*reply, "ok\n");

  // The cap holds: the ones waiting longest made room and were told so; the half-sent line ran nothing.
  EXPECT_LE(server->WaitingCount(), ControlServer::kMaxWaiting);
  // The two oldest silent clients were closed with this message, including the half-sent "stat",
  // which ran no command.
  EXPECT_EQ(idle.front()->Answer(), "error: no command received\n");
  EXPECT_EQ(idle[1]->Answer(), "error: no command received\n");
}

TEST(ControlSocketTest, OneCommandPerConnectionAndItsReply) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  auto server = ControlServer::Listen(&error);
  ASSERT_TRUE(server) << error;
  struct stat info {};
  ASSERT_EQ(::stat(ControlSocketPath().c_str(), &info), 0);
  // The socket file itself is restricted to its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::optional<std::string> reply;
  std::string clientError;
  std::thread client([&] { reply = SendControlCommand({"touch", "COM1", "tap", "0.5", "0.5"}, 0, &clientError); });
  std::vector<ControlServer::Request> requests = NextRequests(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].words, (std::vector<std::string>{"touch", "COM1", "tap", "0.5", "0.5"}));
  // A reply of several lines is passed through as is, with one newline added at the end.
  ControlServer::Reply(requests[0], "ok tapped\nsecond line");
  client.join();
  ASSERT_TRUE(reply) << clientError;
  EXPECT_EQ(*reply, "ok tapped\nsecond line\n");

  // Destroying the server removes the socket file, so a later client gets a connection error
  // naming the path.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(ControlSocketPath()));
  EXPECT_FALSE(SendControlCommand({"status"}, 0, &error));
  EXPECT_NE(error.find("no machine answers on " + ControlSocketPath().string()), std::string::npos) << error;
}

TEST(MachineCommandTest, MalformedCommandsAreRefusedWithTheirUsage) {
  Machine machine(nullptr, u"kvcomtch");
  const struct {
    std::vector<std::string> words;
    const char* reply;
  } cases[] = {
      {{}, "error: no command"},
      {{"fly"}, "error: unknown command 'fly'"},
      {{"unplug"}, "error: usage: unplug COMn|USBn"},
      {{"sleep", "COM1", "COM2"}, "error: usage: sleep [COMn]"},
      {{"stop", "now"}, "error: usage: stop"},
      {{"status", "COM1"}, "error: usage: status"},
      {{"add"}, "error: usage: add COMn backend="},
      {{"touch", "COM1", "swipe", "0.1", "0.1"}, "error: usage: touch"},
      {{"touch", "COM1", "tap", "0.1"}, "error: usage: touch"},
      {{"touch", "COM1", "tap", "1.5", "0.1"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "tap", "nan", "nan"}, "error: coordinates are fractions of the screen, 0 to 1; usage: touch"},
      {{"touch", "COM1", "tap", "0.5", "-nan"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "hold", "inf", "0.5"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "drag", "0.1", "0.1", "NaN", "0.2"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "tap", "-0.0001", "0.5"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "hold", "0.5", "0.5", "0"}, "error: the time is 1 to 60000 milliseconds"},
      {{"touch", "COM1", "tap", "0.5", "0.5"}, "error: [COM1]: no such controller"},
      {{"add", "COM4", "family=zeta"}, "error: [COM4]: unknown family 'zeta'"},
      {{"sleep", "COM3"}, "error: [COM3]: no such controller"},
  };
  // Each case must fail without stopping the machine, and its reply must start with the listed
  // text.
  for (const auto& c : cases) {
    const CommandResult result = RunCommand(machine, c.words);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.stop);
    EXPECT_EQ(result.text.rfind(c.reply, 0), 0u) << result.text;
  }
  // stop only sets the flag in the result; the same machine still answers status afterwards, with
  // just "ok".
  EXPECT_TRUE(RunCommand(machine, {"stop"}).stop);
  EXPECT_EQ(RunCommand(machine, {"status"}).text, "ok");
}

// An error that quotes the client's words shows their control characters escaped, in one line: a client
// puts no terminal escape and no line of its own into the reply.
TEST(MachineCommandTest, ErrorsShowTheControlCharactersOfTheClientsWordsEscaped) {
  Machine machine(nullptr, u"kvcomtch");
  const struct {
    std::vector<std::string> words;
    const char* reply;
  } cases[] = {
      {{"fly\x1b[2J"}, "error: unknown command 'fly\\x1B[2J' (status, add, plug, unplug, remove, sleep, resume, touch, "
                       "usb, stop; see kvmachine --help)"},
      {{"plug", "COM3\x1b]0;title\x07"}, "error: [COM3\\x1B]0;title\\x07]: no such controller"},
      {{"remove", "\x7f\x08" "COM1"}, "error: [\\x7F\\x08COM1]: no such controller"},
      {{"add", "COM4", "family=\x1b[31mvega"},
       "error: [COM4]: unknown family '\\x1B[31mvega' (vega, vega-fwcalib, lyra, nash, atik or ross)"},
      {{"add", "COM4", "\x1b[1A"}, "error: [COM4]: '\\x1B[1A' is not name=value"},
      {{"add", "COM4\n\x1b", "family=vega"}, "error: [COM4\\x0A\\x1B]: not a COM port name (COM1 to COM255)"},
      {{"usb", "USB1\x1b"}, "error: [USB1\\x1B]: no such controller"},
  };
  // Exact comparison, so the lists of commands and families in these replies are part of what is
  // checked.
  for (const auto& c : cases) {
    const CommandResult result = RunCommand(machine, c.words);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.reply);
  }
}

// Every family the configuration offers is presented under a name the driver recognises; one it would not
// recognise is refused with the entry's name instead of running silent.
TEST(MachinePortTest, EveryConfigurableFamilyIsRecognisedByTheDriver) {
  // Every family the port words accept must also pass the driver check.
  for (const char* family : {"vega", "vega-fwcalib", "lyra", "nash", "atik", "ross"}) {
    std::string error;
    const PortEntry entry = ParsePortWords({"COM3", std::string("family=") + family}, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_TRUE(DriverRecognisesFamily(entry, &error)) << family << ": " << error;
  }
  PortEntry unknown;
  unknown.name = "COM3";
  // A value outside the named families, to reach the refusal branch.
  unknown.family = static_cast<kvsim::Family>(99);
  std::string error;
  EXPECT_FALSE(DriverRecognisesFamily(unknown, &error));
  // The refusal starts with the entry's bracketed name, as the other entry errors do.
  EXPECT_EQ(error.rfind("[COM3]: the driver cannot recognise a ", 0), 0u) << error;
}

}  // namespace
}  // namespace kvmachine
