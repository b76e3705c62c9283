// The device-information sequence per family: command order, the values it stores and the defaults
// when no controller answers.
#include <string>

#include "protocol_fixture.h"
#include "sim_port.h"

namespace {

using kvsim::Family;

// Fixture for the device-information sequence. Connect builds the simulated port on ext(),
// GetDeviceInfo runs the sequence on a worker against the fixture clock, and Commands reads back
// what the host wrote.
class DeviceInfoTest : public kvtest::ProtocolTest {
 protected:
  // The port is destroyed before the base fixture's teardown runs, because Connect built it on
  // ext().
  void TearDown() override {
    port_.reset();
    kvtest::ProtocolTest::TearDown();
  }

  // ModelCode comes from the family and Started mirrors readLoop (1 or 0). Both are set before the
  // port is built. A second call replaces and destroys the previous port, so the returned
  // reference lasts only until the next Connect or TearDown.
  kvtest::SimPort& Connect(kvsim::ControllerConfig config, bool readLoop = false) {
    ext().ModelCode = kvsim::FamilyModelCode(config.family);
    ext().Started = readLoop ? 1 : 0;
    port_ = std::make_unique<kvtest::SimPort>(ext(), config);
    port_->readLoop = readLoop;
    return *port_;
  }

  // The call runs through RunOnWorker with clock(), so the sequence's waits pass on the simulated
  // clock. Any nonzero result counts as success.
  bool GetDeviceInfo() {
    return kvtest::RunOnWorker(clock(), [&] { return KvGetDeviceInfo(&ext()); }) != 0;
  }

  // The command byte of every frame the host wrote.
  std::vector<UCHAR> Commands() {
    // Frames are kept in write order, so comparing these vectors checks the order as well as the
    // set of commands.
    std::vector<UCHAR> commands;
    for (const auto& write : port_->Writes()) commands.push_back(write[0]);
    return commands;
  }

  // Null until Connect. Tests that reconnect reset it first.
  std::unique_ptr<kvtest::SimPort> port_;
};

// One parameter row: the family, whether a read loop runs, and the exact command bytes expected in
// the order they are written.
struct FamilyCase {
  const char* name;
  Family family;
  bool readLoop;
  std::vector<UCHAR> commands;
};

// Twelve commands, shared by Vega with and without a read loop and by Lyra.
// SilentControllerLeavesZeros expects twice this count, and OtherCommandsWaitForTheSequence
// expects 0xF5 right after it.
const std::vector<UCHAR> kVegaOrder = {0xF0, 0xEE, 0xED, 0xFF, 0xF6, 0xFC, 0xFA, 0xFE, 0xF8, 0xEB, 0xE9, 0xF1};

// The read-loop rows expect the same order as their plain rows, so a running read loop does not
// change what is asked. Atik and Ross share five commands, Nash has three.
const FamilyCase kFamilies[] = {
    {"Vega", Family::Vega, false, kVegaOrder},
    {"VegaReadLoop", Family::Vega, true, kVegaOrder},
    {"Lyra", Family::Lyra, false, kVegaOrder},
    {"Atik", Family::Atik, false, {0xF0, 0xEE, 0xED, 0xE5, 0xF1}},
    {"Ross", Family::Ross, false, {0xF0, 0xEE, 0xED, 0xE5, 0xF1}},
    {"Nash", Family::Nash, false, {0xF0, 0xF2, 0xF1}},
    {"NashReadLoop", Family::Nash, true, {0xF0, 0xF2, 0xF1}},
};

class DeviceInfoFamilyTest : public DeviceInfoTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(DeviceInfoFamilyTest, AsksInOrderAndStores) {
  const FamilyCase& c = GetParam();
  const kvsim::ControllerConfig config = kvsim::ControllerConfig::For(c.family);
  Connect(config, c.readLoop);
  // Preset to 1 so that the Nash case shows the sequence keeps it for the default identity.
  ext().TouchAutoRepeat = 1;

  EXPECT_TRUE(GetDeviceInfo());
  EXPECT_EQ(Commands(), c.commands);
  // The port must have recorded busyDuringSetup. After the call, DeviceInfoBusy and DetectionHold
  // must both be back to 0, so neither stays held once the sequence ends.
  EXPECT_TRUE(port_->busyDuringSetup);
  EXPECT_EQ(ext().DeviceInfoBusy, 0);
  EXPECT_EQ(ext().DetectionHold, 0);

  const kvsim::Identity& id = config.identity;
  const kvsim::FirmwareSettings& fw = id.firmware;
  // Vega and Lyra store the ADC bits and seven firmware settings but leave XRange at 0. Atik and
  // Ross store the ranges instead, with ADbit 10 and jitter 0. Nash builds both numbers from its
  // identification.
  switch (c.family) {
    case Family::Vega:
    case Family::Lyra:
      EXPECT_EQ(ext().ProductNumber, id.productNumber);
      EXPECT_EQ(ext().DevelopmentNumber, id.developmentNumber);
      EXPECT_EQ(ext().CalibBlocks[0].ADbit, id.adcBits);
      EXPECT_EQ(ext().FirmwareJitterConfig, fw.jitter);
      EXPECT_EQ(ext().FirmwarePenupConfig, fw.penup);
      EXPECT_EQ(ext().FirmwareSSDConfig, fw.ssd);
      EXPECT_EQ(ext().FirmwareDigitalFilterConfig, fw.digitalFilter);
      EXPECT_EQ(ext().FirmwareZConfig, fw.z);
      EXPECT_EQ(ext().FirmwareOuter, fw.outer);
      EXPECT_EQ(ext().FirmwareAdjoin, fw.adjoin);
      EXPECT_EQ(ext().XRange, 0);
      break;
    case Family::Atik:
    case Family::Ross:
      EXPECT_EQ(ext().ProductNumber, id.productNumber);
      EXPECT_EQ(ext().DevelopmentNumber, id.developmentNumber);
      EXPECT_EQ(ext().XRange, id.xRange);
      EXPECT_EQ(ext().YRange, id.yRange);
      EXPECT_EQ(ext().CalibBlocks[0].ADbit, 10u);
      EXPECT_EQ(ext().FirmwareJitterConfig, 0u);
      break;
    case Family::Nash:
      // The model number goes in the high 16 bits and the ADC bits in the low 16 bits, so adcBits
      // 10 gives (KV_MODEL_NUMBER_NASH << 16) + 10.
      EXPECT_EQ(ext().ProductNumber, (ULONG{KV_MODEL_NUMBER_NASH} << 16) + id.adcBits);
      // The kind goes in the high 16 bits and the revision's upper nibble in the low 16 bits: kind
      // 2 with revision 0x25 gives 0x20000 + 2 = 0x20002.
      EXPECT_EQ(ext().DevelopmentNumber, (ULONG{id.nashKind} << 16) + (id.nashRevision >> 4));
      EXPECT_EQ(ext().EEPROMNotSupported, 0u);
      EXPECT_EQ(ext().TouchAutoRepeat, 1u);
      EXPECT_EQ(ext().CalibBlocks[0].ADbit, 10u);
      break;
  }
  // With each family's default configuration, both flags stay 0.
  EXPECT_EQ(ext().FwCalibVariant, 0u);
  EXPECT_EQ(ext().LimitedController, 0u);
}

// The naming lambda turns each row's name into the test suffix, such as
// AsksInOrderAndStores/VegaReadLoop.
INSTANTIATE_TEST_SUITE_P(Families, DeviceInfoFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// The begin and end commands carry p4 = 1 for Ross; its controller ignores commands for 500 ms after
// the begin, which the pause covers.
TEST_F(DeviceInfoTest, RossFramesAndPause) {
  Connect(kvsim::ControllerConfig::For(Family::Ross));
  EXPECT_TRUE(GetDeviceInfo());
  const auto writes = port_->Writes();
  // Five writes, the same count as the Atik/Ross order in kFamilies.
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes.front(), kvtest::Frame6(0xF0, 0, 0, 0, 1));
  EXPECT_EQ(writes.back(), kvtest::Frame6(0xF1, 0, 0, 0, 1));
  EXPECT_NE(ext().ProductNumber, 0u);
}

TEST_F(DeviceInfoTest, FirmwareCalibratingVariant) {
  // The second argument of For gives the configuration whose answers set FwCalibVariant to 1.
  Connect(kvsim::ControllerConfig::For(Family::Vega, true));
  EXPECT_TRUE(GetDeviceInfo());
  EXPECT_EQ(ext().FwCalibVariant, 1u);
}

TEST_F(DeviceInfoTest, LimitedControllerOnlyReadsVersions) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Vega);
  // With this development number, the sequence stops after its first three commands and then
  // writes the end command.
  config.identity.developmentNumber = 0x0001AA55;
  Connect(config);
  EXPECT_TRUE(GetDeviceInfo());
  EXPECT_EQ(ext().LimitedController, 1u);
  EXPECT_EQ(Commands(), (std::vector<UCHAR>{0xF0, 0xEE, 0xED, 0xF1}));

  {
    // The controller is swapped while the port's lock is held.
    auto lock = port_->lock();
    config.identity.developmentNumber = 0x00030105;
    port_->controller().SwapController(config);
  }
  // Cleared so that the second Commands call shows only the second run.
  port_->ClearWrites();
  EXPECT_TRUE(GetDeviceInfo());
  // The new development number, 0x00030105, changes neither the flag nor the short order.
  EXPECT_EQ(ext().LimitedController, 1u) << "set once for the life of the device";
  EXPECT_EQ(Commands(), (std::vector<UCHAR>{0xF0, 0xEE, 0xED, 0xF1}));
}

// A Nash identification (kind and revision) and the two flags it is expected to produce.
struct NashIdentityCase {
  const char* name;
  std::uint8_t kind, revision;
  ULONG eepromNotSupported, touchAutoRepeat;
};

// Kind 1 and kind 2 below revision 0x20 report no EEPROM, while 0x20 and above do. Revision 0x40
// also clears TouchAutoRepeat from its preset of 1.
const NashIdentityCase kNashIdentities[] = {
    {"Kind1", 1, 0x25, 1, 1},
    {"Kind2Old", 2, 0x1F, 1, 1},
    {"Kind2WithEeprom", 2, 0x20, 0, 1},
    {"Kind2NoAutoRepeat", 2, 0x40, 0, 0},
};

class NashIdentityTest : public DeviceInfoTest, public ::testing::WithParamInterface<NashIdentityCase> {};

TEST_P(NashIdentityTest, Flags) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Nash);
  config.identity.nashKind = GetParam().kind;
  config.identity.nashRevision = GetParam().revision;
  Connect(config);
  ext().TouchAutoRepeat = 1;
  // Only KvReadVersions runs here, not the whole sequence.
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] { return KvReadVersions(&ext()); }));
  EXPECT_EQ(ext().EEPROMNotSupported, GetParam().eepromNotSupported);
  EXPECT_EQ(ext().TouchAutoRepeat, GetParam().touchAutoRepeat);
  // For example, kind 2 with revision 0x1F gives (2 << 16) + 1 = 0x20001.
  EXPECT_EQ(ext().DevelopmentNumber, (ULONG{GetParam().kind} << 16) + (GetParam().revision >> 4));
}

INSTANTIATE_TEST_SUITE_P(Answers, NashIdentityTest, ::testing::ValuesIn(kNashIdentities),
                         [](const auto& info) { return std::string(info.param.name); });

struct DefaultsCase {
  const char* name;
  ULONG modelCode;
  ULONG productNumber;
};

// Lyra's default uses the Vega model number with 1 in the low word, and Nash's low word is 0. The
// unknown model code 0x1234 expects the preset ProductNumber, so that row shows the value is left
// untouched.
const DefaultsCase kDefaults[] = {
    {"Atik", KV_MODEL_CODE_ATIK, (ULONG{KV_MODEL_NUMBER_ATIK} << 16) | 1},
    {"Ross", KV_MODEL_CODE_ROSS, (ULONG{KV_MODEL_NUMBER_ROSS} << 16) | 1},
    {"Vega", KV_MODEL_CODE_VEGA, (ULONG{KV_MODEL_NUMBER_VEGA} << 16) | 6},
    {"Lyra", KV_MODEL_CODE_LYRA, (ULONG{KV_MODEL_NUMBER_VEGA} << 16) | 1},
    {"Nash", KV_MODEL_CODE_NASH, ULONG{KV_MODEL_NUMBER_NASH} << 16},
    {"Other", 0x1234, 0x11112222},
};

class DeviceInfoDefaultsTest : public DeviceInfoTest, public ::testing::WithParamInterface<DefaultsCase> {};

// Nothing answers the baud-rate detection: nothing is asked and the family's defaults are set; ADbit,
// the ranges and the variant flag keep their values.
TEST_P(DeviceInfoDefaultsTest, WhenNoRateIsDetected) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  // Overwritten after Connect, so the defaults follow ModelCode and not the simulated controller's
  // family.
  ext().ModelCode = GetParam().modelCode;
  port_->rateDetected = false;
  ext().ProductNumber = 0x11112222;
  ext().DevelopmentNumber = 7;
  ext().FirmwareJitterConfig = 9;
  ext().FirmwareAdjoin = 9;
  ext().XRange = 1000;
  ext().CalibBlocks[0].ADbit = 12;

  // Without a detected rate the call returns false and writes no frame at all.
  EXPECT_FALSE(GetDeviceInfo());
  EXPECT_TRUE(port_->Writes().empty());
  EXPECT_EQ(ext().ProductNumber, GetParam().productNumber);
  // DevelopmentNumber, jitter and adjoin are reset to 0, while XRange and ADbit keep their presets
  // of 1000 and 12.
  EXPECT_EQ(ext().DevelopmentNumber, 0u);
  EXPECT_EQ(ext().FirmwareJitterConfig, 0u);
  EXPECT_EQ(ext().FirmwareAdjoin, 0u);
  EXPECT_EQ(ext().XRange, 1000);
  EXPECT_EQ(ext().CalibBlocks[0].ADbit, 12u);
}

INSTANTIATE_TEST_SUITE_P(Families, DeviceInfoDefaultsTest, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceInfoTest, FixedRateAsksAndSetsNothing) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  port_->rateDetected = false;
  // With baudFixed set, unlike the defaults case, the presets stay: nothing is asked and nothing
  // is replaced.
  port_->baudFixed = 1;
  ext().ProductNumber = 0x17700006;
  ext().DevelopmentNumber = 5;
  EXPECT_FALSE(GetDeviceInfo());
  EXPECT_TRUE(port_->Writes().empty());
  EXPECT_EQ(ext().ProductNumber, 0x17700006u);
  EXPECT_EQ(ext().DevelopmentNumber, 5u);
}

// A controller that stops answering after the detection: every query fails twice, the values read as 0.
TEST_F(DeviceInfoTest, SilentControllerLeavesZeros) {
  Connect(kvsim::ControllerConfig::For(Family::Lyra));
  {
    auto lock = port_->lock();
    // The controller is silenced under the port's lock, before the sequence starts.
    port_->controller().SetSilent(true);
  }
  ext().FirmwareSSDConfig = 5;
  ext().CalibBlocks[0].ADbit = 12;
  EXPECT_TRUE(GetDeviceInfo());
  // 24 writes, twice the twelve of the full order.
  EXPECT_EQ(port_->Writes().size(), 2u * kVegaOrder.size());
  EXPECT_EQ(ext().ProductNumber, 0u);
  EXPECT_EQ(ext().FirmwareSSDConfig, 0u);
  EXPECT_EQ(ext().CalibBlocks[0].ADbit, 12u) << "a failed ADC query leaves ADbit";
}

TEST_F(DeviceInfoTest, ClosedEngineAsksNothing) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  // Once commands are closed, the port is not even set up: setupCalls stays 0. Reopening lets the
  // sequence run again.
  KvCloseCommands(&ext());
  EXPECT_FALSE(GetDeviceInfo());
  EXPECT_EQ(port_->setupCalls, 0);
  KvOpenCommands(&ext());
  EXPECT_TRUE(GetDeviceInfo());
}

// Another thread's command waits until the whole sequence has ended.
TEST_F(DeviceInfoTest, OtherCommandsWaitForTheSequence) {
  Connect(kvsim::ControllerConfig::For(Family::Vega));
  // Everything runs on a worker so the simulated clock can advance while the sequence waits.
  auto commands = kvtest::RunOnWorker(clock(), [&] {
    auto info = std::async(std::launch::async, [&] { return KvGetDeviceInfo(&ext()); });
    // The acquire read waits until the sequence has marked itself busy, or has already finished,
    // before the other command is sent.
    while (ReadUCharAcquire(&ext().DeviceInfoBusy) == 0 && info.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::this_thread::yield();
    }
    UCHAR response[6];
    // This blocks until the sequence ends, so 0xF5 is written only after the whole order.
    KvSendFrameCommand(&ext(), 0xF5, 0, 0, 0, 3, response);
    info.get();
    return Commands();
  });
  std::vector<UCHAR> expected = kVegaOrder;
  expected.push_back(0xF5);
  EXPECT_EQ(commands, expected);
}

}  // namespace
