/*
 * Rewrites the Rotate parameter of Atik-family controllers from a requested orientation code and
 * each device's mounting angle.
 */
#include "PortraitAction.h"

#include "DeviceAccess.h"
#include "kvshared.h"

void RotateAtikDevices(std::int32_t portrait) {
  if (portrait <= 0 || !DeviceManager) return;
  int position = -1;
  for (int k = 0; k < 4; ++k) {
    if (kPortraitRotateCodes[k] == static_cast<std::uint32_t>(portrait)) position = k;
  }
  for (KorvantaDevice* device : DeviceManager->devices) {
    DWORD productNumber = 0;
    if (!device->getParameter("ProductNumber", &productNumber)) continue;
    if ((productNumber >> 16) != KV_MODEL_NUMBER_ATIK) continue;
    DWORD degrees = 0;
    if (!device->getParameter("RotateDegsCCW", &degrees)) continue;
    if (position < 0) continue;
    const DWORD quarters = degrees / 90;
    // Example: portrait 7 is entry 1. A device mounted at 270 degrees gives 3 quarters, so Rotate
    // is entry (1 + 3) mod 4, which is entry 0, code 1.
    device->setParameter("Rotate", kPortraitRotateCodes[(position + quarters) % 4]);
  }
}
