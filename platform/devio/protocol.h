// The device server's wire format, shared by the server (devserver.h) and the Win32 layer's client.
//
// One connection to the server's socket is one open device file. Every frame is a 32-bit payload length
// (native byte order: both ends run on the same machine) followed by the payload, whose first byte is the
// message type. Client to server: kOpen (the device name, UTF-16) once and first, then kDeviceControl
// (request id, code, output length, input bytes), kCancel (request id) and kClose. Server to client:
// kOpened (the open's status), kCompleted (request id, status, output bytes) once per request, kClosed
// after the cleanup and close requests ran. kPending (request id) comes before a request's kCompleted
// when the driver's dispatch routine returned STATUS_PENDING; a kCompleted without it means the driver
// completed the request in its dispatch routine. The earlier frames are unchanged by it. Closing the connection without kClose closes the file too.
//
// Every size is bounded (kMaxPayload, kMaxName, kMaxData); a frame that breaks a bound or the layout of
// its type is malformed, and the receiving side drops the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvplat::devio {

enum class MessageType : std::uint8_t {
  kOpen = 0x01,
  kDeviceControl = 0x02,
  kCancel = 0x03,
  kClose = 0x04,
  kOpened = 0x81,
  kCompleted = 0x82,
  kPending = 0x83,
  kClosed = 0x84,
};

constexpr std::size_t kMaxData = 64 * 1024;     // input or output bytes of one request
constexpr std::size_t kMaxName = 256;           // UTF-16 units of a device name
constexpr std::size_t kMaxPayload = kMaxData + 32;
constexpr std::size_t kMaxOutstanding = 256;    // requests one connection may keep pending
constexpr std::size_t kMaxConnections = 128;    // connections (open files) a server keeps at once

struct Message {
  MessageType type = MessageType::kClose;
  std::uint64_t id = 0;          // kDeviceControl, kCancel, kCompleted, kPending
  std::uint32_t code = 0;        // kDeviceControl
  std::uint32_t outputLength = 0;  // kDeviceControl
  std::int32_t status = 0;       // kOpened, kCompleted
  std::u16string name;           // kOpen
  std::vector<std::uint8_t> data;  // kDeviceControl input, kCompleted output
};

// The messages, one maker each.
Message OpenMessage(std::u16string name);
Message DeviceControlMessage(std::uint64_t id, std::uint32_t code, std::uint32_t outputLength,
                             std::vector<std::uint8_t> input);
Message CancelMessage(std::uint64_t id);
Message CloseMessage();
Message OpenedMessage(std::int32_t status);
Message CompletedMessage(std::uint64_t id, std::int32_t status, std::vector<std::uint8_t> output);
Message PendingMessage(std::uint64_t id);
Message ClosedMessage();

// The payload of a message (without the length prefix).
std::vector<std::uint8_t> Encode(const Message& message);
// The message of a payload; nullopt when it is malformed.
std::optional<Message> Decode(const std::vector<std::uint8_t>& payload);

// Writes one frame; false when the connection failed. Safe against SIGPIPE.
bool WriteFrame(int fd, const Message& message);
// Reads one frame's payload: nullopt at the end of the connection, on an error, or when the length
// breaks kMaxPayload (the caller drops the connection).
std::optional<std::vector<std::uint8_t>> ReadFrame(int fd);

// Reads the frames of one connection through a buffer of its own, so that a frame that arrived whole
// takes one recv (and frames that arrived together, one between them). Only one thread reads with it.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // As ReadFrame.
  std::optional<std::vector<std::uint8_t>> Read();
  // The server's reading: as Read, but nullopt too when the first byte does not come within idleLimit
  // (none: no limit) or the rest of the frame not within frameLimit after it. begun(true) is called when
  // a frame has begun, begun(false) when it is complete.
  std::optional<std::vector<std::uint8_t>> ReadWithin(std::optional<std::chrono::milliseconds> idleLimit,
                                                      std::chrono::milliseconds frameLimit,
                                                      const std::function<void(bool)>& begun);

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  // Receives what has arrived (at least one byte, waiting until deadline when none has; none: no
  // limit) after the buffered bytes; false at the end of the connection, on an error or at the deadline.
  bool Fill(Deadline deadline);
  std::size_t Buffered() const { return end_ - start_; }
  // The length of the frame at the front once its four length bytes are buffered; 0 before.
  std::uint32_t FrontLength() const;

  const int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // the buffered bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
};

// The server's socket: RunDir()/devices.sock.
std::filesystem::path SocketPath();

}  // namespace kvplat::devio
