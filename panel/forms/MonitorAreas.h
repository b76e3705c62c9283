// The monitor areas that monitor mapping prompts one by one and that the command line maps a device
// to, and the arithmetic that turns an area into the offsets and scale factors of a controller.
#pragma once

#include <cstdint>

#include "windows.h"

// MonitorAreas holds at most this many areas; further monitors add none.
constexpr int MaxMonitorAreas = 16;

// The areas in enumeration order (screen coordinates, right and bottom exclusive).
extern RECT MonitorAreas[MaxMonitorAreas];
// Number of entries of MonitorAreas.
extern std::int32_t MonitorAreaCount;
// Index of the area being prompted: -1 at program start, 0 once a monitor mapping window exists.
extern std::int32_t CurrentMonitorArea;
// Seconds left before the current area is skipped.
extern std::int32_t SkipCountdown;

// Enumeration callback for EnumDisplayMonitors: appends the area(s) of one monitor; always goes on.
// Callers set MonitorAreaCount to 0 before enumerating.
BOOL MultiMonEnumProc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

// Appends the area(s) of one monitor rectangle: two side by side for a width/height ratio of 2.5 or
// more, two stacked for a ratio above 0.63 and below 0.68, else the whole monitor. A monitor without
// width or height adds nothing, and nothing is added once MonitorAreas is full.
void AddMonitorAreas(const RECT& monitor);

// What a controller gets to map its coordinates into one area of the virtual screen.
struct MonitorMapping {
  std::int32_t xOffset = 0;
  std::int32_t yOffset = 0;
  std::int32_t xScaleFactor = 0;
  std::int32_t yScaleFactor = 0;
};

// The firmware version from which the 12-bit arithmetic applies (Major * 10000 + Minor * 100 + Build).
constexpr DWORD FirstTwelveBitVersion = 20401;

// Area (l, t, w, h) relative to the virtual screen's origin, the virtual screen's size (vw, vh) and
// the device's version: X_Offset, Y_Offset, X_ScaleFactor, Y_ScaleFactor.
MonitorMapping ComputeMonitorMapping(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h,
                                     std::int32_t vw, std::int32_t vh, DWORD version);

// Back to the program's start: no areas, CurrentMonitorArea -1, SkipCountdown 0 (tests).
void ResetMonitorAreas();

// ---- Mapping a controller to an area (monitor mapping and the command line) ----
// In MonitorDeviceMapping.cpp.
class KorvantaDevice;

// Writes a 32-bit value under the current user's SOFTWARE\Korvanta (created when missing).
void WriteKorvantaUserValue(const char* name, DWORD value);

// Reads the device's Device_Id and, when the read succeeds, records the area under the current user's
// SOFTWARE\Korvanta as the value named "<service name> Device_Id <id>".
void RecordDeviceArea(KorvantaDevice* device, std::int32_t area);

// Maps the device into area MonitorAreas[area]: the area relative to the virtual screen, the device's
// version (words that cannot be read count 0, so the 10-bit arithmetic), then X_Offset, Y_Offset,
// X_ScaleFactor and Y_ScaleFactor written in this order. Returns what was written.
MonitorMapping WriteAreaMapping(KorvantaDevice* device, std::int32_t area);
