// Raw input of HID devices (digitizers): a window registers for a top-level collection's usage page and
// usage and receives WM_INPUT for every report of such a collection; GetRawInputData reads the record.
//
// Reports come from the running machine's bus (HID reports with their collection's usage): the layer
// subscribes when a registration is made, and again at a later registration when the machine was not
// reachable or has gone. Each report is sent to the target window as WM_INPUT (wParam RIM_INPUT, lParam
// the HRAWINPUT) with SendMessage semantics, on the window's thread: the HRAWINPUT is valid until the
// window procedure returns, then GetRawInputData fails for it with ERROR_INVALID_HANDLE.
//
// A record is a RAWINPUTHEADER (dwType RIM_TYPEHID, dwSize the whole record, hDevice one handle per
// device, wParam RIM_INPUT) followed by RAWHID: dwSizeHid bytes per report, dwCount reports, the reports
// in bRawData. There is no keyboard focus or foreground here: every registration is served as if its
// window were in the foreground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windef.h"

using USHORT = std::uint16_t;
using PUINT = UINT*;

struct HRAWINPUT__;
using HRAWINPUT = HRAWINPUT__*;

constexpr UINT RID_INPUT = 0x10000003;
constexpr UINT RID_HEADER = 0x10000005;

constexpr DWORD RIM_TYPEMOUSE = 0;
constexpr DWORD RIM_TYPEKEYBOARD = 1;
constexpr DWORD RIM_TYPEHID = 2;

constexpr WPARAM RIM_INPUT = 0;
constexpr WPARAM RIM_INPUTSINK = 1;
inline WPARAM GET_RAWINPUT_CODE_WPARAM(WPARAM wParam) { return wParam & 0xFF; }

constexpr DWORD RIDEV_REMOVE = 0x00000001;
constexpr DWORD RIDEV_PAGEONLY = 0x00000020;
constexpr DWORD RIDEV_INPUTSINK = 0x00000100;

struct RAWINPUTDEVICE {
  USHORT usUsagePage;
  USHORT usUsage;
  DWORD dwFlags;
  HWND hwndTarget;
};
using PRAWINPUTDEVICE = RAWINPUTDEVICE*;
using PCRAWINPUTDEVICE = const RAWINPUTDEVICE*;

struct RAWINPUTHEADER {
  DWORD dwType;
  DWORD dwSize;
  HANDLE hDevice;
  WPARAM wParam;
};

struct RAWHID {
  DWORD dwSizeHid;
  DWORD dwCount;
  BYTE bRawData[1];
};

struct RAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWHID hid;
  } data;
};
using PRAWINPUT = RAWINPUT*;

// Registers (or with RIDEV_REMOVE, removes) the process's registration for each record's usage page and
// usage; a later registration of the same pair replaces the earlier. RIDEV_PAGEONLY (usage 0) takes
// every collection of the page that has no registration of its own. Each record must name a window of
// this process, except a removal, which names none; a window that follows the keyboard focus (NULL
// without RIDEV_REMOVE) is not supported. cbSize must be sizeof(RAWINPUTDEVICE). All records are checked
// before any takes effect: FALSE and ERROR_INVALID_PARAMETER (ERROR_INVALID_HANDLE for a window that does
// not exist) on a bad one.
BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize);

// RID_INPUT reads the whole record, RID_HEADER its header. With pData NULL, *pcbSize receives the size
// and the result is 0. Otherwise the record is copied when *pcbSize holds it (result: the bytes copied);
// a smaller buffer gives (UINT)-1 and ERROR_INSUFFICIENT_BUFFER. (UINT)-1 with ERROR_INVALID_HANDLE for a
// handle that is not (or no longer) valid, ERROR_INVALID_PARAMETER for a bad command, a NULL pcbSize or a
// cbSizeHeader other than sizeof(RAWINPUTHEADER).
UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize, UINT cbSizeHeader);

namespace kvwin32 {

// Delivers one record as a report of the bus would be: to the window registered for usagePage/usage, on
// its thread, waiting for its procedure. reports holds count reports of sizeHid bytes each. For tests that
// need a record of several reports. False when no window is registered for the collection, or reports
// does not hold sizeHid * count bytes.
bool DeliverRawHidInput(const std::string& device, USHORT usagePage, USHORT usage, DWORD sizeHid, DWORD count,
                        const std::vector<BYTE>& reports);

// Tests: drops every registration and the bus subscription (a fresh system root needs a fresh one).
void ResetRawInputForTest();

}  // namespace kvwin32
