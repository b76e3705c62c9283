/*
 * Tests named mutexes that are shared by the processes of one system root. Helper starts the
 * mutex_helper program with only KORVANTA_ROOT in its environment and reads its one-line answer,
 * "new" or "exists". In "hold" mode the helper keeps the name until its input closes or it is
 * killed. The tests check that names compare with case, that a name goes away with its last handle
 * or with a process that dies, and that a name's lock file stays under RunDir()/mutexes.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "sysroot.h"
#include "windows.h"

extern char** environ;

namespace {

// A helper process in the root in force, with a pipe to its input and one from its output.
class Helper {
 public:
  Helper(const std::string& name, const char* mode) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input open, or it would never see
    // end-of-file when the parent closes input_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string root = "KORVANTA_ROOT=" + kvplat::SystemRoot().string();
    char* env[] = {const_cast<char*>(root.c_str()), nullptr};
    char* args[] = {const_cast<char*>(KV_MUTEX_HELPER), const_cast<char*>(name.c_str()), const_cast<char*>(mode),
                    nullptr};
    EXPECT_EQ(posix_spawn(&pid_, KV_MUTEX_HELPER, &actions, nullptr, args, env), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
  }
  ~Helper() {
    // input_ is closed before waitpid, so a "hold" helper sees end-of-file and exits; otherwise
    // waitpid would block.
    if (input_ >= 0) ::close(input_);
    if (output_) std::fclose(output_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // The helper's answer: "new" or "exists".
  std::string Answer() {
    char line[32] = {};
    // "(none)" when the helper wrote nothing, for example when it ended before printing.
    if (!std::fgets(line, sizeof line, output_)) return "(none)";
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Clearing pid_ stops the destructor from waiting on the process a second time.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

class MutexTest : public ::testing::Test {
 protected:
  kvplat::ScopedSystemRoot root_;
};

TEST_F(MutexTest, SecondCreatorInThisProcessLearnsTheNameExists) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "KorvantaUSBControlPanelMutex");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The name exists, so a request for initial ownership returns the existing object without taking
  // ownership.
  HANDLE second = CreateMutexW(nullptr, TRUE, L"KorvantaUSBControlPanelMutex");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // One object: the second handle did not take ownership, and ownership through one shows in the other.
  EXPECT_FALSE(ReleaseMutex(second));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(second));
  HANDLE other = CreateMutexA(nullptr, FALSE, "korvantausbcontrolpanelmutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names compare with case";
  CloseHandle(other);
  CloseHandle(second);
  CloseHandle(first);
  HANDLE again = CreateMutexA(nullptr, FALSE, "KorvantaUSBControlPanelMutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name went with its last handle";
  CloseHandle(again);
}

TEST_F(MutexTest, NameExistsAcrossProcessesOfTheRoot) {
  HANDLE mine = CreateMutexA(nullptr, FALSE, "KVPRIMSEL_MUTEX");
  ASSERT_NE(mine, nullptr);
  {
    // The helper is scoped so that its destructor waits for it to end before this process closes
    // its handle. The second helper then answers "new".
    Helper helper("KVPRIMSEL_MUTEX", "probe");
    EXPECT_EQ(helper.Answer(), "exists");
  }
  CloseHandle(mine);
  Helper helper("KVPRIMSEL_MUTEX", "probe");
  EXPECT_EQ(helper.Answer(), "new");
}

TEST_F(MutexTest, NameOfAProcessThatDiesIsReleased) {
  // The name holds a backslash, a slash, dots and a blank; the last check shows its lock file
  // still lands in the run folder.
  Helper holder("Global\\Panel/../x y", "hold");
  ASSERT_EQ(holder.Answer(), "new");
  HANDLE mine = CreateMutexA(nullptr, FALSE, "Global\\Panel/../x y");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(mine);
  // The name is released when the holder is killed, without any close of its own.
  holder.Kill();
  mine = CreateMutexA(nullptr, FALSE, "Global\\Panel/../x y");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(mine);
  // The name's file stays inside the root's run folder whatever the name holds.
  const auto file = kvwin32::MutexLockPath("Global\\Panel/../x y");
  EXPECT_EQ(file.parent_path(), kvplat::RunDir() / "mutexes");
}

TEST_F(MutexTest, NamesAreLimitedToMaxPath) {
  // 261 characters is refused with ERROR_FILENAME_EXCED_RANGE, while 260 is accepted, and its lock
  // file name still fits in 255 bytes.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, std::string(261, 'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  HANDLE longest = CreateMutexA(nullptr, FALSE, std::string(260, '%').c_str());
  ASSERT_NE(longest, nullptr);
  EXPECT_LE(kvwin32::MutexLockPath(std::string(260, '%')).filename().string().size(), 255u);
  CloseHandle(longest);
}

}  // namespace
