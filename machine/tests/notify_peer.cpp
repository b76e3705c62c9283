// A program of the root registered for the arrival and removal of every device interface, for the
// end-to-end tests of device notifications: it writes on standard output what its window gets,
// "arrival LINK" and "removal LINK". It writes "ready" once it hears the machine, and runs until it is
// killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "windows.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

LRESULT NotifyWindowProc(HWND, UINT msg, WPARAM event, LPARAM record) {
  if (msg != WM_DEVICECHANGE || (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)) return 0;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(record);
    Say(std::string(event == DBT_DEVICEARRIVAL ? "arrival " : "removal ") + broadcast->dbcc_name);
  }
  return TRUE;
}

}  // namespace

int main() {
  const HWND window = kvwin32::CreateLocalWindow("TNotifyPeer", "notify peer", NotifyWindowProc);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  if (!RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
    Say("not registered");
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kvwin32::DeviceNotificationsSubscribed() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Say(kvwin32::DeviceNotificationsSubscribed() ? "ready" : "not subscribed");
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
