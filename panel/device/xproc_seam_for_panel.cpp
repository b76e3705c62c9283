// Stand-in for the Win32 device I/O (see the header).
#include "xproc_seam_for_panel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "xproc_seam_km_bridge.h"

namespace {

// Internal holds this from DeviceIoControl until Complete writes the final status.
// GetOverlappedResult treats any other value as finished.
constexpr std::uintptr_t kStatusPending = 0x103;

// A device file in the handle table; closing its last handle closes the file in the I/O manager
// through the bridge.
class DeviceFile : public kvwin32::KernelObject {
 public:
  explicit DeviceFile(void* file) : file(file) {}
  void LastHandleClosed() override { kvseam::bridge::Close(file); }
  void* const file;
};

// Incremented before OnCompletion is registered, because that callback can run at once and
// decrement it; the count never dips below zero.
std::atomic<std::size_t> inFlight{0};

// Non-negative NTSTATUS values count as success, as NT_SUCCESS does.
bool Succeeded(std::int32_t status) { return status >= 0; }

// Records a completion in the caller's OVERLAPPED, then signals its event.
void Complete(LPOVERLAPPED overlapped, std::int32_t status, DWORD bytes) {
  // The event is taken before the status is written. After that write a poller can see the request
  // done and reuse the OVERLAPPED, so it is not read again.
  const HANDLE event = overlapped->hEvent;
  {
    // Status and count change under the same lock GetOverlappedResult reads them under, so a
    // reader never sees a new status with an old count.
    auto lock = kvwin32::LockWaits();
    overlapped->Internal = static_cast<std::uint32_t>(status);
    overlapped->InternalHigh = bytes;
  }
  if (event) SetEvent(event);
  kvwin32::WakeWaiters();
}

}  // namespace

namespace kvseam {

std::size_t OverlappedInFlight() { return inFlight.load(); }

}  // namespace kvseam

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
  if (dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string name;
  // Each byte becomes one char16_t code unit, with no multibyte decoding; a null name gives an
  // empty string, which the I/O manager then fails to open.
  for (const char* c = lpFileName; c && *c; ++c) name += static_cast<char16_t>(static_cast<unsigned char>(*c));
  void* file = nullptr;
  const std::int32_t status = kvseam::bridge::Open(name, &file);
  if (!Succeeded(status)) {
    SetLastError(kvwin32::Win32ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  // The handle table owns the DeviceFile from here; the returned handle is its only way back.
  return kvwin32::InsertHandle(std::make_shared<DeviceFile>(file));
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  auto device = kvwin32::ReferenceHandleAs<DeviceFile>(hDevice);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<std::uint8_t> input;
  // The input is copied, so the caller's buffer is not needed after the call; a null pointer or
  // zero size sends empty input.
  if (lpInBuffer && nInBufferSize) {
    const auto* bytes = static_cast<const std::uint8_t*>(lpInBuffer);
    input.assign(bytes, bytes + nInBufferSize);
  }
  // Copies at most nOutBufferSize bytes: 12 bytes of output into an 8-byte buffer copies 8 and
  // reports 8. The buffer pointer is captured by value, so for a pending request it must stay
  // valid until completion.
  auto deliver = [lpOutBuffer, nOutBufferSize](const kvseam::bridge::Completion& completion) {
    const std::size_t n = lpOutBuffer ? std::min<std::size_t>(completion.output.size(), nOutBufferSize) : 0;
    if (n) std::memcpy(lpOutBuffer, completion.output.data(), n);
    return static_cast<DWORD>(n);
  };
  if (lpOverlapped) {
    // Reset and marked pending before Send. A completion that comes right after can only move the
    // state forward, and its SetEvent is not undone by a later reset.
    if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
    auto lock = kvwin32::LockWaits();
    lpOverlapped->Internal = kStatusPending;
    lpOverlapped->InternalHigh = 0;
  }
  auto request = kvseam::bridge::Send(device->file, dwIoControlCode, input, lpOutBuffer ? nOutBufferSize : 0);
  // Synchronous calls, and overlapped requests the driver has already finished, are answered here.
  // An overlapped one still goes through Complete, so its event and OVERLAPPED look as they would
  // after a later completion.
  if (!lpOverlapped || request->Done()) {
    const kvseam::bridge::Completion completion = request->Wait();
    const DWORD bytes = deliver(completion);
    if (lpBytesReturned) *lpBytesReturned = bytes;
    if (lpOverlapped) Complete(lpOverlapped, completion.status, bytes);
    if (!Succeeded(completion.status)) {
      SetLastError(kvwin32::Win32ErrorFromStatus(completion.status));
      return FALSE;
    }
    return TRUE;
  }
  ++inFlight;
  // The callback keeps lpOverlapped and the output buffer, both of which must outlive the request.
  request->OnCompletion([=](const kvseam::bridge::Completion& completion) {
    Complete(lpOverlapped, completion.status, deliver(completion));
    --inFlight;
  });
  // FALSE with ERROR_IO_PENDING means the request was accepted and will complete through the
  // OVERLAPPED's event.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, DWORD* lpNumberOfBytesTransferred, BOOL bWait) {
  // Re-reads the status after each wake, because the event can be signalled and waited on before
  // the completion's values are read here.
  for (;;) {
    std::uintptr_t status;
    std::uintptr_t bytes;
    {
      auto lock = kvwin32::LockWaits();
      status = lpOverlapped->Internal;
      bytes = lpOverlapped->InternalHigh;
    }
    if (status != kStatusPending) {
      if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(bytes);
      // The status goes back through uint32 to a signed NTSTATUS, so the sign test tells failure
      // from success.
      const auto result = static_cast<std::int32_t>(static_cast<std::uint32_t>(status));
      if (!Succeeded(result)) {
        SetLastError(kvwin32::Win32ErrorFromStatus(result));
        return FALSE;
      }
      return TRUE;
    }
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // A failed wait returns FALSE with the error the wait set, and leaves the request pending.
    if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
  }
}

BOOL CancelIo(HANDLE hFile) {
  auto device = kvwin32::ReferenceHandleAs<DeviceFile>(hFile);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Hands cancellation of the file's requests to the I/O manager; the handle itself stays open and
  // usable.
  kvseam::bridge::CancelAll(device->file);
  return TRUE;
}
