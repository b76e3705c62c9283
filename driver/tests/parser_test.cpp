// The byte parser and response validation, family by family.
#include <algorithm>
#include <random>
#include <string>

#include "kvsim/controller.h"
#include "protocol_fixture.h"

namespace {

using kvtest::Bytes;
using kvtest::Concat;
using kvtest::Frame6;

// One byte stream fed to the parser under the given model code, awaited command and driver flags,
// together with everything expected afterwards.
struct StreamCase {
  const char* name;
  ULONG modelCode;
  UCHAR awaited;         // AwaitedCommand before the stream
  ULONG driverFlags;
  Bytes stream;
  std::vector<size_t> complete;  // indexes of the bytes that complete a packet
  // The sample afterwards (for the last complete packet).
  UCHAR touching;
  // The contact the last complete packet reported.
  ULONG contactId;
  // Slots 0 and 1 of RawX and RawY, then MultiTouchX and MultiTouchY, which the Lyra cases use
  // instead.
  ULONG rawX0, rawY0, rawX1, rawY1, multiX, multiY;
  std::vector<Bytes> queued;     // responses queued, oldest first
  // Expected ResyncPending. Only a lone 0xAA arriving while a command is awaited sets it.
  UCHAR resyncPending;
};

// The two Vega touching cases differ only in their last byte. 0x8C is the one's complement of 0x70
// + 0x02 + 0x01 = 0x73, so the 0x8D variant completes nothing. Answers are queued only when
// awaited on Vega, while Atik queues them unsolicited.
const StreamCase kStreams[] = {
    {"NashTouching", KV_MODEL_CODE_NASH, 0, 0, {0xFF, 0x03, 0x7F, 0x02, 0x10}, {4},
     1, 0, 511, 272, 0, 0, 0, 0, {}, 0},
    {"NashHeaderInsidePacket", KV_MODEL_CODE_NASH, 0, 0,
     {0xFF, 0x03, 0x7F, 0x02, 0x10, 0xFF, 0x01, 0xBF, 0x00, 0x05, 0x00, 0x06}, {4, 11},
     0, 0, 5, 6, 0, 0, 0, 0, {}, 0},
    {"NashInvalidSecondByte", KV_MODEL_CODE_NASH, 0, 0, {0xFF, 0x03, 0x7F, 0x02, 0x10, 0xFF, 0x09}, {4, 6},
     1, 0, 511, 272, 0, 0, 0, 0, {}, 0},
    {"NashResponse", KV_MODEL_CODE_NASH, 0, 0, {0xEF, 0x00, 0x01, 0x55, 0x02}, {},
     0, 0, 0, 0, 0, 0, 0, 0, {{0xEF, 0x00, 0x01, 0x55, 0x02, 0x00}}, 0},
    {"NashIdentification", KV_MODEL_CODE_NASH, 0, 0, {0xF2, 0xD9, 0x0A, 0x02, 0x25}, {},
     0, 0, 0, 0, 0, 0, 0, 0, {{0xF2, 0xD9, 0x0A, 0x02, 0x25, 0x00}}, 0},
    {"NashInvalidResponseDropped", KV_MODEL_CODE_NASH, 0, 0, {0x85, 0x80, 0x01, 0x02, 0x03, 0xD1, 0x01, 0x02, 0x03, 0x04},
     {}, 0, 0, 0, 0, 0, 0, 0, 0, {{0xD1, 0x01, 0x02, 0x03, 0x04, 0x00}}, 0},
    {"NashSevenBitBytesDroppedWhenIdle", KV_MODEL_CODE_NASH, 0, 0, {0x01, 0x7F, 0x40}, {},
     0, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    // A not-touching packet of a five-sub-device controller is not processed: the parser itself must
    // return to idle, or the answer behind it is swallowed as packet bytes.
    {"NashSubDevicesReleaseThenResponse", KV_MODEL_CODE_NASH, 0, KV_DRIVER_FLAG_SUB_DEVICES,
     {0xBF, 0x00, 0x10, 0x00, 0x20, 0xEF, 0x00, 0x01, 0x55, 0x02}, {4},
     0, 0, 16, 32, 0, 0, 0, 0, {{0xEF, 0x00, 0x01, 0x55, 0x02, 0x00}}, 0},
    {"NashSubDevicesEndedReleaseThenResponse", KV_MODEL_CODE_NASH, 0, KV_DRIVER_FLAG_SUB_DEVICES,
     {0xBF, 0x00, 0x90, 0xEF, 0x00, 0x01, 0x55, 0x02}, {2},
     0, 0, 0, 0, 0, 0, 0, 0, {{0xEF, 0x00, 0x01, 0x55, 0x02, 0x00}}, 0},
    {"VegaTouching", KV_MODEL_CODE_VEGA, 0, 0, {0x70, 0x00, 0x02, 0x00, 0x01, 0x8C}, {5},
     1, 0, 512, 256, 0, 0, 0, 0, {}, 0},
    {"VegaBadChecksumDropped", KV_MODEL_CODE_VEGA, 0, 0, {0x70, 0x00, 0x02, 0x00, 0x01, 0x8D}, {},
     1, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    {"VegaNotTouching", KV_MODEL_CODE_VEGA, 0, 0, Frame6(0x30, 0x10, 0x00, 0x20, 0x00), {5},
     0, 0, 16, 32, 0, 0, 0, 0, {}, 0},
    {"VegaHeaderInsidePacket", KV_MODEL_CODE_VEGA, 0, 0,
     Concat({{0x70, 0x00}, Frame6(0x70, 0x00, 0x02, 0x00, 0x01)}), {},
     1, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    {"VegaAnswerWhileAwaited", KV_MODEL_CODE_VEGA, 0xF3, 0, Frame6(0xF3, 0x00, 0x10, 0x12, 0x34), {},
     0, 0, 0, 0, 0, 0, 0, 0, {Frame6(0xF3, 0x00, 0x10, 0x12, 0x34)}, 0},
    {"VegaAnswerNotAwaitedDropped", KV_MODEL_CODE_VEGA, 0, 0, Frame6(0xF3, 0x00, 0x10, 0x12, 0x34), {},
     0, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    {"VegaLoneRefusal", KV_MODEL_CODE_VEGA, 0xF3, 0, {0xAA}, {}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 1},
    {"VegaRefusalNotAwaitedDropped", KV_MODEL_CODE_VEGA, 0, 0, {0xAA}, {}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    {"LyraContact15", KV_MODEL_CODE_LYRA, 0, 0, Concat({{0x25}, Frame6(0x7F, 0x34, 0x12, 0x78, 0x06), {0x25}}),
     {6}, 1, 15, 0, 0, 0, 0, 0x1234, 0x0678, {}, 0},
    {"LyraNotTouchingContact3", KV_MODEL_CODE_LYRA, 0, 0, Frame6(0x33, 0x01, 0x00, 0x02, 0x00), {5},
     0, 3, 0, 0, 0, 0, 1, 2, {}, 0},
    {"LyraAnswerWhileAwaited", KV_MODEL_CODE_LYRA, 0xFF, 0, Frame6(0xFF, 0, 0, 0, 12), {},
     0, 0, 0, 0, 0, 0, 0, 0, {Frame6(0xFF, 0, 0, 0, 12)}, 0},
    {"LyraLoneRefusal", KV_MODEL_CODE_LYRA, 0xED, 0, {0xAA}, {}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 1},
    // A raw command whose byte is also a header: on Lyra the touch packet is a packet, on Vega the answer.
    {"LyraAwaitedHeaderStartsAPacket", KV_MODEL_CODE_LYRA, 0x71, 0, Frame6(0x71, 0x34, 0x12, 0x78, 0x06), {5},
     1, 1, 0, 0, 0, 0, 0x1234, 0x0678, {}, 0},
    {"LyraAwaitedNotTouchingHeaderStartsAPacket", KV_MODEL_CODE_LYRA, 0x30, 0, Frame6(0x30, 0x01, 0x00, 0x02, 0x00),
     {5}, 0, 0, 0, 0, 0, 0, 1, 2, {}, 0},
    {"VegaAwaitedHeaderIsTheAnswer", KV_MODEL_CODE_VEGA, 0x70, 0, Frame6(0x70, 0x00, 0x02, 0x00, 0x01), {},
     0, 0, 0, 0, 0, 0, 0, 0, {Frame6(0x70, 0x00, 0x02, 0x00, 0x01)}, 0},
    {"AtikContact1", KV_MODEL_CODE_ATIK, 0, 0, Frame6(0x71, 0x10, 0x02, 0x20, 0x03), {5},
     1, 1, 0, 0, 0x210, 0x320, 0, 0, {}, 0},
    {"AtikContact0NotTouching", KV_MODEL_CODE_ATIK, 0, 0, Frame6(0x40, 0x10, 0x02, 0x20, 0x03), {5},
     0, 0, 0x210, 0x320, 0, 0, 0, 0, {}, 0},
    {"AtikRefusal", KV_MODEL_CODE_ATIK, 0, 0, Frame6(0xAA, 0xEE, 0, 0, 0), {},
     0, 0, 0, 0, 0, 0, 0, 0, {Frame6(0xAA, 0xEE, 0, 0, 0)}, 0},
    {"AtikUnsolicitedAnswers", KV_MODEL_CODE_ATIK, 0, 0,
     Concat({Frame6(0xE5, 0xFF, 0x0F, 0xFF, 0x0F), {0x12}, Frame6(0xF0, 0, 0, 0, 0)}), {},
     0, 0, 0, 0, 0, 0, 0, 0, {Frame6(0xE5, 0xFF, 0x0F, 0xFF, 0x0F), Frame6(0xF0, 0, 0, 0, 0)}, 0},
    {"AtikBadResponseDropped", KV_MODEL_CODE_ATIK, 0, 0, {0xF0, 0, 0, 0, 0, 0x00}, {},
     0, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    {"RossPacketThenAnswer", KV_MODEL_CODE_ROSS, 0, 0,
     Concat({Frame6(0x70, 0x01, 0x00, 0x02, 0x00), Frame6(0xEE, 0xB8, 0x0B, 0x01, 0x00)}), {5},
     1, 0, 1, 2, 0, 0, 0, 0, {Frame6(0xEE, 0xB8, 0x0B, 0x01, 0x00)}, 0},
    {"OtherFamilyDropsEverything", 0x1234, 0xF0, 0,
     Concat({Frame6(0x70, 0x01, 0x00, 0x02, 0x00), Frame6(0xF0, 0, 0, 0, 0), {0xFF, 1, 2, 3, 4}}), {},
     0, 0, 0, 0, 0, 0, 0, 0, {}, 0},
};

class ParserStreamTest : public kvtest::ProtocolTest, public ::testing::WithParamInterface<StreamCase> {};

// The model code, awaited command and flags are set before feeding because the parser reads them
// on every byte.
TEST_P(ParserStreamTest, CutsTheStream) {
  const StreamCase& c = GetParam();
  ext().ModelCode = c.modelCode;
  ext().AwaitedCommand = c.awaited;
  ext().DriverFlags = c.driverFlags;

  EXPECT_EQ(Feed(c.stream), c.complete);
  EXPECT_EQ(sample().Touching, c.touching);
  EXPECT_EQ(sample().ContactId, c.contactId);
  EXPECT_EQ(sample().RawX[0], c.rawX0);
  EXPECT_EQ(sample().RawY[0], c.rawY0);
  EXPECT_EQ(sample().RawX[1], c.rawX1);
  EXPECT_EQ(sample().RawY[1], c.rawY1);
  EXPECT_EQ(sample().MultiTouchX, c.multiX);
  EXPECT_EQ(sample().MultiTouchY, c.multiY);
  EXPECT_EQ(kvtest::DrainResponses(ext()), c.queued);
  EXPECT_EQ(ext().ResyncPending, c.resyncPending);
  // Queuing a response clears the awaited command, so a second identical answer is not taken for
  // the same command.
  if (!c.queued.empty()) {
    EXPECT_EQ(ext().AwaitedCommand, 0);
  }
}

// The case name becomes the test-name suffix, so each name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, ParserStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValidationCase {
  const char* name;
  ULONG modelCode;
  Bytes response;
  bool valid;
};

// For Nash, R0 must have bit 7 set and R1–R4 must have it clear. The 0xF2 identification instead
// requires R1 to be exactly 0xD9, which has bit 7 set, so 0x59 fails. An unknown model code always
// fails.
const ValidationCase kValidations[] = {
    {"VegaChecksumGood", KV_MODEL_CODE_VEGA, Frame6(0xF0, 0, 0, 0, 0), true},
    {"VegaChecksumBad", KV_MODEL_CODE_VEGA, {0xF0, 0, 0, 0, 0, 0x0E}, false},
    {"LyraChecksumGood", KV_MODEL_CODE_LYRA, Frame6(0xEE, 0x19, 0x64, 0x00, 0x01), true},
    {"AtikRefusalGood", KV_MODEL_CODE_ATIK, Frame6(0xAA, 0, 0, 0, 0), true},
    {"RossChecksumBad", KV_MODEL_CODE_ROSS, {0xE5, 1, 2, 3, 4, 0}, false},
    {"NashIdentification", KV_MODEL_CODE_NASH, {0xF2, 0xD9, 0x0A, 0x02, 0x25, 0}, true},
    {"NashIdentificationWrongR1", KV_MODEL_CODE_NASH, {0xF2, 0x59, 0x0A, 0x02, 0x25, 0}, false},
    {"NashIdentificationR2Bit7", KV_MODEL_CODE_NASH, {0xF2, 0xD9, 0x8A, 0x02, 0x25, 0}, false},
    {"NashOrdinary", KV_MODEL_CODE_NASH, {0xD3, 0x01, 0x02, 0x03, 0x04, 0}, true},
    {"NashR0Bit7Clear", KV_MODEL_CODE_NASH, {0x53, 0x01, 0x02, 0x03, 0x04, 0}, false},
    {"NashR1Bit7", KV_MODEL_CODE_NASH, {0xD3, 0x81, 0x02, 0x03, 0x04, 0}, false},
    {"NashR4Bit7", KV_MODEL_CODE_NASH, {0xD3, 0x01, 0x02, 0x03, 0x84, 0}, false},
    {"OtherFamily", 0x1234, Frame6(0xF0, 0, 0, 0, 0), false},
};

class ValidateResponseTest : public kvtest::ProtocolTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidateResponseTest, ByFamily) {
  ext().ModelCode = GetParam().modelCode;
  // KvValidateResponse returns a nonzero value for valid; comparing with != 0 turns it into a
  // bool.
  EXPECT_EQ(KvValidateResponse(&ext(), GetParam().response.data()) != 0, GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Families, ValidateResponseTest, ::testing::ValuesIn(kValidations),
                         [](const auto& info) { return std::string(info.param.name); });

using ParserTest = kvtest::ProtocolTest;

// {0xF0, 0, 0, 0, 0} sums to 0xF0, whose complement is 0x0F. The packet sums to 0x73, giving 0x8C.
TEST_F(ParserTest, ChecksumIsOnesComplementOfTheSum) {
  const UCHAR begin[5] = {0xF0, 0, 0, 0, 0};
  EXPECT_EQ(KvChecksum(begin), 0x0F);
  const UCHAR packet[5] = {0x70, 0x00, 0x02, 0x00, 0x01};
  EXPECT_EQ(KvChecksum(packet), 0x8C);
}

// The queue keeps its oldest entries when it is full; the arriving response is discarded.
TEST_F(ParserTest, ResponseQueueIsCapped) {
  ext().ModelCode = KV_MODEL_CODE_ATIK;
  // Byte 1 of each answer carries its index, so the drained queue shows which answers survived.
  // Atik queues unsolicited answers, so no awaited command is needed. The UCHAR counter needs
  // KV_RESPONSE_QUEUE_LIMIT + 4 to stay below 256.
  for (UCHAR i = 0; i < KV_RESPONSE_QUEUE_LIMIT + 4; ++i) Feed(Frame6(0xE5, i, 0, 0, 0));
  auto queued = kvtest::DrainResponses(ext());
  ASSERT_EQ(queued.size(), KV_RESPONSE_QUEUE_LIMIT);
  // Index 0 at the front and LIMIT − 1 at the back mean the first LIMIT answers were kept and the
  // last four discarded.
  EXPECT_EQ(queued.front()[1], 0);
  EXPECT_EQ(queued.back()[1], KV_RESPONSE_QUEUE_LIMIT - 1);
}

// The first pool allocation tagged KV_POOL_TAG fails. The answer is lost, yet the parser still
// clears the awaited command and leaves the response state.
TEST_F(ParserTest, ResponseLostWhenNoRecordCanBeAllocated) {
  ext().ModelCode = KV_MODEL_CODE_ATIK;
  ext().AwaitedCommand = 0xE5;
  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  Feed(Frame6(0xE5, 1, 2, 3, 4));
  EXPECT_TRUE(kvtest::DrainResponses(ext()).empty());
  EXPECT_EQ(ext().AwaitedCommand, 0);
  EXPECT_EQ(ext().InResponse, 0);
}

// A write of the model code under a response changes its length; the buffer is never overrun and the
// parser returns to idle.
TEST_F(ParserTest, ModelCodeChangeUnderAResponse) {
  struct Change {
    ULONG before, after;
  };
  for (Change change : {Change{KV_MODEL_CODE_VEGA, KV_MODEL_CODE_NASH}, Change{KV_MODEL_CODE_NASH, KV_MODEL_CODE_ATIK},
                        Change{KV_MODEL_CODE_ATIK, 0x1234}}) {
    ext().ModelCode = change.before;
    ext().AwaitedCommand = 0xF3;
    // Three bytes of an awaited 0xF3 answer put the parser inside a response under the old length.
    Feed({0xF3, 0x01, 0x02});
    ASSERT_EQ(ext().InResponse, 1);
    ext().ModelCode = change.after;
    // Five more bytes go in under the new model code. ResponseCount must stay at most 5 and the
    // parser must leave the response.
    Feed({0x03, 0x04, 0x05, 0x06, 0x07});
    EXPECT_EQ(ext().InResponse, 0);
    EXPECT_LE(ext().ResponseCount, 5);
    // The queue is drained so that the next pair of model codes starts with it empty.
    kvtest::DrainResponses(ext());
  }
}

// Five sub-devices: a header long after the last packet releases the previous touch first; a touching
// header puts the pending release of the flush timer off.
TEST_F(ParserTest, LateHeaderReleasesThePreviousTouch) {
  ext().ModelCode = KV_MODEL_CODE_VEGA;
  ext().DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
  // One touching packet completes at index 5 and becomes the touch that a late header releases.
  ASSERT_EQ(Feed(Frame6(0x70, 0x10, 0x00, 0x20, 0x00)), std::vector<size_t>{5});
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  ext().LastSampleTime = now.QuadPart;
  LARGE_INTEGER due;
  // A relative due time in 100 ns units: 160 × 10000 = 1,600,000, which is 160 ms.
  due.QuadPart = -160 * 10000LL;
  KeSetTimer(&ext().FlushTimer, due, nullptr);

  // 40 ms is still inside the 50 ms window, so the header must not release the previous touch.
  clock().AdvanceMs(40);
  Feed({0x70});
  EXPECT_TRUE(KeCancelTimer(&ext().FlushTimer)) << "the touching header sets the flush timer anew";
  EXPECT_EQ(ext().ContactSamples[0].RawX[0], 0u) << "no release within 50 ms";
  // The rest of the packet, closed with its checksum so that it completes.
  Feed({0x10, 0x00, 0x20, 0x00, KvChecksum(Frame6(0x70, 0x10, 0x00, 0x20, 0x00).data())});

  // This time the gap passes 50 ms. The header first releases contact 0 at its last point (0x10),
  // then counts as the first byte of a new touching packet.
  clock().AdvanceMs(60);
  Feed({0x70});
  EXPECT_EQ(ext().ContactSamples[0].Touching, 0);
  EXPECT_EQ(ext().ContactSamples[0].RawX[0], 0x10u);
  EXPECT_EQ(sample().Touching, 1) << "the header then starts its own packet";
  EXPECT_EQ(sample().ByteCount, 1u);
}

// Without KV_DRIVER_FLAG_SUB_DEVICES, even a 100 ms gap before a header releases nothing.
TEST_F(ParserTest, NoLateReleaseWithOneDevice) {
  ext().ModelCode = KV_MODEL_CODE_NASH;
  Feed({0xFF, 0x01, 0x02, 0x03, 0x04});
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  ext().LastSampleTime = now.QuadPart;
  clock().AdvanceMs(100);
  Feed({0xFF});
  EXPECT_EQ(ext().ContactSamples[0].RawX[0], 0u);
}

// Long random streams for every family, with the awaited command and the model code changing under the
// parser: the state stays within its bounds and the queue within its cap (the sanitizers watch the rest).
TEST_F(ParserTest, RandomStreams) {
  const ULONG families[] = {KV_MODEL_CODE_ATIK, KV_MODEL_CODE_ROSS, KV_MODEL_CODE_VEGA, KV_MODEL_CODE_LYRA,
                            KV_MODEL_CODE_NASH, 0};
  // A fixed seed makes any failing stream reproducible.
  std::mt19937 random(20261214);
  for (ULONG family : families) {
    ext().ModelCode = family;
    for (ULONG flags : {0u, KV_DRIVER_FLAG_SUB_DEVICES}) {
      ext().DriverFlags = flags;
      for (int i = 0; i < 20000; ++i) {
        const UCHAR byte = static_cast<UCHAR>(random());
        // About one byte in 64 changes the awaited command, so answers, refusals and packets
        // interleave.
        if (random() % 64 == 0) ext().AwaitedCommand = static_cast<UCHAR>(random());
        // A rare model-code switch exercises the change of response length under the parser.
        if (random() % 20000 == 0) ext().ModelCode = families[random() % 6];
        KvParseByte(&ext(), &sample(), byte);
        ASSERT_LE(sample().ByteCount, 5u);
        ASSERT_LE(ext().ResponseCount, 5);
        ASSERT_LE(ext().ResponseQueueDepth, KV_RESPONSE_QUEUE_LIMIT);
        // Flushing responses at random keeps the queue both filling and emptying.
        if (random() % 8 == 0) KvFlushResponses(&ext());
        // Every 997 bytes the clock moves 30 ms, so the late-header release path is also exercised
        // when sub-devices are on.
        if (i % 997 == 0) clock().AdvanceMs(30);
      }
      // A random switch may have left another family in place, so the loop's family is restored
      // for the next flag value.
      ext().ModelCode = family;
    }
  }
}

}  // namespace

namespace {

struct SimStreamCase {
  const char* name;
  kvsim::Family family;
  int contact;
};

// The contact each family is driven with: Atik uses 1, Lyra uses 5, and the rest use 0.
const SimStreamCase kSimStreams[] = {
    {"Atik", kvsim::Family::Atik, 1}, {"Ross", kvsim::Family::Ross, 0}, {"Vega", kvsim::Family::Vega, 0},
    {"Lyra", kvsim::Family::Lyra, 5}, {"Nash", kvsim::Family::Nash, 0},
};

class SimStreamTest : public kvtest::ProtocolTest, public ::testing::WithParamInterface<SimStreamCase> {};

// A press and lift on the simulated controller: every packet is cut out with its contact, touching
// state and raw point, and nothing is taken for a response.
TEST_P(SimStreamTest, PressAndLift) {
  const SimStreamCase& c = GetParam();
  kvsim::Controller controller(kvsim::ControllerConfig::For(c.family));
  ext().ModelCode = kvsim::FamilyModelCode(c.family);
  // The touch goes down at raw (300, 700). The controller advances, then lifts, then advances
  // again, so its output holds repeated touching packets followed by a release.
  controller.TouchDownRaw(c.contact, {300, 700});
  controller.Advance(35);
  controller.Lift(c.contact);
  controller.Advance(50);

  struct Packet {
    UCHAR touching;
    ULONG contact, x, y;
    bool operator==(const Packet&) const = default;
  };
  std::vector<Packet> packets;
  for (std::uint8_t byte : controller.TakeOutput()) {
    // KvParseByte returns nonzero only on the byte that completes a packet.
    if (!KvParseByte(&ext(), &sample(), byte)) continue;
    const KV_SAMPLE& s = sample();
    // Lyra reports its point in MultiTouchX/Y. The other families use RawX/RawY, in slot 1 for a
    // nonzero contact, as the Atik contact-1 case above shows.
    if (c.family == kvsim::Family::Lyra) {
      packets.push_back({s.Touching, s.ContactId, s.MultiTouchX, s.MultiTouchY});
    } else {
      const ULONG slot = s.ContactId != 0 ? 1 : 0;
      packets.push_back({s.Touching, s.ContactId, s.RawX[slot], s.RawY[slot]});
    }
    KvProcessSample(&ext(), &sample());
  }
  const auto contact = static_cast<ULONG>(c.contact);
  const auto count = [&](Packet p) { return std::count(packets.begin(), packets.end(), p); };
  // At least three touching packets and at least one release, all at the pressed point and on the
  // pressed contact.
  EXPECT_GE(count({1, contact, 300, 700}), 3);
  EXPECT_GE(count({0, contact, 300, 700}), 1);
  EXPECT_TRUE(kvtest::DrainResponses(ext()).empty());
}

INSTANTIATE_TEST_SUITE_P(Families, SimStreamTest, ::testing::ValuesIn(kSimStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
