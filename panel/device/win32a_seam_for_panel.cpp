// Stand-in for the Win32 threads (see the header).
#include "win32a_seam_for_panel.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Thrown out of EndIfTerminated; the thread's start routine catches it.
struct ThreadTerminated {};

// A thread handle's object. It is signalled once the thread's body has returned or unwound, and
// the exit code sits beside that flag. The termination request is a separate flag under its own
// mutex, so TerminateThread never takes the wait lock.
class ThreadObject : public kvwin32::WaitableObject {
 public:
  ~ThreadObject() override {
    // The last reference can be dropped on the thread itself, when its callable is destroyed.
    // Joining there would deadlock, and destroying a joinable std::thread calls std::terminate;
    // detaching avoids both.
    if (thread.joinable()) thread.detach();
  }
  bool IsSignalled() const override { return ended; }

  bool ended = false;             // under the wait lock, as exitCode
  DWORD exitCode = STILL_ACTIVE;
  std::mutex lock;                // guards terminating and terminateCode
  std::condition_variable terminated;
  bool terminating = false;
  DWORD terminateCode = 0;
  std::thread thread;
};

// Set first thing on each thread CreateThread starts, so EndIfTerminated finds its own object. It
// stays null on any other thread.
thread_local ThreadObject* currentThread = nullptr;

}  // namespace

namespace kvseam {

void EndIfTerminated() {
  ThreadObject* self = currentThread;
  // Only threads of CreateThread can be ended this way; any other caller aborts the process.
  if (!self) std::terminate();
  std::unique_lock guard(self->lock);
  // Blocks until TerminateThread sets terminating. The exception then unwinds this thread's stack
  // to the catch in CreateThread's lambda.
  self->terminated.wait(guard, [self] { return self->terminating; });
  throw ThreadTerminated{};
}

}  // namespace kvseam

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD,
                    DWORD* lpThreadId) {
  auto object = std::make_shared<ThreadObject>();
  HANDLE handle = kvwin32::InsertHandle(object);
  // The running thread holds its object, so a handle closed early leaves nothing dangling.
  object->thread = std::thread([object, lpStartAddress, lpParameter] {
    currentThread = object.get();
    DWORD exitCode = 0;
    try {
      exitCode = lpStartAddress(lpParameter);
    } catch (const ThreadTerminated&) {
      std::lock_guard guard(object->lock);
      // A terminated thread ends with the code TerminateThread gave, not a return value.
      exitCode = object->terminateCode;
    }
    {
      // exitCode and ended are written together under the wait lock, where waiters and
      // GetExitCodeThread read them. The wake comes after, so waiters re-check and see the thread
      // signalled.
      auto lock = kvwin32::LockWaits();
      object->exitCode = exitCode;
      object->ended = true;
    }
    kvwin32::WakeWaiters();
  });
  // The id is the std::thread id's hash cut to 32 bits.
  if (lpThreadId) *lpThreadId = static_cast<DWORD>(std::hash<std::thread::id>{}(object->thread.get_id()));
  return handle;
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto object = kvwin32::ReferenceHandleAs<ThreadObject>(hThread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard guard(object->lock);
    object->terminating = true;
    object->terminateCode = dwExitCode;
  }
  object->terminated.notify_all();
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode) {
  auto object = kvwin32::ReferenceHandleAs<ThreadObject>(hThread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Read under the wait lock; STILL_ACTIVE until the thread has ended.
  auto lock = kvwin32::LockWaits();
  *lpExitCode = object->exitCode;
  return TRUE;
}
