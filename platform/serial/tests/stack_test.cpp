// A COM port with a simulated controller behind it and the enumerator's PDO on it, driven through the PDO
// as the touch driver drives it.
#include <gtest/gtest.h>

#include <atomic>

#include "iomanager.h"
#include "kvshared.h"
#include "kvsim/wire.h"
#include "serial_stack.h"
#include "serial_test_util.h"

namespace kvplat::serial::test {
namespace {

// Builds a SerialStack for COM3 with a simulated controller behind the port and drives it only
// through the stack's PDO, as a driver above does: fresh IRPs sent with IoCallDriver,
// device-control requests through SyncIoctl, and a time line moved by advancing the virtual clock.
// Tests compare what reads return with the bytes the simulator reports sending, and the frames it
// reports receiving with what was written. TearDown sends cleanup and close through the PDO when a
// test opened it, destroys the stack, flushes DPCs and requires every IRP to have been freed.
constexpr ULONG MAXU = MAXULONG;

class StackTest : public km::KmTest {
 protected:
  void TearDown() override {
    if (opened_) {
      // There is no file object here, so cleanup and close are sent by hand, and they must reach
      // the PDO before the stack is destroyed.
      DirectRequest cleanup(stack_->Pdo(), IRP_MJ_CLEANUP);
      cleanup.Call();
      cleanup.Wait();
      DirectRequest close(stack_->Pdo(), IRP_MJ_CLOSE);
      close.Call();
      close.Wait();
    }
    stack_.reset();
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::LiveIrps(), 0u) << "requests were not freed";
    KmTest::TearDown();
  }

  void Build(kvsim::Family family, ControllerPdoConfig pdo = {}, std::uint32_t baud = 0) {
    auto config = kvsim::ControllerConfig::For(family);
    // 0 keeps the family's own rate from ControllerConfig::For.
    if (baud) config.baud = baud;
    stack_ = SerialStack::WithSimulator(3, config, std::move(pdo));
    ASSERT_NE(stack_, nullptr);
  }

  PDEVICE_OBJECT Pdo() { return stack_->Pdo(); }
  kvsim::Controller& Sim() { return stack_->Simulator()->Controller(); }

  void Open() {
    DirectRequest create(Pdo(), IRP_MJ_CREATE);
    create.Call();
    ASSERT_EQ(create.Wait(), STATUS_SUCCESS);
    opened_ = true;
  }

  // The port set up as the touch driver sets it up, at the given rate.
  void SetUp8N1(ULONG baud) {
    ASSERT_EQ(SyncIoctl(Pdo(), IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 8}, 0).status, STATUS_SUCCESS);
    ASSERT_EQ(SyncIoctl(Pdo(), IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(baud), 0).status, STATUS_SUCCESS);
  }

  void SetTimeouts(SERIAL_TIMEOUTS t) {
    ASSERT_EQ(SyncIoctl(Pdo(), IOCTL_SERIAL_SET_TIMEOUTS, BytesOf(t), 0).status, STATUS_SUCCESS);
  }

  void Write(const Bytes& frame) {
    DirectRequest write(Pdo(), IRP_MJ_WRITE, static_cast<ULONG>(frame.size()));
    std::copy(frame.begin(), frame.end(), write.Buffer().begin());
    write.Call();
    ASSERT_EQ(write.Wait(), STATUS_SUCCESS);
    // Runs work the completed write queued, so the simulator has the frame before the test goes
    // on.
    KeFlushQueuedDpcs();
  }

  // Reads up to n bytes with the polled time-outs of the command engine, advancing the clock until the
  // read completes.
  NTSTATUS PolledRead(ULONG n, Bytes* bytes) {
    // Read interval and multiplier MAXU with a 100 ms constant: returns what is waiting, else the
    // first bytes, else STATUS_TIMEOUT after 100 ms; the 200 ms loop bound leaves room for that.
    SetTimeouts({MAXU, MAXU, 100, 0, 0});
    DirectRequest read(Pdo(), IRP_MJ_READ, n);
    read.Call();
    for (int ms = 0; ms < 200 && !read.Done(); ++ms) clock().AdvanceMs(1);
    NTSTATUS status = read.Wait();
    // Only the Information bytes count; the rest of the buffer stays zero.
    bytes->assign(read.Buffer().begin(), read.Buffer().begin() + static_cast<std::ptrdiff_t>(read.Information()));
    return status;
  }

  std::unique_ptr<SerialStack> stack_;
  bool opened_ = false;
};

TEST_F(StackTest, WriteReachesTheSimulatorAndItsAnswerIsRead) {
  Build(kvsim::Family::Vega);
  Open();
  SetUp8N1(19200);
  SetTimeouts({0, 0, 0, 0, 0});
  DirectRequest read(Pdo(), IRP_MJ_READ, 6);
  // With all-zero time-outs the read pends until all 6 bytes arrive, and the answer to the written
  // frame supplies them.
  EXPECT_EQ(read.Call(), STATUS_PENDING);
  Write(kvsim::Frame6(0xEE, 0, 0, 0, 0));
  ASSERT_EQ(read.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(read.Information(), 6u);
  EXPECT_EQ(read.Buffer(), Sim().SentBytes());
  EXPECT_EQ(read.Buffer()[0], 0xEE);
  ASSERT_EQ(Sim().Frames().size(), 1u);
  EXPECT_EQ(Sim().Frames()[0], kvsim::Frame6(0xEE, 0, 0, 0, 0));
}

struct BaudCase {
  const char* name;
  kvsim::Family family;
  std::uint32_t controllerBaud;
  ULONG portBaud;
  bool answers;
};

// The port's rate must equal the controller's for any answer: VegaProbedAt9600 and AtikAt19200
// differ, and then the simulator receives no frame and the polled read times out empty.
const BaudCase kBaudCases[] = {
    {"VegaAt19200", kvsim::Family::Vega, 19200, 19200, true},
    {"VegaProbedAt9600", kvsim::Family::Vega, 19200, 9600, false},
    {"VegaConfiguredFor9600", kvsim::Family::Vega, 9600, 9600, true},
    {"AtikAt38400", kvsim::Family::Atik, 38400, 38400, true},
    {"AtikAt19200", kvsim::Family::Atik, 38400, 19200, false},
};

class StackBaud : public StackTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(StackBaud, ControllerAnswersOnlyAtItsRate) {
  const BaudCase& c = GetParam();
  Build(c.family, {}, c.controllerBaud);
  Open();
  SetUp8N1(c.portBaud);
  Write(kvsim::Frame6(0xF1, 0, 0, 0, 0));
  Bytes answer;
  NTSTATUS status = PolledRead(6, &answer);
  if (c.answers) {
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0xF1);
  } else {
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_TRUE(answer.empty());
    EXPECT_TRUE(Sim().Frames().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Stack, StackBaud, ::testing::ValuesIn(kBaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StackTest, TouchPacketsArriveOnTheVirtualClock) {
  Build(kvsim::Family::Vega);
  Open();
  SetUp8N1(19200);
  SetTimeouts({0, 0, 0, 0, 0});
  DirectRequest read(Pdo(), IRP_MJ_READ, 6);
  read.Call();
  stack_->Simulator()->Access([](kvsim::Controller& c) { c.TouchDownRaw(0, {300, 400}); });
  for (int ms = 0; ms < 50 && !read.Done(); ++ms) clock().AdvanceMs(1);
  ASSERT_EQ(read.Wait(), STATUS_SUCCESS);
  Bytes sent = Sim().SentBytes();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(read.Buffer(), Bytes(sent.begin(), sent.begin() + 6));

  // Nothing reads for a while: the packets wait in the port.
  clock().AdvanceMs(100);
  // No read is pending, so the packets sent in these 100 ms pile up in the port: at least 9
  // six-byte packets, 54 bytes.
  EXPECT_GE(stack_->Port().BytesWaiting(), 6u * 9);
}

TEST_F(StackTest, PurgeDropsBufferedInput) {
  Build(kvsim::Family::Vega);
  Open();
  SetUp8N1(19200);
  stack_->Simulator()->Access([](kvsim::Controller& c) {
    c.TouchDownRaw(0, {300, 400});
    c.SendUnsolicited(std::vector<std::uint8_t>{0x55});
  });
  clock().AdvanceMs(35);
  ASSERT_GT(stack_->Port().BytesWaiting(), 0u);
  stack_->Simulator()->Access([](kvsim::Controller& c) { c.LiftAll(); });
  clock().AdvanceMs(5);
  // Input buffered up to now is dropped, and the polled read that follows gets nothing in its 100
  // ms.
  EXPECT_EQ(SyncIoctl(Pdo(), IOCTL_SERIAL_PURGE, BytesOf(SERIAL_PURGE_RXCLEAR), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(stack_->Port().BytesWaiting(), 0u);
  Bytes rest;
  EXPECT_EQ(PolledRead(1, &rest), STATUS_TIMEOUT);
}

TEST_F(StackTest, ReadLoopOfOneByteReadsSeesEveryByteInOrder) {
  Build(kvsim::Family::Vega);
  Open();
  SetUp8N1(19200);
  SetTimeouts({0, 0, 0, 0, 0});
  stack_->Simulator()->Access([](kvsim::Controller& c) { c.TouchDownRaw(0, {100, 200}); });
  clock().AdvanceMs(25);
  Bytes got;
  for (;;) {
    DirectRequest read(Pdo(), IRP_MJ_READ, 1);
    // With bytes waiting each one-byte read completes inside IoCallDriver; the first that pends
    // ends the loop, and its DirectRequest destructor cancels it and waits. The bytes collected
    // must be every byte the simulator sent, in order.
    if (read.Call() == STATUS_PENDING) break;  // nothing waiting any more
    EXPECT_TRUE(read.CompletedInCall());
    got.push_back(read.Buffer()[0]);
  }
  EXPECT_EQ(got, Sim().SentBytes());
}

// A read loop on one reused request, issuing the next read from the completion routine, as the touch
// driver's loop does: reads that complete inside the issuing call are issued again by the issuer, so
// the stack does not grow however many bytes are waiting.
class ReadLoop {
 public:
  // One IRP, with the device's stack size, is reused for every read and freed only here.
  explicit ReadLoop(PDEVICE_OBJECT device) : device_(device), irp_(IoAllocateIrp(device->StackSize, FALSE)) {}
  ~ReadLoop() { IoFreeIrp(irp_); }

  void Start() { Issue(); }
  void Stop() {
    // stop_ keeps Issue from sending again; the cancel ends the pending read, whose completion
    // then sets ended_.
    stop_ = true;
    IoCancelIrp(irp_);
  }
  const Bytes& Received() const { return received_; }
  int MaxDepth() const { return maxDepth_; }

 private:
  // state_ is 1 while IoCallDriver runs. A completion arriving inside the call moves it to 3, and
  // this loop sends the next read itself instead of the completion routine nesting another Issue;
  // depth_ counts how deep Issue is nested.
  void Issue() {
    ++depth_;
    maxDepth_ = std::max(maxDepth_, depth_);
    for (;;) {
      if (stop_) break;
      // Resets the completed IRP so it can carry the next read; the buffer and stack location are
      // set again each time.
      IoReuseIrp(irp_, STATUS_SUCCESS);
      irp_->AssociatedIrp.SystemBuffer = &byte_;
      auto* next = IoGetNextIrpStackLocation(irp_);
      next->MajorFunction = IRP_MJ_READ;
      next->Parameters.Read.Length = 1;
      IoSetCompletionRoutine(irp_, &ReadLoop::Completed, this, TRUE, TRUE, TRUE);
      state_ = 1;
      IoCallDriver(device_, irp_);
      // exchange(2) returns what the completion left: 3 means it completed in the call, so loop
      // again unless cancelled; 1 means it is pending, and state 2 tells the later completion to
      // call Issue itself.
      if (state_.exchange(2) != 3 || ended_) break;
    }
    --depth_;
  }

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<ReadLoop*>(context);
    int expected = 1;
    // Succeeds only while state_ is still 1, that is, while the issuing call has not returned.
    bool issuerWaiting = self->state_.compare_exchange_strong(expected, 3);
    if (irp->IoStatus.Status == STATUS_CANCELLED) {
      self->ended_ = true;
    } else if (NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Information == 1) {
      // Only a successful read of exactly one byte adds to the received bytes; a cancelled read
      // ends the loop.
      self->received_.push_back(self->byte_);
    }
    if (!issuerWaiting && !self->ended_) self->Issue();
    // Keeps the I/O manager from finishing with the IRP, which this loop reuses.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  PDEVICE_OBJECT device_;
  PIRP irp_;
  UCHAR byte_ = 0;
  std::atomic<int> state_{2};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int depth_ = 0;
  int maxDepth_ = 0;
  Bytes received_;
};

TEST_F(StackTest, ReadLoopIssuingFromItsCompletionRoutineSeesEveryByte) {
  Build(kvsim::Family::Lyra);
  Open();
  SetUp8N1(19200);
  SetTimeouts({0, 0, 0, 0, 0});
  stack_->Simulator()->Access([](kvsim::Controller& c) {
    c.TouchDownRaw(0, {100, 200});
    c.TouchDownRaw(1, {900, 800});
  });
  // More than 20 bytes wait before Start, so the first reads all complete inside their calls.
  clock().AdvanceMs(40);  // frames wait in the port before the loop starts
  ASSERT_GT(stack_->Port().BytesWaiting(), 20u);
  ReadLoop loop(Pdo());
  loop.Start();
  // Draining the waiting bytes never nests Issue beyond one level.
  EXPECT_EQ(loop.MaxDepth(), 1);
  // Now reads pend, and their completion routines send the next read themselves.
  clock().AdvanceMs(40);  // more frames arrive while a read is pending
  stack_->Simulator()->Access([](kvsim::Controller& c) { c.LiftAll(); });
  clock().AdvanceMs(40);
  loop.Stop();
  KeFlushQueuedDpcs();
  EXPECT_EQ(loop.Received(), Sim().SentBytes());
  // After Stop no read is left queued in the port, and every byte the simulator sent was received
  // in order.
  EXPECT_EQ(stack_->Port().PendingReads(), 0u);
}

TEST_F(StackTest, ModemLinesReachTheBackend) {
  Build(kvsim::Family::Vega);
  Open();
  // After open both RTS and DTR are on at the simulator; clearing RTS leaves DTR on.
  EXPECT_TRUE(stack_->Simulator()->Rts());
  EXPECT_EQ(SyncIoctl(Pdo(), IOCTL_SERIAL_CLR_RTS, {}, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(stack_->Simulator()->Rts());
  EXPECT_TRUE(stack_->Simulator()->Dtr());
}

}  // namespace
}  // namespace kvplat::serial::test
