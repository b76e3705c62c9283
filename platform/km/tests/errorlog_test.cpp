/*
 * Tests the error log: entries allocated on an object and written reach the system registry store
 * with their codes, status, dump data and strings. Wrong sizes, a NULL object and injected
 * failures give NULL, a freed entry leaves no record, and a pointer not from the allocator is
 * reported.
 */
#include <cstring>

#include "failure.h"
#include "store_km_fixture.h"

namespace kvplat::km {
namespace {

static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48, "the packet has the kernel's layout");

class ErrorLogTest : public StoreKmTest {
 protected:
  int driverObject_ = 0;  // stands for the driver object the entries are allocated on

  // On a read error the expectation fails and an empty list is returned.
  std::vector<ErrorLogRecord> Log() {
    auto log = SystemRegistry()->ErrorLog();
    EXPECT_TRUE(log.ok());
    return log.ok() ? *log : std::vector<ErrorLogRecord>{};
  }
};

TEST_F(ErrorLogTest, WrittenEntriesReachTheStore) {
  // Names an entry's source from the object it was allocated on; here only driverObject_ resolves.
  SetErrorLogSourceResolver([this](PVOID object) { return object == &driverObject_ ? "kvComTch" : ""; });
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(&driverObject_, sizeof(IO_ERROR_LOG_PACKET)));
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->ErrorCode, 0);  // handed out zeroed
  packet->ErrorCode = static_cast<NTSTATUS>(0xC005001C);
  packet->FinalStatus = STATUS_DEVICE_NOT_CONNECTED;
  packet->UniqueErrorValue = 7;
  IoWriteErrorLogEntry(packet);

  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].source, "kvComTch");
  EXPECT_EQ(log[0].errorCode, 0xC005001Cu);
  EXPECT_EQ(log[0].finalStatus, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(log[0].uniqueErrorValue, 7u);
  EXPECT_TRUE(log[0].dumpData.empty());
  EXPECT_TRUE(log[0].strings.empty());
}

TEST_F(ErrorLogTest, DumpDataAndStringsInsideTheEntryAreKept) {
  // 48 + 4 + 12 = 64 bytes: DumpData[1] takes the four bytes after the packet, and the strings
  // start there at StringOffset 52.
  constexpr UCHAR kSize = sizeof(IO_ERROR_LOG_PACKET) + 4 + 12;
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(&driverObject_, kSize));
  ASSERT_NE(packet, nullptr);
  packet->ErrorCode = static_cast<NTSTATUS>(0x8005001D);
  packet->DumpDataSize = 8;
  packet->DumpData[0] = 0x11111111;
  packet->DumpData[1] = 0x22222222;
  packet->NumberOfStrings = 2;
  packet->StringOffset = sizeof(IO_ERROR_LOG_PACKET) + 4;
  // 12 bytes are six UTF-16 units, "COM3", a terminator and "x"; the second string ends at the
  // entry's end without a terminator and is still kept.
  std::memcpy(reinterpret_cast<UCHAR*>(packet) + packet->StringOffset, u"COM3\0x", 12);  // the second runs off the end
  IoWriteErrorLogEntry(packet);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  // With no resolver set in this test, the source is recorded as "unknown".
  EXPECT_EQ(log[0].source, "unknown");
  EXPECT_EQ(log[0].dumpData, (std::vector<std::uint32_t>{0x11111111, 0x22222222}));
  EXPECT_EQ(log[0].strings, (std::vector<std::string>{"COM3", "x"}));
}

TEST_F(ErrorLogTest, AllocationCanFail) {
  FailErrorLogAllocations(true);
  EXPECT_EQ(IoAllocateErrorLogEntry(&driverObject_, sizeof(IO_ERROR_LOG_PACKET)), nullptr);
  FailErrorLogAllocations(false);
  // Sizes below the packet or above ERROR_LOG_MAXIMUM_SIZE, and a NULL object, give NULL; exactly
  // the maximum succeeds.
  EXPECT_EQ(IoAllocateErrorLogEntry(&driverObject_, sizeof(IO_ERROR_LOG_PACKET) - 1), nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(&driverObject_, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(nullptr, sizeof(IO_ERROR_LOG_PACKET)), nullptr);
  PVOID entry = IoAllocateErrorLogEntry(&driverObject_, ERROR_LOG_MAXIMUM_SIZE);
  ASSERT_NE(entry, nullptr);
  // A freed entry is never written, so the log stays empty.
  IoFreeErrorLogEntry(entry);
  EXPECT_TRUE(Log().empty());

  ScopedFailureRecorder failures;
  int notAnEntry = 0;
  IoWriteErrorLogEntry(&notAnEntry);
  EXPECT_TRUE(failures.Saw("not an error-log entry"));
}

}  // namespace
}  // namespace kvplat::km
