// Requests of the class stand-ins to the driver beneath them: built the way a class driver builds them
// (IoAllocateIrp, its own completion routine), sent and awaited. Internal to the class stand-ins.
#pragma once

#include <vector>

#include "wdm.h"

namespace kvplat::classes {

// The outcome of one request.
struct ClassReply {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;
};

// Buffers of an internal device-control request. Output lands in output (its size is the output length);
// type3 travels as Type3InputBuffer with inputLength; systemInput, when set, becomes the system buffer.
struct InternalIoctl {
  ULONG code = 0;
  PVOID type3 = nullptr;
  ULONG inputLength = 0;
  PVOID systemInput = nullptr;
  std::vector<UCHAR>* output = nullptr;
  bool outputByMdl = false;  // the output buffer is described by an MDL instead of UserBuffer
};

// Loads a driver object for a class stand-in and creates its device (no name, not attached); the device
// extension is a pointer to owner. Returns the device or NULL.
PDEVICE_OBJECT CreateClassDevice(const char16_t* service, PVOID owner, PDRIVER_OBJECT* driver);
// Deletes the device and unloads its driver.
VOID DeleteClassDevice(PDEVICE_OBJECT device, PDRIVER_OBJECT driver);
// The stand-in that owns a class device.
template <typename T>
T* ClassOwner(PDEVICE_OBJECT device) {
  return *static_cast<T**>(device->DeviceExtension);
}

// Sends an internal device-control request to target and waits for it. IRQL: PASSIVE_LEVEL.
ClassReply SendInternalIoctl(PDEVICE_OBJECT target, const InternalIoctl& request);
// Sends IRP_MJ_CREATE, IRP_MJ_CLEANUP or IRP_MJ_CLOSE with file to target and waits. IRQL: PASSIVE_LEVEL.
ClassReply SendFileRequest(PDEVICE_OBJECT target, UCHAR major, PFILE_OBJECT file);

}  // namespace kvplat::classes
