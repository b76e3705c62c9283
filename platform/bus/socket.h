// Unix-socket plumbing of the bus: owned descriptors, the listening socket with its lock file, peer
// credentials, whole-record sends and receives. Internal to the bus.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvplat::bus::net {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The listening socket at path, owned together with the lock file beside it (path + ".lock") that keeps
// a second listener of the same root out. The folder is created with mode 0700 when missing; the socket
// appears at path only once it has mode 0600 (it is bound under a temporary name and renamed).
struct Listener {
  UniqueFd socket;
  UniqueFd lock;
};
std::optional<Listener> Listen(const std::filesystem::path& path, std::string* error);

// A connected socket to path; nullopt with errno's text when nothing listens there.
std::optional<UniqueFd> Connect(const std::filesystem::path& path, std::string* error);

// The user id of the process at the other end.
std::optional<uid_t> PeerUid(int fd);

enum class IoResult { kDone, kWouldBlock, kClosed };

// Sends one record; never raises SIGPIPE. kWouldBlock only when nonblocking and the socket is full.
IoResult SendRecord(int fd, const std::vector<std::uint8_t>& record, bool nonblocking);

// Receives one record into buffer (resized to it). A record longer than maxLength is read and reported as
// kDone with buffer cleared and *oversized set, so the caller refuses it.
IoResult ReceiveRecord(int fd, std::vector<std::uint8_t>& buffer, std::size_t maxLength, bool* oversized,
                       bool nonblocking);

// An eventfd that wakes a poll loop.
UniqueFd MakeWakeFd();
void Wake(int fd);
void DrainWake(int fd);

}  // namespace kvplat::bus::net
