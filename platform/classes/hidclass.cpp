// The HID class stand-in.
//
// Each read slot owns one request and one buffer. A read is sent again from its own completion routine;
// when the minidriver completes it at once (a report was waiting), the sender's loop sends it again
// instead, so that a full queue does not nest completions. Cancel sets the stopping flag first and then
// cancels every slot's request, so that a read sent at the same moment either sees the flag or is
// cancelled after it went down.
#include "hidclass.h"

#include <algorithm>
#include <cstring>

#include "class_io.h"

namespace kvplat::classes {
namespace {

// Returned by Start when a descriptor reply is too short or the report descriptor does not
// balance.
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009C);

}  // namespace

// In one read slot, owner lets the static completion routine reach its HidClass, and the IRP and
// buffer are reused for every read of the slot. The state settles whether the sender or the
// completion routine sends the next read.
struct HidClass::ReadSlot {
  HidClass* owner = nullptr;
  PIRP irp = nullptr;
  std::vector<UCHAR> buffer;
  // Sending: the sender's IoCallDriver is running; CompletedInCall: completed before it returned.
  enum State { Idle, Sending, CompletedInCall, Pending };
  // The state goes from Idle to Sending before IoCallDriver. It then becomes Pending if the call
  // returned first, or CompletedInCall if the completion routine ran inside the call. It returns
  // to Idle when a read failed or stopping was seen.
  std::atomic<int> state{Idle};
};

// IoGetAttachedDeviceReference takes a reference, which the destructor releases. idle_ starts set
// because no read is outstanding, so CancelReads before StartReads does not block.
HidClass::HidClass(PDEVICE_OBJECT minidriver) : lower_(IoGetAttachedDeviceReference(minidriver)) {
  KeInitializeEvent(&idle_, NotificationEvent, TRUE);
}

std::unique_ptr<HidClass> HidClass::Create(PDEVICE_OBJECT minidriver) {
  // The object is held on the heap because the class device's extension stores its address, which
  // must stay put for the object's life.
  std::unique_ptr<HidClass> hid(new HidClass(minidriver));
  hid->device_ = CreateClassDevice(u"hidclass", hid.get(), &hid->driver_);
  // The failed object is destroyed here; its destructor passes the null device and driver on to
  // DeleteClassDevice, which skips each null.
  if (!hid->device_) return nullptr;
  return hid;
}

HidClass::~HidClass() {
  // Reads are cancelled and waited for before their IRPs are freed, because a completion routine
  // still running would touch its slot and IRP.
  CancelReads();
  for (auto& slot : slots_) IoFreeIrp(slot->irp);
  DeleteClassDevice(device_, driver_);
  if (lower_) ObDereferenceObject(lower_);
}

NTSTATUS HidClass::Start() {
  std::vector<UCHAR> buffer(sizeof(HID_DESCRIPTOR));
  ClassReply reply = SendInternalIoctl(lower_, {.code = IOCTL_HID_GET_DEVICE_DESCRIPTOR, .output = &buffer});
  if (!NT_SUCCESS(reply.status)) return reply.status;
  // A reply shorter than the descriptor is refused before the copy below reads sizeof bytes.
  if (reply.information < sizeof(HID_DESCRIPTOR)) return STATUS_DEVICE_DATA_ERROR;
  std::memcpy(&deviceDescriptor_, buffer.data(), sizeof deviceDescriptor_);

  // The report descriptor buffer takes the length the device descriptor announced, then is cut to
  // the bytes that actually came back.
  reportDescriptor_.assign(deviceDescriptor_.DescriptorList[0].wReportLength, 0);
  reply = SendInternalIoctl(lower_, {.code = IOCTL_HID_GET_REPORT_DESCRIPTOR, .output = &reportDescriptor_});
  if (!NT_SUCCESS(reply.status)) return reply.status;
  reportDescriptor_.resize(std::min<std::size_t>(reportDescriptor_.size(), reply.information));
  summary_ = SummarizeHidDescriptor(reportDescriptor_);
  if (!summary_.balanced) return STATUS_DEVICE_DATA_ERROR;
  readLength_ = 0;
  // The read buffer fits the longest input report, including its id byte. For example, 10 input
  // bits under report id 1 give (10 + 7) / 8 + 1 = 3 bytes. A descriptor without input reports
  // leaves the length at 0.
  for (const auto& [id, bits] : summary_.inputBits) readLength_ = std::max(readLength_, summary_.InputLength(id));

  buffer.assign(sizeof(HID_DEVICE_ATTRIBUTES), 0);
  reply = SendInternalIoctl(lower_, {.code = IOCTL_HID_GET_DEVICE_ATTRIBUTES, .output = &buffer});
  if (!NT_SUCCESS(reply.status)) return reply.status;
  std::memcpy(&attributes_, buffer.data(), sizeof attributes_);
  return STATUS_SUCCESS;
}

NTSTATUS HidClass::GetString(ULONG id, std::u16string* text, ULONG bufferLength) {
  std::vector<UCHAR> buffer(bufferLength, 0);
  const ClassReply reply = SendInternalIoctl(
      lower_, {.code = IOCTL_HID_GET_STRING, .type3 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(id)),
               .inputLength = sizeof(ULONG), .output = &buffer});
  text->clear();
  if (NT_SUCCESS(reply.status)) {
    // Only whole characters of the returned bytes are kept, and trailing zeros are then dropped; a
    // failed request leaves text empty.
    const std::size_t chars = std::min<std::size_t>(reply.information, buffer.size()) / sizeof(char16_t);
    text->resize(chars);
    std::memcpy(text->data(), buffer.data(), chars * sizeof(char16_t));
    while (!text->empty() && text->back() == u'\0') text->pop_back();
  }
  return reply.status;
}

NTSTATUS HidClass::SetFeature(const std::vector<UCHAR>& report) {
  // A writable copy, since the system buffer is a non-const pointer; the copy lives until the
  // request has completed.
  std::vector<UCHAR> copy = report;
  return SendInternalIoctl(lower_, {.code = IOCTL_HID_SET_FEATURE,
                                    .inputLength = static_cast<ULONG>(copy.size()),
                                    .systemInput = copy.empty() ? nullptr : copy.data()})
      .status;
}

NTSTATUS HidClass::GetFeature(UCHAR id, ULONG length, std::vector<UCHAR>* report) {
  std::vector<UCHAR> buffer(length, 0);
  // Byte 0 names the report to fetch; a zero length sends no buffer and no id.
  if (length) buffer[0] = id;
  const ClassReply reply =
      SendInternalIoctl(lower_, {.code = IOCTL_HID_GET_FEATURE, .output = &buffer, .outputByMdl = true});
  // A failed request yields an empty report.
  buffer.resize(std::min<std::size_t>(buffer.size(), NT_SUCCESS(reply.status) ? reply.information : 0));
  *report = std::move(buffer);
  return reply.status;
}

NTSTATUS HidClass::StartReads(int count) {
  PAGED_CODE();
  // Cleared so that reads can start again after CancelReads. Slots are appended, so each call adds
  // count more reads.
  stopping_ = false;
  for (int i = 0; i < count; ++i) {
    auto slot = std::make_unique<ReadSlot>();
    slot->owner = this;
    slot->irp = IoAllocateIrp(lower_->StackSize, FALSE);
    // Slots made before this one keep reading; this one is dropped without being counted.
    if (!slot->irp) return STATUS_INSUFFICIENT_RESOURCES;
    slot->buffer.assign(readLength_, 0);
    ReadSlot* raw = slot.get();
    slots_.push_back(std::move(slot));
    // The first outstanding read clears idle_, and the last one to end sets it again.
    if (outstanding_++ == 0) KeClearEvent(&idle_);
    Issue(raw);
  }
  return STATUS_SUCCESS;
}

void HidClass::Issue(ReadSlot* slot) {
  for (;;) {
    // Stopping is checked before each send. The slot then leaves the count, and the last one out
    // wakes CancelReads.
    if (stopping_) {
      slot->state = ReadSlot::Idle;
      if (--outstanding_ == 0) KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
      return;
    }
    // Resets the IRP for another trip down the same stack; zeroing the buffer keeps bytes of the
    // previous report out of a shorter one.
    IoReuseIrp(slot->irp, STATUS_NOT_SUPPORTED);
    std::fill(slot->buffer.begin(), slot->buffer.end(), 0);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(slot->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_HID_READ_REPORT;
    next->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(slot->buffer.size());
    slot->irp->UserBuffer = slot->buffer.data();
    IoSetCompletionRoutine(slot->irp, ReadComplete, slot, TRUE, TRUE, TRUE);
    // Set before the call so that ReadComplete can tell it ran inside IoCallDriver.
    slot->state = ReadSlot::Sending;
    IoCallDriver(lower_, slot->irp);
    int sending = ReadSlot::Sending;
    // If the state is still Sending, the call returned before completion: the read is pending, and
    // its completion routine will send the next one.
    if (slot->state.compare_exchange_strong(sending, ReadSlot::Pending)) {
      // Pending now: a cancel that came while it went down would have missed it.
      if (stopping_) IoCancelIrp(slot->irp);
      return;
    }
    // Completed before IoCallDriver returned: ReadComplete recorded it and left the next read to this loop,
    // unless the read failed.
    if (slot->state == ReadSlot::Idle) return;
  }
}

NTSTATUS HidClass::ReadComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* slot = static_cast<ReadSlot*>(Context);
  HidClass* self = slot->owner;
  // Failed reads are recorded too, with their status and no bytes.
  self->Record(slot);
  const bool again = NT_SUCCESS(Irp->IoStatus.Status);
  if (!again) {
    // A failed read (cancelled, device gone) is not sent again.
    slot->state = ReadSlot::Idle;
    if (--self->outstanding_ == 0) KeSetEvent(&self->idle_, IO_NO_INCREMENT, FALSE);
    // The routine always returns STATUS_MORE_PROCESSING_REQUIRED: the IRP belongs to the slot and
    // is reused, so the I/O manager must not finish or free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  int sending = ReadSlot::Sending;
  // If the sender is still inside IoCallDriver, its loop sends the next read, which keeps a
  // minidriver with reports waiting from nesting completions. Otherwise the read was pending and
  // is sent again from here.
  if (slot->state.compare_exchange_strong(sending, ReadSlot::CompletedInCall)) return STATUS_MORE_PROCESSING_REQUIRED;
  self->Issue(slot);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void HidClass::Record(ReadSlot* slot) {
  PIRP irp = slot->irp;
  HidReadRecord record{irp->IoStatus.Status, {}, KeGetCurrentIrql()};
  if (NT_SUCCESS(irp->IoStatus.Status)) {
    // Bytes beyond the buffer are never copied, even if Information claims more.
    const std::size_t n = std::min<std::size_t>(irp->IoStatus.Information, slot->buffer.size());
    record.report.assign(slot->buffer.begin(), slot->buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::function<void(const std::vector<UCHAR>&)> listener;
  {
    std::lock_guard guard(lock_);
    reports_.push_back(record);
    // The listener is copied under the lock and called outside it, so it can call Reports or
    // SetListener without deadlocking.
    listener = listener_;
  }
  if (listener && NT_SUCCESS(record.status)) listener(record.report);
}

void HidClass::CancelReads() {
  stopping_ = true;
  for (auto& slot : slots_) {
    // Idle slots have no request below to cancel. Sending ones are cancelled too, and Issue
    // cancels again after the call if the slot turned Pending.
    if (slot->state == ReadSlot::Pending || slot->state == ReadSlot::Sending) IoCancelIrp(slot->irp);
  }
  // Returns once the last outstanding read has ended, either through a failed completion or a
  // stopping check.
  KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, nullptr);
}

std::vector<HidReadRecord> HidClass::Reports() const {
  std::lock_guard guard(lock_);
  // Returns a copy taken under the lock, so the caller can use it while reads keep recording.
  return reports_;
}

void HidClass::ClearReports() {
  std::lock_guard guard(lock_);
  reports_.clear();
}

void HidClass::SetListener(std::function<void(const std::vector<UCHAR>&)> listener) {
  std::lock_guard guard(lock_);
  listener_ = std::move(listener);
}

}  // namespace kvplat::classes
