// The WMI library and the WMI service's registrations and requests.
#include "wmilib.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "io_internal.h"
#include "irql.h"
#include "pool.h"
#include "wmitest.h"

namespace kvplat::km {
namespace {

// registered keeps providers in registration order; each instanceLengths entry lives from
// WmiSystemControl's query dispatch until WmiCompleteRequest for that IRP.
struct WmiState {
  std::mutex lock;  // guards everything below
  std::vector<PDEVICE_OBJECT> registered;
  // The instance sizes a query callback fills, kept until the request is completed (it may finish later).
  std::unordered_map<PIRP, std::vector<ULONG>> instanceLengths;
};

WmiState& Wmi() {
  static WmiState state;
  return state;
}

// The WMI minors are 0x00 through 0x09 plus 0x0B; 0x0A is not one of them.
bool IsWmiMinor(UCHAR minor) { return minor <= IRP_MN_EXECUTE_METHOD || minor == IRP_MN_REGINFO_EX; }

// This creates or replaces the IRP's entry, zero-filled, with at least one element so data() is
// usable even for a count of 0. The pointer stays valid while other IRPs are added, because
// unordered_map does not move its elements.
PULONG InstanceLengthsFor(PIRP irp, ULONG count) {
  std::lock_guard guard(Wmi().lock);
  std::vector<ULONG>& lengths = Wmi().instanceLengths[irp];
  lengths.assign(std::max<ULONG>(count, 1), 0);
  return lengths.data();
}

// Called from WmiCompleteRequest, so the lengths array outlives a callback that completes the
// request later.
void ForgetInstanceLengths(PIRP irp) {
  std::lock_guard guard(Wmi().lock);
  Wmi().instanceLengths.erase(irp);
}

// Used for failures found before any callback runs; no bytes are reported.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Without a callback the result is STATUS_INVALID_DEVICE_REQUEST. IoStatus is set but the request
// is not completed, because the caller reports IrpNotCompleted. The flags, registry path, MOF name
// and PDO the callback returns are not used.
NTSTATUS QueryRegInfo(PWMILIB_CONTEXT info, PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (info->QueryWmiRegInfo) {
    ULONG regFlags = 0;
    UNICODE_STRING instanceName{};
    PUNICODE_STRING registryPath = nullptr;
    UNICODE_STRING mofResourceName{};
    PDEVICE_OBJECT pdo = nullptr;
    status = info->QueryWmiRegInfo(device, &regFlags, &instanceName, &registryPath, &mofResourceName, &pdo);
    // A base name the callback allocated belongs to the library from here on.
    if (instanceName.Buffer) ExFreePool(instanceName.Buffer);
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  return status;
}

// The id at the start of an item or method buffer; false when the buffer is too short to hold one.
bool TakeLeadingId(ULONG bufferSize, PUCHAR buffer, ULONG* id) {
  // A null buffer or one shorter than 4 bytes has no id. memcpy reads the id without needing
  // alignment.
  if (bufferSize < sizeof(ULONG) || !buffer) return false;
  std::memcpy(id, buffer, sizeof(ULONG));
  return true;
}

}  // namespace

// Returns a copy taken under the lock, so callers may iterate while devices register or
// deregister.
std::vector<PDEVICE_OBJECT> WmiRegisteredDevices() {
  std::lock_guard guard(Wmi().lock);
  return Wmi().registered;
}

WmiReply SendWmiRequest(PDEVICE_OBJECT device, UCHAR minor, const GUID& guid, ULONG bufferSize,
                        const std::vector<UCHAR>& input, PDEVICE_OBJECT provider) {
  // The data area is the larger of bufferSize and the input, so the input always fits. For
  // example, bufferSize 8 with 12 input bytes gives 12 bytes; any bytes past the input are zero.
  std::vector<UCHAR> buffer(std::max<std::size_t>(bufferSize, input.size()));
  std::copy(input.begin(), input.end(), buffer.begin());
  // A local copy, so DataPath points at storage that lives through the whole wait.
  GUID block = guid;
  WmiReply reply;
  reply.status = SendAndWait(
      device, IRP_MJ_SYSTEM_CONTROL, minor,
      [&](PIO_STACK_LOCATION stack) {
        // Passing a different provider makes WmiSystemControl answer IrpForward.
        stack->Parameters.WMI.ProviderId = reinterpret_cast<ULONG_PTR>(provider ? provider : device);
        stack->Parameters.WMI.DataPath = &block;
        stack->Parameters.WMI.BufferSize = static_cast<ULONG>(buffer.size());
        // An empty area is sent as a null Buffer, which WmiSystemControl treats as size 0.
        stack->Parameters.WMI.Buffer = buffer.empty() ? nullptr : buffer.data();
      },
      nullptr, &reply.information, STATUS_NOT_SUPPORTED);
  if (NT_SUCCESS(reply.status)) {
    // Information is clipped to the area. With STATUS_BUFFER_TOO_SMALL no data is copied, and
    // information keeps the size needed.
    const std::size_t n = std::min<std::size_t>(reply.information, buffer.size());
    reply.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return reply;
}

WmiReply SendWmiQueryAllData(PDEVICE_OBJECT device, const GUID& guid, ULONG bufferSize) {
  return SendWmiRequest(device, IRP_MN_QUERY_ALL_DATA, guid, bufferSize);
}

void ResetWmiForTest() {
  std::lock_guard guard(Wmi().lock);
  Wmi().registered.clear();
  Wmi().instanceLengths.clear();
}

}  // namespace kvplat::km

using namespace kvplat::km;

NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoWMIRegistrationControl");
  if (!DeviceObject) return STATUS_INVALID_PARAMETER;
  // The list is checked and changed under one lock, so two concurrent registrations of one device
  // cannot both succeed.
  std::lock_guard guard(Wmi().lock);
  auto& registered = Wmi().registered;
  auto it = std::find(registered.begin(), registered.end(), DeviceObject);
  const bool isRegistered = it != registered.end();
  switch (Action) {
    case WMIREG_ACTION_REGISTER:
      if (isRegistered) return STATUS_INVALID_PARAMETER;
      registered.push_back(DeviceObject);
      return STATUS_SUCCESS;
    case WMIREG_ACTION_DEREGISTER:
      if (!isRegistered) return STATUS_INVALID_PARAMETER;
      registered.erase(it);
      return STATUS_SUCCESS;
    case WMIREG_ACTION_REREGISTER:
    case WMIREG_ACTION_UPDATE_GUIDS:
      // These two actions only check that the device is registered; they change nothing.
      return isRegistered ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS WmiSystemControl(PWMILIB_CONTEXT WmiLibInfo, PDEVICE_OBJECT DeviceObject, PIRP Irp,
                          PSYSCTL_IRP_DISPOSITION IrpDisposition) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "WmiSystemControl");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const UCHAR minor = stack->MinorFunction;
  // The request is left untouched and its current status is returned as is.
  if (stack->MajorFunction != IRP_MJ_SYSTEM_CONTROL || !IsWmiMinor(minor)) {
    *IrpDisposition = IrpNotWmi;
    return Irp->IoStatus.Status;
  }
  auto& wmi = stack->Parameters.WMI;
  // A request belongs to this device only when ProviderId holds this device's own address.
  if (wmi.ProviderId != reinterpret_cast<ULONG_PTR>(DeviceObject)) {
    *IrpDisposition = IrpForward;
    return Irp->IoStatus.Status;
  }
  if (minor == IRP_MN_REGINFO || minor == IRP_MN_REGINFO_EX) {
    *IrpDisposition = IrpNotCompleted;
    return QueryRegInfo(WmiLibInfo, DeviceObject, Irp);
  }

  *IrpDisposition = IrpProcessed;
  ULONG guidIndex = 0;
  auto guid = static_cast<LPCGUID>(wmi.DataPath);
  while (guid && guidIndex < WmiLibInfo->GuidCount && !(*WmiLibInfo->GuidList[guidIndex].Guid == *guid)) ++guidIndex;
  if (!guid || guidIndex == WmiLibInfo->GuidCount) return CompleteWith(Irp, STATUS_WMI_GUID_NOT_FOUND);

  auto buffer = static_cast<PUCHAR>(wmi.Buffer);
  // A null Buffer means size 0, whatever BufferSize says.
  const ULONG bufferSize = buffer ? wmi.BufferSize : 0;
  switch (minor) {
    case IRP_MN_QUERY_ALL_DATA:
    case IRP_MN_QUERY_SINGLE_INSTANCE: {
      if (!WmiLibInfo->QueryWmiDataBlock) return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
      // An all-data query asks for every instance the GUID entry declares, and a single-instance
      // query asks for one; the instance index is always 0.
      const ULONG count = minor == IRP_MN_QUERY_ALL_DATA ? WmiLibInfo->GuidList[guidIndex].InstanceCount : 1;
      return WmiLibInfo->QueryWmiDataBlock(DeviceObject, Irp, guidIndex, 0, count, InstanceLengthsFor(Irp, count),
                                           bufferSize, buffer);
    }
    case IRP_MN_CHANGE_SINGLE_INSTANCE:
      if (!WmiLibInfo->SetWmiDataBlock) return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
      return WmiLibInfo->SetWmiDataBlock(DeviceObject, Irp, guidIndex, 0, bufferSize, buffer);
    case IRP_MN_CHANGE_SINGLE_ITEM: {
      if (!WmiLibInfo->SetWmiDataItem) return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
      ULONG itemId;
      if (!TakeLeadingId(bufferSize, buffer, &itemId)) return CompleteWith(Irp, STATUS_INVALID_PARAMETER);
      // The id is stripped. For example, a 12-byte buffer gives the id from bytes 0 to 3, and the
      // callback sees 8 bytes starting at offset 4.
      return WmiLibInfo->SetWmiDataItem(DeviceObject, Irp, guidIndex, 0, itemId, bufferSize - sizeof(ULONG),
                                        buffer + sizeof(ULONG));
    }
    case IRP_MN_EXECUTE_METHOD: {
      if (!WmiLibInfo->ExecuteWmiMethod) return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
      ULONG methodId;
      if (!TakeLeadingId(bufferSize, buffer, &methodId)) return CompleteWith(Irp, STATUS_INVALID_PARAMETER);
      const ULONG inSize = bufferSize - sizeof(ULONG);
      // The input is moved to the start of the buffer so the output can be written from offset 0
      // over the whole buffer. For example, in a 16-byte buffer the 12 input bytes move to 0..11,
      // with InBufferSize 12 and OutBufferSize 16. memmove is used because the ranges overlap.
      std::memmove(buffer, buffer + sizeof(ULONG), inSize);
      return WmiLibInfo->ExecuteWmiMethod(DeviceObject, Irp, guidIndex, 0, methodId, inSize, bufferSize, buffer);
    }
    default: {
      // Only minors 0x04 to 0x07 reach here: events versus collection, and enable versus disable.
      const bool events = minor == IRP_MN_ENABLE_EVENTS || minor == IRP_MN_DISABLE_EVENTS;
      const bool enable = minor == IRP_MN_ENABLE_EVENTS || minor == IRP_MN_ENABLE_COLLECTION;
      // With no callback the request counts as done with success, and the driver completes it
      // itself.
      if (!WmiLibInfo->WmiFunctionControl) {
        *IrpDisposition = IrpNotCompleted;
        Irp->IoStatus.Status = STATUS_SUCCESS;
        Irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;
      }
      return WmiLibInfo->WmiFunctionControl(DeviceObject, Irp, guidIndex,
                                            events ? WmiEventControl : WmiDataBlockControl, enable ? TRUE : FALSE);
    }
  }
}

NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status, ULONG BufferUsed, CCHAR PriorityBoost) {
  // Drops the IRP's instance-length array, so the pointer the query callback got is invalid from
  // here on.
  ForgetInstanceLengths(Irp);
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG bufferSize = stack->Parameters.WMI.Buffer ? stack->Parameters.WMI.BufferSize : 0;
  ULONG_PTR information = 0;
  // For example, with a 16-byte buffer and BufferUsed 24, a success becomes
  // STATUS_BUFFER_TOO_SMALL with Information 24. Any other error reports 0 bytes.
  if (Status == STATUS_BUFFER_TOO_SMALL || (NT_SUCCESS(Status) && BufferUsed > bufferSize)) {
    Status = STATUS_BUFFER_TOO_SMALL;
    information = BufferUsed;
  } else if (NT_SUCCESS(Status)) {
    information = BufferUsed;
  }
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = information;
  IoCompleteRequest(Irp, PriorityBoost);
  return Status;
}
