// Device-interface enumeration over this process's I/O manager (see the header).
//
// A device information set is a snapshot of the class's enabled interfaces taken when it is made;
// DevInst of a device information record is the interface's index in it.
#include "setupapi.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "setupapi_km.h"

namespace {

// Holds the class GUID and the interface links as they were when the set was made; interfaces
// added or removed later are not seen through it.
struct InterfaceSnapshot {
  GUID interfaceClass{};
  std::vector<std::u16string> links;
};

std::mutex& SetsLock() {
  static std::mutex lock;
  return lock;
}

// The live sets. A handle counts as valid only while its pointer is in here, between
// SetupDiGetClassDevsA and SetupDiDestroyDeviceInfoList.
std::set<InterfaceSnapshot*>& Sets() {
  static std::set<InterfaceSnapshot*> sets;
  return sets;
}

// Only compares the pointer against the live sets and never dereferences it first, so an unknown
// or destroyed handle gives null.
InterfaceSnapshot* Lookup(HDEVINFO handle) {
  std::lock_guard guard(SetsLock());
  auto* set = static_cast<InterfaceSnapshot*>(handle);
  return Sets().count(set) ? set : nullptr;
}

// The ANSI functions' text: a character outside ASCII reads as '?'.
std::string Ansi(const std::u16string& text) {
  std::string ansi;
  for (char16_t c : text) ansi += c < 0x80 ? static_cast<char>(c) : '?';
  return ansi;
}

// The path as the program opens it: "\\?\..." for the layer's "\??\...".
std::string UserPath(const std::u16string& link) {
  std::string path = Ansi(link);
  if (path.rfind("\\??\\", 0) == 0) path.replace(0, 4, "\\\\?\\");
  return path;
}

}  // namespace

// DIGCF_DEVICEINTERFACE is required, and the other flags, the enumerator and the window are not
// read. The returned pointer is the snapshot itself, owned by the caller until
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
  if (!ClassGuid || !(Flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_unique<InterfaceSnapshot>();
  set->interfaceClass = *ClassGuid;
  std::uint8_t guid[16];
  // The kvsetupapi layer takes the GUID as 16 raw bytes, because its header carries no Windows
  // types.
  std::memcpy(guid, ClassGuid, sizeof(guid));
  set->links = kvsetupapi::Interfaces(guid);
  std::lock_guard guard(SetsLock());
  Sets().insert(set.get());
  return set.release();
}

// DeviceInfoData is not read. Callers loop MemberIndex from 0 until ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                 DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto* set = Lookup(DeviceInfoSet);
  if (!set || !DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A class GUID that differs from the set's also reads as no more items, so such an enumeration
  // simply yields nothing.
  if (!InterfaceClassGuid || std::memcmp(InterfaceClassGuid, &set->interfaceClass, sizeof(GUID)) != 0 ||
      MemberIndex >= set->links.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->interfaceClass;
  DeviceInterfaceData->Flags = 1;  // active
  // Reserved carries the interface's index into links; SetupDiGetDeviceInterfaceDetailA reads it
  // back.
  DeviceInterfaceData->Reserved = MemberIndex;
  return TRUE;
}

// Follows the two-call pattern: a null or short buffer still stores RequiredSize and fails with
// ERROR_INSUFFICIENT_BUFFER, so the caller can allocate and call again.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  auto* set = Lookup(DeviceInfoSet);
  if (!set || !DeviceInterfaceData || DeviceInterfaceData->Reserved >= set->links.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = UserPath(set->links[DeviceInterfaceData->Reserved]);
  // The header before DevicePath plus the path plus its terminator: for "\\?\KVS0" (8 characters)
  // that is 4 + 8 + 1 = 13.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is checked only after the size test, so a short buffer reports its needed size even
  // when its cbSize is wrong.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  if (DeviceInfoData) {
    DeviceInfoData->ClassGuid = set->interfaceClass;
    // DevInst carries the same index, which SetupDiGetDeviceRegistryPropertyA uses to find the
    // link.
    DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
  }
  return TRUE;
}

// Only friendly name and device description are served. Any other property, an unresolvable link
// or an empty value fails with ERROR_INVALID_PARAMETER.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto* set = Lookup(DeviceInfoSet);
  if (!set || !DeviceInfoData || DeviceInfoData->DevInst >= set->links.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The kernel's property numbers: device description 0, friendly name 9.
  const int property = Property == SPDRP_FRIENDLYNAME ? 9 : Property == SPDRP_DEVICEDESC ? 0 : -1;
  std::u16string value;
  if (property < 0 || !kvsetupapi::InterfaceProperty(set->links[DeviceInfoData->DevInst], property, &value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text = Ansi(value);
  // The size counts the terminating zero, which is copied too.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (PropertyRegDataType) *PropertyRegDataType = 1;  // REG_SZ
  if (!PropertyBuffer || PropertyBufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(PropertyBuffer, text.c_str(), needed);
  return TRUE;
}

// The set leaves the live list under the lock and is freed by the unique_ptr at return, after the
// lock is released; destroying the same handle twice fails the second time.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::unique_ptr<InterfaceSnapshot> set;
  {
    std::lock_guard guard(SetsLock());
    auto* found = static_cast<InterfaceSnapshot*>(DeviceInfoSet);
    if (!Sets().erase(found)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    set.reset(found);
  }
  return TRUE;
}
