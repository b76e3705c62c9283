// Each family answers each of its commands as the driver expects.
#include <gtest/gtest.h>

#include <string>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

// One table row. The frame is sent to a controller built for family, with fwVariant choosing the
// variant configuration, and answer is the exact output expected.
struct CommandCase {
    const char* name;
    Family family;
    bool fwVariant;
    Bytes frame;
    Bytes answer;  // empty: no answer at all
};

// Lets gtest show the case by its name instead of dumping the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, AnswersAsTheFamilyDoes)
{
    const CommandCase& tc = GetParam();
    // Each row gets a fresh controller, so no state carries from one row to the next.
    Controller c(ControllerConfig::For(tc.family, tc.fwVariant));
    EXPECT_EQ(Ask(c, tc.frame), tc.answer);
}

// Identities from ControllerConfig::For: Vega product 6000/6, development 0x00030105, 10 bits;
// Lyra 6500/1, 12 bits; Atik 2500/1 and Ross 3000/1 with development 0x00020011 and ranges 4095;
// Nash identification 10 bits, kind 2, revision 0x25.
const CommandCase kCommands[] = {
    {"VegaBegin", Family::Vega, false, Cmd(0xF0), Cmd(0xF0)},
    {"VegaEnd", Family::Vega, false, Cmd(0xF1), Cmd(0xF1)},
    {"VegaProductBigEndian", Family::Vega, false, Cmd(0xEE), Cmd(0xEE, 0x17, 0x70, 0x00, 0x06)},
    {"VegaDevelopment", Family::Vega, false, Cmd(0xED), Cmd(0xED, 0x00, 0x03, 0x01, 0x05)},
    {"VegaAdcBits", Family::Vega, false, Cmd(0xFF), Cmd(0xFF, 0, 0, 0, 10)},
    {"VegaJitter", Family::Vega, false, Cmd(0xF6), Cmd(0xF6, 0, 0, 0, 6)},
    {"VegaSsd24Bits", Family::Vega, false, Cmd(0xFA), Cmd(0xFA, 0, 0x00, 0x90, 0x00)},
    {"VegaZ16Bits", Family::Vega, false, Cmd(0xF8), Cmd(0xF8, 0, 0, 0x03, 0x54)},
    {"VegaPenup", Family::Vega, false, Cmd(0xFC), Cmd(0xFC, 0, 0, 0, 32)},
    {"VegaDigitalFilter", Family::Vega, false, Cmd(0xFE), Cmd(0xFE, 0, 0, 0, 7)},
    {"VegaOuter", Family::Vega, false, Cmd(0xEB), Cmd(0xEB, 0, 0, 0x00, 0xFF)},
    {"VegaAdjoin", Family::Vega, false, Cmd(0xE9), Cmd(0xE9, 0, 0, 0, 12)},
    {"VegaEepromReadErased", Family::Vega, false, Cmd(0xF3, 0, 0x10), Cmd(0xF3, 0, 0x10, 0xFF, 0xFF)},
    {"VegaStatusNothingStored", Family::Vega, false, Cmd(0xF3, 0, 0x7E, 0xAA, 0xBB), Cmd(0xF3, 0, 0x7E, 0xAA, 0xBB)},
    {"VegaEepromWriteEchoes", Family::Vega, false, Cmd(0xF2, 0, 0x20, 0x12, 0x34), Cmd(0xF2, 0, 0x20, 0x12, 0x34)},
    {"VegaCommit", Family::Vega, false, Cmd(0xEF), Cmd(0xEF)},
    {"VegaRawPointRefused", Family::Vega, false, Cmd(0xE5), Bytes{0xAA}},
    {"VegaFwSwitchRefused", Family::Vega, false, Cmd(0xE6, 0, 0, 0, 1), Bytes{0xAA}},
    {"VegaUnknownRefused", Family::Vega, false, Cmd(0x12), Bytes{0xAA}},
    {"VegaBadChecksumRefused", Family::Vega, false, Bytes{0xF0, 0, 0, 0, 0, 0x0E}, Bytes{0xAA}},
    {"VariantProduct", Family::Vega, true, Cmd(0xEE), Cmd(0xEE, 0x17, 0x7A, 0x00, 0x01)},
    {"VariantFwSwitchOn", Family::Vega, true, Cmd(0xE6, 0, 0, 0, 1), Cmd(0xE6, 0, 0, 0, 1)},
    {"VariantRawPointWithoutTouch", Family::Vega, true, Cmd(0xE5), Cmd(0xE5)},
    {"LyraProduct", Family::Lyra, false, Cmd(0xEE), Cmd(0xEE, 0x19, 0x64, 0x00, 0x01)},
    {"LyraAdcBits", Family::Lyra, false, Cmd(0xFF), Cmd(0xFF, 0, 0, 0, 12)},
    {"LyraRawPointRefused", Family::Lyra, false, Cmd(0xE5), Bytes{0xAA}},
    {"AtikBegin", Family::Atik, false, Cmd(0xF0), Cmd(0xF0)},
    {"AtikProductHalvesLittleEndian", Family::Atik, false, Cmd(0xEE), Cmd(0xEE, 0xC4, 0x09, 0x01, 0x00)},
    {"AtikDevelopment", Family::Atik, false, Cmd(0xED), Cmd(0xED, 0x02, 0x00, 0x11, 0x00)},
    {"AtikRanges", Family::Atik, false, Cmd(0xE5), Cmd(0xE5, 0xFF, 0x0F, 0xFF, 0x0F)},
    {"AtikEepromRefused", Family::Atik, false, Cmd(0xF3, 0, 0x10), Cmd(0xAA, 0xF3, 0, 0, 0)},
    {"AtikAdcRefused", Family::Atik, false, Cmd(0xFF), Cmd(0xAA, 0xFF, 0, 0, 0)},
    {"RossBeginWithParameter", Family::Ross, false, Cmd(0xF0, 0, 0, 0, 1), Cmd(0xF0, 0, 0, 0, 1)},
    {"RossEndWithParameter", Family::Ross, false, Cmd(0xF1, 0, 0, 0, 1), Cmd(0xF1, 0, 0, 0, 1)},
    {"RossBeginWithoutParameterRefused", Family::Ross, false, Cmd(0xF0), Cmd(0xAA, 0xF0, 0, 0, 0)},
    {"RossProduct", Family::Ross, false, Cmd(0xEE), Cmd(0xEE, 0xB8, 0x0B, 0x01, 0x00)},
    {"NashBegin", Family::Nash, false, Nash(0xF0), Nash(0xF0)},
    {"NashEnd", Family::Nash, false, Nash(0xF1), Nash(0xF1)},
    {"NashIdentification", Family::Nash, false, Nash(0xF2), Nash(0xF2, 0xD9, 10, 2, 0x25)},
    {"NashBlockReadErased", Family::Nash, false, Nash(0xD3), Nash(0xD3, 0x7F, 0x7F, 0x7F, 0x7F)},
    {"NashStatusIsBlock31", Family::Nash, false, Nash(0xEF), Nash(0xEF, 0x7F, 0x7F, 0x7F, 0x7F)},
    {"NashBlockWriteEchoes", Family::Nash, false, Nash(0x85, 1, 2, 3, 4), Nash(0x85, 1, 2, 3, 4)},
    {"NashHeaderWriteEchoes", Family::Nash, false, Nash(0x9F, 0, 2, 0x62, 0), Nash(0x9F, 0, 2, 0x62, 0)},
    {"NashCommit", Family::Nash, false, Nash(0xF5), Nash(0xF5)},
    {"NashUnknownSilent", Family::Nash, false, Nash(0xC0), Bytes{}},
};

// The test names come from each row's name field, so every name must be unique and a valid gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(Families, CommandTable, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// The write frame must come back unchanged. The read frame's answer must then carry the written
// value.
struct WriteCase {
    const char* name;
    Bytes write;
    Bytes read;
    Bytes answer;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareWriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FirmwareWriteTable, WrittenValueIsReadBack)
{
    const WriteCase& tc = GetParam();
    Controller c(ControllerConfig::For(Family::Vega));
    // The echo is checked first, because the read is only meaningful once the write was taken.
    EXPECT_EQ(Ask(c, tc.write), tc.write);
    EXPECT_EQ(Ask(c, tc.read), tc.answer);
}

// Each row pairs a write command with its read command: F5/F6, F9/FA, F7/F8, FB/FC, FD/FE, EC/EB
// and EA/E9. The written values differ from the power-on values in kCommands, such as jitter 6
// against 9.
const WriteCase kWrites[] = {
    {"Jitter", Cmd(0xF5, 0, 0, 0, 9), Cmd(0xF6), Cmd(0xF6, 0, 0, 0, 9)},
    {"Ssd", Cmd(0xF9, 0, 0x01, 0x02, 0x03), Cmd(0xFA), Cmd(0xFA, 0, 0x01, 0x02, 0x03)},
    {"Z", Cmd(0xF7, 0, 0, 0x05, 0x55), Cmd(0xF8), Cmd(0xF8, 0, 0, 0x05, 0x55)},
    {"Penup", Cmd(0xFB, 0, 0, 0, 40), Cmd(0xFC), Cmd(0xFC, 0, 0, 0, 40)},
    {"DigitalFilter", Cmd(0xFD, 0, 0, 0, 3), Cmd(0xFE), Cmd(0xFE, 0, 0, 0, 3)},
    {"Outer", Cmd(0xEC, 0, 0, 0x01, 0x00), Cmd(0xEB), Cmd(0xEB, 0, 0, 0x01, 0x00)},
    {"Adjoin", Cmd(0xEA, 0, 0, 0, 20), Cmd(0xE9), Cmd(0xE9, 0, 0, 0, 20)},
};

INSTANTIATE_TEST_SUITE_P(Vega, FirmwareWriteTable, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Jitter is written as 9, but after the power cycle F6 reports 6 again. These settings are
// therefore not kept across power.
TEST(Commands, FirmwareSettingsReturnToPowerOnValues)
{
    Controller c(ControllerConfig::For(Family::Lyra));
    Ask(c, Cmd(0xF5, 0, 0, 0, 9));
    c.PowerCycle();
    EXPECT_EQ(Ask(c, Cmd(0xF6)), Cmd(0xF6, 0, 0, 0, 6));
}

TEST(Commands, ChecksumOfBeginIs0F)
{
    // Byte 5 is the checksum: F0 alone sums to 0xF0, and its complement is 0x0F.
    EXPECT_EQ(Cmd(0xF0)[5], 0x0F);
}

// After Ross accepts Begin, commands within the first 499 ms get no answer. One more millisecond,
// reaching 500, and the product query is answered.
TEST(Commands, RossIgnoresCommandsWhileSettlingAfterBegin)
{
    Controller c(ControllerConfig::For(Family::Ross));
    ASSERT_FALSE(Ask(c, Cmd(0xF0, 0, 0, 0, 1)).empty());
    c.Advance(499);
    EXPECT_TRUE(Ask(c, Cmd(0xEE)).empty());
    c.Advance(1);
    EXPECT_EQ(Ask(c, Cmd(0xEE)), Cmd(0xEE, 0xB8, 0x0B, 0x01, 0x00));
}

TEST(Commands, NashWithoutEepromIgnoresEepromCommands)
{
    ControllerConfig config = ControllerConfig::For(Family::Nash);
    // The default kind is 2. Setting kind 1 shows up in the fourth identification byte, and the
    // block read D0 and block write 80 then go unanswered.
    config.identity.nashKind = 1;
    Controller c(config);
    EXPECT_EQ(Ask(c, Nash(0xF2)), Nash(0xF2, 0xD9, 10, 1, 0x25));
    EXPECT_TRUE(Ask(c, Nash(0xD0)).empty());
    EXPECT_TRUE(Ask(c, Nash(0x80, 1, 2, 3, 4)).empty());
}

TEST(Commands, VariantReportsTheUncalibratedPointOfTheTouch)
{
    // Only the variant configuration answers E5. Without it, Vega refuses E5 with 0xAA.
    Controller c(ControllerConfig::For(Family::Vega, true));
    c.TouchDownRaw(0, {0x123, 0x2BC});
    // The touch packet from TouchDownRaw is taken off the output so that Ask sees only the answer.
    c.TakeOutput();
    // The raw point comes back big-endian: 0x123 as 01 23 and 0x2BC as 02 BC.
    EXPECT_EQ(Ask(c, Cmd(0xE5)), Cmd(0xE5, 0x01, 0x23, 0x02, 0xBC));
    c.Lift(0);
    c.Advance(100);
    c.TakeOutput();
    // After the lift and 100 ms, E5 still reports the last touched point.
    EXPECT_EQ(Ask(c, Cmd(0xE5)), Cmd(0xE5, 0x01, 0x23, 0x02, 0xBC));
}

TEST(Commands, ResponseDelayHoldsTheAnswerBack)
{
    ControllerConfig config = ControllerConfig::For(Family::Vega);
    config.responseDelayMs = 5;
    Controller c(config);
    // With a 5 ms response delay, nothing is sent at once. The answer is scheduled as the next
    // event, at 5 ms.
    EXPECT_TRUE(Ask(c, Cmd(0xF0)).empty());
    ASSERT_TRUE(c.NextEventTime().has_value());
    EXPECT_EQ(*c.NextEventTime(), 5u);
    c.Advance(5);
    EXPECT_EQ(c.TakeOutput(), Cmd(0xF0));
}

}  // namespace
}  // namespace kvsim::test
