// The display file watch: a change of display.ini in the system root reaches the programs that run, as
// a change of the desktop's screens does, by NotifyDisplayChange.
//
// One thread per process, started with the process's first top-level window and kept for its life. It
// watches the root's folder for the file being written, created, moved or removed, and posts the
// notification only when the file's text differs from what it last saw. It looks at the root again at
// least every second, so a root that changes (tests give each a fresh one) is followed.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "display_watch.h"
#include "sysroot.h"
#include "windisplay.h"

namespace kvwin32 {
namespace {

constexpr const char* kDisplayFile = "display.ini";
constexpr int kRootCheckMs = 1000;

struct WatchState {
  std::mutex lock;     // guards folder
  std::string folder;  // the root folder watched now
};

WatchState& State() {
  static auto* state = new WatchState;
  return *state;
}

void WatchLoop() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  int watch = -1;
  std::string folder;
  std::optional<std::string> seen;
  for (;;) {
    const std::string root = kvplat::SystemRoot().string();
    const std::string path = root + "/" + kDisplayFile;
    if (root != folder) {
      if (watch >= 0) ::inotify_rm_watch(fd, watch);
      watch = ::inotify_add_watch(fd, root.c_str(),
                                  IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB);
      folder = root;
      seen = ReadWhole(path);  // a new root's file is where the programs start from, no change
      std::lock_guard guard(State().lock);
      State().folder = folder;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, kRootCheckMs) <= 0) continue;
    std::array<char, 4096> events;
    bool touched = false;
    for (;;) {
      const ssize_t length = ::read(fd, events.data(), events.size());
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        if (event->len > 0 && std::string(event->name) == kDisplayFile) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!touched || kvplat::SystemRoot().string() != folder) continue;
    auto now = ReadWhole(path);
    if (now == seen) continue;
    seen = std::move(now);
    NotifyDisplayFileChange(seen.value_or(std::string()));
  }
}

}  // namespace

void StartDisplayFileWatch() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(WatchLoop).detach(); });
}

std::string DisplayFileWatchFolder() {
  std::lock_guard guard(State().lock);
  return State().folder;
}

}  // namespace kvwin32
