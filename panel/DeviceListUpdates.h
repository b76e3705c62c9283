// How both editions' main windows keep their device list current: the device-change broadcasts, the
// rebuild that waits while a modal window uses device objects, and the two lists the window shows.
#pragma once

#include <functional>

#include "vcl.h"
#include "windows.h"

// A WM_DEVICECHANGE broadcast (wParam event, lParam the broadcast's header). A handle broadcast acts
// here at once: query-remove makes the device holding the named handle give it up, remove-complete
// ends the named notification of the device holding it; each once. True for an interface arrival or
// removal, after which the caller enumerates the devices afresh; false for everything else.
bool HandleDeviceBroadcast(WPARAM event, LPARAM header);

// The device list's rebuild, run at once unless a routine holds the device objects: a routine that
// shows a modal window using devices takes a hold for as long as it runs, and a rebuild that falls due
// meanwhile runs once, when the last hold ends.
class DeferredRebuild {
 public:
  explicit DeferredRebuild(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}
  DeferredRebuild(const DeferredRebuild&) = delete;
  DeferredRebuild& operator=(const DeferredRebuild&) = delete;

  class Hold {
   public:
    explicit Hold(DeferredRebuild& owner) : owner_(&owner) { ++owner_->holds_; }
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DeferredRebuild* owner_;
  };

  // Rebuilds now, or records it for the end of the last hold.
  void Request();
  bool Held() const { return holds_ > 0; }
  // A rebuild waits for the last hold to end.
  bool Pending() const { return pending_; }

 private:
  std::function<void()> rebuild_;
  int holds_ = 0;
  bool pending_ = false;
};

// Clears the list and adds one item per device of DeviceManager in list order: the display name of
// its kind, image 0.
void FillDeviceList(TListView* list);
// Clears the list; "Device Not Found" without devices, otherwise one line per device counted from 0:
// caption followed by " %d (%s)" with the number and the kind's display name.
void FillFirmwareList(TListBox* list, const String& caption);
