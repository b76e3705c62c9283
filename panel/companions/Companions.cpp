// Finding, starting and signalling the companion programs.
#include "Companions.h"

#include <cstdint>
#include <string>

namespace {

// The folder of the program's own executable, with its trailing separator.
std::string ProgramFolder() {
  // The length is the count of characters written, so the string ends at the path with no trailing
  // zeros.
  char path[260] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string file(path, length);
  // Either separator is accepted; with neither, the folder is empty and the installer's name
  // stands alone.
  const auto separator = file.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : file.substr(0, separator + 1);
}

}  // namespace

// The empty title matches only a window whose title is empty, so a "TRightButton" window with a
// title is passed over.
HWND FindRightButtonTool() { return FindWindowA("TRightButton", ""); }

HWND FindGestureTool() { return FindWindowA(nullptr, "Korvanta Swipetool"); }

HWND FindRotationMonitor() { return FindWindowA("TForm1", "Korvanta Monitor"); }

UINT StartRightButtonTool() { return WinExec("Holdkey.exe", SW_SHOWNORMAL); }

// paused_ is set only when a running tool was found, so Resume restarts only a tool this guard
// stopped; a second Pause does nothing.
void RightButtonToolPause::Pause() {
  if (paused_) return;
  if (HWND tool = FindRightButtonTool()) {
    paused_ = true;
    PostToCompanion(tool, WM_RIGHTBUTTON_QUIT, 0, 0);
  }
}

void RightButtonToolPause::Resume() {
  if (!paused_) return;
  // Cleared before the start, so a later Resume or the destructor starts nothing again.
  paused_ = false;
  StartRightButtonTool();
}

HWND FindOrStartGestureTool() {
  if (HWND tool = FindGestureTool()) return tool;
  // WinExec returns before the new program has made its window, so the look-up just after it can
  // still miss.
  WinExec("Swipetool.exe", SW_SHOWNORMAL);
  return FindGestureTool();
}

BOOL PostToCompanion(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!window) return FALSE;
  return PostMessageA(window, msg, wParam, lParam);
}

HINSTANCE StartInstaller() {
  const std::string installer = ProgramFolder() + "install.exe";
  HINSTANCE result = ShellExecuteA(nullptr, nullptr, installer.c_str(), "-s", nullptr, SW_SHOWNORMAL);
  // ShellExecuteA's HINSTANCE carries a status code. Only SE_ERR_ACCESSDENIED (5) triggers the
  // "runas" retry; any other answer, such as 2, is returned as it is.
  if (reinterpret_cast<std::intptr_t>(result) == SE_ERR_ACCESSDENIED)
    result = ShellExecuteA(nullptr, "runas", installer.c_str(), "-s", nullptr, SW_SHOWNORMAL);
  return result;
}
