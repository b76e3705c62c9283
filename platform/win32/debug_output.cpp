// The debug log of the root.
#include "debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "sysroot.h"

namespace kvwin32 {

// The sink is shared, so a writer that fetched it under g_sinkLock can still append after the
// capture is destroyed.
struct ScopedDebugOutputCapture::Sink {
  mutable std::mutex lock;  // guards texts
  std::vector<std::string> texts;
};

namespace {

std::mutex g_sinkLock;  // guards g_sink
// The capture in force, or empty when texts go to the log; destroying captures in reverse order of
// creation restores each previous one.
std::shared_ptr<ScopedDebugOutputCapture::Sink> g_sink;

void WriteToLog(const std::string& entry) {
  const auto path = DebugLogPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The log file is created with mode 0600, and a symbolic link in its place is not followed; if
  // opening fails, the entry is dropped.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write per entry, so entries of several processes do not mix.
  const ssize_t written = ::write(fd, entry.data(), entry.size());
  static_cast<void>(written);
  ::close(fd);
}

}  // namespace

std::filesystem::path DebugLogPath() { return kvplat::SystemRoot() / "log" / "debug-output.log"; }

ScopedDebugOutputCapture::ScopedDebugOutputCapture() : sink_(std::make_shared<Sink>()) {
  std::lock_guard guard(g_sinkLock);
  // The capture that was in force is kept so that the destructor can put it back.
  previous_ = std::exchange(g_sink, sink_);
}

ScopedDebugOutputCapture::~ScopedDebugOutputCapture() {
  std::lock_guard guard(g_sinkLock);
  g_sink = std::move(previous_);
}

std::vector<std::string> ScopedDebugOutputCapture::texts() const {
  std::lock_guard guard(sink_->lock);
  return sink_->texts;
}

}  // namespace kvwin32

void OutputDebugStringA(LPCSTR lpOutputString) {
  // A null pointer is treated as empty text, which in the log becomes "[pid] " followed by a line
  // feed.
  const std::string text = lpOutputString ? lpOutputString : "";
  std::shared_ptr<kvwin32::ScopedDebugOutputCapture::Sink> sink;
  {
    std::lock_guard guard(kvwin32::g_sinkLock);
    // The pointer is copied and the global lock is released before the sink's lock is taken, so
    // the two locks are never held together.
    sink = kvwin32::g_sink;
  }
  if (sink) {
    std::lock_guard guard(sink->lock);
    sink->texts.push_back(text);
    return;
  }
  std::string entry = "[" + std::to_string(::getpid()) + "] " + text;
  // A line feed is added only when missing: "hi" from process 123 becomes "[123] hi\n".
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  kvwin32::WriteToLog(entry);
}
