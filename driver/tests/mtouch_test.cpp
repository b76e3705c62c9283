// Multi-touch contact tracking of the Lyra family: directions, releases, lost contacts taken over by a
// new packet id, contacts next to each other, "Touch Mode" 1, the mouse emulation of the first contact,
// the Touch Check, reported ids, ignored packet ids and a twelve-finger frame. Frames come from the
// simulated controller, or are built by hand where a test needs a packet missing from a frame.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "kvsim/controller.h"
#include "mtouch_internal.h"
#include "touch_fixture.h"

namespace {

using kvtest::Packet6;

// A report as it was delivered.
struct Report {
  UCHAR id;
  ULONG contact;
  bool tip;
  LONG x, y;
  bool operator==(const Report&) const = default;
};

std::vector<Report> Decode(const kvtest::Recorded& recorded) {
  std::vector<Report> reports;
  for (const auto& r : recorded.reports) {
    reports.push_back({r[0], static_cast<ULONG>(r[1] >> 4), (r[1] & 1) != 0, r[2] | (r[3] << 8), r[4] | (r[5] << 8)});
  }
  return reports;
}

// One packet of a hand-built frame.
struct Contact {
  ULONG id;
  bool down;
  ULONG x, y;
};

class MultiTouchTest : public kvtest::TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ext().ModelCode = KV_MODEL_CODE_LYRA;
    ext().HidMode = 1;
    ext().OperationMode = KV_MODE_MOUSE_EMULATION;
    ext().ComNumber = 3;
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(kvsim::Family::Lyra);
    config.keepLog = false;
    controller_.emplace(config);
  }

  kvsim::Controller& sim() { return *controller_; }

  // Time goes by on both sides, one report period at a time; what the controller sent is read.
  void Run(ULONG ms) {
    for (ULONG done = 0; done < ms; done += 10) {
      clock().AdvanceMs(10);
      sim().Advance(10);
      Feed(sim().TakeOutput());
    }
  }

  // A hand-built frame 10 ms after the last one: the packets, then the frame end.
  void Frame(const std::vector<Contact>& contacts) {
    clock().AdvanceMs(10);
    for (const Contact& c : contacts) Feed(Packet6(static_cast<UCHAR>((c.down ? 0x70 : 0x30) | c.id), c.x, c.y));
    Feed(Packet6(0x7F, 0, 0));
  }

  PKV_CONTACT ContactOf(ULONG id) { return ext().ContactSlots[id].Contact; }

  ULONG ContactCount() {
    ULONG count = 0;
    for (PLIST_ENTRY e = ext().ReportContacts.Flink; e != &ext().ReportContacts; e = e->Flink) ++count;
    return count;
  }

  // KvEmitFrame as the read path runs it.
  void Emit() {
    KIRQL sampleIrql, contactIrql;
    KeAcquireSpinLock(&ext().SampleLock, &sampleIrql);
    KeAcquireSpinLock(&ext().ContactLock, &contactIrql);
    KvEmitFrame(&ext());
    KeReleaseSpinLock(&ext().ContactLock, contactIrql);
    KeReleaseSpinLock(&ext().SampleLock, sampleIrql);
  }

  static bool PortKeySaved() {
    return NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvcomtch\\Parameters\\3")));
  }

  // The "Touch Region" the registry holds for the port.
  static ULONG SavedTouchRegion() {
    auto fresh = kvtest::MakeExtension();
    KvLoadParameters(fresh.get(), 3);
    return fresh->CurrentSample.TouchRegion;
  }

 private:
  std::optional<kvsim::Controller> controller_;
};

// ---- Direction --------------------------------------------------------------------------------------

struct DirectionCase {
  LONG x, y;
  ULONG angle;
};

TEST(Direction, AxesAndDiagonal) {
  const DirectionCase cases[] = {{5, 0, 0},      {0, 5, 8192},   {-5, 0, 16384}, {0, -5, 24576},
                                 {5, 5, 4096},   {0, 0, 0},      {-5, 5, 12288}, {-5, -5, 20480},
                                 {5, -5, 28672}, {128, 1, 40}};
  for (const DirectionCase& c : cases) EXPECT_EQ(KvDirection(c.x, c.y), c.angle) << c.x << "," << c.y;
}

// Against the floating-point arctangent: within one step of the table (45 degrees / 128 entries).
TEST(Direction, GridWithinOneTableStepOfAtan2) {
  constexpr double kUnitsPerRadian = 32768.0 / (2 * 3.14159265358979323846);
  constexpr double kStep = 4096.0 / 128 * 4 / 3.14159265358979323846 + 1;
  for (LONG x = -300; x <= 300; x += 7) {
    for (LONG y = -300; y <= 300; y += 11) {
      if (x == 0 && y == 0) continue;
      double expected = std::atan2(static_cast<double>(y), static_cast<double>(x)) * kUnitsPerRadian;
      if (expected < 0) expected += 32768;
      double diff = std::fabs(expected - KvDirection(x, y));
      diff = std::min(diff, 32768 - diff);
      ASSERT_LE(diff, kStep) << x << "," << y;
    }
  }
  EXPECT_LT(KvDirection(-0x7FFFFFFF - 1, -0x7FFFFFFF - 1), 32768u);  // no overflow at the extremes
}

// ---- Releases, events, ids -----------------------------------------------------------------------------

// A lift sends report 2 with tip 0 and the up event at once, before the frame ends.
TEST_F(MultiTouchTest, LiftReportsTipZeroAndEventAtOnce) {
  sim().TouchDownRaw(2, {1000, 2000});
  Run(30);
  auto recorded = Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1}));
  EXPECT_EQ(Decode(recorded).back(), (Report{2, 0, true, 1000, 2000}));

  clock().AdvanceMs(10);
  Feed(Packet6(0x32, 1000, 2000));  // the up packet alone, no frame end yet
  recorded = Take();
  EXPECT_EQ(Decode(recorded), (std::vector<Report>{{2, 0, false, 1000, 2000}}));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{0}));
  EXPECT_EQ(ContactCount(), 0u);
  EXPECT_EQ(ext().ContactIdMap, 0u);
  EXPECT_TRUE(IsListEmpty(&ext().ActiveSlots));
}

// Input discarded by the device-information sequence while two fingers are down: both end as at their
// up packets, and their up packets arriving later change nothing.
TEST_F(MultiTouchTest, DiscardedInputReleasesEveryContact) {
  sim().TouchDownRaw(2, {1000, 2000});
  sim().TouchDownRaw(5, {3000, 1000});
  Run(30);
  Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 3}));

  RunDeviceInfo();
  std::vector<Report> released;
  for (const Report& r : Decode(Take()))
    if (!r.tip) released.push_back(r);
  std::sort(released.begin(), released.end(), [](const Report& a, const Report& b) { return a.x < b.x; });
  EXPECT_EQ(released, (std::vector<Report>{{2, 0, false, 1000, 2000}, {2, 1, false, 3000, 1000}}));
  auto events = TakeTouchEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<ULONG>{0, 2}));
  EXPECT_EQ(ContactCount(), 0u);
  EXPECT_EQ(ext().ContactIdMap, 0u);
  EXPECT_TRUE(IsListEmpty(&ext().ActiveSlots));

  Frame({{2, false, 1000, 2000}, {5, false, 3000, 1000}});
  EXPECT_TRUE(Take().reports.empty());
  EXPECT_TRUE(TakeTouchEvents().empty());
}

TEST_F(MultiTouchTest, ReportedIdsAreReusedLowestFirst) {
  sim().TouchDownRaw(4, {500, 500});
  Run(10);
  sim().TouchDownRaw(7, {1500, 500});
  Run(10);
  sim().TouchDownRaw(9, {2500, 500});
  Run(10);
  EXPECT_EQ(ContactOf(4)->ReportedId, 0);
  EXPECT_EQ(ContactOf(7)->ReportedId, 1);
  EXPECT_EQ(ContactOf(9)->ReportedId, 2);
  sim().Lift(7);
  Run(20);
  sim().TouchDownRaw(1, {3500, 500});
  Run(10);
  EXPECT_EQ(ContactOf(1)->ReportedId, 1);
  EXPECT_EQ(ext().ContactIdMap, 0x7u);
}

TEST_F(MultiTouchTest, HighIdsAndMaskedIdsAreIgnored) {
  current().TouchRegion = 0xFFFF & ~(1u << 6);
  Frame({{12, true, 100, 100}, {13, true, 900, 100}, {14, true, 1800, 100}, {6, true, 2700, 100}});
  EXPECT_TRUE(Take().reports.empty());
  EXPECT_TRUE(IsListEmpty(&ext().ActiveSlots));
  EXPECT_EQ(ext().ContactFrameNumber, 1u);
}

TEST_F(MultiTouchTest, TwelveFingerFrame) {
  for (int id = 0; id < 12; ++id) sim().TouchDownRaw(id, {static_cast<std::uint16_t>(200 + 300 * id), 1000});
  Run(10);
  auto recorded = Take();
  auto reports = Decode(recorded);
  ASSERT_EQ(reports.size(), 24u);  // the frames of the touch-down and 10 ms later
  std::set<ULONG> ids;
  for (const Report& r : std::vector<Report>(reports.begin(), reports.begin() + 12)) {
    EXPECT_TRUE(r.tip);
    ids.insert(r.contact);
  }
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(*ids.rbegin(), 11u);
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 3}));  // the first two contacts only
  EXPECT_EQ(current().RawX[0], 200u);  // raw values of the first two contacts only
  EXPECT_EQ(current().RawX[1], 500u);

  Run(50);
  EXPECT_EQ(Decode(Take()).size(), 12u * 5);
  sim().LiftAll();
  Run(20);
  recorded = Take();
  reports = Decode(recorded);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return !r.tip; }), 12);
  // Lifted one by one: each contact that moves up among the first two is signalled down, then up.
  std::vector<ULONG> events{0, 2};
  for (int i = 0; i < 10; ++i) events.insert(events.end(), {3, 2});
  EXPECT_EQ(TakeTouchEvents(), events);
  EXPECT_EQ(ContactCount(), 0u);
}

// ---- Lost contacts --------------------------------------------------------------------------------------

// A contact missing from a frame becomes pending; a new packet id coming down within 500 ms where it
// was heading takes over its reported id. Without smoothing five reports lead there.
TEST_F(MultiTouchTest, LostContactMatchedKeepsItsId) {
  for (ULONG smoothing : {0u, 1u}) {
    SCOPED_TRACE(smoothing);
    ext().SmoothingEnable = smoothing;
    Frame({{2, true, 3000, 3000}});                           // reported id 0
    Frame({{2, true, 3000, 3000}, {0, true, 1000, 1000}});    // reported id 1
    for (ULONG x = 1100; x <= 1200; x += 100) Frame({{2, true, 3000, 3000}, {0, true, x, 1000}});
    for (int i = 0; i < 5; ++i) Frame({{2, true, 3000, 3000}, {0, true, 1200, 1000}});
    Take();

    Frame({{2, true, 3000, 3000}, {5, true, 1400, 1000}});
    const auto reports = Decode(Take());
    std::vector<Report> expected;
    if (smoothing == 0) {
      for (LONG x : {1200, 1240, 1280, 1320, 1360}) expected.push_back({2, 1, true, x, 1000});
    }
    expected.push_back({2, 0, true, 3000, 3000});
    expected.push_back({2, 1, true, 1400, 1000});
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(ext().ContactSlots[0].State, KV_SLOT_PENDING);
    EXPECT_EQ(ContactOf(0), nullptr);
    ASSERT_NE(ContactOf(5), nullptr);
    EXPECT_EQ(ContactOf(5)->ReportedId, 1);

    Frame({{2, false, 3000, 3000}, {5, false, 1400, 1000}, {0, false, 1200, 1000}});
    EXPECT_EQ(ContactCount(), 0u);
    EXPECT_TRUE(IsListEmpty(&ext().ActiveSlots));
    Take();
  }
}

// Two pending contacts: the nearest one, or the one heading for the new slot when it is not much
// farther away; a contact that never moved turns the choice by angle off.
struct ChoiceCase {
  const char* name;
  ULONG qStartX, qStartY, qX, qY;  // the other contact's stroke (P runs from (800, 980) to (1000, 1000))
  UCHAR chosen;                    // reported id taken over: 0 is P, 1 is Q
};

const ChoiceCase kChoices[] = {
    {"HeadingWins", 1400, 800, 1400, 1300, 0},
    {"NearestWinsWhenFarCloser", 1416, 800, 1416, 1000, 1},
    {"NoMotionMeansNearest", 1400, 1300, 1400, 1300, 1},
};

class ChoiceTest : public MultiTouchTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, ChoosesByDistanceAndAngle) {
  const ChoiceCase& c = GetParam();
  Frame({{0, true, 800, 980}, {1, true, c.qStartX, c.qStartY}});
  for (int i = 0; i < 7; ++i) Frame({{0, true, 1000, 1000}, {1, true, c.qX, c.qY}});
  ASSERT_EQ(ContactOf(0)->MotionX, 200);
  Frame({{2, true, 1400, 1000}});
  ASSERT_NE(ContactOf(2), nullptr);
  EXPECT_EQ(ContactOf(2)->ReportedId, c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Choices, ChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Contacts next to each other, Touch Mode 1 ------------------------------------------------------------

struct CloseCase {
  const char* name;
  ULONG touchMode;
  std::uint16_t secondX;
  ULONG contacts;
};

const CloseCase kCloseCases[] = {
    {"WithinSixtyFourIsOne", 0, 1030, 1},
    {"FartherIsTwo", 0, 1064, 2},
    {"TouchModeOneIsAlwaysTwo", 1, 1030, 2},
};

class CloseTest : public MultiTouchTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, FingersNextToEachOther) {
  const CloseCase& c = GetParam();
  current().TouchMode = c.touchMode;
  sim().TouchDownRaw(3, {1000, 1000});
  Run(10);
  sim().TouchDownRaw(8, {c.secondX, 1000});
  Run(30);
  EXPECT_EQ(ContactCount(), c.contacts);
}

INSTANTIATE_TEST_SUITE_P(Close, CloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultiTouchTest, TouchModeOneReportsPacketIdsAndNeverPends) {
  current().TouchMode = 1;
  sim().TouchDownRaw(3, {1000, 1000});
  sim().TouchDownRaw(7, {2000, 1000});
  Run(100);
  const auto reports = Decode(Take());
  ASSERT_FALSE(reports.empty());
  for (const Report& r : reports) EXPECT_TRUE(r.contact == 3 || r.contact == 7);
  EXPECT_EQ(ext().ContactIdMap, (1u << 3) | (1u << 7));

  Frame({{7, true, 2000, 1000}});  // id 3 missing
  EXPECT_EQ(ext().ContactSlots[3].State, KV_SLOT_DOWN);
  sim().LiftAll();
  Run(20);
}

// ---- Mouse emulation of the first contact ---------------------------------------------------------------

struct ReleaseCase {
  const char* name;
  ULONG touchMode;
  ULONG contacts;
  ULONG flag;
  int expected;  // 1 a move with the button down, 0 a release, -1 nothing
  ULONG flagAfter;
};

const ReleaseCase kReleaseCases[] = {
    {"ModeOneFollowsTip", 1, 2, 0, 1, 0},
    {"ModeOneKeepsFlag", 1, 1, 1, 1, 1},
    {"OneContactAfterMultiReleasesOnce", 0, 1, 1, 0, 0},
    {"OneContactFollowsTip", 0, 1, 0, 1, 0},
    {"SecondContactReleases", 0, 2, 0, 0, 1},
    {"SecondContactThenNothing", 0, 2, 1, -1, 1},
};

class ReleaseTest : public MultiTouchTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, EmulatedButtonByModeContactsAndFlag) {
  const ReleaseCase& c = GetParam();
  current().TouchMode = c.touchMode;
  ext().HidMode = 0;
  std::vector<Contact> frame{{0, true, 1000, 1000}};
  if (c.contacts == 2) frame.push_back({1, true, 3000, 3000});
  Frame(frame);
  ASSERT_EQ(ContactCount(), c.contacts);
  current().PenState = 1;
  ext().MultiContactRelease = c.flag;
  Take();

  Emit();
  const auto mouse = Take().mouse;
  if (c.expected < 0) {
    EXPECT_TRUE(mouse.empty());
  } else {
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0].ButtonFlags, c.expected == 1 ? 0 : MOUSE_LEFT_BUTTON_UP);
    EXPECT_EQ(mouse[0].LastX, 1000);
  }
  EXPECT_EQ(ext().MultiContactRelease, c.flagAfter);
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseTest, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "Touch Mode" 0: a second finger releases the emulated button once and the pointer stays still; once
// it lifts, the remaining finger presses again after one more release.
TEST_F(MultiTouchTest, SecondFingerReleasesOnceThenFirstDrivesAgain) {
  ext().HidMode = 0;
  auto buttons = [this] {
    std::vector<USHORT> flags;
    for (const auto& m : Take().mouse)
      if (m.ButtonFlags != 0) flags.push_back(m.ButtonFlags);
    return flags;
  };
  sim().TouchDownRaw(0, {1000, 1000});
  Run(30);
  EXPECT_EQ(buttons(), (std::vector<USHORT>{MOUSE_LEFT_BUTTON_DOWN}));
  sim().TouchDownRaw(1, {3000, 3000});
  Run(10);
  EXPECT_EQ(buttons(), (std::vector<USHORT>{MOUSE_LEFT_BUTTON_UP}));
  sim().MoveToRaw(0, {1500, 1000});
  Run(50);
  EXPECT_TRUE(Take().mouse.empty());
  sim().Lift(1);
  Run(30);
  EXPECT_EQ(buttons(), (std::vector<USHORT>{MOUSE_LEFT_BUTTON_DOWN}));
  sim().LiftAll();
  Run(20);
  EXPECT_EQ(buttons(), (std::vector<USHORT>{MOUSE_LEFT_BUTTON_UP}));
}

// A one-shot button swap made during a press ends with that press.
TEST_F(MultiTouchTest, SwapEndsWithThePress) {
  ext().HidMode = 0;
  ext().SwapRequest = 1;
  sim().TouchDownRaw(0, {1000, 1000});
  Run(30);
  sim().Lift(0);
  Run(20);
  const auto mouse = Take().mouse;
  ASSERT_GE(mouse.size(), 2u);
  EXPECT_EQ(mouse.front().ButtonFlags, MOUSE_RIGHT_BUTTON_DOWN);
  EXPECT_EQ(mouse.back().ButtonFlags, MOUSE_RIGHT_BUTTON_UP);
  EXPECT_EQ(ext().PrimaryDown, MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(ext().SwapRequest, 0u);
}

// ---- Touch Check -------------------------------------------------------------------------------------------

TEST_F(MultiTouchTest, StillContactIsMaskedAndSaved) {
  ext().TouchCheckEnable = 1;
  sim().TouchDownRaw(4, {2000, 2000});
  Run(10000);  // armed 10 ms in, at the first frame end
  EXPECT_EQ(ContactCount(), 1u);
  Take();
  TakeTouchEvents();
  Run(10);
  const auto recorded = Take();
  ASSERT_FALSE(recorded.reports.empty());
  EXPECT_EQ(Decode(recorded).front(), (Report{2, 0, false, 2000, 2000}));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{0}));
  EXPECT_EQ(current().TouchRegion, 0xFFFFu & ~(1u << 4));
  EXPECT_EQ(ContactCount(), 0u);
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(SavedTouchRegion(), 0xFFFFu & ~(1u << 4));

  Run(100);  // the packets of the masked id are ignored
  EXPECT_TRUE(Take().reports.empty());
  EXPECT_EQ(ext().ContactSlots[4].State, KV_SLOT_UP);
  sim().LiftAll();
  Run(20);
}

TEST_F(MultiTouchTest, MovementDisarmsTheTouchCheck) {
  ext().TouchCheckEnable = 1;
  sim().TouchDownRaw(4, {2000, 2000});
  Run(5000);
  EXPECT_TRUE(ext().ContactSlots[4].TouchCheckArmed);
  sim().MoveToRaw(4, {2041, 2000});
  Run(5010);
  EXPECT_FALSE(ext().ContactSlots[4].TouchCheckArmed);
  Run(10000);
  EXPECT_EQ(ContactCount(), 1u);
  EXPECT_EQ(current().TouchRegion, 0xFFFFu);
  sim().LiftAll();
  Run(20);
}

// ---- Faults mended -----------------------------------------------------------------------------------------

// A slot without a contact (next to another) missing from a frame becomes pending at once: it has no
// creation time to be exempt by. A young contact missing from a frame stays down.
TEST_F(MultiTouchTest, SlotWithoutContactGetsNoExemption) {
  Frame({{0, true, 1000, 1000}, {1, true, 1020, 1000}, {5, true, 3000, 3000}});
  ASSERT_EQ(ContactOf(1), nullptr);
  Frame({{0, true, 1000, 1000}});
  EXPECT_EQ(ext().ContactSlots[1].State, KV_SLOT_PENDING);
  EXPECT_EQ(ext().ContactSlots[5].State, KV_SLOT_DOWN);  // its contact is 10 ms old
  Frame({{0, false, 1000, 1000}, {1, false, 1020, 1000}, {5, false, 3000, 3000}});
  EXPECT_EQ(ContactCount(), 0u);
}

// A contact that moves to another slot by matching takes no Touch Check timer along; the old slot is
// disarmed and its timer cancelled.
TEST_F(MultiTouchTest, MatchingStopsTheOldSlotsTouchCheck) {
  ext().TouchCheckEnable = 1;
  // A third contact keeps its new flag, so its Touch Check is armed again at every frame while it moves.
  Frame({{5, true, 3000, 3000}, {6, true, 3500, 3000}, {0, true, 800, 1000}});
  for (int i = 0; i < 6; ++i) Frame({{5, true, 3000, 3000}, {6, true, 3500, 3000}, {0, true, 1000, 1000}});
  ASSERT_TRUE(ext().ContactSlots[0].TouchCheckArmed);
  Frame({{5, true, 3000, 3000}, {6, true, 3500, 3000}, {3, true, 1200, 1000}});
  ASSERT_NE(ContactOf(3), nullptr);
  EXPECT_EQ(ContactOf(3)->ReportedId, 2);
  EXPECT_FALSE(ext().ContactSlots[0].TouchCheckArmed);
  clock().AdvanceMs(20000);
  EXPECT_NE(current().TouchRegion & 1u, 0u);  // id 0 is not masked; the still contacts are
  EXPECT_EQ(ext().ContactSlots[0].State, KV_SLOT_PENDING);
  Frame({{0, false, 1000, 1000}});
  EXPECT_EQ(ContactCount(), 0u);
}

// A Touch Check DPC that was already queued when the contact lifted finds nothing to do: no second
// unlink, no mask, no save.
TEST_F(MultiTouchTest, StaleTouchCheckAfterLiftDoesNothing) {
  ext().TouchCheckEnable = 1;
  Frame({{4, true, 2000, 2000}});
  PKV_CONTACT_SLOT slot = &ext().ContactSlots[4];
  ASSERT_TRUE(slot->TouchCheckArmed);
  Frame({{4, false, 2000, 2000}});
  EXPECT_FALSE(slot->TouchCheckArmed);
  Take();

  KvTouchCheckDpc(&slot->TouchCheckDpc, slot, nullptr, nullptr);
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(current().TouchRegion, 0xFFFFu);
  EXPECT_TRUE(Take().reports.empty());
  EXPECT_TRUE(IsListEmpty(&ext().ActiveSlots));
  EXPECT_FALSE(PortKeySaved());
}

// Nor does one that was queued before the slot went down again with a new contact.
TEST_F(MultiTouchTest, StaleTouchCheckAfterANewPressDoesNothing) {
  ext().TouchCheckEnable = 1;
  Frame({{4, true, 2000, 2000}});
  Frame({{4, false, 2000, 2000}});
  clock().AdvanceMs(3000);
  Frame({{4, true, 2000, 2000}});
  PKV_CONTACT_SLOT slot = &ext().ContactSlots[4];
  ASSERT_TRUE(slot->TouchCheckArmed);
  KvTouchCheckDpc(&slot->TouchCheckDpc, slot, nullptr, nullptr);
  EXPECT_EQ(current().TouchRegion, 0xFFFFu);
  EXPECT_EQ(ContactCount(), 1u);
  clock().AdvanceMs(10000);  // its own time-out still masks it
  EXPECT_EQ(current().TouchRegion, 0xFFFFu & ~(1u << 4));
  kvplat::km::FlushWorkItems();
}

// Once the device is being removed the save is not queued; the mask stays in memory only.
TEST_F(MultiTouchTest, NoSaveAfterRemovalBegan) {
  ext().TouchCheckEnable = 1;
  Frame({{4, true, 2000, 2000}});
  // The pended touch-event wait holds a reference on the device until it completes.
  kvplat::km::CancelFileRequests(control().file());
  ASSERT_EQ(IoAcquireRemoveLock(&ext().RemoveLock, this), STATUS_SUCCESS);
  IoReleaseRemoveLockAndWait(&ext().RemoveLock, this);
  clock().AdvanceMs(10000);
  kvplat::km::FlushWorkItems();
  EXPECT_EQ(current().TouchRegion, 0xFFFFu & ~(1u << 4));
  EXPECT_FALSE(PortKeySaved());
}

// The teardown: timers disarmed, contacts freed.
TEST_F(MultiTouchTest, TeardownCancelsTimersAndFreesContacts) {
  ext().TouchCheckEnable = 1;
  Frame({{2, true, 1000, 1000}, {9, true, 3000, 1000}});
  KvCancelContactTimers(&ext());
  clock().AdvanceMs(20000);
  EXPECT_EQ(current().TouchRegion, 0xFFFFu);
  KvFreeContacts(&ext());
  EXPECT_EQ(ContactCount(), 0u);
  EXPECT_EQ(ext().ContactIdMap, 0u);
}

}  // namespace
