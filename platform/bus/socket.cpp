// Unix-socket plumbing of the bus.
#include "socket.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvplat::bus::net {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Must run before anything else can change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The length check leaves room for the terminating NUL, which the copy includes; a path that needs
// every byte of sun_path is refused.
bool FillAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error) {
  const std::string s = path.string();
  if (s.size() >= sizeof(address->sun_path)) {
    SetError(error, "socket path too long: " + s);
    return false;
  }
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The order matters: both addresses are checked before any file is touched, the lock is taken
// before anything at path is inspected or replaced, and the socket is bound under a temporary
// name, restricted to 0600 and listening before rename puts it at path.
std::optional<Listener> Listen(const std::filesystem::path& path, std::string* error) {
  const auto folder = path.parent_path();
  // An existing folder is accepted whatever its mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, ErrnoText("cannot create " + folder.string()));
    return std::nullopt;
  }
  sockaddr_un address;
  if (!FillAddress(path, &address, error)) return std::nullopt;
  const auto temporary = path.string() + "." + std::to_string(::getpid()) + ".new";
  sockaddr_un temporaryAddress;
  if (!FillAddress(temporary, &temporaryAddress, error)) return std::nullopt;

  Listener listener;
  const auto lockPath = path.string() + ".lock";
  // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
  listener.lock = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!listener.lock) {
    SetError(error, ErrnoText("cannot open " + lockPath));
    return std::nullopt;
  }
  // The non-blocking lock fails with EWOULDBLOCK while another listener holds it; it stays held as
  // long as listener.lock is open.
  if (::flock(listener.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    SetError(error, errno == EWOULDBLOCK ? "another machine serves " + path.string()
                                         : ErrnoText("cannot lock " + lockPath));
    return std::nullopt;
  }
  // Holding the lock, whatever socket is at the path belongs to a listener that is gone; anything else
  // there is not ours to remove.
  struct stat st;
  // A leftover socket at path is not removed here; the rename below replaces it in one step.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    SetError(error, path.string() + " exists and is not a socket");
    return std::nullopt;
  }

  listener.socket = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener.socket) {
    SetError(error, ErrnoText("socket"));
    return std::nullopt;
  }
  ::unlink(temporary.c_str());
  // Binding under the temporary name means a client can never connect to path before its mode is
  // 0600.
  if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&temporaryAddress), sizeof(temporaryAddress)) != 0) {
    SetError(error, ErrnoText("cannot bind " + temporary));
    return std::nullopt;
  }
  if (::chmod(temporary.c_str(), 0600) != 0 || ::listen(listener.socket.get(), 64) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    // The temporary name is removed on failure; the socket descriptor is closed when listener goes
    // out of scope.
    SetError(error, ErrnoText("cannot publish " + path.string()));
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  return listener;
}

std::optional<UniqueFd> Connect(const std::filesystem::path& path, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(path, &address, error)) return std::nullopt;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) {
    SetError(error, ErrnoText("socket"));
    return std::nullopt;
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    SetError(error, ErrnoText("cannot connect to " + path.string()));
    return std::nullopt;
  }
  return fd;
}

std::optional<uid_t> PeerUid(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  // SO_PEERCRED reports the credentials of the peer process; a short length is treated as failure.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return std::nullopt;
  return cred.uid;
}

// SOCK_SEQPACKET sends a record whole or not at all, so any count other than the full size is
// reported as kClosed; MSG_NOSIGNAL turns a broken peer into EPIPE instead of SIGPIPE.
IoResult SendRecord(int fd, const std::vector<std::uint8_t>& record, bool nonblocking) {
  const int flags = MSG_NOSIGNAL | (nonblocking ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::send(fd, record.data(), record.size(), flags);
    if (n == static_cast<ssize_t>(record.size())) return IoResult::kDone;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoResult::kWouldBlock;
    return IoResult::kClosed;
  }
}

IoResult ReceiveRecord(int fd, std::vector<std::uint8_t>& buffer, std::size_t maxLength, bool* oversized,
                       bool nonblocking) {
  *oversized = false;
  // The buffer is one byte longer than maxLength and MSG_TRUNC makes recv return the record's real
  // length, so maxLength 100 and a 150-byte record give n = 150: the record is consumed and
  // flagged as oversized.
  buffer.resize(maxLength + 1);
  const int flags = MSG_TRUNC | (nonblocking ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), flags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoResult::kWouldBlock;
    // Zero means the peer shut down; any other error is also kClosed.
    if (n <= 0) return IoResult::kClosed;
    if (static_cast<std::size_t>(n) > maxLength) {
      *oversized = true;
      buffer.clear();
    } else {
      buffer.resize(static_cast<std::size_t>(n));
    }
    return IoResult::kDone;
  }
}

UniqueFd MakeWakeFd() { return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

// Each write adds 1 to the eventfd counter, so several wakes before one poll produce a single
// readable event; a failed write is ignored.
void Wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd, &one, sizeof(one));
}

// One read returns the counter and resets it to zero, clearing every wake queued so far; with
// nothing queued, the non-blocking read fails and is ignored.
void DrainWake(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] const auto n = ::read(fd, &value, sizeof(value));
}

}  // namespace kvplat::bus::net
