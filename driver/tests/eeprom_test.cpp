// The EEPROM image and checksum, the save, the load and the header write against the simulated
// controllers.
#include <string>

#include "eeprom_fixture.h"

namespace {

using kvsim::Family;
using kvsim::FaultKind;
using kvtest::Bytes;
using kvtest::EepromTest;

// Values are stored as high byte then low byte. For Vega the base is 256: 4000 = 0x0FA0.
TEST(EepromImage, ValuesAsHighAndLowByteOfTheFamilysBase) {
  KV_CALIB_BLOCK block = kvtest::FourPointBlock();
  block.Cal_Right_X = 4000;
  Bytes vega = kvtest::ImageOf(Family::Vega, block);
  EXPECT_EQ(vega[6], 0x0F);
  EXPECT_EQ(vega[7], 0xA0);
  block.Cal_Right_X = 1000;
  Bytes nash = kvtest::ImageOf(Family::Nash, block);
  // For Nash the base is 128: 1000 = 7 * 128 + 104.
  EXPECT_EQ(nash[6], 7);
  EXPECT_EQ(nash[7], 104);

  block.RefScreenOrientation = 270;
  block.Rotate = 6;
  // Block number 3 and calibration offset 9 go to bytes 127 and 125.
  vega = kvtest::ImageOf(Family::Vega, block, 3, 9);
  // Header bytes: Rotate 6, 4 points, orientation 270 stored as 3, and 12 AD bits.
  EXPECT_EQ(vega[0], 6);
  EXPECT_EQ(vega[1], 4);
  EXPECT_EQ(vega[2], 3);
  EXPECT_EQ(vega[3], 12);
  EXPECT_EQ(vega[12], 0);  // X_0 100
  EXPECT_EQ(vega[13], 100);
  // Points start at byte 12 as X,Y pairs of two bytes each, so Y_3 sits at bytes 26 and 27: 880 =
  // 3 * 256 + 112.
  EXPECT_EQ(vega[26], 3);  // Y_3 880
  EXPECT_EQ(vega[27], 112);
  for (int i = 28; i < 125; ++i) EXPECT_EQ(vega[i], 0) << i;  // points 4 and up, the reserved bytes
  EXPECT_EQ(vega[125], 9);
  EXPECT_EQ(vega[126], KvCalibChecksum(KvFamilyVega, &block));
  EXPECT_EQ(vega[127], 3);
}

TEST(EepromImage, Checksums) {
  KV_CALIB_BLOCK twoPoint = kvtest::FourPointBlock();
  twoPoint.CalibPoints = 0;
  twoPoint.CalibOffset = 5;
  twoPoint.RefScreenOrientation = 180;
  KV_CALIB_BLOCK nine = kvtest::GridBlock(9);
  KV_CALIB_BLOCK quarterTurn = kvtest::GridBlock(25);
  quarterTurn.RefScreenOrientation = 90;
  KV_CALIB_BLOCK quarterTurnOther = quarterTurn;
  quarterTurnOther.X[3] = 7;
  // For 9 points the sum is the count, the offset, and every X and Y; the grid adds 10 * (0 + ...
  // + 8) = 360 to each axis. That totals 27731, whose low byte is 0x53.
  const ULONG nineSum = 9 + 2 + 9 * 1000 + 9 * 2000 + 2 * 10 * 36;
  const struct {
    const char* name;
    KV_CALIB_BLOCK block;
    KV_FAMILY family;
    UCHAR expected;
  } cases[] = {
      {"four points", kvtest::FourPointBlock(), KvFamilyVega, 0xE2},
      {"four points Nash", kvtest::FourPointBlock(), KvFamilyNash, 0x62},
      {"25 points", quarterTurn, KvFamilyVega, 0x75},
      {"25 points, other points", quarterTurnOther, KvFamilyLyra, 0x75},
      {"two-point", twoPoint, KvFamilyVega, static_cast<UCHAR>((5 + 180 + 100 + 4000 + 150 + 3900) & 0xFF)},
      {"nine points", nine, KvFamilyVega, static_cast<UCHAR>(nineSum & 0xFF)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, KvCalibChecksum(c.family, &c.block)) << c.name;
}

// Parameterized by simulated family; the suite is instantiated below for Vega, Lyra and Nash.
class EepromFamilyTest : public EepromTest, public ::testing::WithParamInterface<Family> {};

// Saved and loaded again: the block comes back, and the controller keeps exactly the image.
TEST_P(EepromFamilyTest, SaveThenLoadRoundTrip) {
  const Family family = GetParam();
  Connect(kvsim::ControllerConfig::For(family));
  ext().CalibBlocks[0] = kvtest::FourPointBlock();
  ext().CalibOffset = 2;
  ASSERT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
  // The save writes the checksum back into the block; Nash's differs.
  EXPECT_EQ(ext().CalibBlocks[0].CheckSUM, family == Family::Nash ? 0x62u : 0xE2u);
  EXPECT_EQ(ext().DeviceInfoBusy, 0);
  EXPECT_EQ(ext().DetectionHold, 0);
  const Bytes image = kvtest::ImageOf(family, kvtest::FourPointBlock());
  const auto stored = Persistent();
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 128), image);

  KvInitCalibBlockDefaults(&ext().CalibBlocks[0]);
  // Cleared, so the test can show the load points CurrentBlock at block 0.
  ext().CurrentBlock = nullptr;
  EXPECT_EQ(1u, Run([&] { return KvLoadEeprom(&ext()); }));
  const KV_CALIB_BLOCK& block = ext().CalibBlocks[0];
  const KV_CALIB_BLOCK expected = kvtest::FourPointBlock();
  EXPECT_EQ(ext().CurrentBlock, &ext().CalibBlocks[0]);
  EXPECT_EQ(block.Rotate, expected.Rotate);
  EXPECT_EQ(block.CalibPoints, 4);
  EXPECT_EQ(block.Cal_Left_X, expected.Cal_Left_X);
  EXPECT_EQ(block.Cal_Right_X, expected.Cal_Right_X);
  EXPECT_EQ(block.Cal_Left_Y, expected.Cal_Left_Y);
  EXPECT_EQ(block.Cal_Right_Y, expected.Cal_Right_Y);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(block.X[i], expected.X[i]) << i;
    EXPECT_EQ(block.Y[i], expected.Y[i]) << i;
  }
  EXPECT_EQ(block.CalibOffset, 2u);
  EXPECT_EQ(block.CheckSUM, family == Family::Nash ? 0x62u : 0xE2u);
  // The AD width comes from the controller, not the image: 10 bits for Nash, and the simulated
  // identity's adcBits for the other families.
  EXPECT_EQ(block.ADbit, family == Family::Nash ? 10u : ULONG{kvsim::ControllerConfig::For(family).identity.adcBits});
  EXPECT_EQ(ext().EepromLoaded, 1);
  EXPECT_EQ(ext().InterpolationOn, 1u);
  EXPECT_EQ(ext().DetectionHold, 0);
  // The log is not cleared between the save and the load, so both lines appear.
  EXPECT_EQ(LogText(), "Saving EEPROM : [OK] !\r\nLoading EEPROM : [OK] !\r\n");
}

INSTANTIATE_TEST_SUITE_P(Families, EepromFamilyTest, ::testing::Values(Family::Vega, Family::Lyra, Family::Nash),
                         [](const auto& info) { return std::string(kvsim::FamilyName(info.param)); });

TEST_F(EepromTest, VegaSaveWrites128WordsThenCommits) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ext().CalibBlocks[0] = kvtest::FourPointBlock();
  ASSERT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
  const auto frames = Frames();
  // The frames are: END as a presence test, BEGIN, 128 word writes, COMMIT, END.
  ASSERT_EQ(frames.size(), 2u + 128u + 2u);
  EXPECT_EQ(frames[0][0], KV_CMD_END);  // presence test
  EXPECT_EQ(frames[1][0], KV_CMD_BEGIN);
  const Bytes image = kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock());
  for (int word = 0; word < 128; ++word) {
    const Bytes& frame = frames[2 + word];
    const int address = 2 * word;
    // Each word is 0xF2, 0, the byte address and two data bytes. Addresses from 128 up carry
    // zeros. Example: word 64 is address 128 with data 0, 0.
    EXPECT_EQ(frame, kvtest::Frame6(0xF2, 0, static_cast<UCHAR>(address), address < 128 ? image[address] : 0,
                                    address < 128 ? image[address + 1] : 0))
        << address;
  }
  EXPECT_EQ(frames[130][0], KV_CMD_COMMIT);
  EXPECT_EQ(frames[131][0], KV_CMD_END);
  const auto stored = Persistent();
  // The zeros written there persist after the commit.
  for (int a = 128; a < 256; ++a) EXPECT_EQ(stored[a], 0) << a;
}

TEST_F(EepromTest, NashSaveWrites32BlocksThenCommits) {
  Connect(kvsim::ControllerConfig::For(Family::Nash));
  ext().CalibBlocks[0] = kvtest::FourPointBlock();
  ASSERT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
  const Bytes image = kvtest::ImageOf(Family::Nash, kvtest::FourPointBlock());
  std::vector<UCHAR> expected = {KV_CMD_END, KV_CMD_BEGIN};
  // Nash writes 32 block commands, 0x80 plus the block number, each carrying 4 of the image's 128
  // bytes.
  for (UCHAR n = 0; n < 32; ++n) expected.push_back(static_cast<UCHAR>(0x80 + n));
  expected.push_back(KV_CMD_NASH_COMMIT);
  expected.push_back(KV_CMD_END);
  EXPECT_EQ(Commands(), expected);
  const auto frames = Frames();
  // The last block, 0x9F, carries image bytes 124 to 127.
  EXPECT_EQ(frames[2 + 31], (Bytes{0x9F, image[124], image[125], image[126], image[127]}));
}

// The presence test fails: nothing is written, nothing committed, the save fails.
TEST_F(EepromTest, FailedPresenceTestWritesNothing) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  // END stays unanswered for good, so the presence test never succeeds: only END frames go out,
  // and the busy and hold flags are cleared again.
  Inject(kvtest::FaultOn(FaultKind::Silence, KV_CMD_END, -1));
  EXPECT_FALSE(Run([&] { return KvSaveEeprom(&ext()); }));
  for (UCHAR command : Commands()) EXPECT_EQ(command, KV_CMD_END);
  EXPECT_EQ(ext().DeviceInfoBusy, 0);
  EXPECT_EQ(ext().DetectionHold, 0);

  // Without the enumerator's answer there is no presence test.
  port().enumeratorAnswers = false;
  ext().BusAnswered = 0;
  {
    auto lock = port().lock();
    port().controller().ClearFaults();
  }
  ClearFrames();
  EXPECT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
  EXPECT_EQ(Commands().front(), KV_CMD_BEGIN);
}

// One word whose three tries all come back with another echo fails the whole save: no commit.
TEST_F(EepromTest, FailedWordFailsTheSave) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ext().CalibBlocks[0] = kvtest::FourPointBlock();
  // Three bad echoes use up the first word's tries. The save fails without a commit but still
  // closes with END.
  Inject(kvtest::FaultOn(FaultKind::BadEchoData, 0xF2, 3));
  EXPECT_FALSE(Run([&] { return KvSaveEeprom(&ext()); }));
  for (UCHAR command : Commands()) EXPECT_NE(command, KV_CMD_COMMIT);
  EXPECT_EQ(Commands().back(), KV_CMD_END);
  EXPECT_EQ(LogText(), "Saving EEPROM : [FAILED] !\r\n");
  const auto stored = Persistent();
  EXPECT_EQ(stored[1], 0xFF);  // the persistent copy stays erased

  // Two bad echoes, then a good one: the word is written and the save goes on.
  ClearLog();
  // Only two bad echoes, so the third try succeeds and the save completes.
  Inject(kvtest::FaultOn(FaultKind::BadEchoData, 0xF2, 2));
  EXPECT_TRUE(Run([&] { return KvSaveEeprom(&ext()); }));
  EXPECT_EQ(LogText(), "Saving EEPROM : [OK] !\r\n");
}

// Each image fails a check: refused, with the error-log entry unless the firmware calibration is on.
TEST_F(EepromTest, InvalidImagesAreRefused) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  const Bytes valid = kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock());
  const struct {
    const char* name;
    int offset;
    UCHAR value;
  } cases[] = {
      {"rotate 9", 0, 9},     {"5 points", 1, 5},        {"orientation 5", 2, 5}, {"11 bits", 3, 11},
      {"left X = right X", 6, valid[4]}, {"left Y = right Y", 10, valid[8]},
  };
  for (const auto& c : cases) {
    for (ULONG fwCalibActive : {0u, 1u}) {
      Bytes image = valid;
      image[c.offset] = c.value;
      // Copies both bytes of the left value into the right one, so the pair is exactly equal.
      if (c.offset == 6) image[7] = valid[5];
      if (c.offset == 10) image[11] = valid[9];
      StoreImage(image);
      ClearLog();
      ClearErrorLog();
      ext().CalibBlocks[0] = kvtest::GridBlock(9);
      ext().FwCalibActive = fwCalibActive;
      // Preset to 7, so the test shows the load overwrites it with 0, or with 1 when the firmware
      // calibration is active.
      ext().EepromLoaded = 7;
      EXPECT_EQ(fwCalibActive, Run([&] { return KvLoadEeprom(&ext()); })) << c.name;
      EXPECT_EQ(ext().EepromLoaded, fwCalibActive) << c.name;
      EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9) << c.name;
      EXPECT_EQ(LogText(), "Loading EEPROM : [FAILED] Invalid Data !\r\n") << c.name;
      // An error-log entry is written only when the firmware calibration is off.
      EXPECT_EQ(ErrorLogCodes(), fwCalibActive ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{0x8005001D})
          << c.name;
    }
  }
}

// A word in the middle of the image cannot be read: the load fails, though the rest is plausible.
TEST_F(EepromTest, FailedReadFailsTheLoad) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  ext().CalibBlocks[0] = kvtest::GridBlock(9);
  // Started with std::async rather than Run, so this thread can inject a fault once 10 frames are
  // logged, moving the clock 1 ms per pass.
  auto load = std::async(std::launch::async, [&] { return KvLoadEeprom(&ext()); });
  bool injected = false;
  while (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (!injected && Frames().size() >= 10) {
      // Six unanswered reads are enough that one word in the middle of the image is never read.
      Inject(kvtest::FaultOn(FaultKind::Silence, KV_CMD_EEPROM_READ, 6));
      injected = true;
    }
    clock().AdvanceMs(1);
  }
  ASSERT_TRUE(injected);
  EXPECT_EQ(load.get(), 0u);
  EXPECT_EQ(ext().EepromLoaded, 0);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9);
  EXPECT_EQ(LogText(), "Loading EEPROM : [FAILED] Send command failed !\r\n");
  EXPECT_EQ(ErrorLogCodes(), std::vector<std::uint32_t>{0x8005001D});
  EXPECT_EQ(Commands().back(), KV_CMD_END);
}

TEST_F(EepromTest, FailedPresenceTestAbortsTheLoad) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  Inject(kvtest::FaultOn(FaultKind::Silence, KV_CMD_END, -1));
  // With no presence answer the load aborts and clears DetectionHold.
  EXPECT_EQ(0u, Run([&] { return KvLoadEeprom(&ext()); }));
  EXPECT_EQ(LogText(), "Loading EEPROM : [ABORTED] No Device !\r\n");
  EXPECT_EQ(ext().DetectionHold, 0);
}

// The variant with its own calibration on keeps a 4-point firmware calibration over the image's.
TEST_F(EepromTest, VariantKeepsItsFirmwareCalibration) {
  Connect(kvsim::ControllerConfig::For(Family::Vega, true));
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  // The current 4-point block stays instead of the image's block: X[1] keeps the grid's 1010 and
  // ADbit is 10.
  ext().CalibBlocks[0] = kvtest::GridBlock(4);
  ext().FwCalibActive = 1;
  EXPECT_EQ(1u, Run([&] { return KvLoadEeprom(&ext()); }));
  EXPECT_EQ(ext().CalibBlocks[0].X[1], 1010);
  EXPECT_EQ(ext().CalibBlocks[0].ADbit, 10u);
  EXPECT_EQ(ext().FwCalibActive, 1u);
  EXPECT_EQ(LogText(), "Loading EEPROM : [ABORTED] Use Firmware Caliration Data Instead !\r\n");

  // A 9-point image replaces it and switches the controller's own calibration off.
  ClearLog();
  // A 9-point image replaces the block and clears FwCalibActive.
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::GridBlock(9)));
  EXPECT_EQ(1u, Run([&] { return KvLoadEeprom(&ext()); }));
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9);
  EXPECT_EQ(ext().FwCalibActive, 0u);
  EXPECT_EQ(LogText(), "Loading EEPROM : Disable Firmware calibration !\r\nLoading EEPROM : [OK] !\r\n");
}

TEST_F(EepromTest, HeaderWriteCommitsChecksumAndIndex) {
  const struct {
    Family family;
    Bytes header;
    UCHAR commit;
  } cases[] = {
      {Family::Vega, kvtest::Frame6(0xF2, 0, 0x7E, 0x5A, 3), KV_CMD_COMMIT},
      {Family::Nash, Bytes{0x9F, 0, 2, 0x5A, 3}, KV_CMD_NASH_COMMIT},
  };
  for (const auto& c : cases) {
    port_.reset();
    Connect(kvsim::ControllerConfig::For(c.family));
    ext().CurrentBlock = &ext().CalibBlocks[3];
    ext().CurrentBlockIndex = 3;
    ext().CalibBlocks[3].CheckSUM = 0x5A;
    ext().CalibBlocks[3].CalibOffset = 2;
    EXPECT_TRUE(Run([&] { return KvWriteEepromHeader(&ext()); }));
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], c.header);
    EXPECT_EQ(frames[1][0], c.commit);
    EXPECT_EQ(Persistent()[126], 0x5A);
    EXPECT_EQ(Persistent()[127], 3);
  }
  port_.reset();
  ext().ModelCode = 0;
  // With no port and model code 0, the header write returns TRUE without any controller exchange.
  EXPECT_TRUE(KvWriteEepromHeader(&ext()));
}

}  // namespace
