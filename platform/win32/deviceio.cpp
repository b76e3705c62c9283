// Device files: CreateFile on device names, DeviceIoControl (synchronous and overlapped),
// GetOverlappedResult, CancelIo, and the cancelling of a thread's requests when the thread ends.
#include "deviceio.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "deviceio_channel.h"
#include "handles_internal.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

// One request issued through a device file. Guarded by the wait lock from the moment it is issued.
struct IoRecord {
  DWORD thread = 0;            // the issuing thread
  LPOVERLAPPED overlapped = nullptr;
  HANDLE event = nullptr;
  LPVOID output = nullptr;
  DWORD outputSize = 0;
  bool done = false;
  bool pended = false;          // the driver's dispatch returned STATUS_PENDING
  bool orphaned = false;        // the issuing thread ended: its memory is not written any more
  std::int32_t status = kStatusPending;
  DWORD bytes = 0;
};

class DeviceFile final : public WaitableObject {
 public:
  DeviceFile(std::string name, std::unique_ptr<DeviceChannel> channel, bool overlapped)
      : name_(std::move(name)), channel_(std::move(channel)), overlapped_(overlapped) {}

  bool Overlapped() const { return overlapped_; }
  const std::string& Name() const { return name_; }

  // The channel's calls, refused once the file is closed; a close waits for calls in progress.
  bool Send(std::uint64_t id, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength,
            DevicePended pended, DeviceCompletion done) {
    std::shared_lock guard(closeLock_);
    if (closed_) return false;
    channel_->Send(id, code, std::move(input), outputLength, std::move(pended), std::move(done));
    return true;
  }
  void Cancel(std::uint64_t id) {
    std::shared_lock guard(closeLock_);
    if (!closed_) channel_->Cancel(id);
  }

  // Signalled when the last request issued through the file completed, as a file handle is.
  bool IsSignalled() const override { return signalled_; }

  void LastHandleClosed() override {
    std::unique_lock guard(closeLock_);
    if (!closed_) channel_->Close();
    closed_ = true;
  }

  // With the wait lock held.
  std::uint64_t Issue(std::shared_ptr<IoRecord> record) {
    signalled_ = false;
    const auto id = ++nextId_;
    records_.emplace(id, std::move(record));
    return id;
  }
  // With the wait lock held.
  void Retire(std::uint64_t id) {
    records_.erase(id);
    signalled_ = true;
  }
  // With the wait lock held: the ids of requests the thread issued that are outstanding; with orphan,
  // they are marked so that their completion writes nothing of the thread's.
  std::vector<std::uint64_t> RequestsOf(DWORD thread, bool orphan) {
    std::vector<std::uint64_t> ids;
    for (auto& [id, record] : records_) {
      if (record->thread != thread) continue;
      ids.push_back(id);
      if (orphan) record->orphaned = true;
    }
    return ids;
  }

 private:
  const std::string name_;  // as given to CreateFile, UTF-8
  std::unique_ptr<DeviceChannel> channel_;
  const bool overlapped_;
  std::shared_mutex closeLock_;  // guards closed_; held shared by calls into the channel
  bool closed_ = false;
  // Guarded by the wait lock.
  bool signalled_ = true;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::shared_ptr<IoRecord>> records_;
};

// Every device file that exists, so that a thread that ends can cancel what it issued.
struct FileRegistry {
  std::mutex lock;  // guards files
  std::list<std::weak_ptr<DeviceFile>> files;

  static FileRegistry& Get() {
    static auto* registry = new FileRegistry;
    return *registry;
  }
  void Add(const std::shared_ptr<DeviceFile>& file) {
    std::lock_guard guard(lock);
    files.remove_if([](const auto& weak) { return weak.expired(); });
    files.push_back(file);
  }
  std::vector<std::shared_ptr<DeviceFile>> Live() {
    std::lock_guard guard(lock);
    std::vector<std::shared_ptr<DeviceFile>> live;
    for (const auto& weak : files)
      if (auto file = weak.lock()) live.push_back(std::move(file));
    return live;
  }
};

// A thread that issued device requests cancels, when it ends, those still outstanding; their completion
// no longer writes the OVERLAPPED or buffers, which lived with the thread.
struct ThreadRequests {
  bool issued = false;
  ~ThreadRequests() {
    if (!issued) return;
    const DWORD self = GetCurrentThreadId();
    for (auto& file : FileRegistry::Get().Live()) {
      std::vector<std::uint64_t> ids;
      {
        auto lock = LockWaits();
        ids = file->RequestsOf(self, true);
      }
      for (auto id : ids) file->Cancel(id);
    }
  }
};
thread_local ThreadRequests threadRequests;

// "\\.\<name>" or "\\?\<name>" with a name of at least one character.
bool IsDeviceName(const std::u16string& path) {
  auto isSep = [](char16_t c) { return c == u'\\' || c == u'/'; };
  return path.size() >= 5 && isSep(path[0]) && isSep(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
         isSep(path[3]);
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

HANDLE OpenDeviceFile(const std::u16string& name, DWORD disposition, DWORD flags) {
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!IsDeviceName(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<DeviceChannel> channel;
  std::int32_t status = kStatusObjectNameNotFound;
  if (!OpenLocalDevice(name, &status, &channel)) status = OpenRemoteDevice(name, &channel);
  if (!channel) {
    SetLastError(Win32ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<DeviceFile>(Utf16ToUtf8(name), std::move(channel), (flags & FILE_FLAG_OVERLAPPED) != 0);
  FileRegistry::Get().Add(file);
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(file));
}

BOOL Finish(std::int32_t status, DWORD bytes, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = bytes;
  if (status < 0) {
    SetLastError(Win32ErrorFromStatus(status));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

std::optional<std::string> DeviceNameOfHandle(HANDLE handle) {
  auto file = ReferenceHandleAs<DeviceFile>(handle);
  if (!file) return std::nullopt;
  return file->Name();
}

}  // namespace kvwin32

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring wide = kvwin32::Utf8ToWide(lpFileName);
  return CreateFileW(wide.c_str(), 0, 0, nullptr, dwCreationDisposition, dwFlagsAndAttributes, nullptr);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path;
  for (const wchar_t* p = lpFileName; *p; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c > 0xFFFF) {
      path.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      path.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      path.push_back(static_cast<char16_t>(c));
    }
  }
  return kvwin32::OpenDeviceFile(path, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, DWORD* lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  using namespace kvwin32;
  auto file = ReferenceHandleAs<DeviceFile>(hDevice);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((nInBufferSize > 0 && !lpInBuffer) || (nOutBufferSize > 0 && !lpOutBuffer)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const bool overlapped = file->Overlapped() && lpOverlapped != nullptr;
  if (!overlapped && !lpBytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  threadRequests.issued = true;
  auto record = std::make_shared<IoRecord>();
  record->thread = GetCurrentThreadId();
  record->overlapped = overlapped ? lpOverlapped : nullptr;
  record->event = overlapped ? lpOverlapped->hEvent : nullptr;
  record->output = lpOutBuffer;
  record->outputSize = nOutBufferSize;
  if (record->event) ResetEvent(record->event);
  std::uint64_t id = 0;
  {
    auto lock = LockWaits();
    if (record->overlapped) {
      record->overlapped->Internal = static_cast<std::uintptr_t>(kStatusPending);
      record->overlapped->InternalHigh = 0;
    }
    id = file->Issue(record);
  }
  std::vector<std::uint8_t> input;
  if (nInBufferSize > 0) {
    const auto* in = static_cast<const std::uint8_t*>(lpInBuffer);
    input.assign(in, in + nInBufferSize);
  }
  std::weak_ptr<DeviceFile> weakFile = file;
  auto complete = [record, weakFile, id](std::int32_t status, std::vector<std::uint8_t> output) {
    bool signal = false;
    {
      auto lock = LockWaits();
      const auto bytes = static_cast<DWORD>(std::min<std::size_t>(output.size(), record->outputSize));
      if (!record->orphaned) {
        if (bytes > 0) std::memcpy(record->output, output.data(), bytes);
        if (record->overlapped) {
          record->overlapped->Internal = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(status));
          record->overlapped->InternalHigh = bytes;
        }
      }
      record->status = status;
      record->bytes = bytes;
      record->done = true;
      // As the system does: a request failed by the dispatch routine leaves the event alone; one that
      // succeeded at once or was kept signals it.
      signal = record->event && (record->pended || status >= 0);
      if (auto f = weakFile.lock()) f->Retire(id);
    }
    if (signal) SetEvent(record->event);
    WakeWaiters();
  };
  auto pended = [record] {
    {
      auto lock = LockWaits();
      record->pended = true;
    }
    WakeWaiters();
  };
  // A handle closed by another thread meanwhile: the request fails as on a closed handle.
  if (!file->Send(id, dwIoControlCode, std::move(input), nOutBufferSize, pended, complete))
    complete(kStatusInvalidHandle, {});

  // "Completed at once" only when the driver completed the request in its dispatch routine; a request it
  // kept is pending, even when it completed a moment later. Across processes, the server's answer says
  // which.
  auto lock = LockWaits();
  if (overlapped && !record->done && !record->pended)
    WaitPoint().WaitUntil(lock, std::nullopt, [&] { return record->done || record->pended; }, "DeviceIoControl");
  if (!record->done || record->pended) {
    if (overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    WaitPoint().WaitUntil(lock, std::nullopt, [&] { return record->done; }, "DeviceIoControl");
  }
  return Finish(record->status, record->bytes, lpBytesReturned);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, DWORD* lpNumberOfBytesTransferred, BOOL bWait) {
  using namespace kvwin32;
  if (!ReferenceHandleAs<DeviceFile>(hFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpOverlapped || !lpNumberOfBytesTransferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = LockWaits();
  auto pending = [&] { return static_cast<std::int32_t>(lpOverlapped->Internal) == kStatusPending; };
  if (pending()) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    WaitPoint().WaitUntil(lock, std::nullopt, [&] { return !pending(); }, "GetOverlappedResult");
  }
  return Finish(static_cast<std::int32_t>(lpOverlapped->Internal), static_cast<DWORD>(lpOverlapped->InternalHigh),
                lpNumberOfBytesTransferred);
}

BOOL CancelIo(HANDLE hFile) {
  using namespace kvwin32;
  auto file = ReferenceHandleAs<DeviceFile>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<std::uint64_t> ids;
  {
    auto lock = LockWaits();
    ids = file->RequestsOf(GetCurrentThreadId(), false);
  }
  for (auto id : ids) file->Cancel(id);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
