// EEPROM: writes, commit, power cycle, status, sub-devices and a swapped controller.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

TEST(VegaEeprom, UncommittedWordsAreLostOnAPowerCycle)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // F2 writes the word at address 0x10, and F3 reads it back at once, before any commit.
    Ask(c, Cmd(0xF2, 0, 0x10, 0xAB, 0xCD));
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x10)), Cmd(0xF3, 0, 0x10, 0xAB, 0xCD));
    c.PowerCycle();
    // Without an EF commit, the word is back to the erased FFFF after the power cycle.
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x10)), Cmd(0xF3, 0, 0x10, 0xFF, 0xFF));
}

TEST(VegaEeprom, CommittedWordsSurviveAPowerCycle)
{
    Controller c(ControllerConfig::For(Family::Vega));
    Ask(c, Cmd(0xF2, 0, 0x10, 0xAB, 0xCD));
    Ask(c, Cmd(0xEF));
    // Only writes made before the EF commit persist.
    Ask(c, Cmd(0xF2, 0, 0x12, 0x01, 0x02));  // after the commit: lost again
    c.PowerCycle();
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x10)), Cmd(0xF3, 0, 0x10, 0xAB, 0xCD));
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x12)), Cmd(0xF3, 0, 0x12, 0xFF, 0xFF));
    // Address 0x10 in the persistent image holds the high byte, 0xAB, of the word written there.
    EXPECT_EQ(c.CurrentEeprom().persistent[0x10], 0xAB);
}

TEST(VegaEeprom, StatusReportsTheStoredHeader)
{
    Controller c(ControllerConfig::For(Family::Vega));
    // 0x7E is the header address. Once a header is stored, F3 at 0x7E returns it rather than
    // echoing the AA BB sent, unlike VegaStatusNothingStored.
    Ask(c, Cmd(0xF2, 0, 0x7E, 0xE2, 0x00));  // header: checksum 0xE2, index 0
    Ask(c, Cmd(0xEF));
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x7E, 0xAA, 0xBB)), Cmd(0xF3, 0, 0x7E, 0xE2, 0x00));
}

TEST(NashEeprom, BlocksAreSevenBitsAndNeedACommit)
{
    Controller c(ControllerConfig::For(Family::Nash));
    // 0x81 writes block 1 and 0xD1 reads it. Erased blocks read as 0x7F bytes.
    EXPECT_EQ(Ask(c, Nash(0x81, 1, 2, 3, 4)), Nash(0x81, 1, 2, 3, 4));
    EXPECT_EQ(Ask(c, Nash(0xD1)), Nash(0xD1, 1, 2, 3, 4));
    // 0x9F writes the header, and F5 commits both it and block 1. Block 2 is written only after
    // the commit, so it is lost on the power cycle.
    Ask(c, Nash(0x9F, 0, 2, 0x62, 3));
    Ask(c, Nash(0xF5));
    Ask(c, Nash(0x82, 9, 9, 9, 9));
    c.PowerCycle();
    EXPECT_EQ(Ask(c, Nash(0xD1)), Nash(0xD1, 1, 2, 3, 4));
    EXPECT_EQ(Ask(c, Nash(0xD2)), Nash(0xD2, 0x7F, 0x7F, 0x7F, 0x7F));
    // EF reads back the committed header.
    EXPECT_EQ(Ask(c, Nash(0xEF)), Nash(0xEF, 0, 2, 0x62, 3));
}

TEST(SubDevices, EachAnswersWithItsOwnHeaderIndex)
{
    for (Family f : {Family::Vega, Family::Nash}) {
        ControllerConfig config = ControllerConfig::For(f);
        config.subDeviceCount = 5;
        Controller c(config);
        // Each sub-device reports its own index in the last header byte: Vega through F3 at 0x7E,
        // Nash through EF.
        for (int i = 0; i < 5; ++i) {
            c.SelectSubDevice(i);
            const auto index = static_cast<std::uint8_t>(i);
            if (f == Family::Vega)
                EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x7E, 0xAA, 0xBB)), Cmd(0xF3, 0, 0x7E, 0, index));
            else
                EXPECT_EQ(Ask(c, Nash(0xEF)), Nash(0xEF, 0x7F, 0x7F, 0, index));
        }
        // With subDeviceCount 5, only indices 0 to 4 can be selected.
        EXPECT_THROW(c.SelectSubDevice(5), std::out_of_range);
    }
}

TEST(SubDevices, WritesGoToTheSelectedOne)
{
    ControllerConfig config = ControllerConfig::For(Family::Vega);
    config.subDeviceCount = 5;
    Controller c(config);
    c.SelectSubDevice(3);
    Ask(c, Cmd(0xF2, 0, 0x00, 0x11, 0x22));
    c.SelectSubDevice(0);
    // The word written on sub-device 3 is absent on sub-device 0, so each sub-device has its own
    // EEPROM.
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x00)), Cmd(0xF3, 0, 0x00, 0xFF, 0xFF));
    c.SelectSubDevice(3);
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x00)), Cmd(0xF3, 0, 0x00, 0x11, 0x22));
}

TEST(SwappedController, BringsADifferentEepromAndIdentity)
{
    Controller c(ControllerConfig::For(Family::Vega));
    Ask(c, Cmd(0xF2, 0, 0x7E, 0x10, 0x00));
    Ask(c, Cmd(0xEF));
    // Bytes 126 and 127 of the 128-byte image form the header word that F3 reads at 0x7E.
    std::vector<std::uint8_t> image(128, 0);
    image[126] = 0x55;
    image[127] = 0x00;
    ControllerConfig other = ControllerConfig::For(Family::Vega);
    other.identity.developmentNumber = 0x00040000;
    // The swap replaces both the committed header 0x10 and the identity. ED then reports the new
    // development number big-endian.
    c.SwapController(other, image);
    EXPECT_EQ(Ask(c, Cmd(0xF3, 0, 0x7E, 0xAA, 0xBB)), Cmd(0xF3, 0, 0x7E, 0x55, 0x00));
    EXPECT_EQ(Ask(c, Cmd(0xED)), Cmd(0xED, 0x00, 0x04, 0x00, 0x00));
}

}  // namespace
}  // namespace kvsim::test
