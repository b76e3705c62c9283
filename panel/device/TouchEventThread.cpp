// The worker thread of one device: it keeps a WaitTouchEvent request pending and reports each touch to
// the manager; starting and stopping it.
//
// A worker never leaves with its request still outstanding, and a thread handle is closed only once the
// thread has ended.
#include "DeviceAccess.h"

namespace {

constexpr DWORD kStopTimeoutMs = 1000;

}  // namespace

void KorvantaDevice::startThread() {
  if (thread != INVALID_HANDLE_VALUE) return;
  DWORD threadId = 0;
  HANDLE started = CreateThread(nullptr, 0, eventThread, this, 0, &threadId);
  thread = started ? started : INVALID_HANDLE_VALUE;
}

void KorvantaDevice::stopThread() {
  if (thread == INVALID_HANDLE_VALUE) return;
  SetEvent(stopEvent);
  if (WaitForSingleObject(thread, kStopTimeoutMs) != WAIT_OBJECT_0) {
    TerminateThread(thread, 0);
    // The thread ends at its next wait; its handle is closed only once it has.
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  thread = INVALID_HANDLE_VALUE;
  ResetEvent(stopEvent);
}

DWORD KorvantaDevice::eventThread(LPVOID parameter) {
  auto* device = static_cast<KorvantaDevice*>(parameter);
  // The driver keeps an event that found no wait for a second and hands it to the next wait at once.
  // Before the first wait that is a touch from before the worker started, and it is dropped; later it
  // is a touch that came while the worker was reporting the previous one, and it is reported.
  bool firstWait = true;
  for (;;) {
    const HANDLE handle = device->handle.load();
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD eventCode = 0;
    DWORD bytes = 0;
    if (overlapped.hEvent &&
        DeviceIoControl(handle, IOCTL_WAIT_TOUCH_EVENT, nullptr, 0, &eventCode, sizeof(eventCode), &bytes,
                        &overlapped)) {
      if (!firstWait) device->manager->onDeviceEvent(device, eventCode);
      firstWait = false;
      CloseHandle(overlapped.hEvent);
      continue;
    }
    firstWait = false;
    DWORD which = WAIT_FAILED;
    if (overlapped.hEvent && GetLastError() == ERROR_IO_PENDING) {
      const HANDLE objects[2] = {device->stopEvent, overlapped.hEvent};
      which = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 + 1 && GetOverlappedResult(handle, &overlapped, &bytes, FALSE)) {
        device->manager->onDeviceEvent(device, eventCode);
        CloseHandle(overlapped.hEvent);
        continue;
      }
      // Stopped, or the wait completed with an error: the request is cancelled and waited for, so that
      // nothing completes into this record once the thread has gone.
      CancelIo(handle);
      GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
    }
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
    if (which != WAIT_OBJECT_0 && device->failureCallback) device->failureCallback(device->failureData);
    return 0;
  }
}
