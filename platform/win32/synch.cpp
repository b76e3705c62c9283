// Events, and waits for one or several waitable objects on the platform clock.
#include "synch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "blocking.h"
#include "clock.h"
#include "handles_internal.h"

namespace kvwin32 {
namespace {

// WaitFor reads and consumes the signalled state, always with the wait lock held.
class Event final : public WaitableObject {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool IsSignalled() const override { return signalled_; }
  // This is called when a wait ends on this event. An auto-reset event clears itself, so a second
  // waiter does not pass on the same signal. An event is never abandoned, so the result is always
  // false.
  bool Satisfy() override {
    if (!manualReset_) signalled_ = false;
    return false;
  }
  // With the wait lock held.
  void Set(bool signalled) { signalled_ = signalled; }

 private:
  const bool manualReset_;
  bool signalled_;  // guarded by the wait lock
};

HANDLE NewEvent(BOOL manualReset, BOOL initialState, bool named) {
  if (named) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

// The state changes under the wait lock, and waiters are woken only after the lock is released. A
// reset wakes nobody, because clearing a signal cannot make any wait ready.
BOOL ChangeEvent(HANDLE handle, bool signalled) {
  auto event = ReferenceHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    auto lock = LockWaits();
    event->Set(signalled);
  }
  if (signalled) WakeWaiters();
  return TRUE;
}

DWORD WaitFor(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = ReferenceHandleAs<WaitableObject>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Duplicates are found by the referenced object, not by handle value, so two handles to one
    // object count as the same. A wait-any may name an object twice.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  std::optional<kvplat::Time100ns> deadline;
  // The deadline is counted in platform ticks: 250 ms becomes MonotonicNow() + 250 * kTicksPerMs.
  // INFINITE leaves no deadline, so the wait has no end time.
  if (milliseconds != INFINITE)
    deadline = kvplat::MonotonicNow() + static_cast<kvplat::Time100ns>(milliseconds) * kvplat::kTicksPerMs;

  DWORD result = WAIT_TIMEOUT;
  // This runs with the wait lock held. It both tests the objects and consumes them when the wait
  // is satisfied, and it leaves the return code in result.
  auto ready = [&] {
    if (waitAll) {
      if (!std::all_of(objects.begin(), objects.end(), [](const auto& o) { return o->IsSignalled(); })) return false;
      bool abandoned = false;
      // Satisfy is written first so it runs for every object, even after one has reported
      // abandoned.
      for (auto& o : objects) abandoned = o->Satisfy() || abandoned;
      result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (!objects[i]->IsSignalled()) continue;
      // The lowest index wins. If objects 1 and 3 are signalled, the result is WAIT_OBJECT_0 + 1
      // and only object 1 is satisfied; if it was abandoned, the result is WAIT_ABANDONED_0 + 1.
      result = (objects[i]->Satisfy() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      return true;
    }
    return false;
  };
  auto lock = LockWaits();
  if (ready()) return result;
  // A zero timeout only polls: it never calls BeforeBlocking or sleeps.
  if (milliseconds == 0) return WAIT_TIMEOUT;
  // The lock is dropped around BeforeBlocking, so an object may change meanwhile. The check is
  // repeated before sleeping.
  lock.unlock();
  BeforeBlocking();
  lock.lock();
  if (ready()) return result;
  // WaitUntil checks ready again on each wake. If the deadline passes first, result stays
  // WAIT_TIMEOUT.
  WaitPoint().WaitUntil(lock, deadline, ready, "WaitForMultipleObjects");
  return result;
}

}  // namespace
}  // namespace kvwin32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return kvwin32::NewEvent(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return kvwin32::NewEvent(bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent) { return kvwin32::ChangeEvent(hEvent, true); }

BOOL ResetEvent(HANDLE hEvent) { return kvwin32::ChangeEvent(hEvent, false); }

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return kvwin32::WaitFor(&hHandle, 1, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return kvwin32::WaitFor(lpHandles, nCount, bWaitAll != FALSE, dwMilliseconds);
}
