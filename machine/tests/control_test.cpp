// The root's lock, the control socket and the command words, without the driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "control_socket.h"
#include "machine_commands.h"
#include "machine_root.h"
#include "sysroot.h"

namespace kvmachine {
namespace {

TEST(RootTest, PrepareMakesTheLayoutOfANewRoot) {
  kvplat::ScopedSystemRoot root(false);
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(kvplat::DriveC() / "Windows"));
  EXPECT_TRUE(std::filesystem::exists(kvplat::RegistryPath()));
  struct stat info {};
  ASSERT_EQ(::stat(kvplat::RunDir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareRoot(&error)) << "a second preparation leaves the root as it is";
}

TEST(RootTest, ASecondLockOnTheSameRootIsRefusedWithTheHolder) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  auto first = RootLock::Acquire(&error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(RootLock::Acquire(&error));
  EXPECT_NE(error.find("another kvmachine is already running on the root " + root.path().string()), std::string::npos)
      << error;
  EXPECT_NE(error.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << error;
  first.reset();
  EXPECT_TRUE(RootLock::Acquire(&error)) << "the lock goes with its holder";
}

TEST(ControlSocketTest, OneCommandPerConnectionAndItsReply) {
  kvplat::ScopedSystemRoot root;
  std::string error;
  ASSERT_TRUE(PrepareRoot(&error)) << error;
  auto server = ControlServer::Listen(&error);
  ASSERT_TRUE(server) << error;
  struct stat info {};
  ASSERT_EQ(::stat(ControlSocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::optional<std::string> reply;
  std::string clientError;
  std::thread client([&] { reply = SendControlCommand({"touch", "COM1", "tap", "0.5", "0.5"}, 0, &clientError); });
  std::optional<ControlServer::Request> request;
  while (!request) request = server->Accept();
  EXPECT_EQ(request->words, (std::vector<std::string>{"touch", "COM1", "tap", "0.5", "0.5"}));
  ControlServer::Reply(*request, "ok tapped\nsecond line");
  client.join();
  ASSERT_TRUE(reply) << clientError;
  EXPECT_EQ(*reply, "ok tapped\nsecond line\n");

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
      {{"unplug"}, "error: unknown command 'unplug'"},
      {{"touch", "COM1", "swipe", "0.1", "0.1"}, "error: usage: touch"},
      {{"touch", "COM1", "tap", "0.1"}, "error: usage: touch"},
      {{"touch", "COM1", "tap", "1.5", "0.1"}, "error: coordinates are fractions of the screen"},
      {{"touch", "COM1", "hold", "0.5", "0.5", "0"}, "error: the time is 1 to 60000 milliseconds"},
      {{"touch", "COM1", "tap", "0.5", "0.5"}, "error: [COM1]: no such controller"},
      {{"add", "COM4", "family=zeta"}, "error: [COM4]: unknown family 'zeta'"},
      {{"sleep", "COM3"}, "error: [COM3]: no such controller"},
  };
  for (const auto& c : cases) {
    const CommandResult result = RunCommand(machine, c.words);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text.rfind(c.reply, 0), 0u) << result.text;
  }
  EXPECT_TRUE(RunCommand(machine, {"stop"}).stop);
  EXPECT_EQ(RunCommand(machine, {"status"}).text, "ok");
}

}  // namespace
}  // namespace kvmachine
