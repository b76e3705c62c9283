// The serial port stand-in: open and close, read time-outs, cancel, the device-control requests.
#include <gtest/gtest.h>

#include "failure.h"
#include "iomanager.h"
#include "serial_port.h"
#include "serial_test_util.h"

namespace kvplat::serial::test {
namespace {

// Drives one SerialPort, created as COM3 over a FakeBackend, through the I/O manager: tests open
// it by its DOS name or send IRPs straight to its device, then check statuses, returned bytes,
// what reached the shared line state and what the port's request log kept. Read time-outs and
// device-control requests are table-driven, each row becoming one parameterized test named after
// the row. Time moves only when a test advances the virtual clock, and DPCs are flushed so
// completions land at known points. TearDown closes any open file before destroying port and
// driver, then requires every IRP to be freed. MAXU abbreviates MAXULONG in the time-out tables.
constexpr ULONG MAXU = MAXULONG;

class PortTest : public km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    driver_ = std::make_unique<SerialDriver>();
    // Port number 3 gives the names checked in NamedLikeASerialPortWithItsDosName: \Device\Serial2
    // and COM3.
    ASSERT_EQ(driver_->CreatePort(3, std::make_unique<FakeBackend>(line_), &port_), STATUS_SUCCESS);
    // A port's log records nothing at creation (see TheLogIsOffAtCreationAndBounded), so the tests
    // that inspect Requests() depend on this.
    port_->SetRecording(true);
  }
  void TearDown() override {
    // The file must be closed while the port still exists; tests that close it themselves set
    // file_ to null so it is not closed twice.
    if (file_) km::CloseDevice(file_);
    port_.reset();
    driver_.reset();
    // Runs any completion still queued as a DPC, so the live-IRP count below only reports requests
    // that were really leaked.
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::LiveIrps(), 0u) << "requests were not freed";
    KmTest::TearDown();
  }

  void Open() { ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM3", &file_), STATUS_SUCCESS); }

  // Every device-control request in these tests is expected to finish before SendDeviceIoControl
  // returns; output, when asked for, receives the request's output bytes.
  NTSTATUS Ioctl(ULONG code, const std::vector<UCHAR>& input, ULONG outputLength = 0,
                 std::vector<UCHAR>* output = nullptr, bool internal = false) {
    auto request = km::SendDeviceIoControl(file_, code, input, outputLength, internal);
    EXPECT_TRUE(request->Done());
    if (output) *output = request->Output();
    return request->Status().Status;
  }

  void SetTimeouts(SERIAL_TIMEOUTS t) { ASSERT_EQ(Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, BytesOf(t)), STATUS_SUCCESS); }

  // Shared with the FakeBackend the port owns, so the test can still read and change the line
  // after handing the backend over; a second port in TheLogIsOffAtCreationAndBounded shares it
  // too.
  std::shared_ptr<FakeBackend::State> line_ = std::make_shared<FakeBackend::State>();
  std::unique_ptr<SerialDriver> driver_;
  std::unique_ptr<SerialPort> port_;
  PFILE_OBJECT file_ = nullptr;
};

TEST_F(PortTest, NamedLikeASerialPortWithItsDosName) {
  EXPECT_EQ(port_->DeviceName(), u"\\Device\\Serial2");
  EXPECT_EQ(port_->PortName(), u"COM3");
  EXPECT_EQ(km::LookupDevice(u"\\Device\\Serial2"), port_->Device());
  EXPECT_EQ(km::LookupDevice(u"\\DosDevices\\COM3"), port_->Device());
}

TEST_F(PortTest, OpenIsExclusive) {
  Open();
  EXPECT_TRUE(port_->IsOpen());
  EXPECT_EQ(line_->opens, 1);
  PFILE_OBJECT second = nullptr;
  // Only one open at a time: a second open fails while the first file is open.
  EXPECT_EQ(km::OpenDevice(u"\\DosDevices\\COM3", &second), STATUS_ACCESS_DENIED);
  // A create sent down a driver stack (no file of the I/O manager) is refused as well.
  DirectRequest create(port_->Device(), IRP_MJ_CREATE);
  create.Call();
  EXPECT_EQ(create.Wait(), STATUS_ACCESS_DENIED);

  // After close the backend is closed once and a new open opens it again, making the open count 2.
  km::CloseDevice(file_);
  file_ = nullptr;
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(line_->closes, 1);
  Open();
  EXPECT_EQ(line_->opens, 2);
}

TEST_F(PortTest, OpenFailsWhenTheLineCannotBeOpened) {
  line_->failOpen = true;
  PFILE_OBJECT file = nullptr;
  // The backend's refusal to open surfaces as STATUS_NO_SUCH_DEVICE and leaves the port closed.
  EXPECT_EQ(km::OpenDevice(u"\\DosDevices\\COM3", &file), STATUS_NO_SUCH_DEVICE);
  EXPECT_FALSE(port_->IsOpen());
}

// ---- Read time-outs -------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  SERIAL_TIMEOUTS timeouts;
  // Bytes asked for by the read.
  ULONG length;
  Bytes waiting;       // in the port before the read
  int lateAtMs;        // when lateBytes arrive (-1: never)
  Bytes lateBytes;
  int doneAtMs;        // 0: inside the call; -1: still pending at endMs
  NTSTATUS status;     // final status (STATUS_CANCELLED: cancelled at the end)
  Bytes expected;
};

constexpr int kEndMs = 150;

// SERIAL_TIMEOUTS fields are interval, total multiplier, total constant, then the two write
// fields. Total time-out examples: TotalTimeoutKeepsPartialBytes has multiplier 10 and constant 20
// for 2 bytes, so 10*2+20 = 40 ms, and the one waiting byte is returned with STATUS_TIMEOUT.
// IntervalTimeoutAfterABreak gets its byte at 10 ms and times out 5 ms later at 15. With MAXU,
// MAXU and 100 a read returns at once when bytes wait, otherwise at the first byte or after 100
// ms, so a byte at 101 ms is too late.
const ReadCase kReadCases[] = {
    {"AllZeroWaitsForItsByte", {0, 0, 0, 0, 0}, 1, {}, 120, {0x41}, 120, STATUS_SUCCESS, {0x41}},
    {"AllZeroNeverTimesOut", {0, 0, 0, 0, 0}, 1, {}, -1, {}, -1, STATUS_CANCELLED, {}},
    {"AllZeroByteWaiting", {0, 0, 0, 0, 0}, 1, {0x42}, -1, {}, 0, STATUS_SUCCESS, {0x42}},
    {"AllZeroWaitsForAllItsBytes", {0, 0, 0, 0, 0}, 3, {0x01}, 30, {0x02, 0x03}, 30, STATUS_SUCCESS, {1, 2, 3}},
    {"PolledReturnsWhatIsWaiting", {MAXU, MAXU, 100, 0, 0}, 4, {0x10, 0x11}, -1, {}, 0, STATUS_SUCCESS, {0x10, 0x11}},
    {"PolledWaitsForTheFirstByte", {MAXU, MAXU, 100, 0, 0}, 1, {}, 50, {0x43}, 50, STATUS_SUCCESS, {0x43}},
    {"PolledTimesOut", {MAXU, MAXU, 100, 0, 0}, 1, {}, -1, {}, 100, STATUS_TIMEOUT, {}},
    {"PolledByteTooLate", {MAXU, MAXU, 100, 0, 0}, 1, {}, 101, {0x44}, 100, STATUS_TIMEOUT, {}},
    {"ImmediateReturnsNothing", {MAXU, 0, 0, 0, 0}, 1, {}, -1, {}, 0, STATUS_SUCCESS, {}},
    {"TotalTimeoutKeepsPartialBytes", {0, 10, 20, 0, 0}, 2, {0x07}, -1, {}, 40, STATUS_TIMEOUT, {0x07}},
    {"IntervalTimeoutAfterABreak", {5, 0, 0, 0, 0}, 4, {}, 10, {0x08}, 15, STATUS_TIMEOUT, {0x08}},
};

class ReadTimeouts : public PortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTimeouts, CompleteAsTheTimeoutsSay) {
  const ReadCase& c = GetParam();
  Open();
  SetTimeouts(c.timeouts);
  Deliver(*line_, c.waiting);
  auto read = km::SendRead(file_, c.length);
  // 0 means the read completed inside SendRead, before any time passed.
  int doneAt = read->Done() ? 0 : -1;
  for (int ms = 1; ms <= kEndMs && doneAt < 0; ++ms) {
    clock().AdvanceMs(1);
    // The clock is advanced before delivering, so a byte due at lateAtMs arrives with the clock
    // already at that millisecond.
    if (ms == c.lateAtMs) Deliver(*line_, c.lateBytes);
    if (read->Done()) doneAt = ms;
  }
  EXPECT_EQ(doneAt, c.doneAtMs);
  // A read still pending after kEndMs must be cancellable, and the table then expects
  // STATUS_CANCELLED.
  if (doneAt < 0) {
    EXPECT_TRUE(read->Cancel());
  }
  EXPECT_EQ(read->Wait(), c.status);
  EXPECT_EQ(read->Output(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Port, ReadTimeouts, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortTest, ReadCompletesInsideIoCallDriverWhenItsByteIsWaiting) {
  Open();
  Deliver(*line_, {0x5A});
  // Sent straight to the device, not through a file, so completion inside IoCallDriver can be
  // observed.
  DirectRequest read(port_->Device(), IRP_MJ_READ, 1);
  EXPECT_EQ(read.Call(), STATUS_SUCCESS);
  EXPECT_TRUE(read.CompletedInCall());
  EXPECT_EQ(read.Information(), 1u);
  EXPECT_EQ(read.Buffer()[0], 0x5A);
}

TEST_F(PortTest, PendingReadsCompleteInOrder) {
  Open();
  auto first = km::SendRead(file_, 1);
  auto second = km::SendRead(file_, 1);
  // Both reads queue; the two delivered bytes are then handed out one per read in the order the
  // reads were sent.
  EXPECT_EQ(port_->PendingReads(), 2u);
  Deliver(*line_, {0x01, 0x02});
  EXPECT_EQ(first->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(second->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(first->Output(), Bytes{0x01});
  EXPECT_EQ(second->Output(), Bytes{0x02});
}

TEST_F(PortTest, CleanupCancelsPendingReads) {
  Open();
  // Without a waiting byte the read pends.
  DirectRequest read(port_->Device(), IRP_MJ_READ, 1);
  EXPECT_EQ(read.Call(), STATUS_PENDING);
  DirectRequest cleanup(port_->Device(), IRP_MJ_CLEANUP);
  cleanup.Call();
  EXPECT_EQ(cleanup.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(read.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(port_->PendingReads(), 0u);
  // Cleanup only cancels the reads; the port stays open until close.
  EXPECT_TRUE(port_->IsOpen());  // cleanup does not close
}

TEST_F(PortTest, CancelledReadLeavesTheNextOneServed) {
  Open();
  auto first = km::SendRead(file_, 1);
  auto second = km::SendRead(file_, 1);
  // Cancelling the first read must remove it from the queue, so the later byte goes to the second
  // read and not to the cancelled one.
  EXPECT_TRUE(first->Cancel());
  EXPECT_EQ(first->Wait(), STATUS_CANCELLED);
  Deliver(*line_, {0x33});
  EXPECT_EQ(second->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(second->Output(), Bytes{0x33});
}

TEST_F(PortTest, BytesReceivedWhileClosedAreLost) {
  Open();
  km::CloseDevice(file_);
  file_ = nullptr;
  // While closed, the backend's receive sink has been cleared, so Deliver hands these bytes to
  // nobody, and the reopened port starts with none waiting.
  Deliver(*line_, {0x01});
  Open();
  EXPECT_EQ(port_->BytesWaiting(), 0u);
}

TEST_F(PortTest, WriteReachesTheLine) {
  Open();
  // The write completes inside the call, with Information equal to the six bytes sent, and the
  // bytes reach the line unchanged.
  auto write = km::SendWrite(file_, {0xF1, 0, 0, 0, 0, 0x0E});
  EXPECT_TRUE(write->Done());
  EXPECT_EQ(write->Status().Status, STATUS_SUCCESS);
  EXPECT_EQ(write->Status().Information, 6u);
  EXPECT_EQ(line_->written, (Bytes{0xF1, 0, 0, 0, 0, 0x0E}));
}

TEST_F(PortTest, StalledWriteCanBeCancelledOrReleased) {
  Open();
  // While writes stall they stay pending; the cancelled write never reaches the line, and the
  // other is written once the stall is lifted.
  port_->SetWritesStall(true);
  auto cancelled = km::SendWrite(file_, {0x01});
  EXPECT_FALSE(cancelled->Done());
  EXPECT_TRUE(cancelled->Cancel());
  EXPECT_EQ(cancelled->Wait(), STATUS_CANCELLED);
  auto released = km::SendWrite(file_, {0x02});
  EXPECT_FALSE(released->Done());
  port_->SetWritesStall(false);
  EXPECT_EQ(released->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(line_->written, Bytes{0x02});
}

TEST_F(PortTest, DisconnectFailsPendingAndLaterRequests) {
  Open();
  auto read = km::SendRead(file_, 1);
  // After Disconnect the pending read and every later read or write fail with
  // STATUS_DEVICE_NOT_CONNECTED.
  port_->Disconnect();
  EXPECT_EQ(read->Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(km::SendRead(file_, 1)->Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(km::SendWrite(file_, {1})->Wait(), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(PortTest, RequestsThroughAHandleOutlivingThePortFail) {
  Open();
  auto read = km::SendRead(file_, 1);
  // Destroying the port while a file is still open cancels its pending read; later requests
  // through that file get STATUS_DELETE_PENDING.
  port_.reset();
  EXPECT_EQ(read->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(km::SendRead(file_, 1)->Wait(), STATUS_DELETE_PENDING);
  // Closed here and set to null so TearDown does not close a file of a port that is gone.
  km::CloseDevice(file_);
  file_ = nullptr;
}

// ---- Device-control requests -------------------------------------------------------------------------------------

struct IoctlCase {
  const char* name;
  ULONG code;
  std::vector<UCHAR> input;
  ULONG outputLength;
  NTSTATUS status;
  // Runs after the request with the port, the line and the returned bytes; a null check means only
  // the status and the log entry are tested.
  std::function<void(SerialPort&, FakeBackend::State&, const std::vector<UCHAR>& output)> check;
};

const IoctlCase kIoctlCases[] = {
    {"SetBaudRate", IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{19200}), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_EQ(p.BaudRate(), 19200u);
       EXPECT_EQ(l.config.baud, 19200u);
     }},
    {"SetBaudRateUnknownRate", IOCTL_SERIAL_SET_BAUD_RATE, BytesOf(ULONG{12345}), 0, STATUS_INVALID_PARAMETER,
     [](SerialPort& p, FakeBackend::State&, auto&) { EXPECT_EQ(p.BaudRate(), 9600u); }},
    {"SetBaudRateShortInput", IOCTL_SERIAL_SET_BAUD_RATE, {0x80, 0x25}, 0, STATUS_BUFFER_TOO_SMALL, nullptr},
    {"GetBaudRate", IOCTL_SERIAL_GET_BAUD_RATE, {}, 4, STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State&, auto& out) { EXPECT_EQ(ValueOf<ULONG>(out), 9600u); }},
    {"SetLineControl8N1", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 8}, 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_EQ(p.LineControl().WordLength, 8);
       EXPECT_EQ(l.config, (LineConfig{9600, 8, LineParity::None, 1}));
     }},
    {"SetLineControl7E2", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BITS_2, EVEN_PARITY, 7}, 0, STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State& l, auto&) {
       EXPECT_EQ(l.config, (LineConfig{9600, 7, LineParity::Even, 2}));
     }},
    {"SetLineControlNineBits", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 9}, 0, STATUS_INVALID_PARAMETER,
     nullptr},
    {"SetTimeouts", IOCTL_SERIAL_SET_TIMEOUTS, BytesOf(SERIAL_TIMEOUTS{MAXU, MAXU, 100, 0, 0}), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State&, auto&) { EXPECT_EQ(p.Timeouts().ReadTotalTimeoutConstant, 100u); }},
    {"SetTimeoutsAllMax", IOCTL_SERIAL_SET_TIMEOUTS, BytesOf(SERIAL_TIMEOUTS{MAXU, MAXU, MAXU, 0, 0}), 0,
     STATUS_INVALID_PARAMETER, nullptr},
    {"GetTimeouts", IOCTL_SERIAL_GET_TIMEOUTS, {}, 20, STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State&, auto& out) { EXPECT_EQ(out.size(), 20u); }},
    {"GetTimeoutsShortOutput", IOCTL_SERIAL_GET_TIMEOUTS, {}, 16, STATUS_BUFFER_TOO_SMALL, nullptr},
    {"SetHandflowDropsBothLines", IOCTL_SERIAL_SET_HANDFLOW, BytesOf(SERIAL_HANDFLOW{0, 0, 0, 0}), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_FALSE(p.Rts());
       EXPECT_FALSE(p.Dtr());
       EXPECT_FALSE(l.rts);
       EXPECT_FALSE(l.dtr);
     }},
    {"GetHandflow", IOCTL_SERIAL_GET_HANDFLOW, {}, 16, STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State&, auto& out) {
       EXPECT_EQ(ValueOf<SERIAL_HANDFLOW>(out).ControlHandShake, SERIAL_DTR_CONTROL);
       EXPECT_EQ(ValueOf<SERIAL_HANDFLOW>(out).FlowReplace, SERIAL_RTS_CONTROL);
     }},
    {"SetWaitMask", IOCTL_SERIAL_SET_WAIT_MASK, BytesOf(ULONG{0}), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State&, auto&) { EXPECT_EQ(p.WaitMask(), 0u); }},
    {"SetFifoControl", IOCTL_SERIAL_SET_FIFO_CONTROL, BytesOf(ULONG{0x41}), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State&, auto&) { EXPECT_EQ(p.FifoControl(), 0x41u); }},
    {"PurgeReceive", IOCTL_SERIAL_PURGE, BytesOf(SERIAL_PURGE_RXCLEAR), 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_EQ(p.BytesWaiting(), 0u);
       EXPECT_EQ(l.purges, 1);
     }},
    {"PurgeNothing", IOCTL_SERIAL_PURGE, BytesOf(ULONG{0}), 0, STATUS_INVALID_PARAMETER, nullptr},
    {"PurgeUnknownBit", IOCTL_SERIAL_PURGE, BytesOf(ULONG{0x18}), 0, STATUS_INVALID_PARAMETER, nullptr},
    {"ClearRts", IOCTL_SERIAL_CLR_RTS, {}, 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_FALSE(p.Rts());
       EXPECT_FALSE(l.rts);
       EXPECT_TRUE(l.dtr);
     }},
    {"ClearDtr", IOCTL_SERIAL_CLR_DTR, {}, 0, STATUS_SUCCESS,
     [](SerialPort& p, FakeBackend::State& l, auto&) {
       EXPECT_FALSE(p.Dtr());
       EXPECT_FALSE(l.dtr);
     }},
    {"GetDtrRts", IOCTL_SERIAL_GET_DTRRTS, {}, 4, STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State&, auto& out) {
       EXPECT_EQ(ValueOf<ULONG>(out), SERIAL_DTR_STATE | SERIAL_RTS_STATE);
     }},
    {"GetCommStatusCountsWaitingBytes", IOCTL_SERIAL_GET_COMMSTATUS, {}, sizeof(SERIAL_STATUS), STATUS_SUCCESS,
     [](SerialPort&, FakeBackend::State&, auto& out) { EXPECT_EQ(ValueOf<SERIAL_STATUS>(out).AmountInInQueue, 2u); }},
    {"ForeignCode", CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS), {}, 0,
     STATUS_INVALID_PARAMETER, nullptr},
};

class PortIoctls : public PortTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(PortIoctls, AreServedAndRecorded) {
  const IoctlCase& c = GetParam();
  Open();
  // These two bytes give GetCommStatus its AmountInInQueue of 2 and PurgeReceive something to
  // drop.
  Deliver(*line_, {0xAB, 0xCD});
  // Clears what Open logged, so the log must hold exactly the one device-control request, with its
  // code, input and status, even when it failed.
  port_->ClearRequests();
  std::vector<UCHAR> output;
  EXPECT_EQ(Ioctl(c.code, c.input, c.outputLength, &output), c.status);
  if (c.check) c.check(*port_, *line_, output);
  auto requests = port_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].major, IRP_MJ_DEVICE_CONTROL);
  EXPECT_EQ(requests[0].code, c.code);
  EXPECT_EQ(requests[0].input, c.input);
  EXPECT_EQ(requests[0].status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Port, PortIoctls, ::testing::ValuesIn(kIoctlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortTest, UnimplementedSerialRequestIsReportedAsAFailure) {
  Open();
  ScopedFailureRecorder failures;
  // A serial device-control code that the port does not serve; unlike ForeignCode it fails with
  // STATUS_NOT_IMPLEMENTED and is reported to the failure recorder.
  const ULONG waitOnMask = CTL_CODE(FILE_DEVICE_SERIAL_PORT, 18, METHOD_BUFFERED, FILE_ANY_ACCESS);
  EXPECT_EQ(Ioctl(waitOnMask, {}, 4), STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(failures.Saw("not implemented"));
}

TEST_F(PortTest, BasicSettingsReturnThePreviousOnesAndRestoreTakesThemBack) {
  Open();
  SetTimeouts({MAXU, MAXU, 100, 0, 0});
  // ControlHandShake 0 drops DTR, and the XonLimit 5 and XoffLimit 6 make the saved settings
  // recognizable later.
  ASSERT_EQ(Ioctl(IOCTL_SERIAL_SET_HANDFLOW, BytesOf(SERIAL_HANDFLOW{0, SERIAL_RTS_CONTROL, 5, 6})), STATUS_SUCCESS);

  std::vector<UCHAR> saved;
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, sizeof(SERIAL_BASIC_SETTINGS), &saved, true),
            STATUS_SUCCESS);
  // SERIAL_BASIC_SETTINGS holds the 20 bytes of time-outs, the 16 of handflow and two ULONG FIFO
  // sizes: 20+16+4+4 = 44.
  ASSERT_EQ(saved.size(), 44u);
  auto previous = ValueOf<SERIAL_BASIC_SETTINGS>(saved);
  EXPECT_EQ(previous.Timeouts.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(previous.HandFlow.XonLimit, 5);
  // Basic settings are in force now: no read time-outs and DTR control with DTR on.
  SERIAL_TIMEOUTS basic = port_->Timeouts();
  EXPECT_EQ(basic.ReadIntervalTimeout, 0u);
  EXPECT_EQ(basic.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(port_->HandFlow().ControlHandShake, SERIAL_DTR_CONTROL);
  EXPECT_TRUE(port_->Dtr());

  // Handing the saved bytes back restores the polled time-outs and the handflow, which turns DTR
  // off again.
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, saved, 0, nullptr, true), STATUS_SUCCESS);
  EXPECT_EQ(port_->Timeouts().ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(port_->HandFlow().XoffLimit, 6);
  EXPECT_FALSE(port_->Dtr());

  // Both internal requests are logged as device-control codes, in the order sent.
  auto codes = port_->IoctlCodes();
  EXPECT_EQ(codes.back(), IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS);
  EXPECT_EQ(codes[codes.size() - 2], IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS);
}

TEST_F(PortTest, InternalRequestsNeedTheirBuffers) {
  Open();
  // 40 bytes are under the 44 of SERIAL_BASIC_SETTINGS, for the output of the one request and the
  // input of the other.
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, 40, nullptr, true), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, std::vector<UCHAR>(40), 0, nullptr, true),
            STATUS_BUFFER_TOO_SMALL);
}

TEST_F(PortTest, PurgeAbortsPendingReadsWhenAsked) {
  Open();
  auto read = km::SendRead(file_, 1);
  // RXCLEAR alone only drops bytes; with RXABORT the pending read is cancelled too.
  EXPECT_EQ(Ioctl(IOCTL_SERIAL_PURGE, BytesOf(SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)), STATUS_SUCCESS);
  EXPECT_EQ(read->Wait(), STATUS_CANCELLED);
}

TEST_F(PortTest, ReadsAndWritesAreRecorded) {
  Open();
  port_->ClearRequests();
  km::SendWrite(file_, {0x10, 0x20});
  // Immediate time-outs, so the read completes without data; this request is the log's second
  // entry.
  SetTimeouts({MAXU, 0, 0, 0, 0});
  km::SendRead(file_, 1);
  auto requests = port_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].major, IRP_MJ_WRITE);
  EXPECT_EQ(requests[0].input, (Bytes{0x10, 0x20}));
  EXPECT_EQ(requests[2].major, IRP_MJ_READ);
  EXPECT_EQ(requests[2].length, 1u);
  // Once recording is off, the read is not added to the log.
  port_->SetRecording(false);
  km::SendRead(file_, 1);
  EXPECT_EQ(port_->Requests().size(), 3u);
}

// The log keeps nothing of a port nobody records, and only the newest records of one that is.
TEST_F(PortTest, TheLogIsOffAtCreationAndBounded) {
  std::unique_ptr<SerialPort> fresh;
  // Port 4 is opened as COM4 without SetRecording, so nothing it handles is logged.
  ASSERT_EQ(driver_->CreatePort(4, std::make_unique<FakeBackend>(line_), &fresh), STATUS_SUCCESS);
  PFILE_OBJECT freshFile = nullptr;
  ASSERT_EQ(km::OpenDevice(u"\\DosDevices\\COM4", &freshFile), STATUS_SUCCESS);
  km::SendWrite(freshFile, {0x10});
  km::CloseDevice(freshFile);
  EXPECT_TRUE(fresh->Requests().empty());
  fresh.reset();

  Open();
  port_->ClearRequests();
  // Ten more writes than the log can hold: the oldest ten are dropped, so the first record kept is
  // the write of byte 10.
  constexpr std::size_t kWrites = RequestLog<SerialRequest>::kMaxRecords + 10;
  for (std::size_t i = 0; i < kWrites; ++i) km::SendWrite(file_, {static_cast<UCHAR>(i)});
  const auto requests = port_->Requests();
  ASSERT_EQ(requests.size(), RequestLog<SerialRequest>::kMaxRecords);
  EXPECT_EQ(requests.front().input, (Bytes{static_cast<UCHAR>(10)}));
  EXPECT_EQ(requests.back().input, (Bytes{static_cast<UCHAR>(kWrites - 1)}));
}

}  // namespace
}  // namespace kvplat::serial::test
