// The display as the package's programs see it: screen and virtual-screen metrics, the monitors,
// the current display settings with their orientation, and the double-click time.
//
// The monitors come, in this order of precedence, from a test's ScopedMonitors, from the file
// "display.ini" in the system root, from the desktop the program runs on (the GUI layer installs a
// source that reads the toolkit's screens), or else are one 1024 x 768 monitor. display.ini:
//
//   [Display]
//   Monitors=2            ; 1 to 16
//   [Monitor1]            ; Monitor1 .. MonitorN, in enumeration order
//   Left=0
//   Top=0
//   Width=1920            ; 1 to 32767
//   Height=1080
//   Primary=1             ; the first monitor flagged (else the first one) is the primary
//   Orientation=0         ; 0 default, 1 = 90, 2 = 180, 3 = 270 degrees
//
// A file that breaks these rules is not used (a line on standard error says why, once per change of the
// file). The file is read again only when it has changed. Monitors are named
// "\\.\DISPLAY1" and so on, in enumeration order.
//
// The double-click time is the system's, shared by the programs of a root: HKCU "Control Panel\Mouse"
// value "DoubleClickSpeed" (REG_SZ, milliseconds) in the registry store; 500 when it is missing or not
// a number.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windef.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HDC__;
using HDC = HDC__*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;
constexpr int SM_SAMEDISPLAYFORMAT = 81;

int GetSystemMetrics(int nIndex);

constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;
constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize = 0;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
using LPMONITORINFO = MONITORINFO*;

// The extended form: 72 bytes with the device name.
struct MONITORINFOEXA : MONITORINFO {
  CHAR szDevice[CCHDEVICENAME] = {};
};
using MONITORINFOEX = MONITORINFOEXA;
using LPMONITORINFOEXA = MONITORINFOEXA*;

using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, LPRECT, LPARAM);

// hdc and lprcClip must be null (the package enumerates the whole desktop); otherwise FALSE.
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEXA); the device name is filled for the latter.
BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi);
#define GetMonitorInfo GetMonitorInfoA
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);

// Display settings. Only the fields the package reads are filled; the record is the platform's
// 156-byte layout up to dmPanningHeight, so dmSize 156 is accepted as the caller's size.
constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
constexpr DWORD ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;
constexpr DWORD DM_POSITION = 0x00000020;
constexpr DWORD DM_DISPLAYORIENTATION = 0x00000080;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
constexpr DWORD DMDO_DEFAULT = 0;
constexpr DWORD DMDO_90 = 1;
constexpr DWORD DMDO_180 = 2;
constexpr DWORD DMDO_270 = 3;
constexpr int CCHFORMNAME = 32;

#pragma pack(push, 1)
struct DEVMODEA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  POINT dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
#pragma pack(pop)
static_assert(sizeof(DEVMODEA) == 156);
using DEVMODE = DEVMODEA;
using LPDEVMODEA = DEVMODEA*;

// lpszDeviceName null names the primary monitor; iModeNum ENUM_CURRENT_SETTINGS or
// ENUM_REGISTRY_SETTINGS (both give the current mode), or 0 for the one mode each monitor lists.
// dmSize must be at least 156; the record up to dmSize is cleared and filled.
BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode);

UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT uInterval);

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_SETDOUBLECLICKTIME = 0x0020;
constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
constexpr UINT SPIF_SENDCHANGE = 0x0002;
constexpr UINT SPIF_SENDWININICHANGE = SPIF_SENDCHANGE;

// SPI_SETDOUBLECLICKTIME (uiParam: milliseconds; 0 gives 500, more than 5000 gives 5000) and
// SPI_GETWORKAREA (pvParam: the primary monitor's work area) are supported; others answer FALSE.
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT fWinIni);
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT fWinIni);
#define SystemParametersInfo SystemParametersInfoA

namespace kvwin32 {

struct MonitorLayout {
  RECT rect;               // screen coordinates, right and bottom exclusive
  bool primary = false;
  DWORD orientation = 0;   // DMDO_*
};

// The monitors in force, in enumeration order (the first primary one flagged, exactly one).
std::vector<MonitorLayout> Monitors();
// The rectangle that holds every monitor of a set (not empty); and its primary monitor.
RECT VirtualScreen(const std::vector<MonitorLayout>& monitors);
const MonitorLayout& PrimaryMonitor(const std::vector<MonitorLayout>& monitors);

// Where the desktop's monitors come from when neither a test nor display.ini gives them (the GUI
// layer installs one reading the toolkit's screens). An empty answer counts as none.
using MonitorSource = std::function<std::vector<MonitorLayout>()>;
void SetDesktopMonitorSource(MonitorSource source);

// Monitors for a test, in force for the lifetime of the object (they win over display.ini and the
// desktop); the previous set comes back when it goes. The set is normalised as a file's would be.
class ScopedMonitors {
 public:
  explicit ScopedMonitors(std::vector<MonitorLayout> monitors);
  ~ScopedMonitors();
  ScopedMonitors(const ScopedMonitors&) = delete;
  ScopedMonitors& operator=(const ScopedMonitors&) = delete;

 private:
  std::vector<MonitorLayout> previous_;
  bool hadPrevious_ = false;
};

// Tells every top-level window of this process that the display changed: WM_DISPLAYCHANGE with the
// bits per pixel (32) and the primary screen's size (width low, height high word of lParam), posted.
// The GUI layer calls it when the desktop's screens change; a test after changing its monitors.
void NotifyDisplayChange();

// How often the display file has been read by this process (tests of its cache).
std::size_t DisplayFileReads();

// Told of every change of the double-click time in this process (the GUI layer passes it on to its
// toolkit). One listener; nullptr removes it.
void SetDoubleClickTimeListener(std::function<void(UINT)> listener);

}  // namespace kvwin32
