// The handle table, the wait lock and the calling thread's last error.
#include "handles.h"

#include <unordered_map>

#include "clock.h"
#include "handles_internal.h"

namespace kvwin32 {
namespace {

class HandleTable {
 public:
  // Never destroyed: threads of other layers may still close handles while the program ends.
  static HandleTable& Get() {
    static HandleTable* table = new HandleTable;
    return *table;
  }

  HANDLE Insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard guard(lock_);
    next_ += 4;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(next_));
    ++handleCounts_[object.get()];
    entries_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<KernelObject> Reference(HANDLE handle) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second;
  }

  // The object of the closed handle, and whether that was its last handle; nullptr when not open.
  std::pair<std::shared_ptr<KernelObject>, bool> Remove(HANDLE handle) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return {nullptr, false};
    auto object = std::move(it->second);
    entries_.erase(it);
    auto count = handleCounts_.find(object.get());
    const bool last = --count->second == 0;
    if (last) handleCounts_.erase(count);
    return {std::move(object), last};
  }

  std::size_t Count() {
    std::lock_guard guard(lock_);
    return entries_.size();
  }

 private:
  std::mutex lock_;  // guards entries_, handleCounts_, next_
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> entries_;
  std::unordered_map<const KernelObject*, std::size_t> handleCounts_;
  std::uintptr_t next_ = 0x100;
};

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

kvplat::ClockWaitPoint& WaitPoint() {
  static auto* point = new kvplat::ClockWaitPoint;
  return *point;
}

std::unique_lock<std::mutex> LockWaits() { return std::unique_lock(WaitPoint().mutex()); }

void WakeWaiters() {
  auto lock = LockWaits();
  WaitPoint().NotifyAll();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) { return HandleTable::Get().Insert(std::move(object)); }

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) { return HandleTable::Get().Reference(handle); }

std::size_t OpenHandleCount() { return HandleTable::Get().Count(); }

}  // namespace kvwin32

DWORD GetLastError() { return kvwin32::lastError; }

void SetLastError(DWORD dwErrCode) { kvwin32::lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  auto [object, last] = kvwin32::HandleTable::Get().Remove(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (last) object->LastHandleClosed();
  return TRUE;
}
