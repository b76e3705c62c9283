// The control socket's server and client ends.
#include "control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "sysroot.h"

namespace kvmachine {
namespace {

// The longest command text a waiting connection may gather before its newline; anything beyond
// this is refused.
constexpr std::size_t kMaxCommand = 4096;

bool FillAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error) {
  *address = {};
  address->sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must hold the path plus its terminating NUL, so a path exactly as long as sun_path is
  // refused as well.
  if (text.size() >= sizeof(address->sun_path)) {
    *error = "the socket path is too long: " + text;
    return false;
  }
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Reads until a newline or end of input, at most kMaxCommand bytes, within timeoutMs.
std::optional<std::string> ReadLine(int fd, int timeoutMs, bool untilEnd) {
  std::string text;
  // The deadline covers the whole read, not each poll: every turn waits only for what is left of
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input, or a read error, returns what has arrived so far, which may be empty.
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    // With untilEnd the client reads the whole reply, which may span several lines, until the
    // server closes the connection.
    if (!untilEnd) {
      if (auto newline = text.find('\n'); newline != std::string::npos) return text.substr(0, newline);
      if (text.size() > kMaxCommand) return std::nullopt;
    }
  }
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL stops a peer that has hung up from raising SIGPIPE; send fails instead and
    // WriteAll returns false.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path ControlSocketPath() { return kvplat::RunDir() / "kvmachine.sock"; }

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::unique_ptr<ControlServer> ControlServer::Listen(std::string* error) {
  const std::filesystem::path path = ControlSocketPath();
  sockaddr_un address;
  if (!FillAddress(path, &address, error)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  ::unlink(path.c_str());  // a socket left by a machine that died; the root lock says none runs now
  // With umask 0177, bind creates the socket file as 0600 at once, so there is no moment when
  // another user could connect. The chmod below then sets the mode explicitly.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  // The listening socket is made non-blocking so that AcceptWaiting's loop returns when nobody is
  // connecting, instead of stalling the command loop.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ControlServer>(new ControlServer(fd, path));
}

ControlServer::~ControlServer() {
  for (const Waiting& waiting : waiting_) ::close(waiting.fd);
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::vector<int> ControlServer::Descriptors() const {
  std::vector<int> fds = {fd_};
  for (const Waiting& waiting : waiting_) fds.push_back(waiting.fd);
  return fds;
}

int ControlServer::MillisecondsToNextTimeout() const {
  if (waiting_.empty()) return -1;
  const auto next = std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
                      return a.deadline < b.deadline;
                    })->deadline;
  // Rounding up keeps a poll from waking just before the deadline and spinning. For example, 2.3
  // ms left gives 3. A deadline already past gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kCommandTimeout.count()));
}

void ControlServer::Drop(Waiting& waiting, const char* reply) {
  // Drop reuses Reply to send the message and close the connection. The fd of -1 then marks the
  // entry for removal by Poll's erase_if.
  Request request{waiting.fd, {}};
  Reply(request, reply);
  waiting.fd = -1;
}

void ControlServer::AcceptWaiting() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing more waits (or no descriptor is left for now)
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    Waiting waiting{fd, {}, std::chrono::steady_clock::now() + kCommandTimeout};
    // SO_PEERCRED yields the uid of the connecting process. Any other uid is answered and closed
    // without ever being queued.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      Drop(waiting, "error: permission denied");
      continue;
    }
    // waiting_ keeps arrival order, so at 32 entries the front is the oldest. It is dropped and
    // erased here at once, which makes room for the new connection.
    if (waiting_.size() >= kMaxWaiting) {
      Drop(waiting_.front(), "error: no command received");
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(waiting));
  }
}

std::vector<ControlServer::Request> ControlServer::Poll() {
  AcceptWaiting();
  std::vector<Request> complete;
  const auto now = std::chrono::steady_clock::now();
  for (Waiting& waiting : waiting_) {
    bool ended = false;
    for (;;) {
      char buffer[512];
      const ssize_t n = ::read(waiting.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN only means nothing more has arrived yet. End of input or a real read error ends
        // the connection's chance to send more.
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      waiting.text.append(buffer, static_cast<std::size_t>(n));
      // Reading stops as soon as a line is complete or the limit is passed, so one busy client
      // cannot keep Poll reading.
      if (waiting.text.find('\n') != std::string::npos || waiting.text.size() > kMaxCommand) break;
    }
    const auto newline = waiting.text.find('\n');
    if (newline != std::string::npos) {
      // Only the first line counts; anything after its newline is discarded. The fd now belongs to
      // the Request and is set to -1 here only to leave waiting_, without being closed.
      complete.push_back({waiting.fd, SplitWords(waiting.text.substr(0, newline))});
      waiting.fd = -1;
    } else if (waiting.text.size() > kMaxCommand) {
      Drop(waiting, "error: the command is too long");
    } else if (ended && !waiting.text.empty()) {
      complete.push_back({waiting.fd, SplitWords(waiting.text)});  // a last line without its newline
      waiting.fd = -1;
    } else if (ended || now >= waiting.deadline) {
      Drop(waiting, "error: no command received");
    }
  }
  std::erase_if(waiting_, [](const Waiting& waiting) { return waiting.fd < 0; });
  return complete;
}

void ControlServer::Reply(Request& request, const std::string& text) {
  // A newline is added unless the text already ends with one, and an empty reply sends nothing.
  // The result of WriteAll is not checked: the connection is closed either way.
  WriteAll(request.fd, text.empty() || text.back() == '\n' ? text : text + "\n");
  ::close(request.fd);
  request.fd = -1;
}

std::optional<std::string> SendControlCommand(const std::vector<std::string>& words, int waitMs, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(ControlSocketPath(), &address, error)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = std::string("socket: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int why = errno;
    ::close(fd);
    // ENOENT (no socket file yet) and ECONNREFUSED (a file with no listener) are retried every 50
    // ms until waitMs has passed. A waitMs of 0 gives a single attempt; any other error fails at
    // once.
    if ((why != ENOENT && why != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      *error = "no machine answers on " + ControlSocketPath().string() + ": " + std::strerror(why);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  if (!WriteAll(fd, line + "\n")) {
    *error = std::string("cannot send the command: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  // Waits up to 60 seconds for the machine to finish its reply and close the connection.
  std::optional<std::string> reply = ReadLine(fd, 60000, true);
  ::close(fd);
  if (!reply) {
    *error = "the machine did not answer";
    return std::nullopt;
  }
  return reply;
}

}  // namespace kvmachine
