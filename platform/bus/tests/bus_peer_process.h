// A helper program run as a process of its own, talked to by lines on its standard input and output.
// For tests that need the bus's other end in another process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/spawn_under_root.h"

namespace kvplat::bus::testing {

class PeerProcess {
 public:
  // Starts program with args, its system root set to root.
  PeerProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& root) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = kvtest::SpawnUnderRoot(program, args, root, {{in[0], 0}, {out[1], 1}});
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }

  ~PeerProcess() {
    CloseInput();
    if (fromChild_ >= 0) ::close(fromChild_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write(toChild_, text.data(), text.size());
  }

  // The next line the program writes; nullopt at its end or when it stays silent past a generous
  // real-time guard (a hung helper fails the test instead of hanging it).
  std::optional<std::string> ReadLine() {
    for (;;) {
      const auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return std::nullopt;
      char buffer[4096];
      const auto n = ::read(fromChild_, buffer, sizeof(buffer));
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Writes a command and returns the program's one-line answer.
  std::string Command(const std::string& line) {
    WriteLine(line);
    return ReadLine().value_or("<no answer>");
  }

  void CloseInput() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
  }

  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the program to end; its exit status.
  int Wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace kvplat::bus::testing
