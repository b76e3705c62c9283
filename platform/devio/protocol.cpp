// Encoding, decoding and framing of the device server's messages.
#include "protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

#include "sysroot.h"

namespace kvplat::devio {
namespace {

// Each Put appends the value's raw native-order bytes with no padding, so a kDeviceControl payload
// is 1 type byte, 8 id, 4 code and 4 output-length bytes (17) before its input.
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

// Holds a reference, so the payload vector must outlive the Reader; pos_ never passes the size, so
// Remaining cannot underflow.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <class T>
  bool Get(T* value) {
    // A short read fails without moving pos_ and leaves *value untouched.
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

// Loops over short sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send or any error other than EINTR ends the write as a failure.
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
    // Zero means the peer closed before size bytes arrived, which counts as failure.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Each maker sets only the fields its type encodes; the rest keep their defaults and Encode
// ignores them.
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

// For example, CompletedMessage(7, 0, four output bytes) encodes as 1 + 8 + 4 + 4 = 17 bytes, and
// OpenMessage(u"ab") as 1 + 4 = 5 (no terminator).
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
  // With the payload known to be non-empty, the type byte read below cannot fail.
  if (payload.empty() || payload.size() > kMaxPayload) return std::nullopt;
  Reader r(payload);
  std::uint8_t type = 0;
  r.Get(&type);
  Message m;
  // A type byte outside the enum matches no case and falls through to the nullopt at the end.
  m.type = static_cast<MessageType>(type);
  switch (m.type) {
    case MessageType::kOpen: {
      const std::size_t size = r.Remaining();
      // The name needs a non-zero, even byte count of at most kMaxName units: 513 bytes (odd) and
      // 514 bytes (257 units) are both malformed.
      if (size == 0 || size % sizeof(char16_t) != 0 || size / sizeof(char16_t) > kMaxName) return std::nullopt;
      m.name.resize(size / sizeof(char16_t));
      std::memcpy(m.name.data(), r.Here(), size);
      return m;
    }
    case MessageType::kDeviceControl:
      if (!r.Get(&m.id) || !r.Get(&m.code) || !r.Get(&m.outputLength)) return std::nullopt;
      // outputLength is bounded as well as the input, though no output bytes travel with the
      // request.
      if (m.outputLength > kMaxData || r.Remaining() > kMaxData) return std::nullopt;
      m.data.assign(r.Here(), r.Here() + r.Remaining());
      return m;
    case MessageType::kCancel:
    case MessageType::kPending:
      // Fixed-size types must end exactly after their fields; trailing bytes make the frame
      // malformed.
      if (!r.Get(&m.id) || r.Remaining() != 0) return std::nullopt;
      return m;
    case MessageType::kOpened:
      if (!r.Get(&m.status) || r.Remaining() != 0) return std::nullopt;
      return m;
    case MessageType::kCompleted:
      // The output may be empty; only its upper bound is checked.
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
  auto payload = Encode(message);
  auto length = static_cast<std::uint32_t>(payload.size());
  // The length and the payload in one send; what a short send leaves goes after it.
  iovec parts[2] = {{&length, sizeof length}, {payload.data(), payload.size()}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 2;
  ssize_t sent;
  // Retries only the interrupted call; a partial send is finished by WriteAll below.
  do sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  const auto done = static_cast<std::size_t>(sent);
  // The send stopped inside the length, e.g. after 2 bytes: the other 2 length bytes go first,
  // then the whole payload.
  if (done < sizeof length) {
    const auto* lengthBytes = reinterpret_cast<const std::uint8_t*>(&length);
    if (!WriteAll(fd, lengthBytes + done, sizeof length - done)) return false;
    return WriteAll(fd, payload.data(), payload.size());
  }
  // Otherwise the length went whole: with a 17-byte payload and 10 bytes sent, payloadDone is 6
  // and 11 bytes remain.
  const std::size_t payloadDone = done - sizeof length;
  return WriteAll(fd, payload.data() + payloadDone, payload.size() - payloadDone);
}

std::optional<std::vector<std::uint8_t>> ReadFrame(int fd) {
  std::uint32_t length = 0;
  if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(&length), sizeof length)) return std::nullopt;
  // Zero is rejected because every payload holds at least its type byte.
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!ReadAll(fd, payload.data(), payload.size())) return std::nullopt;
  return payload;
}

bool FrameReader::Fill(Deadline deadline) {
  // Room for at least 4 KiB, or for the rest of a frame of the largest size: the buffered bytes move to
  // the front and the buffer grows up to one such frame (a partial frame is never longer).
  constexpr std::size_t kMinRoom = 4096;
  constexpr std::size_t kLargest = sizeof(std::uint32_t) + kMaxPayload;
  // Once everything buffered has been consumed, both offsets go back to the front, so no memmove
  // is needed.
  if (start_ == end_) start_ = end_ = 0;
  // Compacting only when room is short keeps most calls free of copies.
  if (buffer_.size() - end_ < kMinRoom && start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Growth from an empty buffer runs 4096, 8192, 16384, 32768, 65536, then 65572 (kLargest, 4 +
  // kMaxPayload), where it stops.
  if (buffer_.size() - end_ < kMinRoom && buffer_.size() < kLargest)
    buffer_.resize(std::min(std::max(buffer_.size() * 2, kMinRoom), kLargest));
  std::uint8_t* into = buffer_.data() + end_;
  const std::size_t room = buffer_.size() - end_;
  while (true) {
    // Bytes that have arrived already are taken without waiting; only an empty socket is polled.
    const ssize_t n = ::recv(fd_, into, room, deadline ? MSG_DONTWAIT : 0);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (!deadline || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // Rounding up keeps a sub-millisecond remainder as a 1 ms poll instead of an early timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // The wait is capped at 60 s; a timeout, EINTR or readiness all loop back to recv, and the
    // next round's left check ends an expired deadline.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::uint32_t FrameReader::FrontLength() const {
  std::uint32_t length = 0;
  // Callers check Buffered first, so the 0 here is never read as a frame length.
  if (Buffered() >= sizeof length) std::memcpy(&length, buffer_.data() + start_, sizeof length);
  return length;
}

std::optional<std::vector<std::uint8_t>> FrameReader::Read() {
  // No idle limit and the maximum frame limit mean no deadline, so it blocks like ReadFrame but
  // through the buffer.
  return ReadWithin(std::nullopt, std::chrono::milliseconds::max(), nullptr);
}

std::optional<std::vector<std::uint8_t>> FrameReader::ReadWithin(std::optional<std::chrono::milliseconds> idleLimit,
                                                                 std::chrono::milliseconds frameLimit,
                                                                 const std::function<void(bool)>& begun) {
  // The first byte, for as long as the connection may stay idle.
  if (Buffered() == 0) {
    // The idle limit applies only when nothing is buffered; bytes of the next frame already
    // received count as a begun frame.
    const Deadline idle = idleLimit ? Deadline(std::chrono::steady_clock::now() + *idleLimit) : std::nullopt;
    if (!Fill(idle)) return std::nullopt;
  }
  if (begun) begun(true);
  // The frame deadline starts after the first byte, so idle time before it never counts against
  // frameLimit.
  const Deadline deadline = frameLimit == std::chrono::milliseconds::max()
                                ? std::nullopt
                                : Deadline(std::chrono::steady_clock::now() + frameLimit);
  while (Buffered() < sizeof(std::uint32_t))
    if (!Fill(deadline)) return std::nullopt;
  const std::uint32_t length = FrontLength();
  // A bad length returns without consuming anything; the caller drops the connection.
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  while (Buffered() < sizeof length + length)
    if (!Fill(deadline)) return std::nullopt;
  const auto* payload = buffer_.data() + start_ + sizeof length;
  std::vector<std::uint8_t> frame(payload, payload + length);
  // Bytes after this frame stay buffered and are served by the next call without a recv.
  start_ += sizeof length + length;
  // Failures after begun(true) return without begun(false).
  if (begun) begun(false);
  return frame;
}

std::filesystem::path SocketPath() { return RunDir() / "devices.sock"; }

}  // namespace kvplat::devio
