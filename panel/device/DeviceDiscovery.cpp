// Discovery: opening the control devices of every device kind, by number (what every row uses) or by
// device interface (implemented, chosen by no row), and the device manager that owns what was opened,
// makes the calls meant for every device and records the device touched last.
#include <cstdio>
#include <vector>

#include "DeviceAccess.h"
#include "kvshared.h"

KorvantaDeviceManager* DeviceManager = nullptr;

int KorvantaDriver::enumerate(KorvantaDeviceManager* manager) {
  switch (kind) {
    case NumberedDevices:
      return openNumberedDevices(manager);
    case InterfaceDevices:
      return openInterfaceDevices(manager);
    default:
      return 0;
  }
}

int KorvantaDriver::openNumberedDevices(KorvantaDeviceManager* manager) {
  // All sixteen numbers are tried: a family may leave gaps.
  for (int number = 0; number < KV_MAX_DEVICE_NUMBER; ++number) {
    char name[300];
    std::snprintf(name, sizeof(name), "\\\\.\\%s%d", apiName, number);
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    manager->devices.push_back(new KorvantaDevice(handle, this, manager));
  }
  return 1;
}

int KorvantaDriver::openInterfaceDevices(KorvantaDeviceManager* manager) {
  HDEVINFO deviceSet = SetupDiGetClassDevsA(&interfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (deviceSet == INVALID_HANDLE_VALUE) return 0;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(interfaceData);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(deviceSet, nullptr, &interfaceGuid, index, &interfaceData);
       ++index) {
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailA(deviceSet, &interfaceData, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<std::uint8_t> record(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(record.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof(deviceData);
    if (!SetupDiGetDeviceInterfaceDetailA(deviceSet, &interfaceData, detail, needed, nullptr, &deviceData)) continue;

    // Read for the record only: nothing uses the text.
    char description[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(deviceSet, &deviceData, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<PBYTE>(description), sizeof(description), nullptr) &&
        !SetupDiGetDeviceRegistryPropertyA(deviceSet, &deviceData, SPDRP_DEVICEDESC, nullptr,
                                           reinterpret_cast<PBYTE>(description), sizeof(description), nullptr)) {
      std::snprintf(description, sizeof(description), "%s", detail->DevicePath);
    }

    HANDLE handle = CreateFileA(detail->DevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    KorvantaDevice* device = new KorvantaDevice(handle, this, manager);
    // The answer does not matter: the device is listed whether it took the request or not.
    device->sendRequest(IOCTL_INTERFACE_OPEN, nullptr, 0, nullptr, 0, nullptr);
    manager->devices.push_back(device);
  }
  SetupDiDestroyDeviceInfoList(deviceSet);
  return 1;
}

void KorvantaDriverManager::enumerateAll(KorvantaDeviceManager* manager) {
  for (KorvantaDriver* driver : drivers) driver->enumerate(manager);
}

KorvantaDeviceManager::KorvantaDeviceManager() { driverManager.enumerateAll(this); }

KorvantaDeviceManager::~KorvantaDeviceManager() {
  stopAll();
  for (KorvantaDevice* device : devices) delete device;
  devices.clear();
}

int KorvantaDeviceManager::setParameterAll(const char* name, DWORD value) {
  for (KorvantaDevice* device : devices) device->setParameter(name, value);
  return 0;
}

void KorvantaDeviceManager::registerAll(HWND window) {
  for (KorvantaDevice* device : devices) device->registerNotification(window);
}

void KorvantaDeviceManager::stopAll() {
  for (KorvantaDevice* device : devices) device->stopThread();
}

void KorvantaDeviceManager::onDeviceEvent(KorvantaDevice* device, DWORD eventCode) {
  lastDevice.store(device);
  if (eventCallback) eventCallback(device, eventCode);
}
