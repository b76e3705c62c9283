// Encoding, decoding and framing of the device server's messages.
#include "protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

#include "sysroot.h"

namespace kvplat::devio {
namespace {

class Writer {
 public:
  template <class T>
  void Put(T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void PutBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  std::vector<std::uint8_t> bytes;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <class T>
  bool Get(T* value) {
    if (bytes_.size() - pos_ < sizeof(T)) return false;
    std::memcpy(value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  const std::uint8_t* Here() const { return bytes_.data() + pos_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Like ReadAll, but gives up when deadline passes first.
bool ReadAllBy(int fd, std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Message OpenMessage(std::u16string name) {
  Message m;
  m.type = MessageType::kOpen;
  m.name = std::move(name);
  return m;
}

Message DeviceControlMessage(std::uint64_t id, std::uint32_t code, std::uint32_t outputLength,
                             std::vector<std::uint8_t> input) {
  Message m;
  m.type = MessageType::kDeviceControl;
  m.id = id;
  m.code = code;
  m.outputLength = outputLength;
  m.data = std::move(input);
  return m;
}

Message CancelMessage(std::uint64_t id) {
  Message m;
  m.type = MessageType::kCancel;
  m.id = id;
  return m;
}

Message CloseMessage() {
  Message m;
  m.type = MessageType::kClose;
  return m;
}

Message OpenedMessage(std::int32_t status) {
  Message m;
  m.type = MessageType::kOpened;
  m.status = status;
  return m;
}

Message CompletedMessage(std::uint64_t id, std::int32_t status, std::vector<std::uint8_t> output) {
  Message m;
  m.type = MessageType::kCompleted;
  m.id = id;
  m.status = status;
  m.data = std::move(output);
  return m;
}

Message PendingMessage(std::uint64_t id) {
  Message m;
  m.type = MessageType::kPending;
  m.id = id;
  return m;
}

Message ClosedMessage() {
  Message m;
  m.type = MessageType::kClosed;
  return m;
}

std::vector<std::uint8_t> Encode(const Message& m) {
  Writer w;
  w.Put(static_cast<std::uint8_t>(m.type));
  switch (m.type) {
    case MessageType::kOpen:
      w.PutBytes(m.name.data(), m.name.size() * sizeof(char16_t));
      break;
    case MessageType::kDeviceControl:
      w.Put(m.id);
      w.Put(m.code);
      w.Put(m.outputLength);
      w.PutBytes(m.data.data(), m.data.size());
      break;
    case MessageType::kCancel:
    case MessageType::kPending:
      w.Put(m.id);
      break;
    case MessageType::kOpened:
      w.Put(m.status);
      break;
    case MessageType::kCompleted:
      w.Put(m.id);
      w.Put(m.status);
      w.PutBytes(m.data.data(), m.data.size());
      break;
    case MessageType::kClose:
    case MessageType::kClosed:
      break;
  }
  return std::move(w.bytes);
}

std::optional<Message> Decode(const std::vector<std::uint8_t>& payload) {
  if (payload.empty() || payload.size() > kMaxPayload) return std::nullopt;
  Reader r(payload);
  std::uint8_t type = 0;
  r.Get(&type);
  Message m;
  m.type = static_cast<MessageType>(type);
  switch (m.type) {
    case MessageType::kOpen: {
      const std::size_t size = r.Remaining();
      if (size == 0 || size % sizeof(char16_t) != 0 || size / sizeof(char16_t) > kMaxName) return std::nullopt;
      m.name.resize(size / sizeof(char16_t));
      std::memcpy(m.name.data(), r.Here(), size);
      return m;
    }
    case MessageType::kDeviceControl:
      if (!r.Get(&m.id) || !r.Get(&m.code) || !r.Get(&m.outputLength)) return std::nullopt;
      if (m.outputLength > kMaxData || r.Remaining() > kMaxData) return std::nullopt;
      m.data.assign(r.Here(), r.Here() + r.Remaining());
      return m;
    case MessageType::kCancel:
    case MessageType::kPending:
      if (!r.Get(&m.id) || r.Remaining() != 0) return std::nullopt;
      return m;
    case MessageType::kOpened:
      if (!r.Get(&m.status) || r.Remaining() != 0) return std::nullopt;
      return m;
    case MessageType::kCompleted:
      if (!r.Get(&m.id) || !r.Get(&m.status) || r.Remaining() > kMaxData) return std::nullopt;
      m.data.assign(r.Here(), r.Here() + r.Remaining());
      return m;
    case MessageType::kClose:
    case MessageType::kClosed:
      if (r.Remaining() != 0) return std::nullopt;
      return m;
  }
  return std::nullopt;
}

bool WriteFrame(int fd, const Message& message) {
  const auto payload = Encode(message);
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame(sizeof length);
  std::memcpy(frame.data(), &length, sizeof length);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return WriteAll(fd, frame.data(), frame.size());
}

std::optional<std::vector<std::uint8_t>> ReadFrame(int fd) {
  std::uint32_t length = 0;
  if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(&length), sizeof length)) return std::nullopt;
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!ReadAll(fd, payload.data(), payload.size())) return std::nullopt;
  return payload;
}

std::optional<std::vector<std::uint8_t>> ReadFrameWithin(int fd, std::optional<std::chrono::milliseconds> idleLimit,
                                                         std::chrono::milliseconds frameLimit,
                                                         const std::function<void(bool)>& begun) {
  // The first byte, for as long as the connection may stay idle.
  std::uint8_t first = 0;
  if (idleLimit) {
    if (!ReadAllBy(fd, &first, 1, std::chrono::steady_clock::now() + *idleLimit)) return std::nullopt;
  } else if (!ReadAll(fd, &first, 1)) {
    return std::nullopt;
  }
  if (begun) begun(true);
  const auto deadline = std::chrono::steady_clock::now() + frameLimit;
  std::uint32_t length = 0;
  auto* lengthBytes = reinterpret_cast<std::uint8_t*>(&length);
  lengthBytes[0] = first;
  if (!ReadAllBy(fd, lengthBytes + 1, sizeof length - 1, deadline)) return std::nullopt;
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!ReadAllBy(fd, payload.data(), payload.size(), deadline)) return std::nullopt;
  if (begun) begun(false);
  return payload;
}

std::filesystem::path SocketPath() { return RunDir() / "devices.sock"; }

}  // namespace kvplat::devio
