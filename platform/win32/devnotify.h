// Device notifications: a window registers for the arrival and removal of device interfaces of a class,
// or for the removal of the device behind a file handle, and receives WM_DEVICECHANGE with a DBT_* code
// in wParam and a broadcast record in lParam.
//
// The events come from the running machine's bus (platform/bus): the layer subscribes when the first
// notification is registered, and whenever the machine has gone it subscribes again, at once and then
// every second until the machine is back (a registration also tries at once). A subscription made after
// the machine was missed (it restarted, or started after the first registration) first delivers an
// arrival for every interface present then, since the machine announced them while nobody listened. Each event is sent to the registered windows with SendMessage semantics, on the window's own
// thread, while the layer waits: the record in lParam is valid for the duration of the call, and a
// query-remove handler's answer (BROADCAST_QUERY_DENY refuses the removal) goes back to the machine.
//   Interface filters: DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE with a DEV_BROADCAST_DEVICEINTERFACE
//     record (class GUID and link name; the A registration gets a char name, the W one a wide name).
//   Handle filters: DBT_DEVICEQUERYREMOVE, then DBT_DEVICEREMOVECOMPLETE or DBT_DEVICEQUERYREMOVEFAILED,
//     with a DEV_BROADCAST_HANDLE record naming the registered handle and the notification handle. The
//     device is the one the handle was opened by; closing the handle does not end the registration.
#pragma once

#include <cstddef>

#include "guiddef.h"
#include "windef.h"

using HDEVNOTIFY = void*;
using PHDEVNOTIFY = HDEVNOTIFY*;

// Event codes (wParam of WM_DEVICECHANGE).
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr WPARAM DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Record types (dbch_devicetype).
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr DWORD DBT_DEVTYP_HANDLE = 0x00000006;

// RegisterDeviceNotification flags.
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

// A query-remove handler's answer that refuses the removal.
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  wchar_t dbcc_name[1];
};
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_A;
using PDEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE*;

struct DEV_BROADCAST_HANDLE {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
  HANDLE dbch_handle;
  HDEVNOTIFY dbch_hdevnotify;
  GUID dbch_eventguid;
  LONG dbch_nameoffset;
  BYTE dbch_data[1];
};
using PDEV_BROADCAST_HANDLE = DEV_BROADCAST_HANDLE*;

// hRecipient is a window of this process (DEVICE_NOTIFY_WINDOW_HANDLE; service handles are not
// supported). The filter's dbch_size must cover the fields the filter type uses: through the class GUID
// for an interface filter, through dbch_handle for a handle filter, whose handle must be an open device
// file. DEVICE_NOTIFY_ALL_INTERFACE_CLASSES makes an interface filter take every class. NULL and the
// last error (ERROR_INVALID_HANDLE for a bad window or device handle, ERROR_INVALID_DATA for a bad
// filter, ERROR_INVALID_PARAMETER for bad flags) on failure.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
// Ends a registration: no event reaches its window afterwards (one being delivered at that moment may
// still arrive). FALSE and ERROR_INVALID_HANDLE for an unknown or already ended registration.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

namespace kvwin32 {

// Registrations alive now (tests check that each was ended once).
std::size_t LiveDeviceNotifications();
// Whether the layer hears the machine now (tests wait for it).
bool DeviceNotificationsSubscribed();
// Tests: ends every registration and the bus subscription (a fresh system root needs a fresh one).
void ResetDeviceNotificationsForTest();

}  // namespace kvwin32
