// Device-change detection against the simulated controllers: the check for one block and for five
// sub-devices, the thread's cadence, gating and stop, a controller swapped during detection, and a save
// and a check that never interleave on the wire.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "eeprom_fixture.h"

namespace {

using kvsim::Family;
using kvtest::Bytes;
using kvtest::EepromTest;

// The status query of Vega and Lyra.
bool IsStatusQuery(const Bytes& frame) {
  return frame.size() == 6 && frame[0] == 0xF3 && frame[2] == 0x7E && frame[3] == 0xAA && frame[4] == 0xBB;
}

class DetectTest : public EepromTest {
 protected:
  void TearDown() override {
    if (ext().DetectThread != nullptr) StopDetection();
    EepromTest::TearDown();
  }

  bool Detect() { return Run([&] { return KvDetectDeviceChange(&ext()); }) != 0; }

  // Stops the thread with the clock standing still until the stop has raised DetectStop, so a thread
  // in its pause cannot wake for another check while the stopping thread is still being started.
  void StopDetection() {
    auto stopped = std::async(std::launch::async, [&] { KvStopDetection(&ext()); });
    while (ReadUCharAcquire(&ext().DetectStop) != 1) std::this_thread::yield();
    clock().AdvanceUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }

  // Moves the clock a millisecond at a time, each step once the detection thread waits.
  void AdvanceWithThread(int ms) {
    for (int i = 0; i < ms; ++i) {
      kvplat::WaitForTimedWaiters(1);
      clock().AdvanceMs(1);
    }
  }

  // The ms (from now) at which each status query reached the controller within the next ms.
  std::vector<int> StatusQueryTimes(int ms) {
    std::vector<int> times;
    size_t seen = Frames().size();
    for (int i = 0; i < ms; ++i) {
      AdvanceWithThread(1);
      const auto frames = Frames();
      for (; seen < frames.size(); ++seen)
        if (IsStatusQuery(frames[seen]) || frames[seen][0] == 0xEF) times.push_back(i);
    }
    return times;
  }

  int StatusQueries() {
    int count = 0;
    for (const Bytes& frame : Frames()) count += IsStatusQuery(frame) ? 1 : 0;
    return count;
  }

  // Block 0 as loaded from the image of FourPointBlock.
  void UseStoredBlock() {
    ext().CalibBlocks[0] = kvtest::FourPointBlock();
    ext().CalibBlocks[0].CheckSUM = KvCalibChecksum(KvFamilyVega, &ext().CalibBlocks[0]);
  }
};

TEST_F(DetectTest, NothingStoredChangesNothing) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ext().CalibBlocks[0].CheckSUM = 0xFFFFFFFF;
  EXPECT_FALSE(Detect());
  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_TRUE(IsStatusQuery(Frames()[0]));
  EXPECT_EQ(LogText(), "");
}

// A block never saved never matches: the first check reloads the image, later checks are quiet.
TEST_F(DetectTest, NeverSavedBlockReloadsOnceThenStaysQuiet) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  ext().CalibBlocks[0].CheckSUM = 0xFFFFFFFF;
  EXPECT_TRUE(Detect());
  EXPECT_EQ(ext().EepromLoaded, 1);
  EXPECT_EQ(ext().CalibBlocks[0].Valid, 1u);
  EXPECT_EQ(ext().CalibBlocks[0].CheckSUM, 0xE2u);
  EXPECT_EQ(ext().CalibBlocks[0].X[2], 910);
  EXPECT_EQ(LogText(), "Device change detected !\r\nLoading EEPROM : [OK] !\r\nDevice Setting Reloaded !\r\n");
  auto saved = kvtest::MakeExtension();
  ASSERT_TRUE(KvLoadCalibBlock(saved.get(), 3, 0));
  EXPECT_EQ(saved->CalibBlocks[0].CalibPoints, 4);
  EXPECT_EQ(saved->CalibBlocks[0].X[2], 910);

  ClearFrames();
  ClearLog();
  EXPECT_TRUE(Detect());
  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_EQ(LogText(), "");
}

TEST_F(DetectTest, ReloadNeedsEepromUse) {
  const struct {
    ULONG enable, notSupported;
  } cases[] = {{0, 0}, {1, 1}};
  for (const auto& c : cases) {
    port_.reset();
    Connect(kvsim::ControllerConfig::For(Family::Vega));
    StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
    ClearLog();
    ext().CalibBlocks[0].CheckSUM = 0xFFFFFFFF;
    ext().EnableEEPROM = c.enable;
    ext().EEPROMNotSupported = c.notSupported;
    EXPECT_TRUE(Detect());
    EXPECT_EQ(Frames().size(), 1u);
    EXPECT_EQ(LogText(), "Device change detected !\r\n");
  }
}

TEST_F(DetectTest, FailedReloadLeavesTheBlock) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  Bytes image = kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock());
  image[3] = 11;
  StoreImage(image);
  ext().CalibBlocks[0] = kvtest::GridBlock(9);
  ext().EepromLoaded = 1;
  EXPECT_TRUE(Detect());
  EXPECT_EQ(ext().EepromLoaded, 0);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9);
  EXPECT_EQ(LogText(), "Device change detected !\r\nLoading EEPROM : [FAILED] Invalid Data !\r\nDevice Setting Reload FAILED !\r\n");
}

// Five sub-devices: the stored index picks the block, under the conditions of the check.
TEST_F(DetectTest, SubDeviceSwitchByHeaderIndex) {
  const struct {
    const char* name;
    UCHAR storedIndex;
    ULONG detectEnable;
    UCHAR hold;
    ULONG expectedIndex;
  } cases[] = {
      {"index 3", 3, 1, 0, 3}, {"index 7", 7, 1, 0, 0}, {"detection off", 3, 0, 0, 0}, {"held", 3, 1, 1, 0},
      {"same index", 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    port_.reset();
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Vega);
    config.subDeviceCount = 5;
    Connect(config);
    {
      auto lock = port().lock();
      port().controller().SelectSubDevice(3);
      port().controller().EepromOf(3).working[127] = c.storedIndex;
    }
    ClearLog();
    ext().DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
    ext().CurrentBlock = &ext().CalibBlocks[0];
    ext().CurrentBlockIndex = 0;
    ext().DetectEnable = c.detectEnable;
    ext().DetectionHold = c.hold;
    ext().CalibBlocks[0].CheckSUM = 0xFFFFFFFF;
    EXPECT_TRUE(Detect()) << c.name;
    EXPECT_EQ(ext().CurrentBlockIndex, c.expectedIndex) << c.name;
    EXPECT_EQ(ext().CurrentBlock, &ext().CalibBlocks[c.expectedIndex]) << c.name;
    EXPECT_EQ(Frames().size(), 1u) << c.name;  // nothing loaded in this mode
    EXPECT_EQ(LogText(), c.expectedIndex == 3 ? "Device change detected ! (0) -> (3)\r\n" : "") << c.name;
  }
}

TEST_F(DetectTest, NashAsksItsIdentificationFirst) {
  Connect(kvsim::ControllerConfig::For(Family::Nash));
  StoreImage(kvtest::ImageOf(Family::Nash, kvtest::FourPointBlock()));
  ext().CalibBlocks[0] = kvtest::FourPointBlock();
  ext().CalibBlocks[0].CheckSUM = 0x62;
  EXPECT_TRUE(Detect());
  EXPECT_EQ(Commands(), (std::vector<UCHAR>{0xF2, 0xEF}));

  // A controller without EEPROM: the identification says so and nothing else is asked.
  port_.reset();
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Nash);
  config.identity.nashRevision = 0x15;
  Connect(config);
  EXPECT_FALSE(Detect());
  EXPECT_EQ(Commands(), std::vector<UCHAR>{0xF2});
  EXPECT_EQ(ext().EEPROMNotSupported, 1u);
}

TEST_F(DetectTest, FamiliesWithoutStatusQuery) {
  for (Family family : {Family::Atik, Family::Ross}) {
    port_.reset();
    Connect(kvsim::ControllerConfig::For(family));
    EXPECT_FALSE(Detect());
    EXPECT_TRUE(Frames().empty());
  }
}

// The thread checks every 400 ms, with five sub-devices every 150 ms.
TEST_F(DetectTest, ThreadCadence) {
  for (bool subDevices : {false, true}) {
    port_.reset();
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Vega);
    config.subDeviceCount = subDevices ? 5 : 1;
    Connect(config);
    ext().DriverFlags = subDevices ? KV_DRIVER_FLAG_SUB_DEVICES : 0;
    ext().DetectEnable = 1;
    ext().CommandTimeout = 600;
    ASSERT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
    const std::vector<int> times = StatusQueryTimes(4000);
    EXPECT_EQ(ext().CommandTimeout, 200);
    // Each gap is one check and the pause after it. How long a check takes on the virtual clock
    // depends on when the thread gets to run between the clock's steps, so only the pause bounds
    // every gap; the shortest gap tells the two pauses apart.
    const int period = subDevices ? 150 : 400;
    ASSERT_GE(times.size(), 3u) << subDevices;
    EXPECT_LE(times.size(), static_cast<size_t>(4000 / period + 1)) << subDevices;
    int shortest = 4000;
    for (size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], period) << subDevices;
      shortest = std::min(shortest, times[i] - times[i - 1]);
    }
    EXPECT_LT(shortest, subDevices ? 300 : 800) << subDevices;
    StopDetection();
    EXPECT_EQ(ext().DetectThread, nullptr);
  }
}

// The thread does not poll while detection is off, held, or the firmware calibration is on.
TEST_F(DetectTest, ThreadGating) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ASSERT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
  AdvanceWithThread(1);
  const struct {
    const char* name;
    ULONG enable;
    UCHAR hold;
    ULONG fwCalibActive;
  } cases[] = {{"off", 0, 0, 0}, {"held", 1, 1, 0}, {"firmware calibration", 1, 0, 1}};
  for (const auto& c : cases) {
    // What holds the thread off is set before what would let it poll.
    ext().FwCalibActive = c.fwCalibActive;
    ext().DetectionHold = c.hold;
    ext().DetectEnable = c.enable;
    EXPECT_TRUE(StatusQueryTimes(1000).empty()) << c.name;
  }
  ext().FwCalibActive = 0;
  EXPECT_FALSE(StatusQueryTimes(1000).empty());
}

// A stop right after the start ends the thread; a second start while it runs creates no other.
TEST_F(DetectTest, StopRightAfterStartAndOneThreadAtMost) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  ext().DetectEnable = 1;
  ext().DbgLevel = 1;
  ext().DetectStop = 1;
  ASSERT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
  const PKTHREAD first = ext().DetectThread;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
  EXPECT_EQ(ext().DetectThread, first);
  StopDetection();
  EXPECT_EQ(ext().DetectThread, nullptr);
  EXPECT_LE(StatusQueries(), 1);
  EXPECT_EQ(LogText(), "Start device change detection\r\nStop device change detection\r\n");

  // A stop with no thread only logs; a restart runs a new thread.
  StopDetection();
  const int queriesBefore = StatusQueries();
  ASSERT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
  EXPECT_NE(ext().DetectThread, nullptr);
  // The new thread checks at once, possibly before this thread looks again.
  AdvanceWithThread(10);
  EXPECT_GT(StatusQueries(), queriesBefore);
}

TEST_F(DetectTest, OnlyVegaAndNashGetAThread) {
  for (Family family : {Family::Lyra, Family::Atik, Family::Ross}) {
    port_.reset();
    Connect(kvsim::ControllerConfig::For(family));
    EXPECT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
    EXPECT_EQ(ext().DetectThread, nullptr);
  }
}

// Another controller with another calibration takes the place of the first: the thread reloads.
TEST_F(DetectTest, SwappedControllerReloadsTheNewCalibration) {
  const kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Vega);
  Connect(config);
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  UseStoredBlock();
  ext().DetectEnable = 1;
  ASSERT_EQ(STATUS_SUCCESS, KvStartDetection(&ext()));
  AdvanceWithThread(500);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 4);
  for (const Bytes& frame : Frames()) EXPECT_TRUE(IsStatusQuery(frame));

  const KV_CALIB_BLOCK other = kvtest::GridBlock(9);
  {
    auto lock = port().lock();
    port().controller().SwapController(config, kvtest::ImageOf(Family::Vega, other));
  }
  ext().CalibBlocks[0].Valid = 0;
  // The reload's first read of the image; the stop then lets the check that started it finish.
  const size_t before = Frames().size();
  auto reloading = [&] {
    const auto frames = Frames();
    return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(),
                       [](const Bytes& frame) { return !IsStatusQuery(frame); });
  };
  for (int ms = 0; ms < 10000 && !reloading(); ++ms) AdvanceWithThread(1);
  StopDetection();
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 9);
  EXPECT_EQ(ext().CalibBlocks[0].X[8], other.X[8]);
  EXPECT_EQ(ext().CalibBlocks[0].CheckSUM, KvCalibChecksum(KvFamilyVega, &other));
  EXPECT_EQ(ext().CalibBlocks[0].Valid, 1u);
  auto saved = kvtest::MakeExtension();
  ASSERT_TRUE(KvLoadCalibBlock(saved.get(), 3, 0));
  EXPECT_EQ(saved->CalibBlocks[0].CalibPoints, 9);
}

// A check that starts while a save runs waits for the save's end: its query never lands inside it.
TEST_F(DetectTest, SaveAndCheckNeverInterleave) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  UseStoredBlock();
  ext().DetectEnable = 1;
  auto save = std::async(std::launch::async, [&] { return KvSaveEeprom(&ext()); });
  while (Frames().size() < 20) clock().AdvanceMs(1);
  auto check = std::async(std::launch::async, [&] { return KvDetectDeviceChange(&ext()); });
  auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  while (!ready(save) || !ready(check)) clock().AdvanceMs(1);
  EXPECT_TRUE(save.get());
  EXPECT_TRUE(check.get());
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 133u);
  EXPECT_TRUE(IsStatusQuery(frames.back()));
  EXPECT_EQ(frames[131][0], KV_CMD_END);
}

// The reload at every start: the image of a controller whose calibration the driver does not know is
// loaded, and the variant's own calibration is read back and switched on.
class ReloadWithControllerTest : public DetectTest {
 protected:
  void SetUp() override {
    DetectTest::SetUp();
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &pdo_), STATUS_SUCCESS);
    kvplat::km::MarkAsPdo(pdo_, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
    ext().Pdo = pdo_;
  }
  void TearDown() override {
    IoDeleteDevice(pdo_);
    DetectTest::TearDown();
  }
  PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(ReloadWithControllerTest, ImageOfAnUnknownCalibrationIsLoaded) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  StoreImage(kvtest::ImageOf(Family::Vega, kvtest::FourPointBlock()));
  EXPECT_EQ(STATUS_SUCCESS, Run([&] { return KvReloadSettings(&ext()); }));
  EXPECT_EQ(ext().EepromLoaded, 1);
  EXPECT_EQ(ext().CalibBlocks[0].Valid, 1u);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 4);
  EXPECT_EQ(ext().CalibBlocks[0].CheckSUM, 0xE2u);
  EXPECT_EQ(ext().InterpolationOn, 1u);
  EXPECT_EQ(ErrorLogCodes(), std::vector<std::uint32_t>{0x4005001F});
}

TEST_F(ReloadWithControllerTest, VariantSwitchesItsOwnCalibrationOn) {
  Connect(kvsim::ControllerConfig::For(Family::Vega, true));
  ext().CalibBlocks[0] = kvtest::GridBlock(4);
  ASSERT_EQ(1u, Run([&] { return KvSaveFwCalibration(&ext()); }));
  EXPECT_EQ(STATUS_SUCCESS, Run([&] { return KvReloadSettings(&ext()); }));
  EXPECT_EQ(ext().FwCalibActive, 1u);
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 4);
  EXPECT_EQ(ext().CalibBlocks[0].X[2], 1020);
  EXPECT_EQ(ext().EepromLoaded, 0);  // nothing stored in the image's header
  auto lock = port().lock();
  EXPECT_TRUE(port().controller().FwCalibOn());
}

}  // namespace
