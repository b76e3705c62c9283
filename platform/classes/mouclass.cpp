// The mouse class stand-in.
#include "mouclass.h"

#include <cstring>

#include "class_io.h"

namespace kvplat::classes {

// Takes a reference on the top of port's stack rather than on port itself, so requests pass
// through any device attached above it; the destructor drops this reference.
MouseClass::MouseClass(PDEVICE_OBJECT port) : port_(IoGetAttachedDeviceReference(port)) {}

std::unique_ptr<MouseClass> MouseClass::Create(PDEVICE_OBJECT port) {
  std::unique_ptr<MouseClass> mouse(new MouseClass(port));
  // The class device is made after the object exists so it can be handed this object's address,
  // which ServiceCallback gets back from the device; if no device results, the object is freed and
  // Create returns NULL.
  mouse->device_ = CreateClassDevice(u"mouclass", mouse.get(), &mouse->driver_);
  if (!mouse->device_) return nullptr;
  mouse->file_.Type = 5;
  mouse->file_.Size = sizeof(FILE_OBJECT);
  // The file object is built by hand and used for every IRP_MJ_CREATE, IRP_MJ_CLEANUP and
  // IRP_MJ_CLOSE this class sends.
  mouse->file_.DeviceObject = port;
  return mouse;
}

// Closes only a file that Open succeeded on and that Close has not already ended, then removes the
// class device, then releases the port reference.
MouseClass::~MouseClass() {
  if (open_) Close();
  DeleteClassDevice(device_, driver_);
  if (port_) ObDereferenceObject(port_);
}

VOID MouseClass::ServiceCallback(PDEVICE_OBJECT DeviceObject, PMOUSE_INPUT_DATA InputDataStart,
                                 PMOUSE_INPUT_DATA InputDataEnd, PULONG InputDataConsumed) {
  MouseClass* self = ClassOwner<MouseClass>(DeviceObject);
  const KIRQL irql = KeGetCurrentIrql();
  std::function<void(const MOUSE_INPUT_DATA&)> listener;
  {
    std::lock_guard guard(self->lock_);
    // Two records from the port give two entries, both stamped with the one IRQL read on entry.
    for (PMOUSE_INPUT_DATA data = InputDataStart; data < InputDataEnd; ++data) self->records_.push_back({*data, irql});
    // The listener is copied under the lock and called after the lock is released, so a listener
    // that calls SetListener or Records does not wait on lock_ held by this thread.
    listener = self->listener_;
  }
  // Every record handed in is reported consumed, with or without a listener.
  if (listener) {
    for (PMOUSE_INPUT_DATA data = InputDataStart; data < InputDataEnd; ++data) listener(*data);
  }
  *InputDataConsumed = static_cast<ULONG>(InputDataEnd - InputDataStart);
}

NTSTATUS MouseClass::Connect(ULONG connectLength) {
  // The connect record lives only in this frame, so a port has to copy it while handling the
  // request.
  CONNECT_DATA connect{device_, reinterpret_cast<PVOID>(&MouseClass::ServiceCallback)};
  return SendInternalIoctl(port_, {.code = IOCTL_INTERNAL_MOUSE_CONNECT, .type3 = &connect, .inputLength = connectLength})
      .status;
}

NTSTATUS MouseClass::SendSimple(ULONG code) { return SendInternalIoctl(port_, {.code = code}).status; }
NTSTATUS MouseClass::Disconnect() { return SendSimple(IOCTL_INTERNAL_MOUSE_DISCONNECT); }
NTSTATUS MouseClass::Enable() { return SendSimple(IOCTL_INTERNAL_MOUSE_ENABLE); }
NTSTATUS MouseClass::Disable() { return SendSimple(IOCTL_INTERNAL_MOUSE_DISABLE); }

NTSTATUS MouseClass::QueryAttributes(MOUSE_ATTRIBUTES* attributes, ULONG bufferLength) {
  // A buffered request: the port answers in the system buffer.
  std::vector<UCHAR> buffer(bufferLength, 0);
  // The buffer is zero-filled to bufferLength bytes; attributes are copied only on success with at
  // least sizeof(MOUSE_ATTRIBUTES) bytes of information, so a short success still returns its
  // status but leaves *attributes as it was.
  const ClassReply reply = SendInternalIoctl(
      port_, {.code = IOCTL_MOUSE_QUERY_ATTRIBUTES, .systemInput = buffer.empty() ? nullptr : buffer.data(),
              .output = &buffer, .outputByMdl = false});
  if (NT_SUCCESS(reply.status) && reply.information >= sizeof(MOUSE_ATTRIBUTES)) {
    std::memcpy(attributes, buffer.data(), sizeof(MOUSE_ATTRIBUTES));
  }
  return reply.status;
}

NTSTATUS MouseClass::Open() {
  const NTSTATUS status = SendFileRequest(port_, IRP_MJ_CREATE, &file_).status;
  // open_ follows the create's result, so the destructor never closes a file the port refused.
  open_ = NT_SUCCESS(status);
  return status;
}

NTSTATUS MouseClass::Close() {
  // The cleanup's status is ignored and open_ is cleared either way; the result is the close
  // request's status.
  SendFileRequest(port_, IRP_MJ_CLEANUP, &file_);
  open_ = false;
  return SendFileRequest(port_, IRP_MJ_CLOSE, &file_).status;
}

std::vector<MouseInputRecord> MouseClass::Records() const {
  std::lock_guard guard(lock_);
  // Returns a copy, so callers can read it while the callback keeps appending.
  return records_;
}

void MouseClass::ClearRecords() {
  std::lock_guard guard(lock_);
  records_.clear();
}

void MouseClass::SetListener(std::function<void(const MOUSE_INPUT_DATA&)> listener) {
  std::lock_guard guard(lock_);
  listener_ = std::move(listener);
}

}  // namespace kvplat::classes
