// The Plug and Play and power managers: device interfaces, device properties, the PnP and power
// requests sent to a PDO's stack, and the power routines drivers call.
#include <algorithm>
#include <cstring>
#include <string>

#include "failure.h"
#include "io_internal.h"
#include "irql.h"
#include "pool.h"
#include "rtl.h"

namespace kvplat::km {
namespace {

// Pool tag of the link-name buffers that IoRegisterDeviceInterface hands back.
constexpr ULONG kStringTag = PoolTag("Strg");

// Braced lowercase-hex form: 38 characters plus the terminator fit the 40-byte buffer; the ASCII
// text is widened to UTF-16 one char per code unit.
std::u16string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return std::u16string(text, text + std::strlen(text));
}

// Files open on any device of the PDO's stack (lock held).
int OpenFilesOnStackLocked(PDEVICE_OBJECT pdo) {
  int count = 0;
  // Counts upward from the PDO through AttachedDevice, so files open on filter or function devices
  // above it count too.
  for (PDEVICE_OBJECT d = pdo; d; d = d->AttachedDevice) count += Io().devices[d].openFiles;
  return count;
}

// Marks the PDO's stack as being started, or no longer; an interface enabled meanwhile waits (deferred).
void SetStarting(PDEVICE_OBJECT pdo, bool starting) {
  std::lock_guard guard(Io().lock);
  // IoSetDeviceInterfaceState reads this flag to defer an enable instead of announcing it.
  Io().devices[pdo].starting = starting;
}

// The interfaces of the PDO enabled while it started become openable and are announced.
void EnableDeferredInterfaces(PDEVICE_OBJECT pdo) {
  std::vector<InterfaceEntry> enabled;
  {
    std::lock_guard guard(Io().lock);
    // Entries are switched and their names published under the lock; copies are collected so
    // NotifyInterface, which takes Io().lock itself, runs after it is released.
    for (auto& [key, entry] : Io().interfaces) {
      if (entry.pdo != pdo || !entry.deferred) continue;
      entry.deferred = false;
      entry.enabled = true;
      Io().names[key] = NamespaceEntry{pdo, {}};
      enabled.push_back(entry);
    }
  }
  for (auto& entry : enabled) NotifyInterface(entry.interfaceClass, entry.link, true);
}

VOID InvalidateWorker(PDEVICE_OBJECT pdo, PVOID context) {
  // The work item arrives as the context, so the worker frees it once the request has been sent.
  SendPnpRequest(pdo, IRP_MN_QUERY_PNP_DEVICE_STATE);
  IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
}

}  // namespace

void NotifyInterface(const GUID& interfaceClass, const std::u16string& link, bool arrival) {
  std::vector<InterfaceListener> listeners;
  {
    std::lock_guard guard(Io().lock);
    // Listeners are copied under the lock and called outside it, so a listener may add or remove
    // listeners or query interfaces; one removed meanwhile can still receive this notification.
    for (auto& [id, listener] : Io().listeners) listeners.push_back(listener);
  }
  for (auto& listener : listeners) listener(interfaceClass, link, arrival);
}

void DropInterfacesOf(PDEVICE_OBJECT pdo) {
  std::vector<InterfaceEntry> removed;
  {
    std::lock_guard guard(Io().lock);
    for (auto it = Io().interfaces.begin(); it != Io().interfaces.end();) {
      if (it->second.pdo != pdo) {
        ++it;
        continue;
      }
      // Every interface of the PDO is forgotten, but only enabled ones lose their name and are
      // announced as removed; disabled or deferred ones vanish silently.
      if (it->second.enabled) {
        removed.push_back(it->second);
        Io().names.erase(it->first);
      }
      it = Io().interfaces.erase(it);
    }
  }
  for (auto& entry : removed) NotifyInterface(entry.interfaceClass, entry.link, false);
}

void DeviceFileClosed(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT pdo = nullptr;
  {
    std::lock_guard guard(Io().lock);
    PDEVICE_OBJECT bottom = device;
    while (Io().devices.count(bottom) && Io().devices[bottom].lower) bottom = Io().devices[bottom].lower;
    DeviceState& state = Io().devices[bottom];
    if (state.removeWhenClosed && OpenFilesOnStackLocked(bottom) == 0) {
      // Cleared before the request is sent, so only the close that leaves the whole stack with no
      // open files sends the remove, and only once.
      state.removeWhenClosed = false;
      pdo = bottom;
    }
  }
  if (pdo) SendPnpRequest(pdo, IRP_MN_REMOVE_DEVICE);
}

void MarkAsPdo(PDEVICE_OBJECT pdo, const std::u16string& instancePath) {
  std::lock_guard guard(Io().lock);
  DeviceState& state = Io().devices[pdo];
  state.isPdo = true;
  state.instancePath = instancePath;
}

std::u16string DeviceInstancePath(PDEVICE_OBJECT pdo) {
  std::lock_guard guard(Io().lock);
  auto it = Io().devices.find(pdo);
  return it == Io().devices.end() || !it->second.isPdo ? std::u16string() : it->second.instancePath;
}

void SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const std::u16string& value) {
  std::lock_guard guard(Io().lock);
  Io().devices[pdo].properties[property] = value;
}

NTSTATUS SendPnpRequest(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& prepare,
                        ULONG_PTR* information) {
  // Unlike SetDevicePower, PnP requests pass STATUS_NOT_SUPPORTED as the final SendAndWait
  // argument.
  return SendAndWait(pdo, IRP_MJ_PNP, minor, prepare, nullptr, information, STATUS_NOT_SUPPORTED);
}

NTSTATUS StartDevice(PDEVICE_OBJECT pdo, PDRIVER_OBJECT driver) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "StartDevice");
  // Without AddDevice no stack can be built, so the PDO is left untouched.
  if (!driver->DriverExtension->AddDevice) {
    ReportFailure("StartDevice: the driver has no AddDevice routine");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Set before AddDevice, so interfaces enabled during AddDevice or the start request stay
  // deferred until the start succeeds.
  SetStarting(pdo, true);
  NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
  if (!NT_SUCCESS(status)) {
    SetStarting(pdo, false);
    return status;
  }
  status = SendPnpRequest(pdo, IRP_MN_START_DEVICE);
  SetStarting(pdo, false);
  if (!NT_SUCCESS(status)) {
    // A failed start tears the stack down with a remove request and no query, and the start's
    // status is returned.
    SendPnpRequest(pdo, IRP_MN_REMOVE_DEVICE);
    return status;
  }
  EnableDeferredInterfaces(pdo);
  // Size and Version are filled in for the capabilities query; the returned capabilities and the
  // statuses of both queries are not used, so StartDevice returns the start's status.
  DEVICE_CAPABILITIES capabilities{};
  capabilities.Size = sizeof capabilities;
  capabilities.Version = 1;
  capabilities.Address = 0xFFFFFFFF;
  capabilities.UINumber = 0xFFFFFFFF;
  SendPnpRequest(pdo, IRP_MN_QUERY_CAPABILITIES,
                 [&](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &capabilities; });
  SendPnpRequest(pdo, IRP_MN_QUERY_PNP_DEVICE_STATE);
  return status;
}

NTSTATUS RestartDevice(PDEVICE_OBJECT pdo) { return SendPnpRequest(pdo, IRP_MN_START_DEVICE); }

NTSTATUS StopDevice(PDEVICE_OBJECT pdo) {
  // A vetoed query is followed by the matching cancel and its status returned; otherwise the stop
  // itself is sent. RemoveDevice follows the same order.
  const NTSTATUS query = SendPnpRequest(pdo, IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(query)) {
    SendPnpRequest(pdo, IRP_MN_CANCEL_STOP_DEVICE);
    return query;
  }
  return SendPnpRequest(pdo, IRP_MN_STOP_DEVICE);
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo) {
  const NTSTATUS query = SendPnpRequest(pdo, IRP_MN_QUERY_REMOVE_DEVICE);
  if (!NT_SUCCESS(query)) {
    SendPnpRequest(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
    return query;
  }
  return SendPnpRequest(pdo, IRP_MN_REMOVE_DEVICE);
}

void SurpriseRemoveDevice(PDEVICE_OBJECT pdo) {
  // The surprise-removal request always goes first; while files are open anywhere on the stack the
  // remove is postponed to DeviceFileClosed.
  SendPnpRequest(pdo, IRP_MN_SURPRISE_REMOVAL);
  {
    std::lock_guard guard(Io().lock);
    if (OpenFilesOnStackLocked(pdo) > 0) {
      Io().devices[pdo].removeWhenClosed = true;
      return;
    }
  }
  SendPnpRequest(pdo, IRP_MN_REMOVE_DEVICE);
}

NTSTATUS SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  // The device power state is passed in the power parameters, with no shutdown action.
  return SendAndWait(pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
    stack->Parameters.Power.ShutdownType = PowerActionNone;
  }, nullptr, nullptr);
}

DEVICE_POWER_STATE RecordedDevicePowerState(PDEVICE_OBJECT device) {
  std::lock_guard guard(Io().lock);
  auto it = Io().devices.find(device);
  // An untracked device reports PowerDeviceUnspecified rather than failing.
  return it == Io().devices.end() ? PowerDeviceUnspecified : it->second.devicePower;
}

std::vector<std::u16string> EnabledInterfaces(const GUID& interfaceClass) {
  std::lock_guard guard(Io().lock);
  std::vector<std::u16string> links;
  for (auto& [key, entry] : Io().interfaces)
    if (entry.enabled && entry.interfaceClass == interfaceClass) links.push_back(entry.link);
  return links;
}

int AddInterfaceListener(InterfaceListener listener) {
  std::lock_guard guard(Io().lock);
  // IDs come from a counter that only grows, so a removed listener's ID is not reused.
  const int id = Io().nextListener++;
  Io().listeners[id] = std::move(listener);
  return id;
}

void RemoveInterfaceListener(int id) {
  std::lock_guard guard(Io().lock);
  Io().listeners.erase(id);
}

}  // namespace kvplat::km

using namespace kvplat::km;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  std::u16string link;
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().devices.find(PhysicalDeviceObject);
    // Only devices marked by MarkAsPdo can register interfaces.
    if (it == Io().devices.end() || !it->second.isPdo) return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string path = it->second.instancePath;
    std::replace(path.begin(), path.end(), u'\\', u'#');
    link = u"\\??\\";
    link += path;
    link += u'#';
    link += GuidText(*InterfaceClassGuid);
    if (ReferenceString && ReferenceString->Length) {
      link += u'\\';
      link += FromUnicodeString(ReferenceString);
    }
    const std::u16string key = NormalizeName(link, true);
    // An existing entry is kept, so registering again returns the same link without resetting its
    // enabled or deferred state.
    if (!Io().interfaces.count(key)) Io().interfaces[key] = InterfaceEntry{*InterfaceClassGuid, PhysicalDeviceObject, link};
  }
  // bytes excludes the terminator, while the allocation and the copy include it; for a
  // 10-character link Length is 20 and MaximumLength 22.
  const SIZE_T bytes = link.size() * sizeof(WCHAR);
  auto buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, link.c_str(), bytes + sizeof(WCHAR));
  SymbolicLinkName->Buffer = buffer;
  SymbolicLinkName->Length = static_cast<USHORT>(bytes);
  SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  const std::u16string key = NormalizeName(FromUnicodeString(SymbolicLinkName), true);
  InterfaceEntry entry;
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().interfaces.find(key);
    if (it == Io().interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (Enable) {
      // A deferred interface counts as already enabled.
      if (it->second.enabled || it->second.deferred) return STATUS_OBJECT_NAME_EXISTS;
      // Its device is being started: the interface comes with the successful start.
      if (Io().devices[it->second.pdo].starting) {
        it->second.deferred = true;
        return STATUS_SUCCESS;
      }
      it->second.enabled = true;
      Io().names[key] = NamespaceEntry{it->second.pdo, {}};
    } else {
      // Disabling a deferred interface only cancels the deferral; nothing was announced, so
      // nothing is notified.
      if (it->second.deferred) {
        it->second.deferred = false;
        return STATUS_SUCCESS;
      }
      if (!it->second.enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
      it->second.enabled = false;
      Io().names.erase(key);
    }
    // The entry is copied so the notification can be sent after the lock is released.
    entry = it->second;
  }
  NotifyInterface(entry.interfaceClass, entry.link, Enable != FALSE);
  return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
  std::u16string value;
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().devices.find(DeviceObject);
    if (it == Io().devices.end() || !it->second.isPdo) return STATUS_INVALID_DEVICE_REQUEST;
    auto property = it->second.properties.find(DeviceProperty);
    if (property == it->second.properties.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    value = property->second;
  }
  // The size includes the terminator: "abc" needs 8 bytes. ResultLength is set before the size
  // check, so a caller can retry with that size.
  const ULONG bytes = static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR));
  *ResultLength = bytes;
  if (BufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(PropertyBuffer, value.c_str(), bytes);
  return STATUS_SUCCESS;
}

VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject) {
  // The query is sent later from DelayedWorkQueue, with the item as its own context so the worker
  // can free it.
  PIO_WORKITEM item = IoAllocateWorkItem(PhysicalDeviceObject);
  if (!item) {
    kvplat::ReportFailure("IoInvalidateDeviceState: out of memory for the work item");
    return;
  }
  IoQueueWorkItem(item, InvalidateWorker, DelayedWorkQueue, item);
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // The next stack location is the one IoCallDriver gives DeviceObject; a non-power request is
  // reported but still forwarded.
  if (IoGetNextIrpStackLocation(Irp)->MajorFunction != IRP_MJ_POWER)
    kvplat::ReportFailure("PoCallDriver: not a power request");
  return IoCallDriver(DeviceObject, Irp);
}

// Nothing is recorded.
VOID PoStartNextPowerIrp(PIRP) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  std::lock_guard guard(Io().lock);
  // Any device object is accepted, not only a PDO; one not yet tracked gets a new entry, whose
  // initial state is what comes back as the previous state.
  DeviceState& state = Io().devices[DeviceObject];
  POWER_STATE previous;
  // Any type other than DevicePowerState updates the system power state.
  if (Type == DevicePowerState) {
    previous.DeviceState = state.devicePower;
    state.devicePower = State.DeviceState;
  } else {
    previous.SystemState = state.systemPower;
    state.systemPower = State.SystemState;
  }
  return previous;
}
