// Requests of the class stand-ins: allocation, completion into an event, clean-up.
#include "class_io.h"

#include "iomanager.h"

namespace kvplat::classes {
namespace {

// Wakes CallAndWait and returns STATUS_MORE_PROCESSING_REQUIRED so that the I/O manager stops
// completing the IRP; the IRP came from IoAllocateIrp, and CallAndWait frees it after reading its
// status.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The class device is not attached to any stack: nothing is sent to it.
NTSTATUS RefuseRequest(PDEVICE_OBJECT, PIRP Irp) {
  // The status is set before completion because IoCompleteRequest hands it back to the sender as
  // the result.
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS ClassDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Every major function is routed to RefuseRequest, so any request sent to the class device fails
  // instead of finding no handler.
  for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = RefuseRequest;
  return STATUS_SUCCESS;
}

ClassReply CallAndWait(PDEVICE_OBJECT target, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The routine is invoked on success, error and cancel alike, so the wait below always ends. The
  // return of IoCallDriver is not used because the wait covers both an immediate and a pending
  // completion.
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  IoCallDriver(target, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  ClassReply reply{irp->IoStatus.Status, irp->IoStatus.Information};
  // The MDL that SendInternalIoctl may have attached is freed before the IRP itself.
  if (irp->MdlAddress) {
    IoFreeMdl(irp->MdlAddress);
    irp->MdlAddress = nullptr;
  }
  IoFreeIrp(irp);
  return reply;
}

}  // namespace

PDEVICE_OBJECT CreateClassDevice(const char16_t* service, PVOID owner, PDRIVER_OBJECT* driver) {
  *driver = nullptr;
  if (!NT_SUCCESS(km::LoadDriver(ClassDriverEntry, service, driver))) return nullptr;
  PDEVICE_OBJECT device = nullptr;
  // The extension holds one pointer, the owner, which ClassOwner reads back. On failure the driver
  // is unloaded and *driver cleared, so the caller has nothing to clean up.
  if (!NT_SUCCESS(IoCreateDevice(*driver, sizeof(PVOID), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) {
    km::UnloadDriver(*driver);
    *driver = nullptr;
    return nullptr;
  }
  *static_cast<PVOID*>(device->DeviceExtension) = owner;
  // The device is created outside DriverEntry, so the initializing flag is cleared here; while it
  // is set, the I/O manager refuses to open the device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

VOID DeleteClassDevice(PDEVICE_OBJECT device, PDRIVER_OBJECT driver) {
  if (device) IoDeleteDevice(device);
  if (driver) km::UnloadDriver(driver);
}

ClassReply SendInternalIoctl(PDEVICE_OBJECT target, const InternalIoctl& request) {
  PAGED_CODE();
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
  // The output length is the vector's size; an absent or empty vector sends a null buffer of
  // length 0.
  const ULONG outputLength = request.output ? static_cast<ULONG>(request.output->size()) : 0;
  PVOID outputBuffer = outputLength ? request.output->data() : nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = request.code;
  next->Parameters.DeviceIoControl.InputBufferLength = request.inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  next->Parameters.DeviceIoControl.Type3InputBuffer = request.type3;
  irp->AssociatedIrp.SystemBuffer = request.systemInput;
  if (request.outputByMdl) {
    // Given the IRP, IoAllocateMdl sets the new MDL as the IRP's MdlAddress, which CallAndWait
    // frees. On failure the unsent IRP is freed and insufficient resources is reported.
    if (outputLength && !IoAllocateMdl(outputBuffer, outputLength, FALSE, FALSE, irp)) {
      IoFreeIrp(irp);
      return {STATUS_INSUFFICIENT_RESOURCES, 0};
    }
  } else {
    irp->UserBuffer = outputBuffer;
  }
  // This is the status a lower driver leaves in place if it completes without setting one.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return CallAndWait(target, irp);
}

ClassReply SendFileRequest(PDEVICE_OBJECT target, UCHAR major, PFILE_OBJECT file) {
  PAGED_CODE();
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  // The file object goes both into the stack location and into the IRP as its original file
  // object.
  next->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return CallAndWait(target, irp);
}

}  // namespace kvplat::classes
