// The report queue: records before the first read, order, reads served at once or later, the bound,
// allocation failure, flush, cancel and teardown, and cancel racing a pairing.
#include <thread>

#include <gtest/gtest.h>

#include "delivery_fixture.h"

namespace kvtest {
namespace {

using kvplat::km::IoRequestPtr;

// The expected six report bytes: the id, the status byte, then X and Y each as low byte then high
// byte, so 4096 becomes 0x00 0x10.
std::vector<UCHAR> Report(UCHAR id, UCHAR byte1, LONG x, LONG y) {
  return {id, byte1, static_cast<UCHAR>(x & 0xFF), static_cast<UCHAR>(x >> 8), static_cast<UCHAR>(y & 0xFF),
          static_cast<UCHAR>(y >> 8)};
}

class ReportQueueTest : public DeliveryTest {};

// Until a read enables the queue, Put refuses with STATUS_UNSUCCESSFUL and keeps nothing, so the
// later pairing finds no report and the count stays 0.
TEST_F(ReportQueueTest, RecordsBeforeTheFirstReadAreDiscarded) {
  EXPECT_EQ(Put(2, 3, 100, 200), STATUS_UNSUCCESSFUL);
  IoRequestPtr read = Read();
  EXPECT_FALSE(read->Done());
  KvReportQueuePair(&ext()->ReportQueue);
  EXPECT_FALSE(read->Done()) << "a report offered before the first read was delivered";
  EXPECT_EQ(ext()->ReportQueue.Count, 0);
}

// A read that arrives first stays pending; Put only queues the report, and it is the pairing that
// completes the read with the report's bytes.
TEST_F(ReportQueueTest, PendingReadIsServedWhenAReportComes) {
  IoRequestPtr read = Read();
  ASSERT_FALSE(read->Done());
  ASSERT_EQ(Put(3, 0x13, 4096, 1), STATUS_SUCCESS);
  KvReportQueuePair(&ext()->ReportQueue);
  ASSERT_TRUE(read->Done());
  EXPECT_EQ(read->Status().Status, STATUS_SUCCESS);
  EXPECT_EQ(read->Output(), Report(3, 0x13, 4096, 1));
}

// One pairing serves the pending read with the oldest report (0,0). Each later read is then
// completed at once from the queue in put order, leaving it empty.
TEST_F(ReportQueueTest, QueuedReportsGoOutOldestFirstAndAReadIsServedAtOnce) {
  IoRequestPtr first = Read();
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(Put(2, 3, i, 10 * i), STATUS_SUCCESS);
  KvReportQueuePair(&ext()->ReportQueue);
  EXPECT_EQ(first->Output(), Report(2, 3, 0, 0));
  for (LONG i = 1; i < 3; ++i) {
    IoRequestPtr read = Read();
    ASSERT_TRUE(read->Done()) << "a queued report did not serve the read at once";
    EXPECT_EQ(read->Output(), Report(2, 3, i, 10 * i));
  }
  EXPECT_EQ(ext()->ReportQueue.Count, 0);
}

// Each pairing completes at most one read, so two reads and two reports need two pairings; b gets
// the second report.
TEST_F(ReportQueueTest, PairingCompletesAtMostOneRead) {
  IoRequestPtr a = Read();
  IoRequestPtr b = Read();
  ASSERT_EQ(Put(1, 1, 5, 5), STATUS_SUCCESS);
  ASSERT_EQ(Put(1, 0, 6, 6), STATUS_SUCCESS);
  KvReportQueuePair(&ext()->ReportQueue);
  EXPECT_TRUE(a->Done());
  EXPECT_FALSE(b->Done());
  KvReportQueuePair(&ext()->ReportQueue);
  EXPECT_EQ(b->Output(), Report(1, 0, 6, 6));
}

// A buffer one byte shorter than a report fails at once and does not enable the queue.
TEST_F(ReportQueueTest, ReadShorterThanAReportFails) {
  IoRequestPtr read = Read(KV_REPORT_LENGTH - 1);
  ASSERT_TRUE(read->Done());
  EXPECT_EQ(read->Status().Status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_FALSE(ext()->ReportQueue.Enabled) << "a failed read does not enable the queue";
}

// The cancelled read leaves the queue enabled with no reader. All limit + 5 puts succeed, but only
// the limit stays queued and allocated, so dropped records are freed. The next read gets X = 5:
// the five oldest were dropped.
TEST_F(ReportQueueTest, AReaderThatStopsCannotGrowTheQueueWithoutBound) {
  IoRequestPtr read = Read();
  read->Cancel();
  ASSERT_EQ(read->Status().Status, STATUS_CANCELLED);
  const LONG total = KV_REPORT_QUEUE_LIMIT + 5;
  for (LONG i = 0; i < total; ++i) ASSERT_EQ(Put(2, 0, i, 0), STATUS_SUCCESS);
  EXPECT_EQ(ext()->ReportQueue.Count, KV_REPORT_QUEUE_LIMIT);
  EXPECT_EQ(kvplat::km::LivePoolBlocks(kDriverTag), KV_REPORT_QUEUE_LIMIT);
  IoRequestPtr next = Read();
  ASSERT_TRUE(next->Done());
  EXPECT_EQ(next->Output(), Report(2, 0, 5, 0)) << "the oldest records were not the ones dropped";
}

// After the flush nothing is counted or allocated, and a new put still succeeds, so the queue
// remains enabled.
TEST_F(ReportQueueTest, FlushFreesEveryRecordAndKeepsTheQueueEnabled) {
  IoRequestPtr read = Read();
  read->Cancel();
  for (LONG i = 0; i < 4; ++i) ASSERT_EQ(Put(2, 0, i, 0), STATUS_SUCCESS);
  KvReportQueueFlush(&ext()->ReportQueue);
  EXPECT_EQ(ext()->ReportQueue.Count, 0);
  EXPECT_EQ(kvplat::km::LivePoolBlocks(kDriverTag), 0u);
  EXPECT_EQ(Put(2, 0, 9, 9), STATUS_SUCCESS);
}

// The sample's record allocation fails, so nothing is queued for it; the pairing still runs and
// serves the read with the earlier record, leaving the queue empty.
TEST_F(ReportQueueTest, MouseSampleWhoseRecordCannotBeAllocatedIsSkippedButPairingRuns) {
  IoRequestPtr read = Read();
  ASSERT_EQ(Put(2, 3, 7, 8), STATUS_SUCCESS);  // queued, not yet paired
  kvplat::km::FailNthPoolAllocation(1, kDriverTag);
  MOUSE_INPUT_DATA sample{};
  sample.RawButtons = MOUSE_LEFT_BUTTON_DOWN;
  sample.LastX = 100;
  KvDeliverMouseSample(ext(), &sample);
  ASSERT_TRUE(read->Done());
  EXPECT_EQ(read->Output(), Report(2, 3, 7, 8));
  EXPECT_EQ(ext()->ReportQueue.Count, 0) << "the failed sample left a record";
}

// While pending, the read holds one remove-lock reference. Cancelling completes it as cancelled,
// unlinks it from the pending list and releases the reference.
TEST_F(ReportQueueTest, CancelledPendingReadCompletesCancelledAndReleasesTheDevice) {
  IoRequestPtr read = Read();
  ASSERT_FALSE(read->Done());
  EXPECT_EQ(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).size(), 1u) << "a pending read holds the device";
  EXPECT_TRUE(read->Cancel());
  EXPECT_EQ(read->Status().Status, STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&ext()->ReportQueue.PendingReads));
  EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).empty());
}

// The IRP is cancelled before it is sent. IoCancelIrp returns FALSE because no cancel routine is
// set, but the cancel flag is set, and the driver sees it and completes the read as cancelled
// instead of queuing it.
TEST_F(ReportQueueTest, ReadCancelledBeforeItArrivesIsNotLeftPending) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  UCHAR buffer[KV_REPORT_LENGTH] = {};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_HID_READ_REPORT, fdo(), nullptr, 0, buffer, sizeof buffer, TRUE,
                                           &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine yet: only the flag is set
  EXPECT_EQ(IoCallDriver(fdo(), irp), STATUS_CANCELLED);
  EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&ext()->ReportQueue.PendingReads));
}

// Teardown completes all three reads as cancelled and clears their cancel routines, so a later
// Cancel returns FALSE; no remove-lock references remain.
TEST_F(ReportQueueTest, TeardownCompletesEveryPendingRead) {
  std::vector<IoRequestPtr> reads;
  for (int i = 0; i < 3; ++i) reads.push_back(Read());
  KvReportQueueCancelReads(&ext()->ReportQueue);
  for (auto& read : reads) {
    ASSERT_TRUE(read->Done());
    EXPECT_EQ(read->Status().Status, STATUS_CANCELLED);
    EXPECT_FALSE(read->Cancel()) << "a completed read kept its cancel routine";
  }
  EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).empty());
}

// Each round races a cancelling thread against a pairing. Either outcome is allowed, but the read
// must finish exactly once: with the round's report, or cancelled. The flush drops the report left
// over when the cancel wins, so the next round starts empty.
TEST_F(ReportQueueTest, CancelRacingAPairingCompletesEachReadExactlyOnce) {
  constexpr int kRounds = 40;
  int served = 0;
  int cancelled = 0;
  for (int round = 0; round < kRounds; ++round) {
    IoRequestPtr read = Read();
    ASSERT_FALSE(read->Done());
    ASSERT_EQ(Put(2, 3, round, round), STATUS_SUCCESS);
    std::thread canceller([&] { read->Cancel(); });
    KvReportQueuePair(&ext()->ReportQueue);
    canceller.join();
    ASSERT_EQ(read->Wait(), read->Status().Status);
    const NTSTATUS status = read->Status().Status;
    if (status == STATUS_SUCCESS) {
      ++served;
      EXPECT_EQ(read->Output(), Report(2, 3, round, round));
    } else {
      ASSERT_EQ(status, STATUS_CANCELLED);
      ++cancelled;
    }
    KvReportQueueFlush(&ext()->ReportQueue);
    ASSERT_TRUE(IsListEmpty(&ext()->ReportQueue.PendingReads));
  }
  EXPECT_EQ(served + cancelled, kRounds);
  EXPECT_TRUE(kvplat::km::RemoveLockReferences(&ext()->RemoveLock).empty());
}

// With the Windows 8 flag set, touch contact 1 down gives status 0x13 and digitizer contact 0 up
// gives 0x02. When the record cannot be allocated, nothing is queued and the read stays pending.
TEST_F(ReportQueueTest, ContactReportsCarryTheStatusOfTheirContact) {
  KvOsIsWin8 = 1;
  IoRequestPtr down = Read();
  KvQueueReport(ext(), KV_REPORT_ID_TOUCH, TRUE, 1, 4096, 0);
  KvServeReportRead(ext());
  EXPECT_EQ(down->Output(), Report(3, 0x13, 4096, 0));
  IoRequestPtr up = Read();
  KvQueueReport(ext(), KV_REPORT_ID_DIGITIZER, FALSE, 0, 10, 20);
  KvServeReportRead(ext());
  EXPECT_EQ(up->Output(), Report(2, 0x02, 10, 20));

  IoRequestPtr skipped = Read();
  kvplat::km::FailNthPoolAllocation(1, kDriverTag);
  KvQueueReport(ext(), KV_REPORT_ID_TOUCH, TRUE, 0, 1, 1);
  KvServeReportRead(ext());
  EXPECT_FALSE(skipped->Done()) << "a report that could not be allocated was delivered";
}

// ---- Report records ---------------------------------------------------------------------------------------

struct StatusCase {
  BOOLEAN down;
  ULONG contact;
  ULONG isXp;
  ULONG isWin8;
  // Copied into the extension's TouchDeviceType, which changes the release byte.
  ULONG deviceType;
  UCHAR expected;
};

class ReportStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The OS flags are globals, so they are reset after each case to keep later tests independent.
TEST_P(ReportStatusTest, FollowsTheContactAndTheSystem) {
  const StatusCase& c = GetParam();
  KV_DEVICE_EXTENSION extension{};
  extension.TouchDeviceType = c.deviceType;
  KvOsIsXp = c.isXp;
  KvOsIsWin8 = c.isWin8;
  EXPECT_EQ(KvReportStatus(&extension, c.contact, c.down), c.expected);
  KvResetOsVersionFlags();
}

// Down gives 0x03 with the contact number in the high nibble (contact 11 gives 0xB3). On release,
// the table expects 0x00 on Windows 7 for device type 1, 0x02 on Windows 8 or for device type 2,
// and the contact nibble with 0x02 on XP.
INSTANTIATE_TEST_SUITE_P(Table, ReportStatusTest,
                         ::testing::Values(StatusCase{TRUE, 0, 0, 0, 1, 0x03},   // down: tip and in range
                                           StatusCase{TRUE, 1, 0, 1, 1, 0x13},   // contact 1
                                           StatusCase{TRUE, 11, 0, 0, 2, 0xB3},  // contact 11
                                           StatusCase{FALSE, 0, 0, 0, 1, 0x00},  // Windows 7 release
                                           StatusCase{FALSE, 0, 0, 1, 1, 0x02},  // Windows 8 release
                                           StatusCase{FALSE, 1, 1, 0, 1, 0x12},  // XP release
                                           StatusCase{FALSE, 0, 0, 0, 2, 0x02},  // pen release
                                           StatusCase{FALSE, 1, 0, 0, 0, 0x10}),
                         [](const auto& info) {
                           // Builds a case name such as "DownContact11Win7DeviceType2".
                           const StatusCase& c = info.param;
                           return std::string(c.down ? "Down" : "Up") + "Contact" + std::to_string(c.contact) +
                                  (c.isXp ? "Xp" : c.isWin8 ? "Win8" : "Win7") + "DeviceType" + std::to_string(c.deviceType);
                         });

// ResetForTest comes first because no fixture runs for a plain TEST. X 0x0A0B is stored as 0x0B
// 0x0A and Y 4096 as 0x00 0x10, and freeing the record leaves no live block of its tag.
TEST(ReportRecordTest, HoldsIdByteAndLittleEndianCoordinates) {
  kvplat::km::ResetForTest();
  PKV_REPORT_RECORD record = KvAllocateReport(3, 0x13, 0x0A0B, 4096);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::vector<UCHAR>(record->Report, record->Report + KV_REPORT_LENGTH),
            (std::vector<UCHAR>{3, 0x13, 0x0B, 0x0A, 0x00, 0x10}));
  KvFreeReport(record);
  EXPECT_EQ(kvplat::km::LivePoolBlocks(PoolTag("KVT2")), 0u);
}

}  // namespace
}  // namespace kvtest
