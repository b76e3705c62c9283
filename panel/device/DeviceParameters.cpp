// Named-parameter requests on one device: reads and writes by name, each sent synchronously on the
// overlapped handle, and the box with the system's text that a failed buffer write shows.
#include <cstdio>

#include "DeviceAccess.h"

BOOL KorvantaDevice::sendRequest(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                                 DWORD* bytesReturned) {
  // The handle is opened for overlapped I/O: the request gets its own record and is waited for.
  HANDLE device = handle.load();
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return FALSE;
  DWORD bytes = 0;
  BOOL done = DeviceIoControl(device, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                              &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING) done = GetOverlappedResult(device, &overlapped, &bytes, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(error);
  if (bytesReturned) *bytesReturned = bytes;
  return done;
}

int KorvantaDevice::getParameter(const char* name, DWORD* value) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  // A shorter answer fills only the low bytes; a failed read leaves the caller's value alone.
  DWORD answer = *value;
  DWORD bytes = 0;
  if (!sendRequest(code, nullptr, 0, &answer, sizeof(answer), &bytes)) return 0;
  *value = answer;
  return 1;
}

int KorvantaDevice::getParameter(const char* name, void* buffer, DWORD size, DWORD* bytesReturned) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  return sendRequest(code, nullptr, 0, buffer, size, bytesReturned) ? 1 : 0;
}

int KorvantaDevice::setParameter(const char* name, DWORD value) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  DWORD bytes = 0;
  return sendRequest(code, &value, sizeof(value), nullptr, 0, &bytes) ? 1 : 0;
}

int KorvantaDevice::setParameter(const char* name, const void* buffer, DWORD size) {
  DWORD code = 0;
  if (!translateParameterName(name, &code)) return 0;
  DWORD bytes = 0;
  if (sendRequest(code, buffer, size, nullptr, 0, &bytes)) return 1;
  // Of all failed requests only a buffer write's is shown to the user.
  const DWORD error = GetLastError();
  char caption[64];
  std::snprintf(caption, sizeof(caption), "setParameter ioctl=%x", static_cast<unsigned>(code));
  showSystemError(caption, error);
  return 0;
}

void showSystemError(const char* caption, DWORD errorCode) {
  char text[512] = {};
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
                      0 /* the user's default language */, text, sizeof(text), nullptr)) {
    text[0] = '\0';
  }
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}
