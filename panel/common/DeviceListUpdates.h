// How both editions' main windows keep their device list current: the device-change broadcasts, the
// rebuild that waits while a modal window uses device objects, and the two lists the window shows.
#pragma once

#include <functional>

#include "kvshared.h"
#include "vcl.h"
#include "windows.h"

// A device-interface class of the maker as the system's GUID, for the main windows' notifications.
constexpr GUID InterfaceClassGuid(const KV_GUID& g) {
  return GUID{g.Data1, g.Data2, g.Data3, {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]}};
}

// A WM_DEVICECHANGE broadcast (wParam event, lParam the broadcast's header). A handle broadcast acts
// here at once: query-remove makes the device holding the named handle give it up, remove-complete
// ends the named notification of the device holding it; each once. True for an interface arrival or
// removal, after which the caller enumerates the devices afresh; false for everything else.
bool HandleDeviceBroadcast(WPARAM event, LPARAM header);

// A main window's device-list rebuild while routines hold its device objects (TDeviceListHold,
// DeviceListHold.h): a rebuild that falls due meanwhile is recorded, and the end of the last hold runs
// it once (the list rebuilt, the About list refilled).
class DeferredRebuild {
 public:
  explicit DeferredRebuild(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}
  DeferredRebuild(const DeferredRebuild&) = delete;
  DeferredRebuild& operator=(const DeferredRebuild&) = delete;

  void Hold() { ++holds_; }
  void Release();
  // True while held, the rebuild then recorded for the last hold's end; false: the caller rebuilds now.
  bool Defer();
  bool Held() const { return holds_ > 0; }
  bool Pending() const { return pending_; }

 private:
  std::function<void()> rebuild_;
  int holds_ = 0;
  bool pending_ = false;
};

// A fresh DeviceManager in place of the old one: the old one's worker threads stopped and every device
// of it destroyed (handles closed, notifications ended), the new one enumerated and registered with the
// window.
void RenewDeviceManager(HWND window);

// Clears the list and adds one item per device of DeviceManager in list order: the display name of
// its kind, image 0.
void FillDeviceList(TListView* list);
// Clears the list; "Device Not Found" without devices, otherwise one line per device counted from 0:
// caption followed by " %d (%s)" with the number and the kind's display name.
void FillFirmwareList(TListBox* list, const String& caption);
