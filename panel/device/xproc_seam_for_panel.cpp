// Stand-in for the Win32 handle table, events, waits and device I/O (in-process devices only).
#include "xproc_seam_for_panel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "clock.h"
#include "win32a_seam_for_panel.h"
#include "xproc_seam_km_bridge.h"

namespace kvseam {
namespace {

constexpr std::int32_t kStatusPending = 0x103;

class EventObject : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool Signalled() const override { return signalled_; }
  void Acquired() override {
    if (!manualReset_) signalled_ = false;
  }
  void Set(bool signalled) { signalled_ = signalled; }

 private:
  bool manualReset_;
  bool signalled_;
};

class FileObject : public WaitableObject {
 public:
  explicit FileObject(void* file) : file(file) {}
  ~FileObject() override { bridge::Close(file); }
  bool Signalled() const override { return false; }
  void* file;
};

struct Table {
  kvplat::ClockWaitPoint wait;  // its mutex guards everything here and every object's state
  std::map<HANDLE, std::shared_ptr<WaitableObject>> objects;
  std::uintptr_t next = 0x100;
  std::set<std::thread::id> terminating;
  std::size_t inFlight = 0;
};

Table& TheTable() {
  static Table table;
  return table;
}

thread_local DWORD lastError = 0;

std::shared_ptr<WaitableObject> Find(HANDLE handle) {
  auto it = TheTable().objects.find(handle);
  return it == TheTable().objects.end() ? nullptr : it->second;
}

DWORD ErrorFromStatus(std::int32_t status) {
  switch (static_cast<std::uint32_t>(status)) {
    case 0xC0000120: return ERROR_OPERATION_ABORTED;   // STATUS_CANCELLED
    case 0xC00000BB: return ERROR_NOT_SUPPORTED;       // STATUS_NOT_SUPPORTED
    case 0xC000000D: return ERROR_INVALID_PARAMETER;   // STATUS_INVALID_PARAMETER
    case 0xC0000206: return ERROR_INVALID_USER_BUFFER; // STATUS_INVALID_BUFFER_SIZE
    case 0xC0000034: return ERROR_FILE_NOT_FOUND;      // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000000E: return ERROR_FILE_NOT_FOUND;      // STATUS_NO_SUCH_DEVICE
    case 0xC0000022: return ERROR_ACCESS_DENIED;       // STATUS_ACCESS_DENIED
    case 0xC0000023: return ERROR_INSUFFICIENT_BUFFER; // STATUS_BUFFER_TOO_SMALL
    case 0xC000009A: return ERROR_NOT_ENOUGH_MEMORY;   // STATUS_INSUFFICIENT_RESOURCES
    default: return ERROR_GEN_FAILURE;
  }
}

bool Succeeded(std::int32_t status) { return status >= 0; }

}  // namespace

HANDLE AddObject(std::shared_ptr<WaitableObject> object) {
  std::lock_guard guard(TheTable().wait.mutex());
  HANDLE handle = reinterpret_cast<HANDLE>(TheTable().next);
  TheTable().next += 4;
  TheTable().objects[handle] = std::move(object);
  return handle;
}

std::shared_ptr<WaitableObject> FindObject(HANDLE handle) {
  std::lock_guard guard(TheTable().wait.mutex());
  return Find(handle);
}

void ChangeState(const std::function<void()>& change) {
  {
    std::lock_guard guard(TheTable().wait.mutex());
    change();
  }
  TheTable().wait.NotifyAll();
}

std::size_t OverlappedInFlight() {
  std::lock_guard guard(TheTable().wait.mutex());
  return TheTable().inFlight;
}

void RequestTermination(std::thread::id thread) {
  ChangeState([&] { TheTable().terminating.insert(thread); });
}

void ForgetTermination(std::thread::id thread) {
  ChangeState([&] { TheTable().terminating.erase(thread); });
}

}  // namespace kvseam

using namespace kvseam;

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<WaitableObject> object;
  {
    std::lock_guard guard(TheTable().wait.mutex());
    auto it = TheTable().objects.find(hObject);
    if (it == TheTable().objects.end()) {
      lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    object = std::move(it->second);
    TheTable().objects.erase(it);
  }
  object.reset();  // a file closes here, outside the table's lock
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
  return AddObject(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

static BOOL SetEventState(HANDLE hEvent, bool signalled) {
  bool found = false;
  ChangeState([&] {
    auto event = std::dynamic_pointer_cast<EventObject>(Find(hEvent));
    if (!event) return;
    event->Set(signalled);
    found = true;
  });
  if (!found) lastError = ERROR_INVALID_HANDLE;
  return found ? TRUE : FALSE;
}

BOOL SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  Table& table = TheTable();
  std::unique_lock lock(table.wait.mutex());
  std::vector<std::shared_ptr<WaitableObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = Find(lpHandles[i]);
    if (!object) {
      lastError = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
    }
    objects.push_back(object);
  }
  std::optional<kvplat::Time100ns> deadline;
  if (dwMilliseconds != INFINITE) deadline = kvplat::MonotonicNow() + kvplat::Time100ns(dwMilliseconds) * kvplat::kTicksPerMs;
  const auto self = std::this_thread::get_id();
  DWORD result = WAIT_TIMEOUT;
  auto ready = [&] {
    if (table.terminating.count(self)) return true;
    if (bWaitAll) {
      if (!std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->Signalled(); })) return false;
      for (auto& o : objects) o->Acquired();
      result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < nCount; ++i) {
      if (objects[i]->Signalled()) {
        objects[i]->Acquired();
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  table.wait.WaitUntil(lock, deadline, ready, "WaitForMultipleObjects");
  if (table.terminating.count(self)) throw ThreadTerminated{};
  return result;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  std::u16string name;
  for (const char* c = lpFileName; c && *c; ++c) name += static_cast<char16_t>(static_cast<unsigned char>(*c));
  void* file = nullptr;
  const std::int32_t status = bridge::Open(name, &file);
  if (!Succeeded(status)) {
    lastError = ErrorFromStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  return AddObject(std::make_shared<FileObject>(file));
}

static void* FileOf(HANDLE handle) {
  std::lock_guard guard(TheTable().wait.mutex());
  auto file = std::dynamic_pointer_cast<FileObject>(Find(handle));
  return file ? file->file : nullptr;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  void* file = FileOf(hDevice);
  if (!file) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  std::vector<std::uint8_t> input;
  if (lpInBuffer && nInBufferSize) {
    const auto* bytes = static_cast<const std::uint8_t*>(lpInBuffer);
    input.assign(bytes, bytes + nInBufferSize);
  }
  auto request = bridge::Send(file, dwIoControlCode, input, lpOutBuffer ? nOutBufferSize : 0);
  auto deliver = [lpOutBuffer, nOutBufferSize](const bridge::Completion& completion) {
    const std::size_t n = std::min<std::size_t>(completion.output.size(), nOutBufferSize);
    if (n) std::memcpy(lpOutBuffer, completion.output.data(), n);
    return static_cast<DWORD>(n);
  };
  if (!lpOverlapped) {
    const bridge::Completion completion = request->Wait();
    const DWORD bytes = deliver(completion);
    if (lpBytesReturned) *lpBytesReturned = bytes;
    if (!Succeeded(completion.status)) {
      lastError = ErrorFromStatus(completion.status);
      return FALSE;
    }
    return TRUE;
  }
  HANDLE event = lpOverlapped->hEvent;
  ChangeState([&] {
    lpOverlapped->Internal = kStatusPending;
    lpOverlapped->InternalHigh = 0;
    if (auto e = std::dynamic_pointer_cast<EventObject>(Find(event))) e->Set(false);
  });
  if (request->Done()) {
    const bridge::Completion completion = request->Wait();
    const DWORD bytes = deliver(completion);
    ChangeState([&] {
      lpOverlapped->Internal = static_cast<ULONG_PTR>(static_cast<std::uint32_t>(completion.status));
      lpOverlapped->InternalHigh = bytes;
      if (auto e = std::dynamic_pointer_cast<EventObject>(Find(event))) e->Set(true);
    });
    if (lpBytesReturned) *lpBytesReturned = bytes;
    if (!Succeeded(completion.status)) {
      lastError = ErrorFromStatus(completion.status);
      return FALSE;
    }
    return TRUE;
  }
  ChangeState([&] { ++TheTable().inFlight; });
  request->OnCompletion([=](const bridge::Completion& completion) {
    const DWORD bytes = deliver(completion);
    ChangeState([&] {
      --TheTable().inFlight;
      lpOverlapped->Internal = static_cast<ULONG_PTR>(static_cast<std::uint32_t>(completion.status));
      lpOverlapped->InternalHigh = bytes;
      if (auto e = std::dynamic_pointer_cast<EventObject>(Find(event))) e->Set(true);
    });
  });
  lastError = ERROR_IO_PENDING;
  return FALSE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  Table& table = TheTable();
  std::unique_lock lock(table.wait.mutex());
  auto done = [&] { return lpOverlapped->Internal != static_cast<ULONG_PTR>(kStatusPending); };
  if (!done()) {
    if (!bWait) {
      lastError = ERROR_IO_INCOMPLETE;
      return FALSE;
    }
    while (!done()) table.wait.WaitUntil(lock, std::nullopt, done, "GetOverlappedResult");
  }
  if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  const auto status = static_cast<std::int32_t>(static_cast<std::uint32_t>(lpOverlapped->Internal));
  if (!Succeeded(status)) {
    lastError = ErrorFromStatus(status);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
  void* file = FileOf(hFile);
  if (!file) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  bridge::CancelAll(file);
  return TRUE;
}
