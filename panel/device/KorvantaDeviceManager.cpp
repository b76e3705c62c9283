// All opened devices of the program: discovery at construction, the calls made on every device, and
// the record of the device touched last.
#include "DeviceAccess.h"

KorvantaDeviceManager* DeviceManager = nullptr;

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
