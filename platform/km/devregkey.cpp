// The hardware key of a physical device object, on the kernel's registry routines.
#include "devregkey.h"

#include <string>

#include "failure.h"
#include "iomanager.h"
#include "irql.h"

namespace {

constexpr std::u16string_view kEnumKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum";
constexpr std::u16string_view kHardwareKey = u"Device Parameters";

// Opens the key of an absolute name, creating it when its parent exists.
NTSTATUS CreateKey(const std::u16string& name, ACCESS_MASK access, PHANDLE key) {
  UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                      static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}

}  // namespace

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey) {
  kvplat::km::AssertIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
  if (!DeviceRegKey) return STATUS_INVALID_PARAMETER;
  if (DevInstKeyType != PLUGPLAY_REGKEY_DEVICE) {
    kvplat::ReportFailure("IoOpenDeviceRegistryKey: only the hardware key (PLUGPLAY_REGKEY_DEVICE) is kept");
    return STATUS_NOT_IMPLEMENTED;
  }
  const std::u16string instancePath = kvplat::km::DeviceInstancePath(DeviceObject);
  if (instancePath.empty()) return STATUS_INVALID_DEVICE_REQUEST;

  // Each key on the way, from Enum down to the hardware key, is created when missing.
  std::u16string name(kEnumKey);
  std::u16string components = instancePath + u"\\" + std::u16string(kHardwareKey);
  for (std::size_t start = 0; start <= components.size();) {
    std::size_t end = components.find(u'\\', start);
    if (end == std::u16string::npos) end = components.size();
    if (end > start) {
      HANDLE parent;
      const NTSTATUS status = CreateKey(name, KEY_READ, &parent);
      if (!NT_SUCCESS(status)) return status;
      ZwClose(parent);
      name += u'\\';
      name.append(components, start, end - start);
    }
    start = end + 1;
  }
  return CreateKey(name, DesiredAccess, DeviceRegKey);
}
