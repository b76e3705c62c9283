// One opened control device: named-parameter requests, the handle notification, and the worker thread
// that keeps a WaitTouchEvent request pending and reports each touch to the manager.
//
// The handle is read and written whole (atomically): the worker reads it for every wait while the
// window thread may give it up. A device that gives its handle up stops its worker first, so no wait
// is pending on a closed handle, and a worker never leaves with its request still outstanding.
#include <cstdio>

#include "DeviceAccess.h"

namespace {

constexpr DWORD kStopTimeoutMs = 1000;

}  // namespace

KorvantaDevice::KorvantaDevice(HANDLE handle, KorvantaDriver* driver, KorvantaDeviceManager* manager)
    : handle(handle), driver(driver), manager(manager) {
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

KorvantaDevice::~KorvantaDevice() {
  // The owner stops the worker first; one still held here is stopped rather than left running.
  stopThread();
  HANDLE open = handle.exchange(INVALID_HANDLE_VALUE);
  if (open != INVALID_HANDLE_VALUE) CloseHandle(open);
  releaseNotification();
  if (stopEvent) CloseHandle(stopEvent);
}

BOOL KorvantaDevice::sendRequest(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                                 DWORD* bytesReturned) {
  // The handle is opened for overlapped I/O: the request gets its own record and is waited for.
  HANDLE device = handle.load();
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return FALSE;
  DWORD bytes = 0;
  BOOL done = DeviceIoControl(device, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                              &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING) done = GetOverlappedResult(device, &overlapped, &bytes, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(error);
  if (bytesReturned) *bytesReturned = bytes;
  return done;
}

int KorvantaDevice::getParameter(const char* name, DWORD* value) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  // A shorter answer fills only the low bytes; a failed read leaves the caller's value alone.
  DWORD answer = *value;
  DWORD bytes = 0;
  if (!sendRequest(code, nullptr, 0, &answer, sizeof(answer), &bytes)) return 0;
  *value = answer;
  return 1;
}

int KorvantaDevice::getParameter(const char* name, void* buffer, DWORD size, DWORD* bytesReturned) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  return sendRequest(code, nullptr, 0, buffer, size, bytesReturned) ? 1 : 0;
}

int KorvantaDevice::setParameter(const char* name, DWORD value) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  DWORD bytes = 0;
  return sendRequest(code, &value, sizeof(value), nullptr, 0, &bytes) ? 1 : 0;
}

int KorvantaDevice::setParameter(const char* name, const void* buffer, DWORD size) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  DWORD bytes = 0;
  if (sendRequest(code, buffer, size, nullptr, 0, &bytes)) return 1;
  const DWORD error = GetLastError();
  char caption[64];
  std::snprintf(caption, sizeof(caption), "setParameter ioctl=%x", static_cast<unsigned>(code));
  showSystemError(caption, error);
  return 0;
}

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

void KorvantaDevice::registerNotification(HWND window) {
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof(filter);
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = handle.load();
  notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  startThread();
}

void KorvantaDevice::releaseHandle() {
  stopThread();
  HANDLE open = handle.exchange(INVALID_HANDLE_VALUE);
  if (open != INVALID_HANDLE_VALUE) CloseHandle(open);
}

void KorvantaDevice::releaseNotification() {
  HDEVNOTIFY registered = notification;
  notification = nullptr;
  if (registered) UnregisterDeviceNotification(registered);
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
