// The controllers: opening the USB Vega control devices and one worker per device that waits for its
// touches until the run ends.
#include <cwchar>

#include "primsel.h"

namespace {

constexpr DWORD kTouchDown = 1;  // the first contact going down: the lift that follows selects

}  // namespace

void OpenTouchDevices() {
  quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int number = 0; number < kTouchDeviceCount; ++number) {
    wchar_t name[kTextLength];
    std::swprintf(name, kTextLength, L"\\\\.\\KVUVega_API%d", number);
    HANDLE device = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) continue;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, DeviceWaitThread, device, 0, &threadId);
    if (thread) {
      workerThreads[workerCount++] = thread;
    } else {
      CloseHandle(device);
    }
  }
}

DWORD DeviceWaitThread(LPVOID parameter) {
  HANDLE device = static_cast<HANDLE>(parameter);
  HANDLE ownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ownEvent;
  DWORD eventCode = 0;
  const HANDLE waitList[2] = {ownEvent, quitEvent};
  for (;;) {
    DWORD bytes = 0;
    // A request the driver fails at once leaves ownEvent unsignalled: only quitEvent ends the wait.
    DeviceIoControl(device, IOCTL_WAIT_TOUCH_EVENT, nullptr, 0, &eventCode, sizeof(eventCode), &bytes, &overlapped);
    if (WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    // A wait that completed with an error (the controller was unplugged) is no touch: after it, this
    // worker only waits for the end of the run.
    if (!GetOverlappedResult(device, &overlapped, &bytes, FALSE)) {
      WaitForSingleObject(quitEvent, INFINITE);
      break;
    }
    if (eventCode == kTouchDown) continue;
    SelectDevice(device);
  }
  // Every worker tells its controller the selected id (the selecting one a second time).
  if (mainDeviceId.load() >= 0) StoreMainDeviceId(device, mainDeviceId.load());
  CloseHandle(device);
  CloseHandle(ownEvent);
  return 0;
}
