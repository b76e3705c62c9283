// Entries in the system error log.
//
// One fixed-size entry per event, allocated on the driver object: the code as ErrorCode and as
// FinalStatus, everything else 0, no dump data and no strings. A device writes them only while its
// "Error Logging" setting is 1; the attach failure at AddDevice is written whatever the setting.
#include "errorlog.h"
#include "kvcomtch.h"

static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48, "an entry is one packet without dump data");

VOID KvWriteErrorLogEntry(PVOID IoObject, NTSTATUS ErrorCode, NTSTATUS FinalStatus) {
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
      IoAllocateErrorLogEntry(IoObject, static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET))));
  if (!entry) return;

  entry->MajorFunctionCode = 0;
  entry->RetryCount = 0;
  entry->DumpDataSize = 0;
  entry->NumberOfStrings = 0;
  entry->StringOffset = 0;
  entry->EventCategory = 0;
  entry->ErrorCode = ErrorCode;
  entry->UniqueErrorValue = 0;
  entry->FinalStatus = FinalStatus;
  entry->SequenceNumber = 0;
  entry->IoControlCode = 0;
  entry->DeviceOffset.QuadPart = 0;
  IoWriteErrorLogEntry(entry);
}

VOID KvWriteErrorLog(PKV_DEVICE_EXTENSION DeviceExtension, NTSTATUS Code) {
  if (DeviceExtension->ErrorLogging != 1) return;
  KvWriteErrorLogEntry(DeviceExtension->DriverObject, Code, Code);
}
