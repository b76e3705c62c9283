// Stand-in for the Win32 threads (see the header).
#include "win32a_seam_for_panel.h"

#include <functional>
#include <memory>

namespace kvseam {
namespace {

class ThreadObject : public WaitableObject {
 public:
  ~ThreadObject() override {
    if (thread.joinable()) thread.detach();
  }
  bool Signalled() const override { return ended; }

  bool ended = false;  // guarded by the table's lock, as exitCode
  DWORD exitCode = STILL_ACTIVE;
  std::thread::id id;
  std::thread thread;
};

std::shared_ptr<ThreadObject> FindThread(HANDLE handle) {
  return std::dynamic_pointer_cast<ThreadObject>(FindObject(handle));
}

}  // namespace
}  // namespace kvseam

using namespace kvseam;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD,
                    LPDWORD lpThreadId) {
  auto object = std::make_shared<ThreadObject>();
  HANDLE handle = AddObject(object);
  // The running thread holds its object, so a handle closed early leaves nothing dangling.
  std::thread thread([object, lpStartAddress, lpParameter] {
    DWORD exitCode = 0;
    try {
      exitCode = lpStartAddress(lpParameter);
    } catch (const ThreadTerminated&) {
      exitCode = 0;
    }
    ForgetTermination(std::this_thread::get_id());
    ChangeState([&] {
      object->exitCode = exitCode;
      object->ended = true;
    });
  });
  object->id = thread.get_id();
  if (lpThreadId) *lpThreadId = static_cast<DWORD>(std::hash<std::thread::id>{}(object->id));
  object->thread = std::move(thread);
  return handle;
}

BOOL TerminateThread(HANDLE hThread, DWORD) {
  auto object = FindThread(hThread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RequestTermination(object->id);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = FindThread(hThread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD code = 0;
  ChangeState([&] { code = object->exitCode; });
  *lpExitCode = code;
  return TRUE;
}
