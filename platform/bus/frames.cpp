// Encoding and strict decoding of the bus's frames.
#include "frames.h"

#include <algorithm>
#include <cstring>

namespace kvplat::bus::wire {
namespace {

// Appends fields to one growing buffer, low byte first; Encode writes a frame through it front to
// back, then takes the buffer.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void Bytes(const std::uint8_t* data, std::size_t n) { out_.insert(out_.end(), data, data + n); }
  void String(const std::string& s) {
    // Cut at the limit and at an embedded NUL, which no name may hold.
    std::size_t n = std::min(s.size(), kMaxNameLength);
    // find returns npos when there is no NUL, so the min keeps n; "ab", NUL, "c" goes out as
    // length 2 and "ab".
    n = std::min(n, s.find('\0'));
    U16(static_cast<std::uint16_t>(n));
    Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), n);
  }
  void Names(const std::vector<std::string>& names) {
    // An empty list goes out as one empty name because the decoder rejects a count of 0.
    if (names.empty()) {
      U16(1);
      String({});
      return;
    }
    // Names beyond kMaxNames are dropped: 20 names send only the first 16.
    const std::size_t n = std::min(names.size(), kMaxNames);
    U16(static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) String(names[i]);
  }
  // Sixteen bytes: Data1, Data2 and Data3 each little-endian, then Data4 byte by byte.
  void GuidValue(const Guid& g) {
    U32(g.data1);
    U16(g.data2);
    U16(g.data3);
    Bytes(g.data4.data(), g.data4.size());
  }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads from a fixed span with a sticky failure flag: after the first short or out-of-range read,
// later reads return zero or empty, so Decode reads a whole frame and checks once.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t n) : data_(data), left_(n) {}
  bool ok() const { return ok_; }
  // True only when nothing failed and no byte is left over, so trailing bytes fail a frame just as
  // missing ones do.
  bool AtEnd() const { return ok_ && left_ == 0; }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    const std::uint8_t v = *data_;
    Skip(1);
    return v;
  }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    const std::uint16_t hi = U8();
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | (hi << 16);
  }
  // Any byte other than 0 or 1 fails the frame; 1 is true.
  bool Flag() {
    const std::uint8_t v = U8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  std::string String() {
    const std::size_t n = U16();
    // The limit is checked before Need, so an oversized length fails without consuming bytes; the
    // NUL check comes after the bytes are skipped.
    if (n > kMaxNameLength || !Need(n)) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_), n);
    Skip(n);
    if (s.find('\0') != std::string::npos) ok_ = false;
    return s;
  }
  std::vector<std::string> Names() {
    const std::size_t n = U16();
    // A count of 0 or above kMaxNames fails, matching what Writer::Names produces; the loop stops
    // at the first bad string.
    if (n == 0 || n > kMaxNames) {
      ok_ = false;
      return {};
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n && ok_; ++i) names.push_back(String());
    return names;
  }
  Guid GuidValue() {
    Guid g;
    g.data1 = U32();
    g.data2 = U16();
    g.data3 = U16();
    for (auto& b : g.data4) b = U8();
    return g;
  }
  std::vector<std::uint8_t> Report() {
    const std::size_t n = U32();
    // The length is a u32 here, bounded by kMaxReportLength and by the bytes left before anything
    // is copied.
    if (n > kMaxReportLength || !Need(n)) {
      ok_ = false;
      return {};
    }
    std::vector<std::uint8_t> bytes(data_, data_ + n);
    Skip(n);
    return bytes;
  }

 private:
  // Fails on short input and stays failed; Skip runs only after Need succeeded, so left_ cannot
  // wrap.
  bool Need(std::size_t n) {
    if (!ok_ || left_ < n) ok_ = false;
    return ok_;
  }
  void Skip(std::size_t n) {
    data_ += n;
    left_ -= n;
  }

  const std::uint8_t* data_;
  std::size_t left_;
  bool ok_ = true;
};

// Maps each alternative of Frame to its wire type at compile time; a new alternative needs a
// branch here, in Encode and in Decode.
Type TypeOf(const Frame& frame) {
  return std::visit(
      [](const auto& f) -> Type {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Hello>) return Type::kHello;
        if constexpr (std::is_same_v<T, Welcome>) return Type::kWelcome;
        if constexpr (std::is_same_v<T, Interface>) return Type::kInterface;
        if constexpr (std::is_same_v<T, QueryRemove>) return Type::kQueryRemove;
        if constexpr (std::is_same_v<T, QueryRemoveAnswer>) return Type::kQueryRemoveAnswer;
        if constexpr (std::is_same_v<T, RemoveComplete>) return Type::kRemoveComplete;
        if constexpr (std::is_same_v<T, RemoveCancelled>) return Type::kRemoveCancelled;
        if constexpr (std::is_same_v<T, MouseSample>) return Type::kMouse;
        if constexpr (std::is_same_v<T, HidReport>) return Type::kHid;
        if constexpr (std::is_same_v<T, PresentEnd>) return Type::kPresentEnd;
        if constexpr (std::is_same_v<T, Beep>) return Type::kBeep;
      },
      frame);
}

}  // namespace

std::vector<std::uint8_t> Encode(const Frame& frame) {
  Writer w;
  w.U32(kMagic);
  w.U16(kVersion);
  w.U16(static_cast<std::uint16_t>(TypeOf(frame)));
  // Payload length placeholder, filled in once the body is written.
  w.U32(0);
  std::visit(
      [&w](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Hello> || std::is_same_v<T, Welcome>) {
          w.U32(f.topics);
        } else if constexpr (std::is_same_v<T, Interface>) {
          w.U8(f.arrival ? 1 : 0);
          w.GuidValue(f.interfaceClass);
          w.String(f.link);
        } else if constexpr (std::is_same_v<T, QueryRemove>) {
          w.U32(f.id);
          w.Names(f.names);
        } else if constexpr (std::is_same_v<T, QueryRemoveAnswer>) {
          w.U32(f.id);
          w.U8(f.veto ? 1 : 0);
        } else if constexpr (std::is_same_v<T, RemoveComplete> || std::is_same_v<T, RemoveCancelled>) {
          w.Names(f.names);
        } else if constexpr (std::is_same_v<T, MouseSample>) {
          w.String(f.device);
          w.U16(f.flags);
          w.U16(f.buttonFlags);
          w.U32(f.buttons);
          // Signed deltas go out as their two's-complement bits: dx -1 is sent as FF FF FF FF, and
          // Decode casts it back to -1.
          w.U32(static_cast<std::uint32_t>(f.dx));
          w.U32(static_cast<std::uint32_t>(f.dy));
        } else if constexpr (std::is_same_v<T, HidReport>) {
          w.String(f.device);
          w.U16(f.usagePage);
          w.U16(f.usage);
          // Reports longer than kMaxReportLength are cut, and the length field states the cut
          // size, so the frame still decodes.
          const std::size_t n = std::min(f.bytes.size(), kMaxReportLength);
          w.U32(static_cast<std::uint32_t>(n));
          w.Bytes(f.bytes.data(), n);
        } else if constexpr (std::is_same_v<T, Beep>) {
          w.String(f.device);
          w.U32(f.frequency);
          w.U32(f.durationMs);
        }
      },
      frame);
  auto& out = w.out();
  // Header bytes 8 to 11 receive the payload size little-endian; a Hello is 16 bytes in all, so 4
  // is written.
  const auto payload = static_cast<std::uint32_t>(out.size() - kHeaderLength);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(payload >> (8 * i));
  return std::move(out);
}

std::optional<Frame> Decode(const std::uint8_t* data, std::size_t length) {
  // Rejects null, records shorter than the header and records over kMaxFrameLength before anything
  // is read.
  if (!data || length < kHeaderLength || length > kMaxFrameLength) return std::nullopt;
  Reader header(data, kHeaderLength);
  if (header.U32() != kMagic || header.U16() != kVersion) return std::nullopt;
  const auto type = static_cast<Type>(header.U16());
  // The stated payload length must equal what the record holds after the header.
  if (header.U32() != length - kHeaderLength) return std::nullopt;

  Reader r(data + kHeaderLength, length - kHeaderLength);
  Frame frame;
  switch (type) {
    case Type::kHello:
    case Type::kWelcome: {
      const std::uint32_t topics = r.U32();
      // Bits outside kTopicKnown fail the frame; kTopicKnown covers bits 0 to 4 and 6, so 0x20 is
      // refused.
      if ((topics & ~static_cast<std::uint32_t>(kTopicKnown)) != 0) return std::nullopt;
      if (type == Type::kHello) {
        frame = Hello{topics};
      } else {
        frame = Welcome{topics};
      }
      break;
    }
    case Type::kInterface: {
      Interface f;
      f.arrival = r.Flag();
      f.interfaceClass = r.GuidValue();
      f.link = r.String();
      frame = std::move(f);
      break;
    }
    case Type::kQueryRemove: {
      QueryRemove f;
      f.id = r.U32();
      f.names = r.Names();
      frame = std::move(f);
      break;
    }
    case Type::kQueryRemoveAnswer: {
      QueryRemoveAnswer f;
      f.id = r.U32();
      f.veto = r.Flag();
      frame = f;
      break;
    }
    case Type::kRemoveComplete:
      frame = RemoveComplete{r.Names()};
      break;
    case Type::kRemoveCancelled:
      frame = RemoveCancelled{r.Names()};
      break;
    case Type::kMouse: {
      MouseSample f;
      f.device = r.String();
      f.flags = r.U16();
      f.buttonFlags = r.U16();
      f.buttons = r.U32();
      f.dx = static_cast<std::int32_t>(r.U32());
      f.dy = static_cast<std::int32_t>(r.U32());
      frame = std::move(f);
      break;
    }
    case Type::kHid: {
      HidReport f;
      f.device = r.String();
      f.usagePage = r.U16();
      f.usage = r.U16();
      f.bytes = r.Report();
      frame = std::move(f);
      break;
    }
    case Type::kBeep: {
      Beep f;
      f.device = r.String();
      f.frequency = r.U32();
      f.durationMs = r.U32();
      frame = std::move(f);
      break;
    }
    // Carries no payload; the AtEnd check below refuses a PresentEnd with any bytes after the
    // header.
    case Type::kPresentEnd:
      frame = PresentEnd{};
      break;
    default:
      return std::nullopt;
  }
  // One check covers every failed read in the payload and any bytes left unread.
  if (!r.AtEnd()) return std::nullopt;
  return frame;
}

// Only Hello and QueryRemoveAnswer travel from subscriber to publisher; FromPublisher accepts
// every other frame.
bool FromSubscriber(const Frame& frame) {
  return std::holds_alternative<Hello>(frame) || std::holds_alternative<QueryRemoveAnswer>(frame);
}

bool FromPublisher(const Frame& frame) { return !FromSubscriber(frame); }

}  // namespace kvplat::bus::wire
