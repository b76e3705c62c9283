// The system pointer: the touch controllers' pointer input, as the machine publishes it on its bus,
// delivered to the windows of the root's programs as mouse messages.
//
// Every program with a top-level window subscribes to the machine's pointer input (serial-mouse samples,
// and the HID reports of mouse, touch-screen and pen collections; the digitizer collection's opaque
// reports stay raw input only). Absolute positions are mapped onto the monitors in force (windisplay.h):
// a sample flagged for the virtual desktop and every HID report onto the virtual screen, another absolute
// sample onto the primary monitor; relative samples move the pointer from where it is.
//
// Each program keeps where its top-level windows are (the window hosts tell it) and publishes them in
// the root's window folder beside the window list (remote_windows.h):
//   <pid>-<start>.ptr   "KVPTR 1", then one line per window: handle (hex), window left, top, right,
//                       bottom, client left, client top (screen coordinates), flags (1 visible,
//                       2 topmost, 4 captures the pointer), raise stamp; fields separated by TAB;
//                       replaced as a whole.
// Every program finds the window under the point among the windows of all programs alike: topmost ones
// first, then the one raised last. So the programs agree on the window without talking to each other;
// the one that owns it delivers. A visible window that captures the pointer (an open pop-up menu or
// list, as the toolkit's pop-ups grab the mouse) gets the pointer wherever the point is, so that a press
// outside it reaches it and closes it. The window a button went down on keeps the pointer until every
// button is up again.
//
// Delivery: the window's thread gets WM_MOUSEMOVE, WM_LBUTTONDOWN / UP, WM_RBUTTONDOWN / UP and
// WM_MBUTTONDOWN / UP, posted, wParam the MK_ state of the buttons after the event, lParam the point in
// the window's client coordinates (x low word, y high word, each signed 16 bits). A move is sent only
// when the point changed. A press that makes a double-click is WM_xBUTTONDBLCLK instead (double_click.h).
// A real mouse on a desktop stays with the toolkit; raw input (rawinput.h) is not touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windef.h"

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_MBUTTON = 0x0010;

inline int GET_X_LPARAM(LPARAM l) { return static_cast<int>(static_cast<short>(l & 0xFFFF)); }
inline int GET_Y_LPARAM(LPARAM l) { return static_cast<int>(static_cast<short>((l >> 16) & 0xFFFF)); }
inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(hi & 0xFFFF) << 16) | static_cast<std::uint32_t>(lo & 0xFFFF));
}

namespace kvwin32 {

// Where a top-level window is, as its host knows it.
struct PointerPlacement {
  RECT window{};    // the whole window, screen coordinates (right and bottom exclusive)
  POINT client{};   // the client area's origin on the screen
  bool visible = false;
  bool topmost = false;
  bool captures = false;  // while visible, every pointer input goes to it, wherever the point is
};

// A host tells where its top-level window is whenever that changes; raise when it came to the front
// (shown, activated, raised). The first call subscribes the program to the pointer input.
void PlacePointerWindow(HWND hwnd, const PointerPlacement& placement, bool raise);
// The window went away (the window table calls it).
void ForgetPointerWindow(HWND hwnd);

// The window under a screen point among the root's programs; nullptr over none.
HWND PointerWindowFromPoint(POINT point);
// Where a window of one of the root's programs is, as its program published it; false for a window
// that is not published.
bool PointerWindowRect(HWND hwnd, RECT* rect);
// Where the pointer is (the centre of the primary monitor until an input moved it).
POINT PointerPosition();

// Pointer input as it comes from the bus, for tests that play it without a machine. flags and
// buttonFlags as in MOUSE_INPUT_DATA; a report as the HID class reads it, with its collection's usage.
void DeliverPointerSample(const std::string& device, std::uint16_t flags, std::uint16_t buttonFlags, std::int32_t x,
                          std::int32_t y);
void DeliverPointerReport(const std::string& device, std::uint16_t usagePage, std::uint16_t usage,
                          const std::vector<std::uint8_t>& report);

// Whether the program receives the machine's pointer input now (tests wait for it).
bool PointerSubscribed();

// Tests: forgets every window, the pointer's state and the subscription (a fresh system root needs a
// fresh one).
void ResetPointerForTest();

}  // namespace kvwin32
