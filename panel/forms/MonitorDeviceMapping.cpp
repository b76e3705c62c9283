// What mapping a controller to a monitor area writes: the area recorded for the device in the user's
// registry, and the offsets and scale factors of the area sent to the device.
#include <cstdio>

#include "DeviceAccess.h"
#include "MonitorAreas.h"
#include "PanelCommon.h"
#include "VirtualScreen.h"

void WriteKorvantaUserValue(const char* name, DWORD value) {
  HKEY key = nullptr;
  // The Win32 calls rather than TPanelKey: this library builds without the VCL.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kPanelKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void RecordDeviceArea(KorvantaDevice* device, std::int32_t area) {
  DWORD deviceId = 0;
  if (!device->getParameter("Device_Id", &deviceId)) return;
  char name[300];
  std::snprintf(name, sizeof name, "%s Device_Id %d", device->driver->serviceName, static_cast<int>(deviceId));
  WriteKorvantaUserValue(name, static_cast<DWORD>(area));
}

MonitorMapping WriteAreaMapping(KorvantaDevice* device, std::int32_t area) {
  const RECT& screen = MonitorAreas[area];
  RECT r;
  ToVirtualScreenRect(screen.left, screen.top, screen.right, screen.bottom, &r);
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  device->getParameter("MajorVersion", &major);
  device->getParameter("MinorVersion", &minor);
  device->getParameter("BuildNumber", &build);
  const DWORD version = major * 10000 + minor * 100 + build;
  const MonitorMapping m =
      ComputeMonitorMapping(r.left, r.top, r.right - r.left, r.bottom - r.top,
                            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), version);
  device->setParameter("X_Offset", static_cast<DWORD>(m.xOffset));
  device->setParameter("Y_Offset", static_cast<DWORD>(m.yOffset));
  device->setParameter("X_ScaleFactor", static_cast<DWORD>(m.xScaleFactor));
  device->setParameter("Y_ScaleFactor", static_cast<DWORD>(m.yScaleFactor));
  return m;
}
