// Fault injection, each visible on the wire.
#include <gtest/gtest.h>

#include <string>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

// a is taken by value, so the caller's bytes are left as they were.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fault is injected before the first send. The second send shows whether the fault was used
// up.
struct FaultCase {
    const char* name;
    Family family;
    Fault fault;
    Bytes frame;
    Bytes first;   // the wire after the frame is sent once
    Bytes second;  // and after it is sent again
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, ShowsOnTheWire)
{
    const FaultCase& tc = GetParam();
    Controller c(ControllerConfig::For(tc.family));
    c.InjectFault(tc.fault);
    EXPECT_EQ(Ask(c, tc.frame), tc.first);
    EXPECT_EQ(Ask(c, tc.frame), tc.second);
}

// By default the fault matches any command, applies once, carries no bytes and uses position 3. A
// count of −1 keeps the fault in force, as in RefuseRossAlways and the until-cleared test.
Fault F(FaultKind kind, std::optional<std::uint8_t> cmd = {}, int count = 1, Bytes bytes = {}, std::size_t pos = 3)
{
    return Fault{kind, cmd, count, std::move(bytes), pos};
}

const Bytes kVegaRead = Cmd(0xF3, 0, 0x10);
const Bytes kVegaReadAnswer = Cmd(0xF3, 0, 0x10, 0xFF, 0xFF);

// F1's checksum is 0x0E, and BadChecksum turns it into 0x0E ^ 0x5A. Refuse answers as each family
// refuses: Vega and Lyra with the lone byte 0xAA, Atik and Ross with an AA frame naming the
// command. The TouchInResponse rows splice bytes in at the given position: a six-byte touch packet
// after two answer bytes, or the three given bytes before the checksum byte.
const FaultCase kFaults[] = {
    {"SilenceOnce", Family::Vega, F(FaultKind::Silence), Cmd(0xEE), {}, Cmd(0xEE, 0x17, 0x70, 0, 6)},
    {"SilenceForOtherCommandDoesNotApply", Family::Vega, F(FaultKind::Silence, 0xF0), Cmd(0xF1), Cmd(0xF1), Cmd(0xF1)},
    {"SilenceTwice", Family::Vega, F(FaultKind::Silence, 0xF1, 2), Cmd(0xF1), {}, {}},
    {"GarbageBefore", Family::Vega, F(FaultKind::GarbageBefore, {}, 1, {0x13, 0x99}), Cmd(0xF1),
     Concat({0x13, 0x99}, Cmd(0xF1)), Cmd(0xF1)},
    {"BadChecksum", Family::Vega, F(FaultKind::BadChecksum), Cmd(0xF1), Bytes{0xF1, 0, 0, 0, 0, 0x0E ^ 0x5A}, Cmd(0xF1)},
    {"NashBadResponse", Family::Nash, F(FaultKind::BadChecksum), Nash(0xF1), Nash(0xF1, 0x80), Nash(0xF1)},
    {"BadEchoCommand", Family::Vega, F(FaultKind::BadEchoCommand), Cmd(0xF1), Cmd(0xF0), Cmd(0xF1)},
    {"BadEchoData", Family::Vega, F(FaultKind::BadEchoData), Cmd(0xF2, 0, 0x10, 1, 2), Cmd(0xF2, 0, 0x10, 1, 3),
     Cmd(0xF2, 0, 0x10, 1, 2)},
    {"NashBadEchoData", Family::Nash, F(FaultKind::BadEchoData), Nash(0x81, 1, 2, 3, 4), Nash(0x81, 1, 2, 3, 5),
     Nash(0x81, 1, 2, 3, 4)},
    {"SecondAttemptOnly", Family::Vega, F(FaultKind::SecondAttemptOnly), kVegaRead, {}, kVegaReadAnswer},
    {"RefuseVega", Family::Vega, F(FaultKind::Refuse), kVegaRead, Bytes{0xAA}, kVegaReadAnswer},
    {"RefuseLyra", Family::Lyra, F(FaultKind::Refuse), Cmd(0xEE), Bytes{0xAA}, Cmd(0xEE, 0x19, 0x64, 0, 1)},
    {"RefuseAtik", Family::Atik, F(FaultKind::Refuse), Cmd(0xF0), Cmd(0xAA, 0xF0, 0, 0, 0), Cmd(0xF0)},
    {"RefuseRossAlways", Family::Ross, F(FaultKind::Refuse, 0xE5, -1), Cmd(0xE5), Cmd(0xAA, 0xE5, 0, 0, 0),
     Cmd(0xAA, 0xE5, 0, 0, 0)},
    {"TouchInResponse", Family::Vega, F(FaultKind::TouchInResponse, {}, 1, {}, 2), Cmd(0xF1),
     Bytes{0xF1, 0x00, 0x70, 0x00, 0x02, 0x00, 0x02, 0x8B, 0x00, 0x00, 0x00, 0x0E}, Cmd(0xF1)},
    {"TouchBytesGivenInResponse", Family::Atik, F(FaultKind::TouchInResponse, {}, 1, {0x40, 1, 2}, 5), Cmd(0xF1),
     Bytes{0xF1, 0, 0, 0, 0, 0x40, 1, 2, 0x0E}, Cmd(0xF1)},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Faults, SecondAttemptOnlyForEveryCommandUntilCleared)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // A count of −1 keeps the fault alive. Each command's first attempt goes unanswered and its
    // second is answered, until ClearFaults removes the fault.
    c.InjectFault(F(FaultKind::SecondAttemptOnly, {}, -1));
    for (std::uint8_t cmd : {0xF0, 0xEE, 0xF1}) {
        EXPECT_TRUE(Ask(c, Cmd(cmd)).empty());
        EXPECT_FALSE(Ask(c, Cmd(cmd)).empty());
    }
    c.ClearFaults();
    EXPECT_EQ(Ask(c, Cmd(0xF0)), Cmd(0xF0));
}

TEST(Faults, AnswerFaultsWaitForAFullAnswer)
{
    Controller c(ControllerConfig::For(Family::Vega));
    c.InjectFault(F(FaultKind::BadChecksum));
    // The lone refusal byte does not use up the fault, which then corrupts the next full answer.
    EXPECT_EQ(Ask(c, Cmd(0x12)), Bytes{0xAA});  // a lone refusal byte stays as it is
    EXPECT_EQ(Ask(c, Cmd(0xF1)), (Bytes{0xF1, 0, 0, 0, 0, 0x0E ^ 0x5A}));
}

TEST(Faults, RefusedCommandIsNotCarriedOut)
{
    Controller c(ControllerConfig::For(Family::Vega));
    c.InjectFault(F(FaultKind::Refuse, 0xF2));
    // The refused write is not stored: the read afterwards still finds the erased word.
    EXPECT_EQ(Ask(c, Cmd(0xF2, 0, 0x10, 1, 2)), Bytes{0xAA});
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x10)), Cmd(0xF3, 0, 0x10, 0xFF, 0xFF));
}

TEST(Faults, SilentControllerStillSendsTouches)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // Silence only stops answers; touch packets are still sent.
    c.SetSilent(true);
    EXPECT_TRUE(Ask(c, Cmd(0xF0)).empty());
    c.TouchDownRaw(0, {1, 1});
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 1, 0, 1, 0));
    c.SetSilent(false);
    EXPECT_EQ(Ask(c, Cmd(0xF0)), Cmd(0xF0));
}

TEST(Faults, DroppedAndTruncatedPackets)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // Touch-packet faults apply one per packet in the order injected. The first packet is dropped,
    // the next is cut to 4 bytes, and the third arrives whole. While the contact stays down, a new
    // packet follows each Advance(10).
    c.InjectFault(F(FaultKind::DropPacket));
    c.InjectFault(F(FaultKind::TruncatePacket, {}, 1, {}, 4));
    c.TouchDownRaw(0, {1, 1});
    EXPECT_TRUE(c.TakeOutput().empty());
    c.Advance(10);
    EXPECT_EQ(c.TakeOutput(), (Bytes{0x70, 1, 0, 1}));
    c.Advance(10);
    EXPECT_EQ(c.TakeOutput(), Cmd(0x70, 1, 0, 1, 0));
}

TEST(Faults, TouchFaultsDoNotTouchResponses)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // DropPacket applies only to touch packets, so the Begin answer passes intact.
    c.InjectFault(F(FaultKind::DropPacket));
    EXPECT_EQ(Ask(c, Cmd(0xF0)), Cmd(0xF0));
}

TEST(Faults, UnsolicitedResponses)
{
    Controller vega(ControllerConfig::For(Family::Vega));
    // The answer frame for the command and the raw bytes come out in the order they were queued.
    vega.SendUnsolicitedResponse(0xEE);
    const Bytes raw{0xAA};
    vega.SendUnsolicited(raw);
    EXPECT_EQ(vega.TakeOutput(), Concat(Cmd(0xEE), raw));
    Controller nash(ControllerConfig::For(Family::Nash));
    nash.SendUnsolicitedResponse(0xF2);
    EXPECT_EQ(nash.TakeOutput(), Nash(0xF2, 0xD9));
}

TEST(Faults, ADisappearedControllerHearsAndSendsNothing)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // The touch packet already queued is discarded by the disconnect. After that, nothing is
    // received, logged or sent until Reconnect.
    c.TouchDownRaw(0, {1, 1});
    c.Disconnect();
    EXPECT_TRUE(c.TakeOutput().empty());
    EXPECT_TRUE(Ask(c, Cmd(0xF0)).empty());
    c.Advance(100);
    EXPECT_TRUE(c.TakeOutput().empty());
    EXPECT_TRUE(c.ReceivedBytes().empty());
    c.Reconnect();
    EXPECT_EQ(Ask(c, Cmd(0xF0)), Cmd(0xF0));
}

TEST(Log, RecordsBothDirectionsInOrder)
{
    Controller c(ControllerConfig::For(Family::Vega));
    c.Advance(7);
    // The time was advanced to 7 first, so every entry is stamped at 7 ms.
    Ask(c, Cmd(0xF0));
    EXPECT_EQ(c.ReceivedBytes(), Cmd(0xF0));
    EXPECT_EQ(c.SentBytes(), Cmd(0xF0));
    // There is one entry per byte: six received, then the six sent, so entry 6 is the first byte
    // sent.
    ASSERT_EQ(c.Log().size(), 12u);
    EXPECT_EQ(c.Log()[0].direction, Direction::Received);
    EXPECT_EQ(c.Log()[6].direction, Direction::Sent);
    EXPECT_EQ(c.Log()[6].timeMs, 7u);
    // Clearing the log also empties Frames.
    c.ClearLog();
    EXPECT_TRUE(c.Log().empty());
    EXPECT_TRUE(c.Frames().empty());
}

}  // namespace
}  // namespace kvsim::test
