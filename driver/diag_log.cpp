// The driver's log file.
//
// One plain-text file for every controller, "\Program Files\Korvanta Pellavon\kvDbgLogCOM.txt" on drive
// C. AddDevice starts it anew with its header when the device's DbgLevel is above 0; afterwards each
// line is appended on its own: check the drive, open (or create) both folders, open the file, append,
// close. Nothing is kept open between lines, so there is no driver-wide state here. Writers of
// different devices and threads take no lock; the file is opened with read sharing only, so a writer
// whose open meets another writer's handle loses its line rather than mixing it into the other one.
// Everything here runs at PASSIVE_LEVEL only: above it the routines return FALSE without touching a
// file, which drops the lines of code running at DISPATCH_LEVEL.
#include <cstdarg>

#include "files.h"
#include "kvcomtch.h"

namespace {

// The folders of the log path below the drive, in the order they are opened or created.
constexpr PCWSTR KvLogFolders[] = {u"\\Program Files", u"\\Korvanta Pellavon"};

BOOLEAN KvAtPassiveLevel() { return KeGetCurrentIrql() == PASSIVE_LEVEL; }

// Drive check, folders and the file's path, then the file opened for writing with Disposition.
// IRQL: PASSIVE_LEVEL.
BOOLEAN KvOpenLogPath(PCWSTR FileName, ULONG Disposition, PHANDLE FileHandle) {
  WCHAR buffer[KV_LOG_PATH_CHARS];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));

  if (!KvCheckSystemDrive(KV_SYSTEM_DRIVE)) return FALSE;
  if (!KvCreateLogFolders(KV_SYSTEM_DRIVE, &path)) return FALSE;
  if (!NT_SUCCESS(RtlAppendUnicodeToString(&path, u"\\")) ||
      !NT_SUCCESS(RtlAppendUnicodeToString(&path, FileName))) {
    return FALSE;
  }
  return KvOpenFile(&path, FILE_NON_DIRECTORY_FILE, GENERIC_WRITE | SYNCHRONIZE, Disposition, FileHandle);
}

// Writes Length bytes of Text at ByteOffset (NULL: the file position) and closes the file.
BOOLEAN KvWriteAndClose(HANDLE FileHandle, PCSTR Text, ULONG Length, PLARGE_INTEGER ByteOffset) {
  IO_STATUS_BLOCK ioStatus;
  const NTSTATUS status = ZwWriteFile(FileHandle, nullptr, nullptr, nullptr, &ioStatus, const_cast<PCHAR>(Text),
                                      Length, ByteOffset, nullptr);
  ZwClose(FileHandle);
  return status == STATUS_SUCCESS;
}

}  // namespace

BOOLEAN KvOpenFile(PUNICODE_STRING Path, ULONG CreateOptions, ACCESS_MASK DesiredAccess, ULONG CreateDisposition,
                   PHANDLE FileHandle) {
  if (!KvAtPassiveLevel()) return FALSE;

  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, Path, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK ioStatus;
  const NTSTATUS status =
      ZwCreateFile(FileHandle, DesiredAccess, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                   CreateDisposition, CreateOptions | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return status == STATUS_SUCCESS;
}

BOOLEAN KvCheckSystemDrive(PCWSTR DriveName) {
  if (!KvAtPassiveLevel()) return FALSE;

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, DriveName);
  HANDLE drive = nullptr;
  if (!KvOpenFile(&name, FILE_NON_DIRECTORY_FILE, READ_CONTROL | SYNCHRONIZE, FILE_OPEN, &drive)) return FALSE;
  ZwClose(drive);
  return TRUE;
}

BOOLEAN KvCreateLogFolders(PCWSTR DriveName, PUNICODE_STRING Path) {
  if (!KvAtPassiveLevel()) return FALSE;

  Path->Length = 0;
  if (!NT_SUCCESS(RtlAppendUnicodeToString(Path, DriveName))) return FALSE;
  for (PCWSTR folder : KvLogFolders) {
    if (!NT_SUCCESS(RtlAppendUnicodeToString(Path, folder))) return FALSE;
    HANDLE handle = nullptr;
    if (!KvOpenFile(Path, FILE_DIRECTORY_FILE, SYNCHRONIZE | FILE_TRAVERSE | FILE_LIST_DIRECTORY, FILE_OPEN_IF,
                    &handle)) {
      return FALSE;
    }
    ZwClose(handle);
  }
  return TRUE;
}

BOOLEAN KvCreateLogFile(PCWSTR FileName) {
  if (!KvAtPassiveLevel()) return FALSE;

  HANDLE file = nullptr;
  if (!KvOpenLogPath(FileName, FILE_OVERWRITE_IF, &file)) return FALSE;
  return KvWriteAndClose(file, KV_LOG_HEADER, sizeof(KV_LOG_HEADER) - 1, nullptr);
}

HANDLE KvOpenLogFile(PCWSTR FileName) {
  if (!KvAtPassiveLevel()) return nullptr;

  HANDLE file = nullptr;
  return KvOpenLogPath(FileName, FILE_OPEN_IF, &file) ? file : nullptr;
}

BOOLEAN KvLog(PCSTR Message) {
  if (!KvAtPassiveLevel() || !Message) return FALSE;

  SIZE_T length = 0;
  if (!NT_SUCCESS(RtlStringCbLengthA(Message, KV_LOG_MESSAGE_SIZE, &length))) return FALSE;

  const HANDLE file = KvOpenLogFile(KV_LOG_FILE_NAME);
  if (!file) return FALSE;
  LARGE_INTEGER endOfFile;
  endOfFile.u.HighPart = -1;
  endOfFile.u.LowPart = FILE_WRITE_TO_END_OF_FILE;
  return KvWriteAndClose(file, Message, static_cast<ULONG>(length), &endOfFile);
}

BOOLEAN KvLogFormat(PCSTR Format, ...) {
  if (!KvAtPassiveLevel()) return FALSE;

  CHAR message[KV_LOG_MESSAGE_SIZE];
  va_list args;
  va_start(args, Format);
  const NTSTATUS status = RtlStringCbVPrintfA(message, sizeof(message), Format, args);
  va_end(args);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return FALSE;
  return KvLog(message);
}

BOOLEAN KvStartDeviceLog(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->DbgLevel == 0) return FALSE;
  return KvCreateLogFile(KV_LOG_FILE_NAME);
}
