// Device-interface enumeration: the in-process I/O manager's side.
#include "setupapi_km.h"

#include <cstring>

#include "iomanager.h"
#include "wdm.h"

namespace kvsetupapi {

std::vector<std::u16string> Interfaces(const std::uint8_t (&guid)[16]) {
  GUID interfaceClass;
  // Turns the raw bytes back into the kernel layer's GUID type, in memory order.
  std::memcpy(&interfaceClass, guid, sizeof(interfaceClass));
  return kvplat::km::EnabledInterfaces(interfaceClass);
}

bool InterfaceProperty(const std::u16string& link, int property, std::u16string* value) {
  PDEVICE_OBJECT device = kvplat::km::LookupDevice(link);
  if (!device) return false;
  WCHAR buffer[256] = {};
  ULONG length = 0;
  // Passes two bytes less than the buffer, so its last WCHAR stays zero and the string is always
  // terminated.
  if (!NT_SUCCESS(IoGetDeviceProperty(device, static_cast<DEVICE_REGISTRY_PROPERTY>(property), sizeof(buffer) - 2,
                                      buffer, &length))) {
    return false;
  }
  *value = buffer;
  // An empty property counts as none.
  return !value->empty();
}

}  // namespace kvsetupapi
