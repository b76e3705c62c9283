// The sample handler per family and mode: raw-packet waits, contact 1, HID and touch reports, the
// Nash auto-repeat, the Lyra hand-off, the five-sub-device release, the beep, and contact ids out of
// range.
#include <array>

#include "touch_fixture.h"

namespace {

using kvtest::Describe;
using kvtest::Bytes;
using kvtest::Packet6;
using kvtest::Report;

Report MakeReport(UCHAR id, UCHAR status, ULONG x, ULONG y) {
  return {id, status, static_cast<UCHAR>(x & 0xFF), static_cast<UCHAR>(x >> 8), static_cast<UCHAR>(y & 0xFF),
          static_cast<UCHAR>(y >> 8)};
}

using ProcessTest = kvtest::TouchTest;

TEST_F(ProcessTest, AtikSecondContactSignalsThreeAndTwoWithoutPointerInput) {
  ext().ModelCode = KV_MODEL_CODE_ATIK;
  Feed(Packet6(0x71, 2000, 2000));
  Feed(Packet6(0x71, 2010, 2000));
  Feed(Packet6(0x41, 2010, 2000));
  Feed(Packet6(0x41, 2010, 2000));
  const auto recorded = Take();
  EXPECT_TRUE(recorded.mouse.empty()) << Describe(recorded.mouse);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{3, 2}));
  EXPECT_EQ(ext().ContactSamples[1].PenState, 0u);
}

TEST_F(ProcessTest, AtikAndRossCompleteTheRawPacketWaitsOfTheirContact) {
  for (ULONG model : {KV_MODEL_CODE_ATIK, KV_MODEL_CODE_ROSS}) {
    ext().ModelCode = model;
    auto wait0 = control().Send(81, {}, 5);
    auto wait1 = control().Send(97, {}, 5);
    ASSERT_FALSE(wait0->Done());
    Feed(Packet6(0x70, 0x123, 0x456));
    EXPECT_EQ(wait0->Status().Information, 5u);
    EXPECT_EQ(wait0->Output(), (Bytes{0x70, 0x23, 0x01, 0x56, 0x04})) << model;
    EXPECT_FALSE(wait1->Done());
    Feed(Packet6(0x41, 0x789, 0x0AB));
    EXPECT_EQ(wait1->Output(), (Bytes{0x41, 0x89, 0x07, 0xAB, 0x00})) << model;
  }
  ext().ModelCode = KV_MODEL_CODE_VEGA;
  auto wait = control().Send(81, {}, 5);
  Touch(100, 100);
  EXPECT_FALSE(wait->Done());
}

// HID mode without touch reporting: report 2 for every packet, the mouse emulation as well.
TEST_F(ProcessTest, HidModeBuildsDigitizerReports) {
  ext().HidMode = 1;
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  delivery().PostReads(8);
  Touch(1000, 2000);
  Lift(1000, 2000);
  const auto recorded = Take();
  EXPECT_EQ(recorded.reports, (std::vector<Report>{MakeReport(2, 0x03, 1000, 2000), MakeReport(2, 0x00, 1000, 2000)}));
  EXPECT_EQ(recorded.mouseReports.size(), 2u);
  // Each report meets a waiting read: the mouse delivery serves one read, touch processing the other.
  EXPECT_EQ(recorded.servedReads, 4u);
  EXPECT_TRUE(recorded.mouse.empty());
}

TEST_F(ProcessTest, TouchReportingReportsEachContact) {
  ext().ModelCode = KV_MODEL_CODE_ATIK;
  ext().HidMode = 1;
  ext().TouchReporting = 1;
  ext().TouchDeviceType = 2;  // pen: a release keeps in range
  Feed(Packet6(0x71, 3000, 1000));
  Feed(Packet6(0x41, 3000, 1000));
  Feed(Packet6(0x41, 3000, 1000));  // a repeated release: report 2 only
  const auto recorded = Take();
  EXPECT_EQ(recorded.reports,
            (std::vector<Report>{MakeReport(2, 0x13, 3000, 1000), MakeReport(3, 0x13, 3000, 1000),
                                 MakeReport(2, 0x12, 3000, 1000), MakeReport(3, 0x12, 3000, 1000),
                                 MakeReport(2, 0x12, 3000, 1000)}));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{3, 2}));
  EXPECT_TRUE(recorded.mouseReports.empty());
  EXPECT_TRUE(recorded.mouse.empty());
}

class NashRepeatTest : public kvtest::TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ext().ModelCode = KV_MODEL_CODE_NASH;
    ext().HidMode = 1;
    ext().TouchReporting = 1;
    ext().TouchAutoRepeat = 1;
  }
  static std::vector<Report> TouchReports(const kvtest::Recorded& recorded) {
    std::vector<Report> touch;
    for (const Report& r : recorded.reports)
      if (r[0] == KV_REPORT_ID_TOUCH) touch.push_back(r);
    return touch;
  }
};

TEST_F(NashRepeatTest, StillFingerRepeatsEveryHundredMillisecondsUntilRelease) {
  Feed(kvtest::NashPacket(true, 1000, 1000));
  EXPECT_EQ(TouchReports(Take()).size(), 1u);
  clock().AdvanceMs(99);
  EXPECT_TRUE(Take().reports.empty());
  clock().AdvanceMs(1);
  EXPECT_EQ(TouchReports(Take()), (std::vector<Report>{MakeReport(3, 0x03, 1000, 1000)}));
  clock().AdvanceMs(300);
  EXPECT_EQ(TouchReports(Take()).size(), 3u);

  Feed(kvtest::NashPacket(false, 1000, 1000));
  auto recorded = Take();
  EXPECT_EQ(TouchReports(recorded), (std::vector<Report>{MakeReport(3, 0x00, 1000, 1000)}));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0}));
  clock().AdvanceMs(1000);
  EXPECT_TRUE(Take().reports.empty());
}

TEST_F(NashRepeatTest, OffWithoutTheSetting) {
  ext().TouchAutoRepeat = 0;
  Feed(kvtest::NashPacket(true, 1000, 1000));
  Take();
  clock().AdvanceMs(500);
  EXPECT_TRUE(Take().reports.empty());
}

// Each touching packet moves the repeat to 100 ms after itself, at its own point.
TEST_F(NashRepeatTest, EachTouchingPacketMovesTheRepeatToItsPoint) {
  Feed(kvtest::NashPacket(true, 1000, 1000));
  clock().AdvanceMs(60);
  Feed(kvtest::NashPacket(true, 1200, 1100));
  const std::vector<Report> touches = TouchReports(Take());
  ASSERT_EQ(touches.size(), 2u);
  clock().AdvanceMs(99);
  EXPECT_TRUE(Take().reports.empty()) << "the first packet's repeat was moved";
  clock().AdvanceMs(1);
  EXPECT_EQ(TouchReports(Take()), (std::vector<Report>{touches[1]}));
  clock().AdvanceMs(100);
  EXPECT_EQ(TouchReports(Take()), (std::vector<Report>{touches[1]}));
}

// A DPC that was already on its way when the release cancelled the repeat queues nothing.
TEST_F(NashRepeatTest, StaleDpcAfterCancelQueuesNothing) {
  Feed(kvtest::NashPacket(true, 1000, 1000));
  Feed(kvtest::NashPacket(false, 1000, 1000));
  Take();
  KvAutoRepeatDpc(&ext().AutoRepeatDpc, &ext(), nullptr, nullptr);
  EXPECT_TRUE(Take().reports.empty());
  EXPECT_EQ(ext().AutoRepeatArmed, 0);
}

TEST_F(ProcessTest, LyraPacketsGoToContactTracking) {
  ext().ModelCode = KV_MODEL_CODE_LYRA;
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  current().TouchRegion = 0xFFFF & ~(1u << 5);
  // Reports waiting for reads, as contact tracking leaves them: each packet serves one.
  delivery().PostReads(8);
  delivery().Stage(8, KV_REPORT_ID_TOUCH);
  const ULONG ids[] = {3, 5, 12, 14, 15, 0};
  for (ULONG id : ids) Feed(Packet6(static_cast<UCHAR>(0x70 | id), 100, 200));
  const auto recorded = Take();
  EXPECT_EQ(recorded.servedReads, 6u);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));  // the contact of id 3, created at the frame end
  ASSERT_EQ(recorded.mouse.size(), 1u);
  EXPECT_EQ(recorded.mouse[0].ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(ext().ContactSlots[3].State, KV_SLOT_DOWN);
  EXPECT_EQ(ext().ContactSlots[5].State, KV_SLOT_UP);
  EXPECT_EQ(ext().ContactSlots[0].State, KV_SLOT_DOWN);
  EXPECT_EQ(ext().ContactSamples[3].MultiTouchX, 100u);
}

class SubDeviceTest : public kvtest::TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ext().DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
    ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  }
};

TEST_F(SubDeviceTest, ReleasedOneHundredSixtyMillisecondsAfterTheLastTouchingPacket) {
  Touch(1000, 1000);
  clock().AdvanceMs(40);
  Touch(1000, 1000);
  clock().AdvanceMs(159);
  auto recorded = Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));
  clock().AdvanceMs(1);
  recorded = Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{0}));
  ASSERT_EQ(recorded.mouse.size(), 1u);
  EXPECT_EQ(recorded.mouse[0].ButtonFlags, MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(ext().LastSampleTime, 0);
  EXPECT_EQ(current().PenState, 0u);
}

// A header more than 50 ms after the last packet releases the previous touch first.
TEST_F(SubDeviceTest, LateHeaderReleasesFirst) {
  Touch(1000, 1000);
  clock().AdvanceMs(60);
  Touch(1100, 1000);
  const auto recorded = Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0, 1}));
  ASSERT_EQ(recorded.mouse.size(), 3u) << Describe(recorded.mouse);
  EXPECT_EQ(recorded.mouse[1].ButtonFlags, MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(recorded.mouse[2].LastX, 1100);
}

// A byte lost on the line leaves a packet unfinished in the parser. The release still comes on time
// (160 ms after the last touching packet, or after the touching header that began the unfinished
// packet), the stale bytes are discarded, and the next touch is taken whole.
struct LostByteCase {
  const char* name;
  ULONG gapMs;           // from the last touching packet to the damaged stream
  kvtest::Bytes stream;  // what arrives instead of a whole packet
  ULONG releaseMs;       // when the release is due, from the last touching packet
};

const LostByteCase kLostByteCases[] = {
    {"InTheReleasePacket", 40, {0x30, 0x00}, 160},
    {"InTheLastTouchingPacket", 40, {0x70, 0xE8, 0x03, 0xE8, 0x03}, 200},
    {"InATouchingPacketFollowedByReleases", 40,
     [] {
       Bytes stream{0x70, 0xE8, 0x03, 0xE8, 0x03};
       for (int i = 0; i < 2; ++i) {
         const Bytes release = Packet6(0x30, 1000, 1000);
         stream.insert(stream.end(), release.begin(), release.end());
       }
       return stream;
     }(),
     200},
};

class SubDeviceLostByteTest : public SubDeviceTest, public ::testing::WithParamInterface<LostByteCase> {};

TEST_P(SubDeviceLostByteTest, ReleasesOnTimeAndTakesTheNextTouchWhole) {
  const LostByteCase& c = GetParam();
  Touch(1000, 1000);
  Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));
  clock().AdvanceMs(c.gapMs);
  Feed(c.stream);
  clock().AdvanceMs(c.releaseMs - c.gapMs - 1);
  EXPECT_TRUE(TakeTouchEvents().empty());
  clock().AdvanceMs(1);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{0}));
  auto recorded = Take();
  ASSERT_EQ(recorded.mouse.size(), 1u) << Describe(recorded.mouse);
  EXPECT_EQ(recorded.mouse[0].ButtonFlags, MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(current().ByteCount, 0u);
  EXPECT_EQ(current().PenState, 0u);

  clock().AdvanceMs(1000);
  EXPECT_TRUE(TakeTouchEvents().empty()) << "one release only";
  Touch(2000, 2000);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));
  recorded = Take();
  ASSERT_FALSE(recorded.mouse.empty());
  EXPECT_EQ(recorded.mouse.back().ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);
}

INSTANTIATE_TEST_SUITE_P(Vega, SubDeviceLostByteTest, ::testing::ValuesIn(kLostByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush DPC that fired just before a newer touching packet set the timer again leaves the touch.
TEST_F(SubDeviceTest, StaleFlushAfterANewerPacketLeavesTheTouch) {
  Touch(1000, 1000);
  Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));
  KvSubDeviceFlushDpc(&ext().FlushDpc, &ext(), nullptr, nullptr);
  EXPECT_TRUE(TakeTouchEvents().empty());
  EXPECT_EQ(current().PenState, 1u);
}

struct BeepCase {
  const char* name;
  ULONG mode, type;
  std::vector<ULONG> frequencies;  // what the speaker was asked, in order
};

const BeepCase kBeepCases[] = {
    {"DefaultSilent", 5, 0, {}},
    {"AtTouch", 1, 0, {1000, 0}},
    {"AtRelease", 2, 0, {1000, 0}},
    {"AtBoth", 3, 0, {1000, 0, 1000, 0}},
    {"SilencedByBitTwo", 7, 0, {}},
    {"OtherBeepType", 3, 1, {}},
};

class BeepTest : public kvtest::TouchTest, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(BeepTest, BeepsByModeAndType) {
  const BeepCase& c = GetParam();
  ext().BeepMode = c.mode;
  ext().BeepType = c.type;
  ext().BeepFreq = 1000;
  ext().BeepTime = 100;
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  const auto start = kvplat::MonotonicNow();
  Touch(1000, 1000);
  clock().AdvanceMs(200);
  Lift(1000, 1000);
  clock().AdvanceMs(200);

  const auto beeps = kvplat::km::Beeps();
  std::vector<ULONG> frequencies;
  for (const auto& b : beeps) frequencies.push_back(b.frequency);
  EXPECT_EQ(frequencies, c.frequencies);
  if (!c.frequencies.empty()) {
    ASSERT_GE(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].when - start, (c.mode == 2 ? 200 : 0) * kvplat::kTicksPerMs);
    EXPECT_EQ(beeps[1].when - beeps[0].when, 100 * kvplat::kTicksPerMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Beep, BeepTest, ::testing::ValuesIn(kBeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A contact id written through the control device indexes nothing beyond the records and makes no
// touch event code beyond 3.
TEST_F(ProcessTest, ContactIdOutOfRangeIsBounded) {
  EXPECT_EQ(KvContactSample(&ext(), 16), &ext().ContactSamples[0]);
  EXPECT_EQ(KvContactSample(&ext(), 0xFFFFFFFF), &ext().ContactSamples[15]);

  ext().ModelCode = KV_MODEL_CODE_ATIK;
  ext().HidMode = 1;
  ext().TouchReporting = 1;
  current().ContactId = 0xFFFFFFFF;
  current().Touching = 1;
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext().SampleLock, &oldIrql);
  KvProcessCurrentSample(&ext());
  KeReleaseSpinLock(&ext().SampleLock, oldIrql);
  const auto recorded = Take();
  EXPECT_TRUE(TakeTouchEvents().empty());
  ASSERT_EQ(recorded.reports.size(), 2u);
  EXPECT_EQ(recorded.reports[1][1], 0xF3);
}

}  // namespace
