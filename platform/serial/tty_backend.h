// The line to a terminal device through termios: a real serial port (/dev/ttyUSB0) or the slave side of
// a pseudo-terminal (the kvsim program's, or one a test holds the master of). The port's settings become
// the terminal's (baud rate, character size, parity, stop bits; raw mode, no flow control), RTS and DTR
// the modem-control lines (where the device has them), a receive purge tcflush(TCIFLUSH). A reader thread
// hands what arrives to the port; it runs while the port is open.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "serial_backend.h"

namespace kvplat::serial {

class TtyBackend : public SerialBackend {
 public:
  explicit TtyBackend(std::string path);
  ~TtyBackend() override;

  const std::string& Path() const { return path_; }

  bool Open(LineHandlers handlers, std::string* error) override;
  void Close() override;
  void Configure(const LineConfig& config) override;
  void SetRts(bool on) override;
  void SetDtr(bool on) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void PurgeReceive() override;

 private:
  void ReaderLoop(LineHandlers handlers);
  void ApplyConfigLocked();
  void ApplyModemLineLocked(int bit, bool on);

  const std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  LineConfig config_;
  bool rts_ = true;
  bool dtr_ = true;
  std::thread reader_;
};

}  // namespace kvplat::serial
