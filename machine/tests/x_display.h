// End-to-end tests' own X server: an Xvfb on a free display number, for running the package's programs in
// real windows beside the headless runs. The display is chosen by the server (-displayfd), so tests run
// side by side never share one; the server ends with the object.
//
//   XDisplay x;                    // starts Xvfb, 1024 x 768
//   ASSERT_TRUE(x.Started()) << x.Error();
//   ScopedXDisplayEnv env(x);      // children started now open their windows on it (QT_QPA_PLATFORM=xcb)
//
// A test run both ways takes a Screen parameter and a ScopedScreen for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kvmachine::test {

class XDisplay {
 public:
  explicit XDisplay(int width = 1024, int height = 768) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive the exec: dup2 onto itself clears its close-on-exec flag.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, raw.data(), environ) != 0) {
      pid_ = -1;
      error_ = "Xvfb could not be started (is the xvfb package installed?)";
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid_ > 0) ReadDisplay(fds[0]);
    ::close(fds[0]);
  }

  ~XDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Started() const { return !name_.empty(); }
  // ":N", the value of DISPLAY for programs on this server.
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

 private:
  // Xvfb writes its display number and a newline once it accepts connections.
  void ReadDisplay(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        error_ = "Xvfb did not report its display in time";
        return;
      }
      char buffer[32];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        error_ = "Xvfb ended before it reported its display";
        return;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    name_ = ":" + text.substr(0, text.find('\n'));
  }

  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

// Points the programs the test starts from now on at the display: DISPLAY and QT_QPA_PLATFORM=xcb in this
// process's environment, which children inherit; both as they were again at the end of the scope.
class ScopedXDisplayEnv {
 public:
  explicit ScopedXDisplayEnv(const XDisplay& display) {
    Set("DISPLAY", display.Name());
    Set("QT_QPA_PLATFORM", "xcb");
  }
  ~ScopedXDisplayEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  ScopedXDisplayEnv(const ScopedXDisplayEnv&) = delete;
  ScopedXDisplayEnv& operator=(const ScopedXDisplayEnv&) = delete;

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where the programs a test starts show their windows: on the toolkit's offscreen platform, or in real
// windows on an X server of the test's own.
enum class Screen { kHeadless, kX };

inline std::string ScreenName(const ::testing::TestParamInfo<Screen>& info) {
  return info.param == Screen::kX ? "UnderX" : "Headless";
}
inline void PrintTo(Screen screen, std::ostream* os) { *os << (screen == Screen::kX ? "X" : "headless"); }

// The screen for the programs started in its scope: headless, or an X server of width x height that ends
// with the object.
class ScopedScreen {
 public:
  explicit ScopedScreen(Screen screen, int width = 1024, int height = 768) {
    if (screen == Screen::kX) {
      x_ = std::make_unique<XDisplay>(width, height);
      if (x_->Started()) env_ = std::make_unique<ScopedXDisplayEnv>(*x_);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  ScopedScreen(const ScopedScreen&) = delete;
  ScopedScreen& operator=(const ScopedScreen&) = delete;

  bool Ready() const { return !x_ || x_->Started(); }
  std::string Error() const { return x_ ? x_->Error() : std::string(); }

 private:
  std::unique_ptr<XDisplay> x_;
  std::unique_ptr<ScopedXDisplayEnv> env_;
};

}  // namespace kvmachine::test
