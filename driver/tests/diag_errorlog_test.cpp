// Error-log entries: written only with "Error Logging" 1, the attach failure always, nothing when no
// entry can be allocated.
#include <vector>

#include "kvcomtch.h"
#include "kvtest.h"
#include "store_km_fixture.h"

namespace {

// Fixture that gives each test a fresh extension with a non-null DriverObject.
class ErrorLogTest : public kvplat::km::StoreKmTest {
 protected:
  void SetUp() override {
    StoreKmTest::SetUp();
    // The entries are allocated on this value. NoEntryAvailableWritesNothing sets it to null.
    extension_->DriverObject = reinterpret_cast<PDRIVER_OBJECT>(&driverObject_);
  }

  // A failed read of the log fails the test and yields an empty vector.
  static std::vector<kvplat::ErrorLogRecord> Log() {
    auto log = kvplat::SystemRegistry()->ErrorLog();
    EXPECT_TRUE(log.ok());
    return log.ok() ? *log : std::vector<kvplat::ErrorLogRecord>{};
  }

  // The entry every code gives: the code twice, everything else 0.
  static void ExpectEntry(const kvplat::ErrorLogRecord& record, NTSTATUS errorCode, NTSTATUS finalStatus) {
    EXPECT_EQ(record.errorCode, static_cast<std::uint32_t>(errorCode));
    EXPECT_EQ(record.finalStatus, finalStatus);
    EXPECT_EQ(record.majorFunctionCode, 0);
    EXPECT_EQ(record.retryCount, 0);
    EXPECT_EQ(record.eventCategory, 0);
    EXPECT_EQ(record.uniqueErrorValue, 0u);
    EXPECT_EQ(record.sequenceNumber, 0u);
    EXPECT_EQ(record.ioControlCode, 0u);
    EXPECT_EQ(record.deviceOffset, 0);
    EXPECT_TRUE(record.dumpData.empty());
    EXPECT_TRUE(record.strings.empty());
  }

  int driverObject_ = 0;  // stands for the driver object the entries are allocated on
  std::unique_ptr<KV_DEVICE_EXTENSION> extension_ = kvtest::MakeExtension();
};

// Written in this order, so the i-th entry must carry the i-th code.
constexpr NTSTATUS kCodes[] = {KV_ERRLOG_EEPROM_COMMAND_FAILED, KV_ERRLOG_CALIB_NOT_FROM_EEPROM,
                               KV_ERRLOG_CALIB_FROM_EEPROM, KV_ERRLOG_FW_CALIB_SAVE_FAILED};

TEST_F(ErrorLogTest, CodesAreWrittenOnlyWithErrorLoggingOne) {
  struct Case {
    ULONG errorLogging;
    bool written;
  };
  // Only ErrorLogging 1 writes. Both 0 and 2 write nothing.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
    SCOPED_TRACE(c.errorLogging);
    // The log is cleared before each case, so the size counts only that case's writes.
    ASSERT_EQ(kvplat::SystemRegistry()->ClearErrorLog(), kvplat::RegStatus::Ok);
    extension_->ErrorLogging = c.errorLogging;
    for (const NTSTATUS code : kCodes) KvWriteErrorLog(extension_.get(), code);

    const auto log = Log();
    ASSERT_EQ(log.size(), c.written ? std::size(kCodes) : 0u);
    // Each entry carries its code as both errorCode and finalStatus.
    for (std::size_t i = 0; i < log.size(); ++i) ExpectEntry(log[i], kCodes[i], kCodes[i]);
  }
}

TEST_F(ErrorLogTest, TheAttachFailureIsWrittenWhateverTheSetting) {
  extension_->ErrorLogging = 0;
  // This call takes the driver object and final status directly and writes even with ErrorLogging
  // 0.
  KvWriteErrorLogEntry(extension_->DriverObject, KV_ERRLOG_ATTACH_FAILED, STATUS_DEVICE_NOT_CONNECTED);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  ExpectEntry(log[0], KV_ERRLOG_ATTACH_FAILED, STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(ErrorLogTest, NoEntryAvailableWritesNothing) {
  // While allocations fail, both calls write nothing. Once allocations succeed again, a null
  // DriverObject also leaves the log empty.
  kvplat::km::FailErrorLogAllocations(true);
  KvWriteErrorLog(extension_.get(), KV_ERRLOG_CALIB_FROM_EEPROM);
  KvWriteErrorLogEntry(extension_->DriverObject, KV_ERRLOG_ATTACH_FAILED, STATUS_DEVICE_NOT_CONNECTED);
  kvplat::km::FailErrorLogAllocations(false);

  extension_->DriverObject = nullptr;
  KvWriteErrorLog(extension_.get(), KV_ERRLOG_CALIB_FROM_EEPROM);

  EXPECT_TRUE(Log().empty());
}

TEST_F(ErrorLogTest, EntriesAreWrittenAtDispatchLevel) {
  KIRQL oldIrql;
  // The entry is still written at DISPATCH_LEVEL.
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  KvWriteErrorLog(extension_.get(), KV_ERRLOG_EEPROM_COMMAND_FAILED);
  KeLowerIrql(oldIrql);
  ASSERT_EQ(Log().size(), 1u);
}

}  // namespace
