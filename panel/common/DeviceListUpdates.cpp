/*
 * Turns device-change broadcasts into one of two results: an immediate release of a handle or
 * notification, or a request to enumerate afresh. Holds are counted so that a rebuild asked for
 * while device objects are in use runs once, at the last release. A TDeviceListHold's constructor
 * and destructor pair Hold and Release on the same DeferredRebuild, and a null one makes both do
 * nothing. The remaining routines read the global DeviceManager, and each copes with it being
 * null.
 */
#include "DeviceListUpdates.h"

#include "DeviceAccess.h"
#include "DeviceListHold.h"

bool HandleDeviceBroadcast(WPARAM event, LPARAM header) {
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_HDR*>(header);
  if (!broadcast) return false;
  switch (broadcast->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE:
      // The registrations deliver only the watched classes; the class is not checked again.
      return event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE;
    case DBT_DEVTYP_HANDLE: {
      if (!DeviceManager) return false;
      const auto* named = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header);
      for (KorvantaDevice* device : DeviceManager->devices) {
        // A null or INVALID_HANDLE_VALUE handle in the broadcast matches no device, even one whose
        // own handle holds that value.
        if (event == DBT_DEVICEQUERYREMOVE && named->dbch_handle && named->dbch_handle != INVALID_HANDLE_VALUE &&
            device->handle.load() == named->dbch_handle) {
          // The handle goes now so that the removal can proceed; later requests to the device fail.
          device->releaseHandle();
          // Only the first matching device is acted on; the loop ends here and below.
          break;
        }
        if (event == DBT_DEVICEREMOVECOMPLETE && device->notification &&
            device->notification == named->dbch_hdevnotify) {
          device->releaseNotification();
          break;
        }
      }
      // Handle broadcasts return false even after acting, so the caller does not rebuild the list
      // for them.
      return false;
    }
    default:
      return false;
  }
}

void DeferredRebuild::Release() {
  // The count drops first, so the end of a nested hold only counts down. The rebuild runs only
  // when the count reaches zero and a Defer came in between. pending_ is cleared before the call,
  // so the recorded rebuild runs once.
  if (--holds_ > 0 || !pending_) return;
  pending_ = false;
  rebuild_();
}

bool DeferredRebuild::Defer() {
  if (holds_ == 0) return false;
  pending_ = true;
  return true;
}

TDeviceListHold::TDeviceListHold(DeferredRebuild* rebuild) : rebuild_(rebuild) {
  if (rebuild_) rebuild_->Hold();
}

TDeviceListHold::~TDeviceListHold() {
  if (rebuild_) rebuild_->Release();
}

void RenewDeviceManager(HWND window) {
  // The old manager's threads are stopped before its devices are deleted, and deleting null is
  // harmless.
  if (DeviceManager) DeviceManager->stopAll();
  delete DeviceManager;
  DeviceManager = new KorvantaDeviceManager();
  DeviceManager->registerAll(window);
}

void FillDeviceList(TListView* list) {
  list->Items->Clear();
  if (!DeviceManager) return;
  for (KorvantaDevice* device : DeviceManager->devices) {
    TListItem* item = list->Items->Add();
    item->Caption = device->driver->displayName;
    item->ImageIndex = 0;
  }
}

void FillFirmwareList(TListBox* list, const String& caption) {
  list->Items->Clear();
  if (!DeviceManager || DeviceManager->devices.empty()) {
    list->Items->Add("Device Not Found");
    return;
  }
  int number = 0;
  for (KorvantaDevice* device : DeviceManager->devices) {
    list->Items->Add(caption + String().sprintf(" %d (%s)", number++, device->driver->displayName));
  }
}
