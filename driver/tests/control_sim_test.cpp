// Control device codes that talk to the controller, against the simulated controller with the read
// loop running: firmware settings, raw command and response, the sub-device switch.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "control_fixture.h"
#include "protocol_fixture.h"
#include "sim_port.h"

namespace {

using kvsim::Family;
using kvtest::AsU32;
using kvtest::Bytes;
using kvtest::Frame6;
using kvtest::U32;

// Fixture for codes that reach a controller: Connect attaches a simulated controller with its read
// loop running and only then creates and opens the control device. Every test must call Connect
// before Call, since both need the port and the device.
class ControlSimTest : public kvtest::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    // The port number is set before any control device exists, so the device is created for port
    // 3.
    ext().ComNumber = 3;
  }
  void TearDown() override {
    // The control device goes first, then the simulated port, then the base fixture's state: the
    // reverse of the order in which Connect builds them.
    device_.Destroy();
    port_.reset();
    ProtocolTest::TearDown();
  }

  void Connect(Family family) {
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
    config.beginSettleMs = 0;
    // The model code follows the simulated family. Started is set because the control gate fails
    // every request while the device is stopped.
    ext().ModelCode = kvsim::FamilyModelCode(family);
    ext().Started = 1;
    port_ = std::make_unique<kvtest::SimPort>(ext(), config);
    port_->readLoop = true;
    // Create returns void and uses ASSERT internally; ASSERT_NO_FATAL_FAILURE carries its fatal
    // failures into this test.
    ASSERT_NO_FATAL_FAILURE(device_.Create(&ext()));
  }

  struct Result {
    NTSTATUS status;
    Bytes output;
  };
  // The request on a worker thread while the clock moves.
  Result Call(ULONG index, const Bytes& input, ULONG outputLength) {
    return kvtest::RunOnWorker(clock(), [&] {
      auto request = device_.Send(index, input, outputLength);
      // The status and output are copied into the Result before the request pointer goes out of
      // scope.
      return Result{request->Status().Status, request->Output()};
    });
  }

  // Counts writes equal to the whole frame. A frame sent twice counts 2, so an expectation of 1
  // means exactly one send.
  size_t WritesOf(const Bytes& frame) {
    size_t count = 0;
    for (const Bytes& write : port_->Writes()) count += write == frame;
    return count;
  }

  std::unique_ptr<kvtest::SimPort> port_;
  kvtest::ControlDevice device_;
};

// One firmware setting code. kept points at the extension field that must hold the full written
// value afterwards.
struct FirmwareCase {
  const char* name;
  ULONG index;
  Bytes frame;  // the command frame for the value 0x123456
  ULONG KV_DEVICE_EXTENSION::*kept;
};

// The frames carry only the value's low bytes. Jitter, Penup, DigitalFilter and Adjoin send 0x56;
// Z and Outer send 0x34 0x56; SSD sends 0x12 0x34 0x56.
const FirmwareCase kFirmware[] = {
    {"Jitter", 46, Frame6(0xF5, 0, 0, 0, 0x56), &KV_DEVICE_EXTENSION::FirmwareJitterConfig},
    {"Z", 47, Frame6(0xF7, 0, 0, 0x34, 0x56), &KV_DEVICE_EXTENSION::FirmwareZConfig},
    {"SSD", 48, Frame6(0xF9, 0, 0x12, 0x34, 0x56), &KV_DEVICE_EXTENSION::FirmwareSSDConfig},
    {"Penup", 49, Frame6(0xFB, 0, 0, 0, 0x56), &KV_DEVICE_EXTENSION::FirmwarePenupConfig},
    {"DigitalFilter", 50, Frame6(0xFD, 0, 0, 0, 0x56), &KV_DEVICE_EXTENSION::FirmwareDigitalFilterConfig},
    {"Outer", 60, Frame6(0xEC, 0, 0, 0x34, 0x56), &KV_DEVICE_EXTENSION::FirmwareOuter},
    {"Adjoin", 61, Frame6(0xEA, 0, 0, 0, 0x56), &KV_DEVICE_EXTENSION::FirmwareAdjoin},
};

class FirmwareTest : public ControlSimTest, public ::testing::WithParamInterface<FirmwareCase> {};

// The extension keeps all of 0x123456 even when the frame carried only part of it, and a read
// returns the kept value.
TEST_P(FirmwareTest, WriteSendsTheCommandAndKeepsTheValue) {
  const FirmwareCase& c = GetParam();
  Connect(Family::Vega);
  const Result written = Call(c.index, U32(0x123456), 0);
  EXPECT_EQ(written.status, STATUS_SUCCESS);
  EXPECT_EQ(WritesOf(c.frame), 1u);
  EXPECT_EQ(ext().*c.kept, 0x123456u);
  const Result read = Call(c.index, {}, 4);
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(read.output, U32(0x123456));
  // Two input bytes are neither none nor four, so the write is refused.
  EXPECT_EQ(Call(c.index, {1, 2}, 0).status, STATUS_INVALID_BUFFER_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Codes, FirmwareTest, ::testing::ValuesIn(kFirmware),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlSimTest, RawCommandThenRawResponse) {
  Connect(Family::Vega);
  // The input has six bytes. The sixth, 0x77, does not appear in the frame; the frame carries the
  // first five and their checksum.
  EXPECT_EQ(Call(98, {KV_CMD_PRODUCT_NUMBER, 0, 0, 0, 0, 0x77}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(WritesOf(Frame6(KV_CMD_PRODUCT_NUMBER, 0, 0, 0, 0)), 1u) << "five bytes and their checksum";
  // The raw response comes back as five bytes, beginning with the command byte it answers.
  const Result response = Call(99, {}, 5);
  ASSERT_EQ(response.status, STATUS_SUCCESS);
  ASSERT_EQ(response.output.size(), 5u);
  EXPECT_EQ(response.output[0], KV_CMD_PRODUCT_NUMBER);
  EXPECT_EQ(Call(99, {}, 5).status, STATUS_UNSUCCESSFUL) << "no further response";
}

TEST_F(ControlSimTest, SubDeviceSwitchReadsTheResolutionIntoTheNewBlock) {
  Connect(Family::Vega);
  // Without this flag, code 114 is not supported at all, as ActDeviceIdWithoutSubDevices shows.
  ext().DriverFlags = KV_DRIVER_FLAG_SUB_DEVICES;
  // ADbit is cleared so that a nonzero value afterwards proves the switch read the resolution from
  // the controller.
  ext().CalibBlocks[2].ADbit = 0;
  ext().DetectEnable = 1;
  EXPECT_EQ(Call(114, U32(2), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ext().CurrentBlockIndex, 2u);
  EXPECT_EQ(ext().CurrentBlock, &ext().CalibBlocks[2]);
  EXPECT_NE(ext().CalibBlocks[2].ADbit, 0u);
  EXPECT_EQ(ext().DetectEnable, 1u) << "the detection is held off by the sequence, not by this flag";
  // A read returns a single byte holding the index, even though four bytes were asked for.
  EXPECT_EQ(Call(114, {}, 4).output, Bytes{2});

  // An out-of-range index still reports success.
  EXPECT_EQ(Call(114, U32(5), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ext().CurrentBlockIndex, 2u) << "an index of 5 or more changes nothing";
}

// A baud-rate read first runs the device information; a write is kept in memory.
TEST_F(ControlSimTest, BaudRateReadQueriesTheDevice) {
  Connect(Family::Vega);
  // ProductNumber is cleared so that a nonzero value after the read shows that the device
  // information query ran.
  ext().ProductNumber = 0;
  EXPECT_EQ(Call(45, U32(9600), 0).status, STATUS_SUCCESS);
  const Result read = Call(45, {}, 4);
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(read.output, U32(9600));
  EXPECT_NE(ext().ProductNumber, 0u) << "the device information was read";
}

// Whether the thread tid of this process is blocked (asleep in the kernel), from its /proc state.
bool ThreadBlocked(pid_t tid) {
  // After the process ID, the stat line holds the thread name in parentheses, and that name can
  // contain spaces or ')'. The state letter therefore sits two characters after the last ')'. If
  // the thread is gone, the text is empty and the result is false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name = text.rfind(')');
  // S is an interruptible sleep and D an uninterruptible one; both count as blocked.
  return name != std::string::npos && name + 2 < text.size() && (text[name + 2] == 'S' || text[name + 2] == 'D');
}

// While a control request holds the command sequence, another thread's command waits for it.
TEST_F(ControlSimTest, PointSetWriteHoldsTheSequence) {
  Connect(Family::Vega);
  // The test thread takes the sequence before the writer starts, so the writer's request has to
  // wait.
  ASSERT_TRUE(KvAcquireSequence(&ext()));
  std::atomic<bool> done{false};
  std::atomic<pid_t> writerId{0};
  std::thread writer([&] {
    writerId = static_cast<pid_t>(::syscall(SYS_gettid));
    // A count of 4 followed by four x,y pairs of eight bytes each: 4 + 32 bytes.
    Bytes set(4 + 32);
    set[0] = 4;
    device_.Send(21, set, 0);
    done = true;
  });
  // The write has either finished or gone to sleep waiting for the sequence; either is settled, however
  // slowly the writer is scheduled.
  while (writerId == 0) std::this_thread::yield();
  while (!done && !ThreadBlocked(writerId)) std::this_thread::yield();
  EXPECT_FALSE(done.load()) << "the write waits for the sequence another thread holds";
  // Fifty simulated milliseconds pass without the write finishing, so the wait is not a short
  // timeout.
  for (int i = 0; i < 50 && !done; ++i) clock().AdvanceMs(1);
  EXPECT_FALSE(done.load()) << "the write waits for the sequence another thread holds";
  // After the release, the clock keeps moving until the writer reports done, covering any timed
  // steps the write takes once it holds the sequence.
  KvReleaseSequence(&ext());
  while (!done) clock().AdvanceMs(1);
  writer.join();
  // The count of 4 from the input reached block 0.
  EXPECT_EQ(ext().CalibBlocks[0].CalibPoints, 4);
}

}  // namespace
