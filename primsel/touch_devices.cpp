// The controllers: opening the USB Vega control devices, one waiting worker per device, and the
// requests that read the touched controller's Device_Id and record it as the main device.
#include <cwchar>

#include "primsel.h"

namespace {

constexpr wchar_t kParametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters";
constexpr wchar_t kMainDeviceIdValue[] = L"MainDeviceID";
constexpr wchar_t kCaption[] = L"Korvanta";
constexpr DWORD kCloseDelayMs = 1000;
constexpr DWORD kTouchDown = 1;  // the first contact going down: the lift that follows selects

bool ValidHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The selection by this worker's device: read its id, stop the other workers, record the id, tell the
// user from this thread (the window thread goes on dispatching), then end the run.
void SelectDevice(HANDLE device) {
  LONG id = mainDeviceId.load();
  if (ReadDeviceId(device, &id)) mainDeviceId.store(id);
  SetEvent(quitEvent);
  if (mainDeviceId.load() >= 0) StoreMainDeviceId(device, mainDeviceId.load());
  wchar_t text[kTextLength];
  std::swprintf(text, kTextLength, L"Main Device ID is : %d", static_cast<int>(mainDeviceId.load()));
  ShowWindow(promptWindow, SW_HIDE);
  MessageBoxW(nullptr, text, kCaption, MB_OK);
  Sleep(kCloseDelayMs);
  SendMessageW(promptWindow, WM_CLOSE, 0, 0);
  SendMessageW(promptWindow, WM_DESTROY, 0, 0);
}

}  // namespace

void OpenTouchDevices() {
  quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int number = 0; number < kTouchDeviceCount; ++number) {
    wchar_t name[kTextLength];
    std::swprintf(name, kTextLength, L"\\\\.\\KVUVega_API%d", number);
    HANDLE device = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) continue;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, DeviceWaitThread, device, 0, &threadId);
    if (thread) {
      workerThreads[workerCount++] = thread;
    } else {
      CloseHandle(device);
    }
  }
}

DWORD DeviceWaitThread(LPVOID parameter) {
  HANDLE device = static_cast<HANDLE>(parameter);
  HANDLE ownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ownEvent;
  DWORD eventCode = 0;
  const HANDLE waitList[2] = {ownEvent, quitEvent};
  for (;;) {
    DWORD bytes = 0;
    // A request the driver fails at once leaves ownEvent unsignalled: only quitEvent ends the wait.
    DeviceIoControl(device, IOCTL_WAIT_TOUCH_EVENT, nullptr, 0, &eventCode, sizeof(eventCode), &bytes, &overlapped);
    if (WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    // A wait that completed with an error (the controller was unplugged) is no touch: after it, this
    // worker only waits for the end of the run.
    if (!GetOverlappedResult(device, &overlapped, &bytes, FALSE)) {
      WaitForSingleObject(quitEvent, INFINITE);
      break;
    }
    if (eventCode == kTouchDown) continue;
    SelectDevice(device);
  }
  if (mainDeviceId.load() >= 0) StoreMainDeviceId(device, mainDeviceId.load());
  CloseHandle(device);
  CloseHandle(ownEvent);
  return 0;
}

int ReadDeviceId(HANDLE device, LONG* value) {
  if (!ValidHandle(device) || !value) return 0;
  DWORD bytes = 0;
  return DeviceIoControl(device, IOCTL_DEVICE_ID, nullptr, 0, value, sizeof(*value), &bytes, nullptr) ? 1 : 0;
}

int StoreMainDeviceId(HANDLE device, LONG id) {
  bool written = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    const DWORD value = static_cast<DWORD>(id);
    written = RegSetValueExW(key, kMainDeviceIdValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  bool sent = true;
  if (ValidHandle(device)) {
    DWORD bytes = 0;
    sent = DeviceIoControl(device, IOCTL_SET_MAIN_DEVICE_ID, &id, sizeof(id), nullptr, 0, &bytes, nullptr) != FALSE;
  }
  return written && sent ? 1 : 0;
}
