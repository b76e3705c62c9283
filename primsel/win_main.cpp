// The run: one instance at a time, the prompt and the workers, the message loop, and the shutdown that
// waits for the workers before it closes what they share.
#include "primsel.h"

HWND promptWindow = nullptr;
HANDLE quitEvent = nullptr;
std::atomic<LONG> mainDeviceId{-1};
HANDLE workerThreads[kTouchDeviceCount] = {};
int workerCount = 0;

namespace {

constexpr wchar_t kMutexName[] = L"KVPRIMSEL_MUTEX";
constexpr wchar_t kClassName[] = L"KVPRIMSEL";
constexpr DWORD kWorkerEndMs = 1000;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  promptWindow = nullptr;
  quitEvent = nullptr;
  mainDeviceId.store(-1);
  workerCount = 0;

  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (!mutex) return 1;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return 1;
  }
  if (!CreatePromptWindow(instance)) {
    CloseHandle(mutex);
    return 1;
  }
  OpenTouchDevices();

  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  Shutdown(promptWindow);
  CloseHandle(mutex);
  return got == 0 ? static_cast<int>(message.wParam) : 0;
}

void Shutdown(HWND window) {
  DestroyWindow(window);
  UnregisterClassW(kClassName, nullptr);
  SetEvent(quitEvent);
  // A worker may still be showing its message box: what it uses stays until it has ended.
  if (workerCount > 0 && WaitForMultipleObjects(static_cast<DWORD>(workerCount), workerThreads, TRUE, kWorkerEndMs) ==
                             WAIT_TIMEOUT) {
    return;
  }
  for (int i = 0; i < workerCount; ++i) CloseHandle(workerThreads[i]);
  workerCount = 0;
  CloseHandle(quitEvent);
  quitEvent = nullptr;
}
