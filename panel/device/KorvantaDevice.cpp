// One opened control device: what it owns (its handle, stop event and handle notification) and how it
// gives them up.
//
// The handle is read and written whole (atomically): the worker thread reads it for every wait while the
// window thread may give it up. A device that gives its handle up stops its worker first, so no wait is
// pending on a closed handle.
#include "DeviceAccess.h"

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
