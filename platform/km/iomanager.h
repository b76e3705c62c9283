// The I/O manager's side that programs, the machine and tests drive: loading drivers, the Plug and Play
// and power managers' requests, opening devices by name and sending them requests, device-interface
// notifications. Not for drivers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "pnp.h"

namespace kvplat::km {

// ---- Drivers -------------------------------------------------------------------------------------------------
// Creates a driver object for the service and calls entry(driver, registry path), the path being
// "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>". On failure the driver object is gone
// again.
NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& service, PDRIVER_OBJECT* driver);
// Calls DriverUnload (if set); the driver object and its extensions are freed once its last device is.
void UnloadDriver(PDRIVER_OBJECT driver);

// ---- Physical devices (for bus stand-ins) ---------------------------------------------------------------------
// Marks a device object created by a bus driver as a PDO with its instance path (e.g.
// "SERENUM\KVT0001\5&1A2B3C&0&0000").
void MarkAsPdo(PDEVICE_OBJECT pdo, const std::u16string& instancePath);
// The instance path of a PDO (empty for another device): the key of its hardware registry key.
std::u16string DeviceInstancePath(PDEVICE_OBJECT pdo);
// Sets a string property of a PDO (IoGetDeviceProperty returns it terminated).
void SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const std::u16string& value);

// ---- Plug and Play manager --------------------------------------------------------------------------------------
// Each returns the status of the request that decided the outcome.
// AddDevice of driver for the PDO, then IRP_MN_START_DEVICE, IRP_MN_QUERY_CAPABILITIES and
// IRP_MN_QUERY_PNP_DEVICE_STATE. When the start fails, IRP_MN_REMOVE_DEVICE tears the stack down. An
// interface of the PDO enabled before the start request completed (in AddDevice, or while the driver
// starts the device) is enabled, opened by name and announced only once the start succeeded: a program
// that hears of it finds a device that serves its requests.
NTSTATUS StartDevice(PDEVICE_OBJECT pdo, PDRIVER_OBJECT driver);
// IRP_MN_QUERY_STOP_DEVICE, then IRP_MN_STOP_DEVICE, or IRP_MN_CANCEL_STOP_DEVICE when the query fails.
NTSTATUS StopDevice(PDEVICE_OBJECT pdo);
// IRP_MN_START_DEVICE again after a stop.
NTSTATUS RestartDevice(PDEVICE_OBJECT pdo);
// IRP_MN_QUERY_REMOVE_DEVICE, then IRP_MN_REMOVE_DEVICE, or IRP_MN_CANCEL_REMOVE_DEVICE when the query fails.
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo);
// IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE once no handle to a device of the stack is open
// (right away, or when the last one closes).
void SurpriseRemoveDevice(PDEVICE_OBJECT pdo);
// Sends one PnP request with the given minor function to the top of the PDO's stack and waits for it.
// IoStatus starts at STATUS_NOT_SUPPORTED; prepare fills the stack location's parameters.
NTSTATUS SendPnpRequest(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& prepare = {},
                        ULONG_PTR* information = nullptr);
// Sends IRP_MJ_POWER / IRP_MN_SET_POWER for a device power state to the top of the PDO's stack and waits.
NTSTATUS SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
// The state last recorded by PoSetPowerState for the device (PowerDeviceUnspecified when none).
DEVICE_POWER_STATE RecordedDevicePowerState(PDEVICE_OBJECT device);

// ---- Opening devices and sending requests ----------------------------------------------------------------------
// Opens a device by name: "\Device\X", a link "\DosDevices\X", "\??\X", or the user forms "\\.\X" and
// "\\?\X" (an enabled device interface's name also works). Sends IRP_MJ_CREATE to the top of the device's
// stack. STATUS_OBJECT_NAME_NOT_FOUND for an unknown or deleted device, STATUS_NO_SUCH_DEVICE while the
// device still has DO_DEVICE_INITIALIZING, STATUS_ACCESS_DENIED for a second open of an exclusive device,
// or the driver's status. IRQL PASSIVE_LEVEL.
NTSTATUS OpenDevice(const std::u16string& name, PFILE_OBJECT* file);
// Cancels the file's outstanding requests, sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE and drops the file.
void CloseDevice(PFILE_OBJECT file);

// A request sent through an open file; keeps its result after the IRP is gone.
class IoRequest {
 public:
  virtual ~IoRequest() = default;
  // True once the request has completed.
  virtual bool Done() const = 0;
  // Waits for completion (no deadline: until done; the virtual clock's watchdog guards it) and returns
  // the final status, or STATUS_PENDING when the deadline passed first.
  virtual NTSTATUS Wait(std::optional<Time100ns> deadline = std::nullopt) = 0;
  // The final status block; output holds the bytes returned (IoStatus.Information of them).
  virtual IO_STATUS_BLOCK Status() const = 0;
  virtual std::vector<UCHAR> Output() const = 0;
  // IoCancelIrp on the request when it is still outstanding; true when a cancel routine ran.
  virtual bool Cancel() = 0;
  // The IRP while it is outstanding (NULL after completion): for tests.
  virtual PIRP Irp() const = 0;
  // Runs callback once the request has completed: at once when it already has, else on the thread that
  // completes it (possibly at DISPATCH_LEVEL, from a DPC). One callback per request.
  virtual void SetCompletionCallback(std::function<void()> callback) = 0;
  // What the driver's dispatch routine returned (IoCallDriver's result): STATUS_PENDING when it kept the
  // request, even when it completed it a moment later; else the status it completed it with at once.
  virtual NTSTATUS DispatchStatus() const = 0;
};
using IoRequestPtr = std::shared_ptr<IoRequest>;

// Buffered requests to the top of the opened device's stack, from the calling thread (the dispatch
// routine runs on it). The returned request is done already when the driver completed it at once.
IoRequestPtr SendDeviceIoControl(PFILE_OBJECT file, ULONG code, const std::vector<UCHAR>& input, ULONG outputLength,
                                 bool internal = false);
IoRequestPtr SendRead(PFILE_OBJECT file, ULONG length);
IoRequestPtr SendWrite(PFILE_OBJECT file, const std::vector<UCHAR>& data);
// Cancels every outstanding request sent through the file (CancelIo).
void CancelFileRequests(PFILE_OBJECT file);

// ---- Namespace and device interfaces ----------------------------------------------------------------------------
// The device a name resolves to now, or NULL.
PDEVICE_OBJECT LookupDevice(const std::u16string& name);
// Names of the enabled interfaces of a class ("\??\..." form).
std::vector<std::u16string> EnabledInterfaces(const GUID& interfaceClass);

// Told about every interface arrival (enable) and removal (disable). Returns an id for removal.
using InterfaceListener = std::function<void(const GUID& interfaceClass, const std::u16string& link, bool arrival)>;
int AddInterfaceListener(InterfaceListener listener);
void RemoveInterfaceListener(int id);

// ---- Remove lock and request checks ----------------------------------------------------------------------------
// The tags that hold references on a remove lock now, each with its count (a leaked tag shows here).
std::vector<std::pair<PVOID, LONG>> RemoveLockReferences(PIO_REMOVE_LOCK lock);
// Requests allocated and not freed (IRPs leak like pool blocks do).
std::size_t LiveIrps();

}  // namespace kvplat::km
