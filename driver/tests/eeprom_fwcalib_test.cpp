// Firmware calibration of the calibrating Vega variant against the simulated controller: the blob's
// corners per grid, its load and checksum, failed words, the switch, the raw point, and the save's
// handling of the variant.
#include "eeprom_fixture.h"

namespace {

using kvsim::Family;
using kvsim::FaultKind;
using kvtest::Bytes;
using kvtest::EepromTest;

class FwCalibTest : public EepromTest {
 protected:
  // The second argument selects the calibrating Vega variant; Connect copies it into
  // FwCalibVariant.
  void ConnectVariant() { Connect(kvsim::ControllerConfig::For(Family::Vega, true)); }

  // The blob bytes the controller holds now.
  Bytes Blob() {
    const auto working = Working();
    // The blob holds four corners of four bytes each (X high, X low, Y high, Y low), then at byte
    // 16 the complement of their 8-bit sum.
    return Bytes(working.begin() + 0x80, working.begin() + 0x80 + 18);
  }
};

TEST_F(FwCalibTest, CornersByGridSize) {
  ConnectVariant();
  const struct {
    LONG points;
    int corners[4];
  } cases[] = {{4, {0, 1, 2, 3}}, {9, {0, 2, 8, 6}}, {16, {0, 3, 15, 12}}, {25, {0, 4, 24, 20}}};
  for (const auto& c : cases) {
    ext().CalibBlocks[0] = kvtest::GridBlock(c.points);
    EXPECT_EQ(1u, Run([&] { return KvSaveFwCalibration(&ext()); })) << c.points;
    const Bytes blob = Blob();
    UCHAR sum = 0;
    for (int k = 0; k < 4; ++k) {
      const int x = 1000 + 10 * c.corners[k];
      const int y = 2000 + 10 * c.corners[k];
      EXPECT_EQ(blob[4 * k] * 256 + blob[4 * k + 1], x) << c.points << " corner " << k;
      EXPECT_EQ(blob[4 * k + 2] * 256 + blob[4 * k + 3], y) << c.points << " corner " << k;
      // Example with 4 points: the corners sum to 4060 + 8060 = 12120, which is 0x58 in 8 bits, so
      // blob[16] must be 0xA7.
      sum = static_cast<UCHAR>(sum + x + y);
    }
    EXPECT_EQ(blob[16], static_cast<UCHAR>(~sum)) << c.points;
  }
  ClearFrames();
  // A block with zero points is refused before any frame is sent.
  ext().CalibBlocks[0].CalibPoints = 0;
  EXPECT_EQ(0u, Run([&] { return KvSaveFwCalibration(&ext()); }));
  EXPECT_TRUE(Frames().empty());
}

TEST_F(FwCalibTest, OtherControllersAreLeftAlone) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ext().CalibBlocks[0] = kvtest::GridBlock(4);
  ULONG x = 7, y = 7;
  // Called directly rather than through Run. On the non-calibrating controller each function
  // returns 0 or false without sending a frame, and x keeps its 7.
  EXPECT_EQ(0u, KvSaveFwCalibration(&ext()));
  EXPECT_EQ(0u, KvLoadFwCalibration(&ext()));
  EXPECT_FALSE(KvFwCalibSwitch(&ext(), 1));
  EXPECT_FALSE(KvReadFwRawPoint(&ext(), &x, &y));
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(x, 7u);
}

// Saved, then loaded into the current block: 4 points of 10 bits; the two-point values and Valid stay.
TEST_F(FwCalibTest, LoadTakesTheCorners) {
  ConnectVariant();
  ext().CalibBlocks[0] = kvtest::GridBlock(9);
  ASSERT_EQ(1u, Run([&] { return KvSaveFwCalibration(&ext()); }));
  // Resets the block, then changes Valid and Cal_Left_X, so the test can show the load leaves them
  // untouched.
  KvInitCalibBlockDefaults(&ext().CalibBlocks[0]);
  ext().CalibBlocks[0].Valid = 0;
  ext().CalibBlocks[0].Cal_Left_X = 33;
  ClearFrames();
  EXPECT_EQ(1u, Run([&] { return KvLoadFwCalibration(&ext()); }));
  const KV_CALIB_BLOCK& block = ext().CalibBlocks[0];
  EXPECT_EQ(block.CalibPoints, 4);
  // The load always gives 4 points of 10 bits, even though a 9-point grid was saved.
  EXPECT_EQ(block.ADbit, 10u);
  const LONG corners[4] = {0, 2, 8, 6};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(block.X[k], 1000 + 10 * corners[k]) << k;
    EXPECT_EQ(block.Y[k], 2000 + 10 * corners[k]) << k;
  }
  EXPECT_EQ(block.Valid, 0u);
  EXPECT_EQ(block.Cal_Left_X, 33u);
  const auto commands = Commands();
  // Eleven frames, opened by BEGIN and closed by END.
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands.front(), KV_CMD_BEGIN);
  EXPECT_EQ(commands.back(), KV_CMD_END);
  EXPECT_EQ(LogText(), "Loading firmware calibration data OK !\r\n");
}

TEST_F(FwCalibTest, BadBlobIsRefused) {
  ConnectVariant();
  ext().CalibBlocks[0] = kvtest::GridBlock(4);
  ASSERT_EQ(1u, Run([&] { return KvSaveFwCalibration(&ext()); }));
  {
    auto lock = port().lock();
    // Offset 0x90 is blob byte 16, the checksum. Flipping one bit there makes the check fail, and
    // the current 9-point block is kept.
    port().controller().EepromOf(0).working[0x90] ^= 0x01;
  }
  ext().CalibBlocks[0] = kvtest::GridBlock(9);
  EXPECT_EQ(0u, Run([&] { return KvLoadFwCalibration(&ext()); }));
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9);
  EXPECT_EQ(LogText(), "Loading firmware calibration data FAILED : Invalid CheckSUM !\r\n");

  ClearLog();
  // Every EEPROM read stays unanswered (count -1), which gives the Invalid Data message rather
  // than the checksum one.
  Inject(kvtest::FaultOn(FaultKind::Silence, KV_CMD_EEPROM_READ, -1));
  EXPECT_EQ(0u, Run([&] { return KvLoadFwCalibration(&ext()); }));
  EXPECT_EQ(LogText(), "Loading firmware calibration data FAILED : Invalid Data !\r\n");
}

// A word that cannot be written is logged and the next words follow.
TEST_F(FwCalibTest, FailedWordIsLoggedAndTheSaveGoesOn) {
  ConnectVariant();
  ext().CalibBlocks[0] = kvtest::GridBlock(4);
  // Enough 0xF2 frames go unanswered that the first word is never written. The save still returns
  // 1, logs the failure line once and adds one error-log entry.
  Inject(kvtest::FaultOn(FaultKind::Silence, 0xF2, 4));
  EXPECT_EQ(1u, Run([&] { return KvSaveFwCalibration(&ext()); }));
  EXPECT_EQ(LogText(), "Saving firmware calibration data FAILED !\r\n");
  EXPECT_EQ(ErrorLogCodes(), std::vector<std::uint32_t>{0x40050025});
  const Bytes blob = Blob();
  EXPECT_EQ(blob[0], 0xFF);  // the first word stays erased
  // The second word is corner 0's Y (2000) and the last is corner 3's Y (2000 + 30), so the words
  // after the failed one were written.
  EXPECT_EQ(blob[2] * 256 + blob[3], 2000);
  EXPECT_EQ(blob[14] * 256 + blob[15], 2030);
}

TEST_F(FwCalibTest, SwitchAndRawPoint) {
  ConnectVariant();
  EXPECT_TRUE(Run([&] { return KvFwCalibSwitch(&ext(), 1); }));
  {
    auto lock = port().lock();
    EXPECT_TRUE(port().controller().FwCalibOn());
  }
  // Switching on sends 0xF0, 0xE6 and 0xF1, in that order.
  EXPECT_EQ(Commands(), (std::vector<UCHAR>{0xF0, 0xE6, 0xF1}));
  EXPECT_TRUE(Run([&] { return KvFwCalibSwitch(&ext(), 0); }));
  {
    auto lock = port().lock();
    EXPECT_FALSE(port().controller().FwCalibOn());
    // A raw touch at (1234, 2345), lifted after 30 ms of virtual time; the raw-point read then
    // returns exactly those values.
    port().controller().TouchDownRaw(0, {1234, 2345});
  }
  clock().AdvanceMs(30);
  {
    auto lock = port().lock();
    port().controller().Lift(0);
  }
  clock().AdvanceMs(30);
  ULONG x = 0, y = 0;
  EXPECT_TRUE(Run([&] { return KvReadFwRawPoint(&ext(), &x, &y); }));
  EXPECT_EQ(x, 1234u);
  EXPECT_EQ(y, 2345u);
}

// The variant's save also writes the blob and switches its own calibration by the point count.
TEST_F(FwCalibTest, SaveSwitchesByPointCount) {
  const struct {
    LONG points;
    ULONG active;
    const char* line;
  } cases[] = {{4, 1, "Saving EEPROM : Enable Firmware Calibration !\r\n"},
               {9, 0, "Saving EEPROM : Disable Firmware Calibration !\r\n"}};
  for (const auto& c : cases) {
    // A fresh port for each case, so no controller state or frames carry over between cases.
    port_.reset();
    ConnectVariant();
    ClearLog();
    ext().CalibBlocks[0] = kvtest::GridBlock(c.points);
    // Preset to the opposite of the expected value, so the change is visible: 4 points switch the
    // variant's calibration on, 9 points switch it off.
    ext().FwCalibActive = 1 - c.active;
    EXPECT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
    EXPECT_EQ(ext().FwCalibActive, c.active);
    EXPECT_EQ(LogText(), std::string("Saving EEPROM : [OK] !\r\n") + c.line);
    const Bytes blob = Blob();
    // The blob is written in both cases; its first word is corner 0's X, 1000.
    EXPECT_EQ(blob[0] * 256 + blob[1], 1000);
    auto lock = port().lock();
    EXPECT_EQ(port().controller().FwCalibOn(), c.active == 1);
  }
}

}  // namespace
