// Stand-in for the Win32 device notifications (see the header).
#include "notify_seam_for_panel.h"

#include <map>
#include <mutex>


namespace kvseam {
namespace {

// Maps each issued notification token to the device handle it watches; every function below
// touches it only under lock.
struct Registrations {
  std::mutex lock;  // guards everything here
  std::map<HDEVNOTIFY, HANDLE> handles;
  // Tokens start at 0x10 and step by 4, so issued tokens differ from each other and from null.
  std::uintptr_t next = 0x10;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
Registrations& State() {
  static Registrations state;
  return state;
}

}  // namespace

std::size_t LiveHandleNotifications() {
  std::lock_guard guard(State().lock);
  return State().handles.size();
}

// Linear scan of the live registrations; true if any of them watches device.
bool HandleNotificationFor(HANDLE device) {
  std::lock_guard guard(State().lock);
  for (const auto& [notification, handle] : State().handles)
    if (handle == device) return true;
  return false;
}

}  // namespace kvseam

// Only handle notifications are accepted. A null recipient, a non-handle header or a too-small
// dbch_size fails with ERROR_INVALID_PARAMETER, and Flags is ignored.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD) {
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
  if (!hRecipient || !header || header->dbch_devicetype != DBT_DEVTYP_HANDLE ||
      header->dbch_size < sizeof(DEV_BROADCAST_HANDLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* filter = static_cast<const DEV_BROADCAST_HANDLE*>(NotificationFilter);
  // Both null and INVALID_HANDLE_VALUE count as no handle.
  if (filter->dbch_handle == INVALID_HANDLE_VALUE || !filter->dbch_handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto& state = kvseam::State();
  std::lock_guard guard(state.lock);
  HDEVNOTIFY notification = reinterpret_cast<HDEVNOTIFY>(state.next);
  state.next += 4;
  state.handles[notification] = filter->dbch_handle;
  return notification;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  auto& state = kvseam::State();
  std::lock_guard guard(state.lock);
  // erase returns 0 for an unknown or already-unregistered token, so a second unregistration
  // fails.
  if (!state.handles.erase(Handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
