// A contact down when the device-information sequence discards the port's input ends as its lift
// would have ended it: the same input and touch events as a release packet at its last point, and
// nothing more from a release that comes later.
#include <string>

#include "touch_fixture.h"

namespace {

using kvtest::Bytes;
using kvtest::Describe;
using kvtest::Packet6;
using kvtest::Report;

struct CutoffCase {
  const char* name;
  USHORT modelCode;
  ULONG operationMode;
  UCHAR hidMode;
  UCHAR touchReporting;
  UCHAR downHeader;  // header of a touching packet of the contact, and of its release packet
  UCHAR upHeader;
};

const CutoffCase kCutoffCases[] = {
    {"MouseEmulation", KV_MODEL_CODE_VEGA, KV_MODE_MOUSE_EMULATION, 0, 0, 0x70, 0x30},
    {"ClickOnRelease", KV_MODEL_CODE_VEGA, KV_MODE_CLICK_ON_RELEASE, 0, 0, 0x70, 0x30},
    {"ClickOnTouch", KV_MODEL_CODE_VEGA, KV_MODE_CLICK_ON_TOUCH, 0, 0, 0x70, 0x30},
    {"PenEmulation", KV_MODEL_CODE_VEGA, KV_MODE_PEN_EMULATION, 0, 0, 0x70, 0x30},
    {"HidDigitizerAndMouse", KV_MODEL_CODE_VEGA, KV_MODE_MOUSE_EMULATION, 1, 0, 0x70, 0x30},
    {"HidTouchReports", KV_MODEL_CODE_ATIK, KV_MODE_MOUSE_EMULATION, 1, 1, 0x71, 0x41},
    {"SecondContactEvents", KV_MODEL_CODE_ATIK, KV_MODE_MOUSE_EMULATION, 0, 0, 0x71, 0x41},
};

class CutoffTest : public kvtest::TouchTest, public ::testing::WithParamInterface<CutoffCase> {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    const CutoffCase& c = GetParam();
    ext().ModelCode = c.modelCode;
    ext().OperationMode = c.operationMode;
    ext().HidMode = c.hidMode;
    ext().TouchReporting = c.touchReporting;
  }

  struct Seen {
    kvtest::Recorded input;
    std::vector<ULONG> events;
  };
  Seen TakeSeen() { return {Take(), TakeTouchEvents()}; }
  void Press() {
    Feed(Packet6(GetParam().downHeader, 1500, 2500));
    TakeSeen();
  }
  void Release() { Feed(Packet6(GetParam().upHeader, 1500, 2500)); }

  static std::vector<Report> TouchReports(const kvtest::Recorded& recorded) {
    std::vector<Report> touch;
    for (const Report& r : recorded.reports)
      if (r[0] == KV_REPORT_ID_TOUCH) touch.push_back(r);
    return touch;
  }
};

TEST_P(CutoffTest, DiscardedLiftEndsThePressAsTheLiftWould) {
  Press();
  Release();
  const Seen lift = TakeSeen();
  ASSERT_EQ(lift.events.back(), GetParam().upHeader == 0x30 ? 0u : 2u);

  Press();
  EXPECT_FALSE(RunDeviceInfo());
  const Seen cut = TakeSeen();
  EXPECT_EQ(Describe(cut.input.mouse), Describe(lift.input.mouse));
  EXPECT_EQ(cut.input.mouseReports, lift.input.mouseReports);
  EXPECT_EQ(cut.input.reports, lift.input.reports);
  EXPECT_EQ(cut.events, lift.events);
  EXPECT_EQ(ext().CurrentSample.PenState, 0u);
  EXPECT_EQ(ext().LongPressState, KV_LONG_PRESS_IDLE);

  // The release packet that was not discarded after all ends nothing more.
  Release();
  const Seen late = TakeSeen();
  EXPECT_TRUE(late.input.mouse.empty()) << Describe(late.input.mouse);
  EXPECT_TRUE(late.input.mouseReports.empty());
  EXPECT_TRUE(TouchReports(late.input).empty());
  EXPECT_TRUE(late.events.empty());
}

// A finger still down after the sequence presses anew with its next packet.
TEST_P(CutoffTest, FingerStillDownPressesAgain) {
  Press();
  RunDeviceInfo();
  TakeSeen();
  Feed(Packet6(GetParam().downHeader, 1500, 2500));
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{GetParam().downHeader == 0x70 ? 1u : 3u}));
}

TEST_P(CutoffTest, NothingDownGivesNothing) {
  Press();
  Release();
  TakeSeen();
  RunDeviceInfo();
  const Seen seen = TakeSeen();
  EXPECT_TRUE(seen.input.mouse.empty()) << Describe(seen.input.mouse);
  EXPECT_TRUE(seen.input.reports.empty());
  EXPECT_TRUE(seen.input.mouseReports.empty());
  EXPECT_TRUE(seen.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, CutoffTest, ::testing::ValuesIn(kCutoffCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CutoffParserTest = kvtest::TouchTest;

// A packet half received when the input was discarded is dropped with it: the next packet is whole.
TEST_F(CutoffParserTest, HalfReceivedPacketIsDropped) {
  ext().OperationMode = KV_MODE_MOUSE_EMULATION;
  Touch(1000, 1000);
  const Bytes next = Packet6(0x70, 3000, 3000);
  Feed(Bytes(next.begin(), next.begin() + 3));
  RunDeviceInfo();
  Take();
  EXPECT_EQ(TakeTouchEvents(), (std::vector<ULONG>{1, 0}));

  Touch(2000, 2000);
  const auto recorded = Take();
  ASSERT_EQ(recorded.mouse.size(), 1u) << Describe(recorded.mouse);
  EXPECT_TRUE(kvtest::SameMouse(recorded.mouse[0], kvtest::Mouse(MOUSE_LEFT_BUTTON_DOWN, MOUSE_LEFT_BUTTON_DOWN, 2000, 2000)));
}

}  // namespace
