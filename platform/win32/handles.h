// The handle table of this process: kernel objects (events, files of devices, threads, mutexes) behind
// HANDLE values.
//
// A handle refers to one object; the object lives as long as a handle or a reference of the layer holds
// it (a wait in progress, an outstanding request keep it alive after CloseHandle). Handle values are
// never reused while the process runs, so a stale handle fails with ERROR_INVALID_HANDLE instead of
// reaching another object. When the last handle of an object closes, the object's LastHandleClosed runs
// (a device file sends its cleanup and close requests there).
//
// Adding an object kind (how threads and mutexes join the table):
//  1. Derive from kvwin32::KernelObject. An object that waits can end derives from WaitableObject and
//     implements IsSignalled and, when a satisfied wait changes it, Satisfy.
//  2. Keep the object's wait-relevant state under the wait lock: change it inside
//     `auto lock = kvwin32::LockWaits();` and call kvwin32::WakeWaiters() afterwards, with the lock
//     released (it takes the lock itself).
//     IsSignalled and Satisfy are called with that lock held, on the waiting thread (so a mutex can read
//     the caller's thread id there), and must not block or take locks that are held while waiting.
//  3. Hand the object out with kvwin32::InsertHandle(std::make_shared<T>(...)); look handles up with
//     kvwin32::ReferenceHandleAs<T>(handle), which yields nullptr for a closed handle or another kind.
//  A thread object becomes signalled when its thread ends; a mutex is signalled when unowned or owned by
//  the waiting thread, and its Satisfy takes ownership (returning true when the mutex was abandoned,
//  which turns the result into WAIT_ABANDONED_0 + i). An object whose state changes outside this process
//  watches that state on a thread of its own and calls WakeWaiters() when it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "windef.h"
#include "winerror.h"

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Closes a handle; the object goes when nothing else refers to it. FALSE and ERROR_INVALID_HANDLE for
// an unknown or already closed handle.
BOOL CloseHandle(HANDLE hObject);

namespace kvwin32 {

class KernelObject {
 public:
  KernelObject() = default;
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // Runs once, on the thread that closes the object's last handle, without any lock of the table held.
  virtual void LastHandleClosed() {}
};

class WaitableObject : public KernelObject {
 public:
  // With the wait lock held: true when a wait by the calling thread would end now.
  virtual bool IsSignalled() const = 0;
  // With the wait lock held, once a wait has ended on this object: consume the signal (an auto-reset
  // event resets, a mutex becomes the caller's). True when the object was abandoned.
  virtual bool Satisfy() { return false; }
};

// The one lock under which waitable objects change and waits check them.
std::unique_lock<std::mutex> LockWaits();
// Wakes every waiting thread to check its objects again. Takes the wait lock: call it without holding it.
void WakeWaiters();

// A new handle for the object (never nullptr or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind an open handle, or nullptr.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}
// Handles open now (tests check that nothing leaked).
std::size_t OpenHandleCount();

}  // namespace kvwin32
