// A helper program of the cross-process tests, run as a child process with pipes on its stdin and
// stdout, under the test's system root (KORVANTA_ROOT).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/spawn_under_root.h"

namespace kvdeviotest {

class HelperProcess {
 public:
  // passFd, when given, becomes the helper's descriptor 3.
  HelperProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& root,
                int passFd = -1) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    std::vector<std::pair<int, int>> redirects{{toChild[0], 0}, {fromChild[1], 1}};
    if (passFd >= 0) redirects.emplace_back(passFd, 3);
    pid_ = kvtest::SpawnUnderRoot(program, args, root, redirects);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
  }

  ~HelperProcess() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool Running() const { return pid_ > 0; }

  // The next line the helper prints (without the newline); empty when it ended.
  std::string ReadLine() {
    std::string line;
    for (int c; out_ && (c = std::fgetc(out_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  // Sends one command line; its answer is read with ReadLine.
  void Send(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
  }

  // Sends one command line and returns the helper's answer.
  std::string Command(const std::string& line) {
    Send(line);
    return ReadLine();
  }

  // Kills the helper and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Closes the helper's stdin and returns its exit status.
  int Finish() {
    if (in_) std::fclose(in_);
    in_ = nullptr;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace kvdeviotest
