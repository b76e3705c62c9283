// kvusbstub: the C++ API that loads the driver and makes, feeds and removes its control devices.
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <mutex>

#include "iomanager.h"
#include "usbstub.h"
#include "usbstub_internal.h"

namespace kvusbstub {
namespace {

// Process-wide state shared by every UsbStub: the loaded driver and the devices by name. lock
// guards both; each device's own data sits in its extension under that extension's spin lock.
struct StubState {
  std::mutex lock;  // guards devices
  PDRIVER_OBJECT driver = nullptr;
  std::map<std::string, PDEVICE_OBJECT> devices;
};

// A function-local static, built on first use and outliving each UsbStub, so a UsbStub made later
// works on the same map and driver pointer.
StubState& State() {
  static StubState state;
  return state;
}

// Widens byte by byte: each char becomes one UTF-16 unit.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A counted string owned by the caller, freed with FreeString.
UNICODE_STRING MakeString(const std::u16string& text) {
  UNICODE_STRING string{};
  // The buffer holds the text plus a terminating zero. For "ab", bytes is 6, Length 4 and
  // MaximumLength 6. On allocation failure Buffer stays null with both lengths 0, and callers
  // check for that.
  const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
  string.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, bytes, USB_STUB_TAG));
  if (!string.Buffer) return string;
  std::memcpy(string.Buffer, text.c_str(), bytes);
  string.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  string.MaximumLength = static_cast<USHORT>(bytes);
  return string;
}

// Frees with the same tag and then clears the string, so a later Buffer check sees null and a
// second call does nothing.
void FreeString(UNICODE_STRING* string) {
  if (string->Buffer) ExFreePoolWithTag(string->Buffer, USB_STUB_TAG);
  *string = UNICODE_STRING{};
}

// Looks the name up under the state lock and returns the device's extension, or null for an
// unknown name.
PUSB_STUB_EXTENSION Find(const std::string& name) {
  std::lock_guard guard(State().lock);
  auto it = State().devices.find(name);
  return it == State().devices.end() ? nullptr : static_cast<PUSB_STUB_EXTENSION>(it->second->DeviceExtension);
}

// Maps a code to its parameter slot: the base code is slot 0 and base + 4 is slot 1. Only
// meaningful for codes that KnownCode accepts.
ULONG Index(std::uint32_t code) { return (code - USB_STUB_CODE_BASE) / 4; }

// Accepts only 4-aligned codes inside the family's range, which keeps Index within the parameter
// table; base + 2, for example, is rejected.
bool KnownCode(std::uint32_t code) {
  return code >= USB_STUB_CODE_BASE && code < USB_STUB_CODE_BASE + 4 * USB_STUB_CODE_COUNT && (code & 3) == 0;
}

// Runs change on a device's parameter under its lock.
template <typename Change>
bool WithParameter(const std::string& name, std::uint32_t code, Change change) {
  // Returns false for an unknown device or a code outside the family; otherwise returns what
  // change returns.
  PUSB_STUB_EXTENSION extension = Find(name);
  if (!extension || !KnownCode(code)) return false;
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->Lock, &oldIrql);
  const bool done = change(extension->Parameters[Index(code)]);
  KeReleaseSpinLock(&extension->Lock, oldIrql);
  return done;
}

// Runs read on the whole extension under its spin lock and returns its result. An unknown device
// gives a value-initialized result: 0, an empty vector or an empty string.
template <typename Read>
auto Counted(const std::string& name, Read read) -> decltype(read(*static_cast<PUSB_STUB_EXTENSION>(nullptr))) {
  PUSB_STUB_EXTENSION extension = Find(name);
  if (!extension) return {};
  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->Lock, &oldIrql);
  auto value = read(*extension);
  KeReleaseSpinLock(&extension->Lock, oldIrql);
  return value;
}

}  // namespace

// The value in host byte order; leaving answerLength unset means a read is limited only by its
// output length.
ParameterValue Value32(std::uint32_t value, std::optional<std::uint32_t> answerLength) {
  ParameterValue parameter;
  parameter.bytes.resize(4);
  std::memcpy(parameter.bytes.data(), &value, 4);
  parameter.answerLength = answerLength;
  return parameter;
}

// The driver is loaded only when none is loaded yet. The service key and its Parameters subkey are
// created on every construction, parent first.
UsbStub::UsbStub() {
  std::lock_guard guard(State().lock);
  if (!State().driver) kvplat::km::LoadDriver(UsbStubDriverEntry, u"kvusbstub", &State().driver);
  // The USB touch driver's service key, as its installation leaves it.
  std::u16string service = u"kvtchdrv";
  std::u16string parameters = u"kvtchdrv\\Parameters";
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, service.data());
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, parameters.data());
}

// Names are copied under the lock and removed after it is released, since RemoveDevice takes the
// same lock. The driver is unloaded only once every device is gone.
UsbStub::~UsbStub() {
  std::vector<std::string> names;
  {
    std::lock_guard guard(State().lock);
    for (const auto& [name, device] : State().devices) names.push_back(name);
  }
  for (const std::string& name : names) RemoveDevice(name);
  std::lock_guard guard(State().lock);
  if (State().driver) kvplat::km::UnloadDriver(State().driver);
  State().driver = nullptr;
}

bool UsbStub::AddDevice(const DeviceConfig& config) {
  // For example, "KVUVega_API" and 0 give "KVUVega_API0".
  const std::string name = config.apiName + std::to_string(config.number);
  PDRIVER_OBJECT driver;
  {
    std::lock_guard guard(State().lock);
    driver = State().driver;
    // The duplicate check is made under the lock, but the device enters the map only once it has
    // been built.
    if (!driver || State().devices.count(name)) return false;
  }
  UNICODE_STRING deviceName = MakeString(u"\\Device\\" + Wide(name));
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = deviceName.Buffer ? IoCreateDevice(driver, sizeof(USB_STUB_EXTENSION), &deviceName,
                                                       FILE_DEVICE_UNKNOWN, 0, FALSE, &device)
                                      : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    FreeString(&deviceName);
    return false;
  }
  auto* extension = static_cast<PUSB_STUB_EXTENSION>(device->DeviceExtension);
  // Zeroing first leaves every parameter unstored with no fail status, and every counter and the
  // log empty.
  RtlZeroMemory(extension, sizeof(*extension));
  extension->Self = device;
  KeInitializeSpinLock(&extension->Lock);
  InitializeListHead(&extension->TouchEventWaits);
  // No event is stored yet, so the first wait pends.
  extension->StoredEventCode = USB_STUB_NO_EVENT;
  for (const auto& [code, value] : config.values) {
    // Config values with a code outside the family, or more bytes than the buffer holds, are
    // skipped without failing AddDevice.
    if (!KnownCode(code) || value.bytes.size() > USB_STUB_MAX_BUFFER) continue;
    USB_STUB_PARAMETER& parameter = extension->Parameters[Index(code)];
    std::memcpy(parameter.Bytes, value.bytes.data(), value.bytes.size());
    parameter.Length = static_cast<ULONG>(value.bytes.size());
    // An answer length of 0 stands for none.
    parameter.AnswerLength = value.answerLength.value_or(0);
    parameter.Stored = TRUE;
  }
  extension->LinkName = MakeString(u"\\DosDevices\\" + Wide(name));
  status = extension->LinkName.Buffer ? IoCreateSymbolicLink(&extension->LinkName, &deviceName)
                                      : STATUS_INSUFFICIENT_RESOURCES;
  // The device name is needed only to create the device and the link, so it is freed here.
  FreeString(&deviceName);
  // The interface steps run only when the link succeeded; a failure in any of them leaves status
  // failing.
  if (NT_SUCCESS(status) && config.interfaceClass) {
    // A USB instance path of the maker's vendor id, one per device name.
    kvplat::km::MarkAsPdo(device, u"USB\\VID_2F7A&PID_0001\\" + Wide(name));
    if (!config.friendlyName.empty())
      kvplat::km::SetDeviceProperty(device, DevicePropertyFriendlyName, Wide(config.friendlyName));
    GUID interfaceClass;
    std::memcpy(&interfaceClass, config.interfaceClass->data(), sizeof(interfaceClass));
    status = IoRegisterDeviceInterface(device, &interfaceClass, nullptr, &extension->InterfaceName);
    if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&extension->InterfaceName, TRUE);
  }
  // Clears the initializing flag once setup is done.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  {
    // The device enters the map even when a step failed, so RemoveDevice can undo whatever was
    // built before AddDevice returns false.
    std::lock_guard guard(State().lock);
    State().devices[name] = device;
  }
  if (!NT_SUCCESS(status)) {
    RemoveDevice(name);
    return false;
  }
  return true;
}

// The device leaves the map first, so lookups by name no longer find it. Its waits then fail with
// STATUS_CANCELLED before the interface, the link and the device are torn down.
bool UsbStub::RemoveDevice(const std::string& name) {
  PDEVICE_OBJECT device;
  {
    std::lock_guard guard(State().lock);
    auto it = State().devices.find(name);
    if (it == State().devices.end()) return false;
    device = it->second;
    State().devices.erase(it);
  }
  auto* extension = static_cast<PUSB_STUB_EXTENSION>(device->DeviceExtension);
  UsbStubFailPendingWaits(extension);
  // Each part is undone only when its string exists, which also covers a device whose AddDevice
  // stopped partway.
  if (extension->InterfaceName.Buffer) {
    IoSetDeviceInterfaceState(&extension->InterfaceName, FALSE);
    RtlFreeUnicodeString(&extension->InterfaceName);
  }
  if (extension->LinkName.Buffer) {
    IoDeleteSymbolicLink(&extension->LinkName);
    FreeString(&extension->LinkName);
  }
  IoDeleteDevice(device);
  return true;
}

bool UsbStub::SetValue(const std::string& name, std::uint32_t code, const ParameterValue& value) {
  // Oversized values are rejected before any lookup or lock.
  if (value.bytes.size() > USB_STUB_MAX_BUFFER) return false;
  return WithParameter(name, code, [&](USB_STUB_PARAMETER& parameter) {
    RtlCopyMemory(parameter.Bytes, value.bytes.data(), value.bytes.size());
    parameter.Length = static_cast<ULONG>(value.bytes.size());
    parameter.AnswerLength = value.answerLength.value_or(0);
    parameter.Stored = TRUE;
    return true;
  });
}

// Only stored parameters give a value. One never configured or written gives nullopt here,
// although a read request would answer zeros. An answer length of 0 is reported as none.
std::optional<ParameterValue> UsbStub::GetValue(const std::string& name, std::uint32_t code) const {
  std::optional<ParameterValue> value;
  WithParameter(name, code, [&](USB_STUB_PARAMETER& parameter) {
    if (!parameter.Stored) return false;
    value = ParameterValue{{parameter.Bytes, parameter.Bytes + parameter.Length}, std::nullopt};
    if (parameter.AnswerLength) value->answerLength = parameter.AnswerLength;
    return true;
  });
  return value;
}

// The fail status is kept in the code's parameter slot, so only codes inside the family can be
// made to fail; WaitTouchEvent has a slot too.
bool UsbStub::FailCode(const std::string& name, std::uint32_t code, std::int32_t status) {
  return WithParameter(name, code, [&](USB_STUB_PARAMETER& parameter) {
    parameter.FailStatus = status;
    return true;
  });
}

bool UsbStub::Touch(const std::string& name, std::uint32_t eventCode) {
  PUSB_STUB_EXTENSION extension = Find(name);
  if (!extension) return false;
  UsbStubSignalTouchEvent(extension, eventCode);
  return true;
}

// Counts the wait list by walking it from the head back round to the head, under the spin lock.
std::size_t UsbStub::PendingWaits(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) {
    std::size_t count = 0;
    for (PLIST_ENTRY entry = extension.TouchEventWaits.Flink; entry != &extension.TouchEventWaits; entry = entry->Flink)
      ++count;
    return count;
  });
}

// Polls with yields for at most 5 s of steady-clock time and fails early once the device is gone.
// It needs the exact count, so a larger number of waits keeps it looping.
bool UsbStub::AwaitPendingWaits(const std::string& name, std::size_t count) const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PendingWaits(name) != count) {
    if (!Find(name) || std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

std::size_t UsbStub::Requests(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) { return std::size_t{extension.Requests}; });
}

std::vector<LogEntry> UsbStub::Log(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) {
    std::vector<LogEntry> log;
    // LogCount counts every request ever logged, and the ring keeps the last USB_STUB_LOG_SIZE at
    // LogCount modulo that size. After 300 requests with a size of 256, first is 44, and slots 44
    // % 256 through 299 % 256 are read oldest first.
    const ULONG first = extension.LogCount > USB_STUB_LOG_SIZE ? extension.LogCount - USB_STUB_LOG_SIZE : 0;
    for (ULONG n = first; n < extension.LogCount; ++n) {
      const USB_STUB_LOG_ENTRY& entry = extension.Log[n % USB_STUB_LOG_SIZE];
      log.push_back({entry.Code, entry.HasValue ? std::optional<std::uint32_t>(entry.Value) : std::nullopt, entry.Time});
    }
    return log;
  });
}

std::size_t UsbStub::Opens(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) { return std::size_t{extension.Opens}; });
}

std::size_t UsbStub::Closes(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) { return std::size_t{extension.Closes}; });
}

std::u16string UsbStub::InterfacePath(const std::string& name) const {
  return Counted(name, [](USB_STUB_EXTENSION& extension) {
    const auto& string = extension.InterfaceName;
    // Length is in bytes, so it is divided by the unit size; a device with no interface gives an
    // empty string.
    return string.Buffer ? std::u16string(string.Buffer, string.Length / sizeof(WCHAR)) : std::u16string();
  });
}

}  // namespace kvusbstub
