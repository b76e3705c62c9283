// The selection: the touched controller's Device_Id read and recorded as the main device, in the USB
// touch driver's registry value MainDeviceID and, as SetMainDeviceID, on the controllers.
#include <cwchar>

#include "primsel.h"

namespace {

constexpr wchar_t kParametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters";
constexpr wchar_t kMainDeviceIdValue[] = L"MainDeviceID";
constexpr wchar_t kCaption[] = L"Korvanta";
constexpr DWORD kCloseDelayMs = 1000;

bool ValidHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

void SelectDevice(HANDLE device) {
  LONG id = mainDeviceId.load();
  // A failed read leaves mainDeviceId as it was: -1 before any selection, which stores nothing.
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

int ReadDeviceId(HANDLE device, LONG* value) {
  if (!ValidHandle(device) || !value) return 0;
  DWORD bytes = 0;
  return DeviceIoControl(device, IOCTL_DEVICE_ID, nullptr, 0, value, sizeof(*value), &bytes, nullptr) ? 1 : 0;
}

int StoreMainDeviceId(HANDLE device, LONG id) {
  bool written = false;
  HKEY key = nullptr;
  // Without administrator rights the key does not open: the controllers are told all the same.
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
