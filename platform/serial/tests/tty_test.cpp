// The terminal backend against pseudo-terminals, on the real clock: a pair whose master the test holds,
// and the simulator's pseudo-terminal server. Every wait is bounded by a short real-time limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "iomanager.h"
#include "kvshared.h"
#include "kvsim/pty_server.h"
#include "kvsim/wire.h"
#include "serial_stack.h"
#include "serial_test_util.h"
#include "testing.h"

namespace kvplat::serial::test {
namespace {

// Three seconds in 100 ns ticks; every wait in these tests is bounded by it, so a line that never
// answers fails the test instead of hanging it.
constexpr Time100ns kLimit = 3 * kTicksPerSecond;

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override { km::ResetForTest(); }
  // The open handle is closed before the port, stack and driver it was opened on are destroyed,
  // and the kernel-side state is reset only after all of them are gone.
  void TearDown() override {
    if (file_) km::CloseDevice(file_);
    port_.reset();
    stack_.reset();
    driver_.reset();
    km::ResetForTest();
  }

  // Sends a device control with an empty output buffer and gives the status that Wait returns by
  // the deadline.
  NTSTATUS Ioctl(ULONG code, const std::vector<UCHAR>& input) {
    auto request = km::SendDeviceIoControl(file_, code, input, 0);
    return request->Wait(MonotonicNow() + kLimit);
  }

  std::unique_ptr<SerialDriver> driver_;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<SerialStack> stack_;
  PFILE_OBJECT file_ = nullptr;
};

// Reads n bytes from fd within the limit.
Bytes ReadFromFd(int fd, std::size_t n) {
  Bytes got;
  const Time100ns deadline = MonotonicNow() + kLimit;
  while (got.size() < n && MonotonicNow() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    std::uint8_t buffer[64];
    ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
    if (r > 0) got.insert(got.end(), buffer, buffer + r);
  }
  return got;
}

class PtyPair {
 public:
  // The name openpty fills in is the slave's path, which the backend opens by name. If openpty
  // fails, ok_ stays false and the path is empty.
  PtyPair() {
    char name[128] = {};
    ok_ = ::openpty(&master_, &slave_, name, nullptr, nullptr) == 0;
    path_ = name;
  }
  // The master is closed only if CloseMaster has not done so already, because CloseMaster sets it
  // to -1.
  ~PtyPair() {
    if (ok_) {
      CloseMaster();
      ::close(slave_);
    }
  }
  // Closing the master hangs up the slave side that the backend holds. Calling this again does
  // nothing.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  bool ok() const { return ok_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

 private:
  bool ok_ = false;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The termios settings are read on the slave because that is the terminal the backend opened.
// After the two ioctls it must show 19200 baud, 8-bit characters, no parity, one stop bit and
// non-canonical input.
TEST_F(TtyTest, PortSettingsBecomeTheTerminalsAndBytesFlowBothWays) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  driver_ = std::make_unique<SerialDriver>();
  ASSERT_EQ(driver_->CreatePort(5, std::make_unique<TtyBackend>(pty.path()), &port_), STATUS_SUCCESS);
  ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM5", &file_), STATUS_SUCCESS);

  EXPECT_EQ(Ioctl(IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 8}), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200})), STATUS_SUCCESS);
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(tio.c_lflag & ICANON, 0u);

  // 0x0A and 0xFF must reach the master unchanged, which holds only if raw mode turned off newline
  // and character translation.
  EXPECT_EQ(km::SendWrite(file_, {0x01, 0x0A, 0xFF})->Wait(MonotonicNow() + kLimit), STATUS_SUCCESS);
  EXPECT_EQ(ReadFromFd(pty.master(), 3), (Bytes{0x01, 0x0A, 0xFF}));

  // The read is queued before the master writes, so the backend's reader thread must complete it
  // when the bytes arrive.
  auto read = km::SendRead(file_, 3);
  const std::uint8_t incoming[] = {0x07, 0x0D, 0x80};
  ASSERT_EQ(::write(pty.master(), incoming, sizeof incoming), 3);
  EXPECT_EQ(read->Wait(MonotonicNow() + kLimit), STATUS_SUCCESS);
  EXPECT_EQ(read->Output(), (Bytes{0x07, 0x0D, 0x80}));

  // A read pending when the port closes is cancelled, and the reader thread ends with the line.
  auto pending = km::SendRead(file_, 1);
  // file_ is cleared so that TearDown does not close the handle a second time.
  km::CloseDevice(file_);
  file_ = nullptr;
  EXPECT_EQ(pending->Wait(MonotonicNow() + kLimit), STATUS_CANCELLED);
}

// Closing the master makes the reader see a hang-up. Both the pending read and any read sent
// afterwards must fail with STATUS_DEVICE_NOT_CONNECTED.
TEST_F(TtyTest, HangUpOfTheOtherSideFailsTheReads) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  driver_ = std::make_unique<SerialDriver>();
  ASSERT_EQ(driver_->CreatePort(5, std::make_unique<TtyBackend>(pty.path()), &port_), STATUS_SUCCESS);
  ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM5", &file_), STATUS_SUCCESS);
  auto read = km::SendRead(file_, 1);
  pty.CloseMaster();
  EXPECT_EQ(read->Wait(MonotonicNow() + kLimit), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(km::SendRead(file_, 1)->Wait(MonotonicNow() + kLimit), STATUS_DEVICE_NOT_CONNECTED);
}

// The read is sent before the touch, so it waits for the packet bytes. The first 12 bytes it
// receives must match the first 12 bytes the simulated controller recorded as sent.
TEST_F(TtyTest, SimulatorOnTheRealClockSendsTouchPackets) {
  stack_ = SerialStack::WithSimulator(3, kvsim::ControllerConfig::For(kvsim::Family::Vega));
  ASSERT_NE(stack_, nullptr);
  ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM3", &file_), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200})), STATUS_SUCCESS);
  auto read = km::SendRead(file_, 12);
  stack_->Simulator()->Access([](kvsim::Controller& c) { c.TouchDownRaw(0, {500, 600}); });
  EXPECT_EQ(read->Wait(MonotonicNow() + kLimit), STATUS_SUCCESS);
  km::CloseDevice(file_);
  file_ = nullptr;
  Bytes sent;
  stack_->Simulator()->Access([&](kvsim::Controller& c) { sent = c.SentBytes(); });
  ASSERT_GE(sent.size(), 12u);
  EXPECT_EQ(read->Output(), Bytes(sent.begin(), sent.begin() + 12));
}

// CreatePort succeeds with a path that does not exist, so the backend opens the device only when
// the handle is opened; that open fails with STATUS_NO_SUCH_DEVICE.
TEST_F(TtyTest, OpenFailsForAMissingDevice) {
  driver_ = std::make_unique<SerialDriver>();
  ASSERT_EQ(driver_->CreatePort(6, std::make_unique<TtyBackend>("/nonexistent/ttyKV0"), &port_), STATUS_SUCCESS);
  EXPECT_EQ(km::OpenDevice(u"\\DosDevices\\COM6", &file_), STATUS_NO_SUCH_DEVICE);
  file_ = nullptr;
}

// A real pseudo-terminal server runs the controller on its own thread, and the stack reaches it
// through the slave path, with no in-process simulator. A 6-byte 0xEE frame must be answered by
// six bytes that start with 0xEE and equal everything the controller sent.
TEST_F(TtyTest, SimulatedControllerOnThePseudoTerminalServerAnswers) {
  kvsim::Controller controller(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  kvsim::PtyServer server(controller, {});
  std::string error;
  ASSERT_TRUE(server.Open(&error)) << error;
  std::atomic<bool> stop{false};
  std::thread serving([&] { server.Serve(stop); });

  ControllerPdoConfig pdo;
  pdo.modelNumber = KV_MODEL_NUMBER_VEGA;
  stack_ = SerialStack::WithTty(3, server.SlavePath(), pdo);
  ASSERT_NE(stack_, nullptr);
  EXPECT_EQ(stack_->Simulator(), nullptr);
  ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM3", &file_), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 8}), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200})), STATUS_SUCCESS);

  auto read = km::SendRead(file_, 6);
  EXPECT_EQ(km::SendWrite(file_, kvsim::Frame6(0xEE, 0, 0, 0, 0))->Wait(MonotonicNow() + kLimit), STATUS_SUCCESS);
  EXPECT_EQ(read->Wait(MonotonicNow() + kLimit), STATUS_SUCCESS);
  auto answer = read->Output();
  km::CloseDevice(file_);
  file_ = nullptr;
  // The server thread is stopped and joined only after the handle is closed.
  stop = true;
  serving.join();

  ASSERT_EQ(answer.size(), 6u);
  EXPECT_EQ(answer[0], 0xEE);
  EXPECT_EQ(answer, controller.SentBytes());
}

}  // namespace
}  // namespace kvplat::serial::test
