// The main window's settings outside the window (see the header).
#include "MainSettings.h"

#include <cstdlib>

#include "Main.h"

bool ReadGestureSwitch() {
  if (GestureIniPath[0] == '\0') return false;
  char text[260] = {};
  GetPrivateProfileStringA("Gesture Enable", "Enable", "0", text, sizeof(text), GestureIniPath);
  return std::strtol(text, nullptr, 10) != 0;
}

void WriteGestureSwitch(bool on) {
  if (GestureIniPath[0] == '\0') return;
  WritePrivateProfileStringA("Gesture Enable", "Enable", on ? "1" : "0", GestureIniPath);
}
