// The bus's frames: every kind survives encoding, limits are applied on the way out, and every kind of
// malformed record is refused.
#include <gtest/gtest.h>

#include "frames.h"

namespace kvplat::bus::wire {
namespace {

// The same GUID as the bus tests' class, used in every frame that carries one.
const Guid kClass{0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};

// One frame of each kind, plus an interface with an empty link and a report of exactly
// kMaxReportLength bytes. Re-encoding the decoded frame must give the same bytes, which compares
// every field without needing frame equality.
TEST(BusFrames, EveryKindRoundTrips) {
  const std::vector<Frame> frames = {
      Hello{kTopicKnown},
      Welcome{kTopicHid},
      Interface{true, kClass, "\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1e3c70-2b4d-4f18-9c31-5e07a2448101}"},
      Interface{false, kClass, ""},
      QueryRemove{7, {"\\\\.\\KVSVega_API0", "\\\\?\\X"}},
      QueryRemoveAnswer{7, true},
      RemoveComplete{{"\\\\.\\KVSVega_API0"}},
      RemoveCancelled{{"a", "b", "c"}},
      MouseSample{"\\\\.\\KVSVega_API0", 1, 2, 1, -4096, 4096},
      HidReport{"\\\\?\\HID#1", 0x0D, 0x04, {1, 3, 0, 16, 0, 8}},
      HidReport{"", 1, 2, std::vector<std::uint8_t>(kMaxReportLength, 0xAB)},
      Beep{"COM1", 1000, 100},
  };
  for (const auto& frame : frames) {
    const auto record = Encode(frame);
    const auto decoded = Decode(record.data(), record.size());
    ASSERT_TRUE(decoded.has_value()) << "kind " << frame.index();
    EXPECT_EQ(decoded->index(), frame.index());
    EXPECT_EQ(Encode(*decoded), record);
  }
}

// Encode clamps rather than refuses, and decoding the result shows what was kept.
TEST(BusFrames, LimitsAreAppliedWhenEncoding) {
  const std::string longName(kMaxNameLength + 10, 'x');
  std::vector<std::string> many(kMaxNames + 3, "n");
  // kMaxNames + 3 names go in; only the first kMaxNames come out.
  auto decoded = Decode(Encode(QueryRemove{1, many}).data(), Encode(QueryRemove{1, many}).size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<QueryRemove>(*decoded).names.size(), kMaxNames);

  auto record = Encode(Interface{true, kClass, longName});
  decoded = Decode(record.data(), record.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<Interface>(*decoded).link.size(), kMaxNameLength);

  // A name is cut at its first NUL, so "ab\0cd" comes back as "ab".
  record = Encode(Interface{true, kClass, std::string("ab\0cd", 5)});
  decoded = Decode(record.data(), record.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<Interface>(*decoded).link, "ab");

  // An empty name list is sent as one empty name, since a record with no names is refused on
  // decoding.
  record = Encode(RemoveComplete{{}});
  decoded = Decode(record.data(), record.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<RemoveComplete>(*decoded).names, std::vector<std::string>{""});

  // Report bytes beyond kMaxReportLength are dropped, 5 of them here.
  record = Encode(HidReport{"d", 0, 0, std::vector<std::uint8_t>(kMaxReportLength + 5, 1)});
  decoded = Decode(record.data(), record.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<HidReport>(*decoded).bytes.size(), kMaxReportLength);
}

// Builds a record by hand: the four magic bytes, version 1 at byte 4, the type's low byte at byte
// 6, then the payload length as four little-endian bytes at positions 8 to 11. A 4-byte payload
// gets 4, 0, 0, 0.
std::vector<std::uint8_t> WithPayload(std::uint16_t type, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> r = {0x4B, 0x42, 0x55, 0x53, 1, 0, static_cast<std::uint8_t>(type), 0};
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

TEST(BusFrames, MalformedRecordsAreRefused) {
  auto good = Encode(Interface{true, kClass, "link"});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> record;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"header cut short", {0x4B, 0x42, 0x55, 0x53, 1, 0}},
      {"payload cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"unknown type", WithPayload(99, {})},
      {"type zero", WithPayload(0, {})},
      {"hello with unknown topics", WithPayload(1, {0x20, 0, 0, 0})},
      {"hello with trailing byte", WithPayload(1, {1, 0, 0, 0, 0})},
      {"flag of 2", WithPayload(5, {1, 0, 0, 0, 2})},
      {"no names", WithPayload(6, {0, 0})},
      {"too many names", WithPayload(6, {17, 0})},
      {"name longer than its record", WithPayload(6, {1, 0, 9, 0, 'a'})},
      {"name with NUL", WithPayload(6, {1, 0, 2, 0, 'a', 0})},
      {"name over the limit", [] {
         // Name count 1, then a little-endian name length of 0x0401, which is 1025.
         std::vector<std::uint8_t> p = {1, 0, 0x01, 0x04};  // 1025 bytes
         p.resize(p.size() + 1025, 'a');
         return WithPayload(6, p);
       }()},
      {"report over the limit", [] {
         // The four-byte length field 0x01, 0x40, 0, 0 reads little-endian as 0x4001, which is
         // 16385.
         std::vector<std::uint8_t> p = {0, 0, 0x0D, 0, 0x04, 0, 0x01, 0x40, 0, 0};  // 16385 bytes
         p.resize(p.size() + 16385, 1);
         return WithPayload(9, p);
       }()},
      {"report length past the record", WithPayload(9, {0, 0, 0x0D, 0, 0x04, 0, 8, 0, 0, 0, 1, 2})},
      {"record over the frame limit", std::vector<std::uint8_t>(kMaxFrameLength + 1, 0)},
  };
  // Each of these alters one part of a valid record: the magic, the version, the length field's
  // low byte, or a byte appended after the payload.
  auto badMagic = good;
  badMagic[0] ^= 1;
  cases.push_back({"bad magic", badMagic});
  auto badVersion = good;
  badVersion[4] = 2;
  cases.push_back({"bad version", badVersion});
  auto badLength = good;
  badLength[8] += 1;
  cases.push_back({"length field disagrees with the record", badLength});
  auto trailing = good;
  trailing.push_back(0);
  cases.push_back({"byte beyond the payload", trailing});

  for (const auto& c : cases) {
    EXPECT_FALSE(Decode(c.record.data(), c.record.size()).has_value()) << c.what;
  }
  // A null pointer is refused even with a nonzero size.
  EXPECT_FALSE(Decode(nullptr, 12).has_value());
}

// Each side accepts only the frames its peer sends: hello and query answers come from subscribers,
// while interface and HID frames come from the publisher.
TEST(BusFrames, EachSideTakesOnlyItsPeersFrames) {
  EXPECT_TRUE(FromSubscriber(Hello{}));
  EXPECT_TRUE(FromSubscriber(QueryRemoveAnswer{}));
  EXPECT_FALSE(FromSubscriber(Interface{}));
  EXPECT_FALSE(FromSubscriber(Welcome{}));
  EXPECT_TRUE(FromPublisher(HidReport{}));
  EXPECT_FALSE(FromPublisher(Hello{}));
}

}  // namespace
}  // namespace kvplat::bus::wire
