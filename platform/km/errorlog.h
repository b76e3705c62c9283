// The system error log: IoAllocateErrorLogEntry and IoWriteErrorLogEntry.
//
// A written entry goes to the error-log table of the registry store of the system root in force, with the
// time (the platform clock's system time) and its source; read it with kvplat::SystemRegistry()->ErrorLog()
// or list it from the shell with `kvreg errlog`. Both routines run at IRQL <= DISPATCH_LEVEL.
#pragma once

#include <functional>
#include <string>

#include "ntdef.h"

struct IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;     // bytes of DumpData
  USHORT NumberOfStrings;  // terminated wide strings at StringOffset
  USHORT StringOffset;     // from the start of the packet
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;

// The largest entry IoAllocateErrorLogEntry gives.
constexpr ULONG ERROR_LOG_MAXIMUM_SIZE = 240;

// A zeroed entry of EntrySize bytes for the driver or device object IoObject, or NULL: when EntrySize is
// smaller than IO_ERROR_LOG_PACKET or larger than ERROR_LOG_MAXIMUM_SIZE, when IoObject is NULL, or when
// a test made the allocation fail. The entry belongs to the caller until it is written or freed.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);

// Records the entry and frees it. Dump data and strings are taken as far as they lie inside the entry.
VOID IoWriteErrorLogEntry(PVOID ElEntry);

// Frees an entry without writing it.
VOID IoFreeErrorLogEntry(PVOID ElEntry);

namespace kvplat::km {

// The name recorded as an entry's source for an I/O object (the I/O manager names drivers and devices);
// without a resolver, or when it answers empty, the source is "unknown".
void SetErrorLogSourceResolver(std::function<std::string(PVOID ioObject)> resolver);

// Makes every IoAllocateErrorLogEntry return NULL while set.
void FailErrorLogAllocations(bool fail);

// Entries allocated and neither written nor freed (leak checks).
std::size_t LiveErrorLogEntries();

// Drops the failure setting and the resolver and forgets live entries (the next test starts clean).
void ResetErrorLogForTest();

}  // namespace kvplat::km
