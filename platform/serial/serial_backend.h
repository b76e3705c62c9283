// What sits behind a serial port stand-in: the line itself. A backend takes what the port writes and
// the port's line settings, and hands what arrives on the line to the port's receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kvplat::serial {

enum class LineParity { None, Odd, Even, Mark, Space };

// The port's line settings and modem-control lines as the backend must apply them.
struct LineConfig {
  std::uint32_t baud = 9600;
  std::uint8_t dataBits = 8;
  LineParity parity = LineParity::None;
  std::uint8_t stopBits = 1;  // 1 or 2 (1.5 counts as 2)
  bool operator==(const LineConfig&) const = default;
};

// Called with bytes received on the line, from any thread, at most one call at a time per backend.
using ReceiveSink = std::function<void(std::span<const std::uint8_t> bytes)>;

// What the line reports to the port while it is open.
struct LineHandlers {
  ReceiveSink received;
  // The line is gone (the device was unplugged, the other side hung up); called once, after the last
  // received bytes, from the thread that noticed. The port still closes the line afterwards.
  std::function<void()> lost;
};

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;

  // The port opens the line (IRP_MJ_CREATE): from now on what happens on the line goes to handlers. False
  // with a message when the line cannot be opened.
  virtual bool Open(LineHandlers handlers, std::string* error) = 0;
  // The port closes the line (IRP_MJ_CLOSE): no more calls of the handlers once this returns. Closing a
  // closed line does nothing.
  virtual void Close() = 0;

  // Applies line settings (baud rate, character format).
  virtual void Configure(const LineConfig& config) = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetDtr(bool on) = 0;
  // Sends bytes on the line.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // Drops what was received and not yet handed to the sink.
  virtual void PurgeReceive() = 0;
};

}  // namespace kvplat::serial
