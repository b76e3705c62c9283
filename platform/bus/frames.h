// The bus's frames: one per socket record (SOCK_SEQPACKET), a 12-byte header and a payload, integers
// little-endian. Decoding checks everything: the magic and version, the length against the record, every
// field's range, and that the payload is consumed exactly. Internal to the bus and its tests.
//
//   header:  u32 magic "KBUS", u16 version 1, u16 type, u32 payload length
//   string:  u16 length (at most kMaxNameLength), bytes without NUL
//   names:   u16 count (1..kMaxNames), strings
//   Hello             (subscriber) u32 topics (known bits only, kTopicKnown)
//   Welcome           (publisher)  u32 topics
//   Interface         (publisher)  u8 arrival (0/1), 16-byte GUID, string link
//   QueryRemove       (publisher)  u32 id, names
//   QueryRemoveAnswer (subscriber) u32 id, u8 veto (0/1)
//   RemoveComplete    (publisher)  names
//   RemoveCancelled   (publisher)  names
//   Mouse             (publisher)  string device, u16 flags, u16 buttonFlags, u32 buttons, i32 dx, i32 dy
//   Hid               (publisher)  string device, u16 usage page, u16 usage, u32 length (at most
//                                  kMaxReportLength), bytes
//   Beep              (publisher)  string device, u32 frequency, u32 duration in ms
//   PresentEnd        (publisher)  nothing: the arrivals of the interfaces present at the subscription's
//                                  start (kTopicPresentInterfaces) are all sent
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus.h"

namespace kvplat::bus::wire {

constexpr std::uint32_t kMagic = 0x5355424B;  // "KBUS"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderLength = 12;

enum class Type : std::uint16_t {
  kHello = 1,
  kWelcome = 2,
  kInterface = 3,
  kQueryRemove = 4,
  kQueryRemoveAnswer = 5,
  kRemoveComplete = 6,
  kRemoveCancelled = 7,
  kMouse = 8,
  kHid = 9,
  kPresentEnd = 10,
  kBeep = 11,
};

struct Hello {
  std::uint32_t topics = 0;
};
struct Welcome {
  std::uint32_t topics = 0;
};
struct Interface {
  bool arrival = false;
  Guid interfaceClass;
  std::string link;
};
struct QueryRemove {
  std::uint32_t id = 0;
  std::vector<std::string> names;
};
struct QueryRemoveAnswer {
  std::uint32_t id = 0;
  bool veto = false;
};
struct RemoveComplete {
  std::vector<std::string> names;
};
struct RemoveCancelled {
  std::vector<std::string> names;
};
struct PresentEnd {};

using Frame = std::variant<Hello, Welcome, Interface, QueryRemove, QueryRemoveAnswer, RemoveComplete, RemoveCancelled,
                           MouseSample, HidReport, PresentEnd, Beep>;

// The record for a frame. Strings, name lists and reports beyond the limits are cut to them; an empty
// name list gets one empty name.
std::vector<std::uint8_t> Encode(const Frame& frame);

// The frame a record holds, or nullopt when it is malformed in any way.
std::optional<Frame> Decode(const std::uint8_t* data, std::size_t length);

// Frames each side may receive.
bool FromSubscriber(const Frame& frame);
bool FromPublisher(const Frame& frame);

}  // namespace kvplat::bus::wire
