// The finger model: the panel model, touch packets per family, timing, scripts and the variant's
// own calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

struct PanelCase {
    const char* name;
    PanelModel panel;
    ScreenPoint point;
    RawPoint raw;  // at full scale 1000 x 1000
};

void PrintTo(const PanelCase& c, std::ostream* os)
{
    *os << c.name;
}

class PanelTable : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelTable, MapsScreenPointsToRaw)
{
    const PanelCase& tc = GetParam();
    EXPECT_EQ(tc.panel.ToRaw(tc.point, 1000, 1000), tc.raw);
}

// Builds a panel whose live area spans 0.1 to 0.9 of the raw scale in X and 0.2 to 0.8 in Y. For
// example, the screen point 0.25 maps to 100 + 0.25 * 800 = 300 on X.
PanelModel Panel(bool swap, bool mx, bool my, double bowX = 0, double bowY = 0)
{
    PanelModel p;
    p.xLow = 0.1;
    p.xHigh = 0.9;
    p.yLow = 0.2;
    p.yHigh = 0.8;
    p.swapAxes = swap;
    p.mirrorX = mx;
    p.mirrorY = my;
    p.bowX = bowX;
    p.bowY = bowY;
    return p;
}

// Every row is traced at full scale 1000. "Swapped" feeds screen Y to raw X and screen X to raw Y:
// 100 + 0.75 * 800 = 700 and 200 + 0.25 * 600 = 350. In "BowMovesTheMiddle" the bow shifts the
// centre by 0.05 * 800 = 40 and -0.05 * 600 = -30, but leaves the edges where they are. Clamping
// is to the full scale, not the live area: -1 would give -700, which becomes 0.
const PanelCase kPanels[] = {
    {"TopLeft", Panel(false, false, false), {0, 0}, {100, 200}},
    {"BottomRight", Panel(false, false, false), {1, 1}, {900, 800}},
    {"Quarter", Panel(false, false, false), {0.25, 0.75}, {300, 650}},
    {"MirrorX", Panel(false, true, false), {0.25, 0.75}, {700, 650}},
    {"MirrorY", Panel(false, false, true), {0.25, 0.75}, {300, 350}},
    {"Swapped", Panel(true, false, false), {0.25, 0.75}, {700, 350}},
    {"SwappedMirrored", Panel(true, true, true), {0.25, 0.75}, {300, 650}},
    {"BowMovesTheMiddle", Panel(false, false, false, 0.05, -0.05), {0.5, 0.5}, {540, 470}},
    {"BowKeepsTheEnds", Panel(false, false, false, 0.05, -0.05), {1, 0}, {900, 200}},
    {"ClampedOutside", Panel(false, false, false), {-1, 2}, {0, 1000}},
    {"NotANumberIsTheLowEnd", Panel(false, false, false), {std::nan(""), 0.5}, {0, 500}},
};

// The row name becomes the test name, so every name must be unique and usable as a gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(Model, PanelTable, ::testing::ValuesIn(kPanels),
                         [](const auto& info) { return std::string(info.param.name); });

// One family's packets for a single contact. `touching` is what TouchDownRaw emits at once;
// `released` is the single report sent at the next report after Lift.
struct PacketCase {
    const char* name;
    Family family;
    int contact;
    RawPoint raw;
    Bytes touching;
    Bytes released;
};

void PrintTo(const PacketCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketTable : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketTable, TouchAndReleasePackets)
{
    const PacketCase& tc = GetParam();
    Controller c(ControllerConfig::For(tc.family));
    c.TouchDownRaw(tc.contact, tc.raw);
    EXPECT_EQ(c.TakeOutput(), tc.touching);
    c.Lift(tc.contact);
    EXPECT_TRUE(c.TakeOutput().empty());  // the release goes out at the next report
    // Ten milliseconds is enough to reach the next report, which carries the release.
    c.Advance(10);
    EXPECT_EQ(c.TakeOutput(), tc.released);
    // After the release the contact is gone. No further bytes come out and no event stays
    // scheduled.
    c.Advance(100);
    EXPECT_TRUE(c.TakeOutput().empty());
    EXPECT_FALSE(c.NextEventTime().has_value());
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Coordinates are little-endian except for Nash, which splits each value into 7-bit halves: 511 is
// 3 * 128 + 127 and 272 is 2 * 128 + 16. The contact number is added to the command byte, as in
// 0x71 for contact 1 or 0x75 for contact 5. Lyra closes each frame with a 0x7F packet while
// touching and a 0x3F packet once released.
const PacketCase kPackets[] = {
    {"Vega", Family::Vega, 0, {512, 256}, Bytes{0x70, 0x00, 0x02, 0x00, 0x01, 0x8C}, Cmd(0x30, 0x00, 0x02, 0x00, 0x01)},
    {"AtikContact0", Family::Atik, 0, {0x1234, 0x0FFF}, Cmd(0x70, 0x34, 0x12, 0xFF, 0x0F), Cmd(0x40, 0x34, 0x12, 0xFF, 0x0F)},
    {"AtikContact1", Family::Atik, 1, {10, 20}, Cmd(0x71, 10, 0, 20, 0), Cmd(0x41, 10, 0, 20, 0)},
    {"RossContact1", Family::Ross, 1, {10, 20}, Cmd(0x71, 10, 0, 20, 0), Cmd(0x41, 10, 0, 20, 0)},
    {"Nash", Family::Nash, 0, {511, 272}, Bytes{0xFF, 0x03, 0x7F, 0x02, 0x10}, Bytes{0xBF, 0x03, 0x7F, 0x02, 0x10}},
    {"LyraFrame", Family::Lyra, 5, {300, 400}, Concat(Cmd(0x75, 0x2C, 0x01, 0x90, 0x01), Cmd(0x7F)),
     Concat(Cmd(0x35, 0x2C, 0x01, 0x90, 0x01), Cmd(0x3F))},
};

INSTANTIATE_TEST_SUITE_P(Families, PacketTable, ::testing::ValuesIn(kPackets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fingers, ReportsEveryPeriodWhileDown)
{
    ControllerConfig config = ControllerConfig::For(Family::Vega);
    // Shortens the report period so that the count of reports within 59 ms is exact.
    config.reportPeriodMs = 20;
    Controller c(config);
    c.TouchDownRaw(0, {1, 2});
    c.Advance(59);
    EXPECT_EQ(c.TakeOutput().size(), 3u * 6);  // at 0, 20 and 40 ms
    c.MoveToRaw(0, {3, 4});
    // One more millisecond reaches the 60 ms report, which already carries the moved position.
    c.Advance(1);
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 3, 0, 4, 0));
}

TEST(Fingers, ScreenPointsGoThroughThePanelModel)
{
    // With a live area of the whole scale, 0.5 lands on 512. With mirrorY set, 0.25 turns into
    // 0.75, which lands on 767. Both values appear little-endian in the packet.
    ControllerConfig config = ControllerConfig::For(Family::Vega);  // 10 bits
    config.panel = PanelModel{};
    config.panel.xLow = 0.0;
    config.panel.xHigh = 1.0;
    config.panel.yLow = 0.0;
    config.panel.yHigh = 1.0;
    config.panel.mirrorY = true;
    Controller c(config);
    EXPECT_EQ(c.RawFor({0.5, 0.25}), (RawPoint{512, 767}));
    c.TouchDown(0, {0.5, 0.25});
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 0x00, 0x02, 0xFF, 0x02));
}

// With these margins, 0.25 on X becomes 0.04 + 0.25 * 0.92 = 0.27 of full scale, which is 276 on
// 10 bits and 1106 on 12 bits.
TEST(Fingers, DefaultPanelsGiveKnownRawPointsPerFamily)
{
    // Default panel: X over 4 % to 96 %, Y over 5 % to 95 % of the raw full scale.
    struct Row {
        Family family;
        RawPoint raw;
    };
    const Row rows[] = {
        {Family::Vega, {276, 742}},   {Family::Nash, {276, 742}},  {Family::Lyra, {1106, 2969}},
        {Family::Atik, {1106, 2969}}, {Family::Ross, {1106, 2969}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(FamilyName(row.family)));
        Controller c(ControllerConfig::For(row.family));
        EXPECT_EQ(c.RawFor({0.25, 0.75}), row.raw);
        c.TouchDown(0, {0.25, 0.75});
        const Bytes out = c.TakeOutput();
        ASSERT_GE(out.size(), 5u);
        // Decodes the first coordinates from the packet: Nash uses two 7-bit halves, the other
        // families use little-endian bytes.
        const RawPoint sent = row.family == Family::Nash
            ? RawPoint{static_cast<std::uint16_t>(out[1] * 128 + out[2]), static_cast<std::uint16_t>(out[3] * 128 + out[4])}
            : RawPoint{static_cast<std::uint16_t>(out[1] | out[2] << 8), static_cast<std::uint16_t>(out[3] | out[4] << 8)};
        EXPECT_EQ(sent, row.raw);
    }
}

// Every Lyra report is one frame holding all contacts, each coded as 0x70 plus the contact number,
// then a terminator.
TEST(Fingers, LyraReportsAllContactsInOneFrame)
{
    Controller c(ControllerConfig::For(Family::Lyra));
    c.TouchDownRaw(0, {1, 1});
    c.TouchDownRaw(11, {2, 2});
    EXPECT_EQ(c.TakeOutput(), Concat(Concat(Cmd(0x70, 1, 0, 1, 0), Cmd(0x7B, 2, 0, 2, 0)), Cmd(0x7F)));
    c.Lift(0);
    c.Advance(10);
    // The lifted contact is reported once as released (0x30), while contact 11 is still reported
    // as touching in the same frame.
    EXPECT_EQ(c.TakeOutput(), Concat(Concat(Cmd(0x30, 1, 0, 1, 0), Cmd(0x7B, 2, 0, 2, 0)), Cmd(0x7F)));
    c.Lift(11);
    c.Advance(10);
    // When no contact remains down, the frame ends with 0x3F instead of 0x7F.
    EXPECT_EQ(c.TakeOutput(), Concat(Cmd(0x3B, 2, 0, 2, 0), Cmd(0x3F)));
    // Contact 12 is rejected, so Lyra accepts contacts 0 to 11.
    EXPECT_THROW(c.TouchDownRaw(12, {0, 0}), std::out_of_range);
}

// Vega accepts only contact 0 and Atik accepts contacts 0 and 1. Anything above that throws.
TEST(Fingers, ContactsBeyondTheFamilyAreRejected)
{
    Controller vega(ControllerConfig::For(Family::Vega));
    EXPECT_THROW(vega.TouchDownRaw(1, {0, 0}), std::out_of_range);
    Controller atik(ControllerConfig::For(Family::Atik));
    EXPECT_THROW(atik.TouchDownRaw(2, {0, 0}), std::out_of_range);
}

TEST(Fingers, TapScriptRunsOnTheGivenTime)
{
    Controller c(ControllerConfig::For(Family::Nash));
    // The script starts at the controller's current time, 1000 ms, not at zero.
    c.Advance(1000);
    c.Play(scenario::Tap({0.5, 0.5}, 25));
    c.Advance(40);
    const Bytes out = c.TakeOutput();
    // touching at 1000, 1010, 1020; lifted at 1025: released at 1030
    ASSERT_EQ(out.size(), 4u * 5);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[10], 0xFF);
    EXPECT_EQ(out[15], 0xBF);
    EXPECT_FALSE(c.ScriptRunning());
    std::vector<std::uint64_t> times;
    // Only status bytes are collected. Nash coordinate bytes carry 7 bits each, so they can never
    // equal 0xFF or 0xBF.
    for (const LogEntry& e : c.Log())
        if (e.direction == Direction::Sent && (e.byte == 0xFF || e.byte == 0xBF))
            times.push_back(e.timeMs);
    EXPECT_EQ(times, (std::vector<std::uint64_t>{1000, 1010, 1020, 1030}));
}

TEST(Fingers, ScenariosUseTheirContacts)
{
    Controller c(ControllerConfig::For(Family::Lyra));
    c.Play(scenario::TwoFingers({0.4, 0.5}, {0.6, 0.5}, 200));
    c.Advance(1000);
    const Bytes out = c.TakeOutput();
    // 0x71 is contact 1 touching, which shows that the second finger of the scenario was used.
    EXPECT_NE(std::find(out.begin(), out.end(), 0x71), out.end());
    EXPECT_FALSE(c.ScriptRunning());
    EXPECT_FALSE(c.NextEventTime().has_value());
    // Every scenario must start with a finger going down and end with it going up, so no contact
    // stays pressed afterwards.
    for (const TouchScript& s : {scenario::Drag({0, 0}, {1, 1}), scenario::Figure({0.5, 0.5}, 0.2), scenario::Hold({0.1, 0.1})}) {
        EXPECT_EQ(s.front().action, TouchAction::Down);
        EXPECT_EQ(s.back().action, TouchAction::Up);
    }
}

// A touch packet of Nash as the host reads it: touching or not, and where.
struct NashReport {
    bool touching;
    unsigned x;
    bool operator==(const NashReport&) const = default;
};

void PrintTo(const NashReport& r, std::ostream* os)
{
    *os << (r.touching ? "touching at " : "lifted at ") << r.x;
}

// The reports of a Nash output with repeats of the same report folded into one.
std::vector<NashReport> FoldedReports(const Bytes& out)
{
    std::vector<NashReport> reports;
    for (std::size_t i = 0; i + 5 <= out.size(); i += 5) {
        // The high byte holds the upper 7 bits of X, so the first data byte is shifted by 7, not
        // 8.
        const NashReport r{out[i] == 0xFF, (unsigned{out[i + 1]} << 7) | out[i + 2]};
        if (reports.empty() || !(reports.back() == r))
            reports.push_back(r);
    }
    return reports;
}

struct SecondTapCase {
    const char* name;
    std::uint64_t afterMs;  // when the second tap is played, after the first
};

void PrintTo(const SecondTapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondTap : public ::testing::TestWithParam<SecondTapCase> {};

// A tap played while another is under way comes after it: the first one's lift is reported before
// the second finger goes down, so two taps never merge into one moving touch.
TEST_P(SecondTap, ComesAfterTheFirstWithItsLift)
{
    Controller c(ControllerConfig::For(Family::Nash));
    const RawPoint a = c.RawFor({0.25, 0.5});
    const RawPoint b = c.RawFor({0.75, 0.5});
    c.Play(scenario::Tap({0.25, 0.5}, 25));
    c.Advance(GetParam().afterMs);
    c.Play(scenario::Tap({0.75, 0.5}, 25));
    EXPECT_TRUE(c.ScriptRunning());
    c.Advance(1000);
    const std::vector<NashReport> expected = {{true, a.x}, {false, a.x}, {true, b.x}, {false, b.x}};
    EXPECT_EQ(FoldedReports(c.TakeOutput()), expected);
    EXPECT_FALSE(c.ScriptRunning());
    EXPECT_FALSE(c.NextEventTime().has_value());
}

// The delays cover four moments: together with the first tap, while it is down, at its 25 ms lift,
// and after the lift has been reported at 30 ms.
INSTANTIATE_TEST_SUITE_P(Fingers, SecondTap,
                         ::testing::Values(SecondTapCase{"AtOnce", 0}, SecondTapCase{"WhileItIsDown", 10},
                                           SecondTapCase{"BeforeItsLiftIsReported", 25},
                                           SecondTapCase{"AfterItsLiftIsReported", 30}),
                         [](const ::testing::TestParamInfo<SecondTapCase>& info) { return info.param.name; });

// The four corners of the variant's blob at raw (100,100) (900,120) (880,900) (120,880).
Bytes Blob()
{
    const std::uint16_t v[8] = {100, 100, 900, 120, 880, 900, 120, 880};
    Bytes b;
    unsigned sum = 0;
    for (std::uint16_t x : v) {
        b.push_back(static_cast<std::uint8_t>(x >> 8));
        b.push_back(static_cast<std::uint8_t>(x & 0xFF));
        sum += x & 0xFF;
    }
    // The checksum covers only the low bytes: their sum is complemented and kept to 8 bits.
    b.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
    b.push_back(0);
    return b;
}

TEST(FirmwareCalibration, CornersLandOnTheMarginWhenOn)
{
    // The second argument selects the firmware-calibrating variant of Vega.
    Controller c(ControllerConfig::For(Family::Vega, true));
    const Bytes blob = Blob();
    // Each write puts two blob bytes at address 0x80 + 2k. Nine writes cover all 18 bytes.
    for (std::size_t k = 0; k < 9; ++k)
        Ask(c, Cmd(0xF2, 0, static_cast<std::uint8_t>(0x80 + 2 * k), blob[2 * k], blob[2 * k + 1]));
    EXPECT_FALSE(c.FwCalibOn());
    // Loading the blob alone changes nothing: raw points pass through until calibration is
    // switched on.
    EXPECT_EQ(c.ReportedFor({880, 900}), (RawPoint{880, 900}));
    // A last parameter of 1 switches calibration on.
    Ask(c, Cmd(0xE6, 0, 0, 0, 1));
    EXPECT_TRUE(c.FwCalibOn());
    // 2 % margin: corners at 20 and 1003 of 0..1023
    EXPECT_EQ(c.ReportedFor({100, 100}), (RawPoint{20, 20}));
    EXPECT_EQ(c.ReportedFor({880, 900}), (RawPoint{1003, 1003}));
    EXPECT_EQ(c.ReportedFor({120, 880}), (RawPoint{20, 1003}));
    c.TouchDownRaw(0, {900, 120});
    // The corner (900, 120) maps to (1003, 20), which is sent little-endian as 0xEB 0x03 and 0x14
    // 0x00.
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 0xEB, 0x03, 0x14, 0x00));
    // Without a commit the blob is gone after a power cycle, and so is the calibration.
    c.PowerCycle();
    EXPECT_FALSE(c.FwCalibOn());
    for (std::size_t k = 0; k < 9; ++k)
        Ask(c, Cmd(0xF2, 0, static_cast<std::uint8_t>(0x80 + 2 * k), blob[2 * k], blob[2 * k + 1]));
    // 0xEF commits the blob. After the power cycle, calibration is on again without a new 0xE6.
    Ask(c, Cmd(0xEF));
    c.PowerCycle();
    EXPECT_TRUE(c.FwCalibOn());
}

}  // namespace
}  // namespace kvsim::test
