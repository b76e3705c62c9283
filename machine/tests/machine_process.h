// End-to-end tests' handles on processes of their own: a child whose output is read line by line with a
// real-time limit and whose input takes lines, and the kvmachine process (started on the test's root,
// commands sent to its control socket, stopped by a signal). Every wait is bounded;
// nothing sleeps for timing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control_socket.h"
#include "sysroot.h"

extern char** environ;

namespace kvmachine::test {

using Clock = std::chrono::steady_clock;

// A command the machine answered with "ok ...".
#define EXPECT_OK(reply)                        \
  do {                                          \
    const std::string text = (reply);           \
    EXPECT_EQ(text.rfind("ok", 0), 0u) << text; \
  } while (false)
// How long a step of another program may take on a loaded machine; a wait ends as soon as the step is done.
constexpr auto kLimit = std::chrono::seconds(60);

// Waits for a state other processes bring about; false after the limit (a broken test, not a timing).
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The exit code of a process's wait status; -1 when it did not exit.
inline int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class ChildProcess {
 public:
  // Starts argv[0] with the arguments; its stdout and stderr come through one pipe, its stdin from
  // Send.
  explicit ChildProcess(std::vector<std::string> argv) {
    int outFds[2];
    int inFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(inFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outFds[1], 2);
    posix_spawn_file_actions_adddup2(&actions, inFds[0], 0);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // The child works on the test's root.
    std::vector<std::string> environment = {"KORVANTA_ROOT=" + kvplat::SystemRoot().string()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("KORVANTA_ROOT=", 0) != 0) environment.push_back(*e);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, raw.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFds[1]);
    ::close(inFds[0]);
    out_ = outFds[0];
    in_ = inFds[1];
  }

  virtual ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }

  // Writes one line to the child's input.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Sends a line and returns the next output line (nullopt at the limit).
  std::optional<std::string> Ask(const std::string& line, std::chrono::milliseconds limit = kLimit) {
    if (!Send(line)) return std::nullopt;
    return WaitLine([](const std::string&) { return true; }, limit);
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next output line for which match is true (earlier lines are kept in Seen()); nullopt when the
  // limit passes or the output ends first.
  std::optional<std::string> WaitLine(const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (!pending_.empty()) {
        std::string line = pending_.front();
        pending_.pop_front();
        seen_.push_back(line);
        if (match(line)) return line;
      }
      if (!ReadMore(deadline)) return std::nullopt;
    }
  }
  std::optional<std::string> WaitFor(const std::string& part, std::chrono::milliseconds limit = kLimit) {
    return WaitLine([&](const std::string& line) { return line.find(part) != std::string::npos; }, limit);
  }
  // Lines that match, collected until one with end in it (included) arrives.
  std::vector<std::string> Collect(const std::function<bool(const std::string&)>& match, const std::string& end) {
    std::vector<std::string> lines;
    WaitLine([&](const std::string& line) {
      if (match(line)) lines.push_back(line);
      return line.find(end) != std::string::npos;
    });
    return lines;
  }
  const std::vector<std::string>& Seen() const { return seen_; }
  std::string SeenText() const {
    std::string text;
    for (const auto& line : seen_) text += line + "\n";
    return text;
  }

  // Sends the signal and waits for the exit; the exit status (or -1 when it did not end in time).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return Wait();
  }
  int Wait(std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        DrainOutput();
        return status;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) ReadMore(Clock::now());
    }
    return -1;
  }

 private:
  void DrainOutput() {
    while (ReadMore(Clock::now())) {
    }
    while (!pending_.empty()) {
      seen_.push_back(pending_.front());
      pending_.pop_front();
    }
  }

  // Reads what is there (waiting until deadline for something); false at the deadline or end of output.
  bool ReadMore(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (auto newline = partial_.find('\n'); newline != std::string::npos; newline = partial_.find('\n')) {
      pending_.push_back(partial_.substr(0, newline));
      partial_.erase(0, newline + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string partial_;
  std::deque<std::string> pending_;
  std::vector<std::string> seen_;
};

class MachineProcess : public ChildProcess {
 public:
  // kvmachine on root with the extra arguments.
  explicit MachineProcess(const std::string& root, std::vector<std::string> args = {})
      : ChildProcess(Arguments(root, std::move(args))) {}

  // A control command; the reply, or "no reply: ..." when none came.
  std::string Ctl(const std::vector<std::string>& words, int waitMs = 8000) {
    std::string error;
    std::optional<std::string> reply = SendControlCommand(words, waitMs, &error);
    return reply ? *reply : "no reply: " + error;
  }

 private:
  static std::vector<std::string> Arguments(const std::string& root, std::vector<std::string> args) {
    std::vector<std::string> argv = {KVMACHINE_PATH, "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

}  // namespace kvmachine::test
