// Thread objects of the handle table; the start routine wrapper that ends a thread told to end.
#include "threads.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "mutexes.h"
#include "thread_termination.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

class ThreadObject final : public WaitableObject {
 public:
  bool IsSignalled() const override { return ended_; }

  // With the wait lock held.
  bool Ended() const { return ended_; }
  DWORD ExitCode() const { return exitCode_; }
  void End(DWORD exitCode) {
    ended_ = true;
    exitCode_ = exitCode;
  }

  ThreadControl control;

 private:
  bool ended_ = false;  // guarded by the wait lock
  DWORD exitCode_ = 0;  // guarded by the wait lock
};

// Runs on the new thread. The control is bound before the thread id is published, so by the time
// CreateThread returns, this thread's layer waits already honour a termination request. The exit
// code is the start routine's result, or the code carried by ThreadTerminated. The shared_ptr
// keeps the object alive after its handle is closed.
void RunThread(const std::shared_ptr<ThreadObject>& self, LPTHREAD_START_ROUTINE start, LPVOID parameter,
               const std::shared_ptr<std::promise<DWORD>>& started) {
  self->control.BindToCurrentThread();
  started->set_value(::GetCurrentThreadId());
  DWORD exitCode = 0;
  try {
    // A TerminateThread that lands between CreateThread returning and this line ends the thread
    // without calling the start routine.
    TerminationPoint();
    exitCode = start(parameter);
  } catch (const ThreadTerminated& terminated) {
    exitCode = terminated.exitCode;
  }
  // Mutexes are abandoned before the handle is signalled, so a waiter woken by the handle already
  // sees them abandoned.
  AbandonMutexesOfThisThread();
  {
    auto lock = LockWaits();
    // End must run under the wait lock, and WakeWaiters comes after that lock is released.
    self->End(exitCode);
  }
  WakeWaiters();
}

}  // namespace
}  // namespace kvwin32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The handle table and the thread's lambda share the object, so the thread outlives CloseHandle
  // on its handle.
  auto object = std::make_shared<kvwin32::ThreadObject>();
  auto started = std::make_shared<std::promise<DWORD>>();
  auto id = started->get_future();
  try {
    std::thread([object, lpStartAddress, lpParameter, started] {
      kvwin32::RunThread(object, lpStartAddress, lpParameter, started);
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Blocks until the new thread has bound its control and published its OS thread id.
  const DWORD threadId = id.get();
  if (lpThreadId) *lpThreadId = threadId;
  SetLastError(ERROR_SUCCESS);
  return kvwin32::InsertHandle(object);
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto object = kvwin32::ReferenceHandleAs<kvwin32::ThreadObject>(hThread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->control.RequestTermination(dwExitCode);
  // A thread that ends itself does not come back.
  if (object->control.IsCallingThread()) throw kvwin32::ThreadTerminated{object->control.RequestedExitCode()};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = kvwin32::ReferenceHandleAs<kvwin32::ThreadObject>(hThread);
  if (!object || !lpExitCode) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Ended and ExitCode are read together under the wait lock, so a thread that is just ending
  // never yields a mix of old and new state.
  auto lock = kvwin32::LockWaits();
  *lpExitCode = object->Ended() ? object->ExitCode() : STILL_ACTIVE;
  return TRUE;
}
