// Files on the system drive: ZwCreateFile and ZwWriteFile.
//
// \DosDevices\C: and \??\C: name drive C, which is the system root's drive_c/ folder (kvplat::DriveC()).
// A root without that folder is a machine without drive C: the drive's name is not found
// (STATUS_OBJECT_NAME_NOT_FOUND) and every path on it gives STATUS_OBJECT_PATH_NOT_FOUND. No other drive
// or device is served by these routines. Names use backslashes and ignore case (an existing file or
// folder is found whatever the case of the name; new ones get the case given). A name can never leave the
// drive: the components "." and "..", empty components, the characters / < > : " | ? * and control
// characters are refused with STATUS_OBJECT_NAME_INVALID, and symbolic links on the drive are not
// followed. Opening "\DosDevices\C:" itself opens the volume (it cannot be written).
//
// Share access is enforced among the handles of this process as the kernel does: a second open for
// writing fails with STATUS_SHARING_VIOLATION while a handle that does not share writing is open.
// Both routines run at PASSIVE_LEVEL only (a call above it is reported through the failure hook and
// fails with STATUS_INVALID_DEVICE_STATE). Close file handles with ZwClose.
#pragma once

#include "iostatus.h"
#include "ntdef.h"

// CreateDisposition.
constexpr ULONG FILE_SUPERSEDE = 0x00000000;
constexpr ULONG FILE_OPEN = 0x00000001;
constexpr ULONG FILE_CREATE = 0x00000002;
constexpr ULONG FILE_OPEN_IF = 0x00000003;
constexpr ULONG FILE_OVERWRITE = 0x00000004;
constexpr ULONG FILE_OVERWRITE_IF = 0x00000005;

// CreateOptions.
constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;

// IO_STATUS_BLOCK.Information of ZwCreateFile.
constexpr ULONG_PTR FILE_SUPERSEDED = 0;
constexpr ULONG_PTR FILE_OPENED = 1;
constexpr ULONG_PTR FILE_CREATED = 2;
constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
constexpr ULONG_PTR FILE_EXISTS = 4;
constexpr ULONG_PTR FILE_DOES_NOT_EXIST = 5;

// FileAttributes and ShareAccess.
constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr ULONG FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr ULONG FILE_SHARE_READ = 0x00000001;
constexpr ULONG FILE_SHARE_WRITE = 0x00000002;
constexpr ULONG FILE_SHARE_DELETE = 0x00000004;

// Access rights of files and folders.
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_LIST_DIRECTORY = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_ADD_FILE = 0x0002;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK FILE_ADD_SUBDIRECTORY = 0x0004;
constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
constexpr ACCESS_MASK FILE_TRAVERSE = 0x0020;
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr ACCESS_MASK FILE_GENERIC_READ =
    STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_WRITE = STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                           FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;

// ByteOffset of ZwWriteFile (HighPart -1 with these LowParts): append, or write at the file position.
constexpr ULONG FILE_WRITE_TO_END_OF_FILE = 0xFFFFFFFF;
constexpr ULONG FILE_USE_FILE_POINTER_POSITION = 0xFFFFFFFE;

using IO_APC_ROUTINE = VOID(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);
using PIO_APC_ROUTINE = IO_APC_ROUTINE*;

// Opens or creates a file or folder on drive C. IoStatusBlock receives the status and one of FILE_OPENED,
// FILE_CREATED, FILE_OVERWRITTEN, FILE_SUPERSEDED. A missing folder on the way gives
// STATUS_OBJECT_PATH_NOT_FOUND; FILE_CREATE of an existing name STATUS_OBJECT_NAME_COLLISION; a folder
// opened with FILE_NON_DIRECTORY_FILE STATUS_FILE_IS_A_DIRECTORY; a file opened with FILE_DIRECTORY_FILE
// STATUS_NOT_A_DIRECTORY. Folders take FILE_CREATE, FILE_OPEN and FILE_OPEN_IF only. Allocation size and
// extended attributes are not supported (STATUS_NOT_SUPPORTED with an EA buffer).
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);

// Writes Length bytes synchronously at ByteOffset: a position, FILE_WRITE_TO_END_OF_FILE (append), or
// FILE_USE_FILE_POINTER_POSITION / NULL (the file position of a handle opened for synchronous I/O).
// The file position moves past the bytes written. A handle opened with FILE_APPEND_DATA only always
// appends. Event, ApcRoutine and Key are not supported and must be NULL.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key);
