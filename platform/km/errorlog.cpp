// The system error log on the registry store.
#include "errorlog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "clock.h"
#include "failure.h"
#include "irql.h"
#include "regstore.h"

namespace kvplat::km {
namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr Time100ns kUnixEpochAs1601 = 116'444'736'000'000'000;

// The object and byte size given at allocation; size bounds every read in ToRecord.
struct LiveEntry {
  PVOID ioObject;
  std::size_t size;
};

struct ErrorLogState {
  std::mutex lock;  // guards everything below
  // Each block handed out by IoAllocateErrorLogEntry, until it is written or freed.
  std::map<PVOID, LiveEntry> live;
  std::function<std::string(PVOID)> resolver;
  bool failAllocations = false;
};

ErrorLogState& State() {
  static ErrorLogState state;
  return state;
}

// Takes an entry out of the live set; false (reported) when it is not one.
bool Release(PVOID entry, const char* routine, LiveEntry& out) {
  // Lookup and erase happen under one lock, so of two releases of the same entry only the first
  // succeeds and the second is reported.
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  const auto found = state.live.find(entry);
  if (found == state.live.end()) {
    ReportFailure(std::string(routine) + ": not an error-log entry from IoAllocateErrorLogEntry");
    return false;
  }
  out = found->second;
  state.live.erase(found);
  return true;
}

std::string SourceOf(PVOID ioObject) {
  // The resolver is copied under the lock and called outside it. A missing resolver or an empty
  // name gives "unknown".
  std::function<std::string(PVOID)> resolver;
  {
    ErrorLogState& state = State();
    std::lock_guard guard(state.lock);
    resolver = state.resolver;
  }
  std::string name = resolver ? resolver(ioObject) : std::string();
  return name.empty() ? "unknown" : name;
}

ErrorLogRecord ToRecord(const IO_ERROR_LOG_PACKET& packet, const LiveEntry& entry) {
  ErrorLogRecord record;
  // System time counts 100 ns units from 1601. Subtracting the 1970 offset and dividing by 10
  // gives microseconds: kUnixEpochAs1601 + 10'000'000 becomes 1'000'000 µs, one second after 1970.
  const Time100ns now = SystemTimeNow() - kUnixEpochAs1601;
  record.time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(now / 10)));
  record.source = SourceOf(entry.ioObject);
  record.majorFunctionCode = packet.MajorFunctionCode;
  record.retryCount = packet.RetryCount;
  record.eventCategory = packet.EventCategory;
  record.errorCode = static_cast<std::uint32_t>(packet.ErrorCode);
  record.uniqueErrorValue = packet.UniqueErrorValue;
  record.finalStatus = packet.FinalStatus;
  record.sequenceNumber = packet.SequenceNumber;
  record.ioControlCode = packet.IoControlCode;
  record.deviceOffset = packet.DeviceOffset.QuadPart;

  const auto* base = reinterpret_cast<const UCHAR*>(&packet);
  const std::size_t dumpStart = offsetof(IO_ERROR_LOG_PACKET, DumpData);
  // The dump is capped at the bytes the entry holds after DumpData, and only whole ULONGs are
  // kept. DumpDataSize 12 with 8 bytes left gives 2 values; 6 bytes give 1.
  const std::size_t dumpBytes = std::min<std::size_t>(packet.DumpDataSize, entry.size - dumpStart);
  record.dumpData.resize(dumpBytes / sizeof(ULONG));
  if (!record.dumpData.empty()) std::memcpy(record.dumpData.data(), base + dumpStart, record.dumpData.size() * 4);

  // Strings start at StringOffset and are read one unit at a time with memcpy, so an unaligned
  // offset works. Each string ends at a NUL or at the entry's end, where a cut-off string is kept.
  std::size_t at = packet.StringOffset;
  for (USHORT i = 0; i < packet.NumberOfStrings && at + sizeof(WCHAR) <= entry.size; ++i) {
    std::u16string text;
    while (at + sizeof(WCHAR) <= entry.size) {
      WCHAR unit;
      std::memcpy(&unit, base + at, sizeof unit);
      at += sizeof unit;
      if (unit == 0) break;
      text += unit;
    }
    record.strings.push_back(Utf16ToUtf8(text));
  }
  return record;
}

}  // namespace

void SetErrorLogSourceResolver(std::function<std::string(PVOID ioObject)> resolver) {
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  state.resolver = std::move(resolver);
}

void FailErrorLogAllocations(bool fail) {
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  state.failAllocations = fail;
}

std::size_t LiveErrorLogEntries() {
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  return state.live.size();
}

void ResetErrorLogForTest() {
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  // Live blocks came from calloc and are freed with free.
  for (const auto& [entry, info] : state.live) std::free(entry);
  state.live.clear();
  state.resolver = nullptr;
  state.failAllocations = false;
}

}  // namespace kvplat::km

using namespace kvplat;
using namespace kvplat::km;

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
  // A null object, or a size below the packet header or above ERROR_LOG_MAXIMUM_SIZE, gives
  // nullptr. So does failAllocations.
  if (!IoObject || EntrySize < sizeof(IO_ERROR_LOG_PACKET) || EntrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  ErrorLogState& state = State();
  std::lock_guard guard(state.lock);
  if (state.failAllocations) return nullptr;
  PVOID entry = std::calloc(1, EntrySize);
  if (!entry) return nullptr;
  state.live[entry] = LiveEntry{IoObject, EntrySize};
  return entry;
}

VOID IoWriteErrorLogEntry(PVOID ElEntry) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoWriteErrorLogEntry");
  LiveEntry entry{};
  // Releasing first means a second write of the same entry is only reported. The record is built
  // before the block is freed.
  if (!Release(ElEntry, "IoWriteErrorLogEntry", entry)) return;
  const ErrorLogRecord record = ToRecord(*static_cast<PIO_ERROR_LOG_PACKET>(ElEntry), entry);
  std::free(ElEntry);
  // Like the kernel's, the error log may drop an entry when it cannot keep it; it never fails the caller.
  if (auto store = SystemRegistry()) store->AppendErrorLog(record);
}

VOID IoFreeErrorLogEntry(PVOID ElEntry) {
  LiveEntry entry{};
  // Discards the entry without logging it.
  if (Release(ElEntry, "IoFreeErrorLogEntry", entry)) std::free(ElEntry);
}
