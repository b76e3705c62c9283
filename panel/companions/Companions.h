// The companion programs outside the package that the panel finds, starts or signals: the
// right-click tool Holdkey, the gesture tool Swipetool, the rotation monitor and the installer.
// Messages are posted, and only to a window that was found.
#pragma once

#include "windows.h"

// The private messages between the panel and its companions.
constexpr UINT WM_RIGHTBUTTON_QUIT = 1470;    // to Holdkey (0, 0): quit
constexpr UINT WM_BEEP_CHANGED = 1471;        // to the panel: the beep settings changed
constexpr UINT WM_ROTATION_DETECTION = 1472;  // to the rotation monitor (0, 0): DisableDisplayChange changed
constexpr UINT WM_RIGHTBUTTON_ICON = 1473;    // to Holdkey: wParam 0 desktop icon, 1 tray icon;
                                              // to the panel: wParam 0 stopped, 1 running, 2 icon moved
constexpr UINT WM_EDGE_CHANGED = 1474;        // to the panel: the edge settings changed
constexpr UINT WM_INSTALL_FINISHED = 1475;    // to the panel: the installer has finished
constexpr UINT WM_GESTURE_SETTING = 1476;     // to Swipetool (0, 0): open your settings
constexpr UINT WM_GESTURE_STATE = 1477;       // to Swipetool and the rotation monitor: lParam 1 on, 0 off;
                                              // to the panel: lParam nonzero gestures on

// The right-click tool's window: class "TRightButton" with an empty title; null when not running.
HWND FindRightButtonTool();
// The gesture tool's window: title "Korvanta Swipetool", any class.
HWND FindGestureTool();
// The rotation monitor's window: class "TForm1", title "Korvanta Monitor".
HWND FindRotationMonitor();

// Starts "Holdkey.exe" (WinExec, SW_SHOWNORMAL); WinExec's result.
UINT StartRightButtonTool();
// The gesture tool's window; when it is missing "Swipetool.exe" is started (WinExec, SW_SHOWNORMAL)
// and the window is looked up once more at once. Null when that look-up misses too.
HWND FindOrStartGestureTool();

// The right-click tool kept off while a calibration runs: Pause tells a running tool to quit, and the
// tool that was paused is started again once, at Resume or when the guard goes, however the run ends
// (a window that cannot open, an end the run did not see through).
class RightButtonToolPause {
 public:
  RightButtonToolPause() = default;
  ~RightButtonToolPause() { Resume(); }
  RightButtonToolPause(const RightButtonToolPause&) = delete;
  RightButtonToolPause& operator=(const RightButtonToolPause&) = delete;

  void Pause();
  void Resume();
  // The tool was running at Pause and has not been started again yet.
  bool Paused() const { return paused_; }

 private:
  bool paused_ = false;
};

// Posts the message to a companion's window when one was found; FALSE for none.
BOOL PostToCompanion(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Runs "install.exe" from the program's own folder with "-s" (default verb, SW_SHOWNORMAL), once
// more with "runas" when the answer is access denied; the last answer (above 32 on success).
HINSTANCE StartInstaller();
