// The system's text for a Windows error code, shown in a message box.
#include "DeviceAccess.h"

void showSystemError(const char* caption, DWORD errorCode) {
  char text[512] = {};
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
                      0 /* the user's default language */, text, sizeof(text), nullptr)) {
    text[0] = '\0';
  }
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}
