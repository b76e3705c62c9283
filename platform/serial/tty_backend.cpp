// The line to a terminal device through termios, with a reader thread.
#include "tty_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kvplat::serial {
namespace {

// Only the listed exact rates map to a termios speed. Any other rate, such as 14400, gives B0,
// which ApplyConfigLocked takes to mean that the terminal's current speed is kept.
speed_t SpeedOf(std::uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// Only 5, 6 and 7 give smaller character sizes; any other value, 8 included, gives CS8.
tcflag_t SizeOf(std::uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

TtyBackend::TtyBackend(std::string path) : path_(std::move(path)) {}

TtyBackend::~TtyBackend() { Close(); }

// While the line is open, this returns true and keeps the first handlers. O_NONBLOCK keeps reads
// and writes from blocking, and O_NOCTTY keeps the device from becoming the process's controlling
// terminal. The settings, RTS and DTR stored while the line was closed are applied before the
// reader starts.
bool TtyBackend::Open(LineHandlers handlers, std::string* error) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return true;
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    if (error) *error = path_ + ": not a terminal: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  ApplyConfigLocked();
  ApplyModemLineLocked(TIOCM_RTS, rts_);
  ApplyModemLineLocked(TIOCM_DTR, dtr_);
  reader_ = std::thread(&TtyBackend::ReaderLoop, this, std::move(handlers));
  return true;
}

// Stop, wake byte and thread are handled under the lock, but the join happens outside it, because
// ReaderLoop takes mutex_ when it starts and joining while holding it could deadlock. The
// descriptors are closed only after the reader has ended. A closed line returns at once.
void TtyBackend::Close() {
  std::thread reader;
  {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    const char stop = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &stop, 1);
    reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
  std::lock_guard lock(mutex_);
  ::close(fd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  fd_ = wakeRead_ = wakeWrite_ = -1;
}

// The descriptors are copied under the lock, then polled without it. Each handler call gets at
// most 256 bytes, so 300 waiting bytes arrive as 256 and then 44.
void TtyBackend::ReaderLoop(LineHandlers handlers) {
  int fd, wake;
  {
    std::lock_guard lock(mutex_);
    fd = fd_;
    wake = wakeRead_;
  }
  std::array<std::uint8_t, 256> buffer{};
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before the data, so Close ends the loop even while bytes are still
    // waiting.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        handlers.received(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        continue;
      }
      // A read of 0 or a hard error falls through to the hang-up check below.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    // After a hang-up the terminal keeps reporting POLLHUP, so polling it again would spin. The
    // loop reports the loss once and then waits only on the wake pipe.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The other side hung up or the device went away: tell the port, then wait for it to close the line.
      if (handlers.lost) handlers.lost();
      pollfd stop = {wake, POLLIN, 0};
      while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
      }
      return;
    }
  }
}

// The stored config is applied now if the line is open, otherwise at the next Open.
void TtyBackend::Configure(const LineConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
  if (fd_ >= 0) ApplyConfigLocked();
}

// If tcgetattr fails, nothing is changed. CLOCAL ignores the modem status lines and CREAD enables
// the receiver. Mark parity is PARENB|PARODD|CMSPAR, space parity is PARENB|CMSPAR, and any
// stopBits value below 2 means one stop bit.
void TtyBackend::ApplyConfigLocked() {
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  tio.c_cflag |= SizeOf(config_.dataBits);
  switch (config_.parity) {
    case LineParity::None: break;
    case LineParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case LineParity::Even: tio.c_cflag |= PARENB; break;
    case LineParity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case LineParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  if (config_.stopBits >= 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, a read returns at once with whatever is there, even nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed = SpeedOf(config_.baud);
  if (speed != B0) {
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
  }
  ::tcsetattr(fd_, TCSANOW, &tio);
}

void TtyBackend::ApplyModemLineLocked(int bit, bool on) {
  // Pseudo-terminals have no modem-control lines; the request then fails and changes nothing.
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// The value is kept, so a later Open applies it even when the line is closed now.
void TtyBackend::SetRts(bool on) {
  std::lock_guard lock(mutex_);
  rts_ = on;
  if (fd_ >= 0) ApplyModemLineLocked(TIOCM_RTS, on);
}

void TtyBackend::SetDtr(bool on) {
  std::lock_guard lock(mutex_);
  dtr_ = on;
  if (fd_ >= 0) ApplyModemLineLocked(TIOCM_DTR, on);
}

// The mutex is held for the whole write, so Configure and Close wait behind it. For example, 100
// bytes may go as a write of 64, an EAGAIN with up to one second of POLLOUT wait, and a write of
// 36. A timeout, a hang-up or any other error drops the rest.
void TtyBackend::Write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out = {fd_, POLLOUT, 0};
      if (::poll(&out, 1, 1000) > 0 && !(out.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    }
    return;  // the line does not take more: the rest is lost, as on a dead line
  }
}

// Only data the terminal holds is discarded; bytes already handed to the handlers are unaffected.
void TtyBackend::PurgeReceive() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

}  // namespace kvplat::serial
