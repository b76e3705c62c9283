// The line: baud-rate gating, framing garbage, resynchronisation and frame time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

Bytes BeginFor(Family f)
{
    // Nash uses its own five-byte frame, and Ross refuses a Begin without parameter 1.
    if (f == Family::Nash)
        return Nash(0xF0);
    return Cmd(0xF0, 0, 0, 0, f == Family::Ross ? 1 : 0);
}

struct BaudCase {
    const char* name;
    Family family;
    // A value of 0 leaves the baud from ControllerConfig::For in place.
    std::uint32_t controllerBaud;  // 0: the family default
    LineSettings port;
    bool answers;
};

void PrintTo(const BaudCase& c, std::ostream* os)
{
    *os << c.name;
}

class BaudTable : public ::testing::TestWithParam<BaudCase> {};

TEST_P(BaudTable, AnswersOnlyAtItsOwnRate)
{
    const BaudCase& tc = GetParam();
    ControllerConfig config = ControllerConfig::For(tc.family);
    if (tc.controllerBaud)
        config.baud = tc.controllerBaud;
    Controller c(config);
    const Bytes begin = BeginFor(tc.family);
    // The bytes arrive with the port's line settings, and the controller compares these with its
    // own.
    c.Receive(begin, tc.port);
    const Bytes out = c.TakeOutput();
    if (tc.answers) {
        EXPECT_EQ(out, begin);
    } else {
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(c.Frames().empty());
        // On a mismatch, each received byte still has one log entry, marked garbled, yet no frame
        // is assembled and no answer is sent.
        ASSERT_EQ(c.Log().size(), begin.size());
        EXPECT_TRUE(std::all_of(c.Log().begin(), c.Log().end(), [](const LogEntry& e) { return e.garbled; }));
    }
}

// Without further arguments, the settings are 8 data bits, no parity and 1 stop bit.
LineSettings Line(std::uint32_t baud, std::uint8_t bits = 8, Parity parity = Parity::None, std::uint8_t stop = 1)
{
    return LineSettings{baud, bits, parity, stop};
}

// Atik and Ross are left at their family default, and only 38400 reaches them. The last three rows
// show that data bits, parity or stop bits differing at the right rate also garble the bytes.
const BaudCase kBauds[] = {
    {"Vega19200At19200", Family::Vega, 19200, Line(19200), true},
    {"Vega19200At9600", Family::Vega, 19200, Line(9600), false},
    {"Vega9600At9600", Family::Vega, 9600, Line(9600), true},
    {"Vega9600At19200", Family::Vega, 9600, Line(19200), false},
    {"Lyra9600At9600", Family::Lyra, 9600, Line(9600), true},
    {"Lyra19200At9600", Family::Lyra, 19200, Line(9600), false},
    {"Nash9600At9600", Family::Nash, 9600, Line(9600), true},
    {"Nash9600At19200", Family::Nash, 9600, Line(19200), false},
    {"Nash19200At19200", Family::Nash, 19200, Line(19200), true},
    {"AtikAt38400", Family::Atik, 0, Line(38400), true},
    {"AtikAt19200", Family::Atik, 0, Line(19200), false},
    {"RossAt38400", Family::Ross, 0, Line(38400), true},
    {"RossAt9600", Family::Ross, 0, Line(9600), false},
    {"VegaSevenBits", Family::Vega, 19200, Line(19200, 7), false},
    {"VegaEvenParity", Family::Vega, 19200, Line(19200, 8, Parity::Even), false},
    {"VegaTwoStopBits", Family::Vega, 19200, Line(19200, 8, Parity::None, 2), false},
};

INSTANTIATE_TEST_SUITE_P(Families, BaudTable, ::testing::ValuesIn(kBauds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Line, OutputAtTheWrongRateArrivesAsFramingGarbage)
{
    Controller c(ControllerConfig::For(Family::Vega));  // 19200
    c.TouchDownRaw(0, {100, 200});
    c.SetPortSettings(Line(9600));
    // The six-byte touch packet sent at 19200 is read at 9600 as three zero bytes.
    EXPECT_EQ(c.TakeOutput(), Bytes(3, 0x00));  // six bytes, one zero per two
    c.SetPortSettings(Line(38400));
    // Each Advance(10) produces the next packet for the held contact, now read at 38400 as six
    // 0xFE bytes.
    c.Advance(10);
    EXPECT_EQ(c.TakeOutput(), Bytes(6, 0xFE));
    c.SetPortSettings(Line(19200));
    c.Advance(10);
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 100, 0, 200, 0));
}

TEST(Line, GarbledBytesAbortAHalfReceivedFrame)
{
    Controller c(ControllerConfig::For(Family::Vega));
    const Bytes begin = Cmd(0xF0);
    c.Receive(Bytes(begin.begin(), begin.begin() + 3), Line(19200));
    // This single byte at 9600 is garbled, which drops the three frame bytes received before it.
    c.Receive(Bytes{0x55}, Line(9600));
    c.Receive(Bytes(begin.begin() + 3, begin.end()), Line(19200));
    EXPECT_TRUE(c.TakeOutput().empty());
    // The stray checksum byte 0x0F started a frame: the next command is misread and refused,
    // and its own last byte is left over until the frame time-out.
    EXPECT_EQ(Ask(c, begin), Bytes{0xAA});
    // Waiting 51 ms lets the leftover byte time out, so the next Begin is read cleanly.
    c.Advance(51);
    EXPECT_EQ(Ask(c, begin), begin);
}

TEST(Line, ResynchronisationByteIsSkipped)
{
    Controller c(ControllerConfig::For(Family::Lyra));
    // The leading 0x00 is skipped, so only the six frame bytes are recorded as a frame.
    Bytes frame{0x00};
    const Bytes end = Cmd(0xF1);
    frame.insert(frame.end(), end.begin(), end.end());
    EXPECT_EQ(Ask(c, frame), end);
    ASSERT_EQ(c.Frames().size(), 1u);
    EXPECT_EQ(c.Frames()[0], end);
}

TEST(Line, AFrameLeftHalfwayIsAbandoned)
{
    Controller c(ControllerConfig::For(Family::Vega));
    const Bytes begin = Cmd(0xF0);
    c.Receive(Bytes(begin.begin(), begin.begin() + 4), Line(19200));
    // After 51 ms the four partial bytes are dropped. The later whole Begin is then the only frame
    // counted.
    c.Advance(51);
    EXPECT_EQ(Ask(c, begin), begin);
    EXPECT_EQ(c.Frames().size(), 1u);
}

TEST(Line, NashTakesEveryByteWithBit7AsACommandStart)
{
    Controller c(ControllerConfig::For(Family::Nash));
    // A six-byte raw command: the extra checksum byte (bit 7 clear) is ignored; a stray command
    // byte in the middle restarts the frame.
    Bytes bytes{0xF0, 0, 0, 0, 0, 0x0F, 0xF1, 0x00, 0xF2, 0, 0, 0, 0};
    // F0 is answered. F1 is cut off by F2 before completing, so it gets no answer. F2 returns the
    // identification.
    c.Receive(bytes, Line(9600));
    EXPECT_EQ(c.TakeOutput(), (Bytes{0xF0, 0, 0, 0, 0, 0xF2, 0xD9, 10, 2, 0x25}));
}

}  // namespace
}  // namespace kvsim::test
