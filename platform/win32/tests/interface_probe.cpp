// The interface-notification probe window.
#include "interface_probe.h"

#include <cstring>

#include "notify_fixture.h"

namespace kvwin32::testing {

// Holds the list the window writes, the window and the registration. It sits behind a pointer so
// the header needs no Win32 types. `window` is declared after `seen`, so it is destroyed first,
// and its message thread has ended before `seen` goes.
struct InterfaceProbe::State {
  Seen seen;
  std::unique_ptr<GuiWindow> window;
  HDEVNOTIFY notification = nullptr;
};

InterfaceProbe::InterfaceProbe(const std::array<std::uint8_t, 16>& classGuid) : state_(std::make_unique<State>()) {
  Seen& seen = state_->seen;
  state_->window = std::make_unique<GuiWindow>([&seen](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_DEVICECHANGE) return 0;
    const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l);
    // Any wParam other than DBT_DEVICEARRIVAL is recorded as a removal.
    seen.Add(std::string(w == DBT_DEVICEARRIVAL ? "arrival " : "removal ") + r->dbcc_name);
    return TRUE;
  });
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(&filter.dbcc_classguid, classGuid.data(), classGuid.size());
  // If registration fails, `notification` stays null, and Registered reports that.
  state_->notification = RegisterDeviceNotificationA(state_->window->hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

InterfaceProbe::~InterfaceProbe() {
  // Only a registration that succeeded is ended.
  if (state_->notification) UnregisterDeviceNotification(state_->notification);
}

bool InterfaceProbe::Registered() const { return state_->notification != nullptr; }

std::string InterfaceProbe::Next() { return state_->seen.Next(); }

void ResetNotificationsForTest() { ResetDeviceNotificationsForTest(); }

}  // namespace kvwin32::testing
