// Installer stand-in: records its arguments, tells the panel's main window (class "TMainForm") that
// the installation has finished (WM_INSTALL_FINISHED, 1475), and ends.
#include "companion_window.h"

int main(int argc, char** argv) {
  std::string line = "args";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  kvcompanions::Record("install", line);
  if (HWND panel = FindWindowA("TMainForm", nullptr)) PostMessageA(panel, 1475, 0, 0);
  return 0;
}
