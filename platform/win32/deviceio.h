// Device files: opening a device by its user-mode name and sending it device-control requests,
// synchronously or overlapped.
//
// CreateFileA/W open "\\.\<name>" (also "\\?\<name>"): the name resolves first in this process's I/O
// manager (a driver loaded in the program or test), else at the running machine's device server.
// DeviceIoControl sends a buffered request; with FILE_FLAG_OVERLAPPED on the handle and an OVERLAPPED
// it returns at once (FALSE with ERROR_IO_PENDING while the driver keeps the request) and signals
// OVERLAPPED::hEvent when the request completes; a request the driver fails at once signals nothing.
// CancelIo cancels the handle's outstanding requests; closing the last handle cancels them too, then
// sends the cleanup and close requests.
// Failures set the last error from the driver's status (kvwin32::Win32ErrorFromStatus).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "handles.h"
#include "synch.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// The state of one overlapped request. Internal holds the status while the request runs
// (STATUS_PENDING) and after; InternalHigh the bytes returned.
struct OVERLAPPED {
  std::uintptr_t Internal = 0;
  std::uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;

// Only device names are supported ("\\.\<name>", "\\?\<name>"), opened with OPEN_EXISTING; another
// path fails with ERROR_FILE_NOT_FOUND, another disposition with ERROR_INVALID_PARAMETER.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// The package's programs use narrow strings: CreateFile is CreateFileA.
inline HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  return CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

// Synchronous on a handle opened without FILE_FLAG_OVERLAPPED (or with lpOverlapped NULL, which then
// waits for the request): TRUE once the driver completed it with success, *lpBytesReturned the bytes
// copied to lpOutBuffer. Overlapped: the event is reset when the request is issued; a request the driver
// kept (FALSE with ERROR_IO_PENDING) signals it when it completes, one completed at once with success
// signals it too (TRUE), and one failed at once returns FALSE with its error and leaves it unsignalled.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned, LPOVERLAPPED lpOverlapped);

// The result of an overlapped request: with bWait the call waits for it; without, a running request
// fails with ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, DWORD* lpNumberOfBytesTransferred, BOOL bWait);

// Cancels the outstanding requests the calling thread issued through the handle; they complete with
// ERROR_OPERATION_ABORTED (or their own result, when they completed first). A thread that ends has its
// outstanding requests cancelled the same way, and their completion then writes nothing of the thread's
// (OVERLAPPED, output buffer), which went with it.
BOOL CancelIo(HANDLE hFile);

namespace kvwin32 {

// The Win32 error for a driver's completion status (STATUS_* value).
DWORD Win32ErrorFromStatus(std::int32_t status);

// The name a device file was opened by, as given to CreateFileA/W (UTF-8, e.g. "\\.\X"); nullopt for a
// handle that is not a device file.
std::optional<std::string> DeviceNameOfHandle(HANDLE handle);

}  // namespace kvwin32
