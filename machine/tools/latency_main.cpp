// kvlatency: measures the machine's end-to-end latency, from the last byte of a touch packet written to
// a pseudo-terminal to the input the machine publishes for it.
//
//   kvlatency [--family vega|lyra] [--packets N] [--streaming N] [--machine PATH]
//
// The program plays the controller itself: it opens a pseudo-terminal, answers the driver's commands
// with a simulated controller of the family, starts kvmachine on a fresh root with that terminal as a
// tty controller (Vega: serial-mouse mode, Lyra: HID mode), waits until the device runs, then writes N
// touch packets (Lyra: a contact packet and its frame end) one at a time, each after the input of the
// one before arrived, and times each from the return of the write to the arrival of its input at a
// subscriber of the machine's bus in this process. With --streaming N (0 to 15), N more controllers of
// the family on pseudo-terminals of their own (COM4 on) are touched once the first packets are through
// and stream a held touch at their report rate while the packets are timed; only the input of the timed
// controller counts.
// Prints the median, 90th and 99th percentile and the maximum. In HID mode the digitizer report of each
// frame is timed (the mouse report of the frame's mouse collection follows it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "kvsim/controller.h"
#include "kvsim/pty_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The controller's side of the pseudo-terminal: answers what the host sends, and lets the measuring
// thread write packets of its own between answers.
class Line {
 public:
  Line(kvsim::ControllerConfig config) : controller_(std::move(config)) {}
  ~Line() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (keeper_ >= 0) ::close(keeper_);
    if (master_ >= 0) ::close(master_);
  }

  bool Open(std::string* slave) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    *slave = ::ptsname(master_);
    keeper_ = ::open(slave->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper_ < 0) return false;
    termios t{};
    ::tcgetattr(keeper_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(keeper_, TCSANOW, &t);
    start_ = Clock::now();
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  // From now on the controller holds a touch down, so that it streams packets at its report rate.
  void HoldTouch() { holdTouch_ = true; }

  // Writes bytes at once; the time the write returned.
  Clock::time_point Write(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard guard(writeLock_);
    WriteLocked(bytes);
    return Clock::now();
  }

 private:
  kvsim::LineSettings Current() const { return kvsim::LineOfTerminal(master_); }
  std::uint64_t NowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  void WriteLocked(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void Serve() {
    bool touching = false;
    while (!stop_) {
      if (holdTouch_ && !touching) {
        controller_.AdvanceTo(NowMs());
        controller_.TouchDown(0, {0.5, 0.5});
        touching = true;
      }
      pollfd p{master_, POLLIN, 0};
      int wait = 5;
      controller_.AdvanceTo(NowMs());
      if (auto next = controller_.NextEventTime()) wait = *next > NowMs() ? static_cast<int>(std::min<std::uint64_t>(*next - NowMs(), 5)) : 0;
      if (::poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
        std::uint8_t buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        controller_.AdvanceTo(NowMs());
        if (n > 0) controller_.Receive({buffer, static_cast<std::size_t>(n)}, Current());
      }
      controller_.AdvanceTo(NowMs());
      controller_.SetPortSettings(Current());
      std::vector<std::uint8_t> out = controller_.TakeOutput();
      if (!out.empty()) {
        std::lock_guard guard(writeLock_);
        WriteLocked(out);
      }
    }
  }

  kvsim::Controller controller_;
  int master_ = -1;
  int keeper_ = -1;
  Clock::time_point start_;
  std::mutex writeLock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holdTouch_{false};
  std::thread thread_;
};

// The machine's trace, line by line.
class Trace {
 public:
  explicit Trace(int fd) : fd_(fd) {}
  std::optional<std::string> Next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Input arriving from the bus, with the time it arrived: only that of the device the first input came
// from (the timed controller's: the others stream only once it has been heard).
class Arrivals {
 public:
  void Add(const std::string& device) {
    const Clock::time_point now = Clock::now();
    std::lock_guard guard(lock_);
    if (device_.empty()) device_ = device;
    if (device != device_) return;
    times_.push_back(now);
    changed_.notify_all();
  }
  // The arrival time of the next input, waiting up to limit.
  std::optional<Clock::time_point> Next(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, limit, [&] { return taken_ < times_.size(); })) return std::nullopt;
    return times_[taken_++];
  }
  // Drops what arrived and was not taken.
  void Skip() {
    std::lock_guard guard(lock_);
    taken_ = times_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
  std::size_t taken_ = 0;
  std::string device_;
};

double Percentile(std::vector<double> sorted, double p) {
  const std::size_t index = std::min(sorted.size() - 1, static_cast<std::size_t>(std::ceil(p * sorted.size())) - 1);
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  std::string familyName = "vega";
  int packets = 3000;
  int streaming = 0;
  std::string machinePath = std::filesystem::path(argv[0]).parent_path() / "kvmachine";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--family" && i + 1 < argc) familyName = argv[++i];
    else if (arg == "--packets" && i + 1 < argc) packets = std::atoi(argv[++i]);
    else if (arg == "--streaming" && i + 1 < argc) streaming = std::atoi(argv[++i]);
    else if (arg == "--machine" && i + 1 < argc) machinePath = argv[++i];
    else {
      std::fprintf(stderr, "usage: kvlatency [--family vega|lyra] [--packets N] [--streaming N] [--machine PATH]\n");
      return 2;
    }
  }
  if ((familyName != "vega" && familyName != "lyra") || packets <= 0 || streaming < 0 || streaming > 15) {
    std::fprintf(stderr, "kvlatency: the family is vega or lyra, the packets at least 1, the streaming 0 to 15\n");
    return 2;
  }
  const bool hid = familyName == "lyra";
  const kvsim::Family family = hid ? kvsim::Family::Lyra : kvsim::Family::Vega;
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;

  Line line(config);
  std::string slave;
  if (!line.Open(&slave)) {
    std::fprintf(stderr, "kvlatency: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::unique_ptr<Line>> others;
  std::vector<std::string> otherSlaves;
  for (int i = 0; i < streaming; ++i) {
    others.push_back(std::make_unique<Line>(config));
    otherSlaves.emplace_back();
    if (!others.back()->Open(&otherSlaves.back())) {
      std::fprintf(stderr, "kvlatency: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
  }

  char rootTemplate[] = "/tmp/kvlatency-XXXXXX";
  if (!::mkdtemp(rootTemplate)) return 1;
  const std::filesystem::path root = rootTemplate;
  ::setenv("KORVANTA_ROOT", root.c_str(), 1);
  {
    std::ofstream ini(root / "machine.ini");
    for (int i = 0; i <= streaming; ++i) {
      ini << "[COM" << 3 + i << "]\nbackend = tty\ndevice = " << (i == 0 ? slave : otherSlaves[i - 1])
          << "\nfamily = " << familyName << "\nclass = " << (hid ? "HIDClass" : "Mouse") << "\n";
    }
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<std::string> args = {machinePath, "--root", root.string(), "--trace"};
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t machine = -1;
  const int spawned = ::posix_spawn(&machine, machinePath.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "kvlatency: cannot start %s\n", machinePath.c_str());
    return 1;
  }
  ::close(pipeFds[1]);
  Trace trace(pipeFds[0]);

  auto finish = [&](int code) {
    ::kill(machine, SIGTERM);
    ::waitpid(machine, nullptr, 0);
    std::filesystem::remove_all(root);
    return code;
  };
  for (;;) {
    auto text = trace.Next(std::chrono::seconds(20));
    if (!text) {
      std::fprintf(stderr, "kvlatency: the machine did not come up\n");
      return finish(1);
    }
    if (text->find("COM") != std::string::npos && text->find("did not start") != std::string::npos) {
      std::fprintf(stderr, "kvlatency: %s\n", text->c_str());
      return finish(1);
    }
    if (text->find("kvmachine: ready") != std::string::npos) break;
  }
  // The trace is not read any more: it goes to a thread that drops it, so that the machine never
  // waits on a full pipe.
  std::thread drain([fd = pipeFds[0]] {
    char chunk[4096];
    while (::read(fd, chunk, sizeof chunk) > 0) {
    }
  });
  drain.detach();

  Arrivals arrivals;
  kvplat::bus::SubscriberCallbacks callbacks;
  callbacks.onMouse = [&](const kvplat::bus::MouseSample& sample) { arrivals.Add(sample.device); };
  // A Lyra frame gives a digitizer report and a mouse report: the digitizer's is timed.
  callbacks.onHid = [&](const kvplat::bus::HidReport& report) {
    if (report.usagePage == 0x0D) arrivals.Add(report.device);
  };
  kvplat::bus::Subscriber subscriber(kvplat::bus::kTopicMouse | kvplat::bus::kTopicHid, callbacks);
  std::string error;
  if (!subscriber.Connect(&error)) {
    std::fprintf(stderr, "kvlatency: cannot subscribe to the machine's bus: %s\n", error.c_str());
    return finish(1);
  }

  // Packets come from a second controller of the family that never meets the line: each report
  // period of a moving finger gives one packet (Lyra: one contact packet and the frame end).
  kvsim::Controller factory(config);
  factory.SetPortSettings({config.baud, 8, kvsim::Parity::None, 1});
  factory.TouchDown(0, {0.2, 0.2});
  std::vector<double> micros;
  int lost = 0;
  for (int i = 0; i < packets + 20; ++i) {
    const double phase = (i % 200) / 200.0;
    factory.MoveTo(0, {0.2 + 0.6 * phase, 0.3 + 0.4 * phase});
    factory.Advance(config.reportPeriodMs);
    const std::vector<std::uint8_t> bytes = factory.TakeOutput();
    arrivals.Skip();
    const Clock::time_point written = line.Write(bytes);
    const std::optional<Clock::time_point> arrived = arrivals.Next(std::chrono::milliseconds(500));
    if (!arrived) {
      ++lost;
      continue;
    }
    if (i == 19)
      for (auto& other : others) other->HoldTouch();
    if (i < 20) continue;  // the first packets of the touch settle the driver's filters
    micros.push_back(std::chrono::duration<double, std::micro>(*arrived - written).count());
  }
  if (micros.empty()) {
    std::fprintf(stderr, "kvlatency: no input arrived\n");
    return finish(1);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("kvlatency: %s (%s mode), %zu packets timed, %d without input, %d more controllers streaming\n",
              familyName.c_str(), hid ? "HID" : "serial-mouse", micros.size(), lost, streaming);
  std::printf("  median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n", Percentile(micros, 0.5),
              Percentile(micros, 0.9), Percentile(micros, 0.99), micros.back());
  return finish(0);
}
