// Helpers of the serial stack's tests: a backend the test drives by hand, and requests sent to a device
// the way a driver above sends them (fresh IRPs, IoCallDriver, an event to wait on).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "km_fixture.h"
#include "serial_backend.h"
#include "serialio.h"

namespace kvplat::serial::test {

using Bytes = std::vector<std::uint8_t>;

// A line whose far end is the test: it keeps what the port wrote and set, and hands the port what the
// test delivers.
class FakeBackend : public SerialBackend {
 public:
  struct State {
    std::mutex mutex;
    ReceiveSink sink;
    Bytes written;
    LineConfig config;
    bool rts = false;
    bool dtr = false;
    int opens = 0;
    int closes = 0;
    int purges = 0;
    bool failOpen = false;
  };

  explicit FakeBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool Open(LineHandlers handlers, std::string* error) override {
    std::lock_guard lock(state_->mutex);
    if (state_->failOpen) {
      *error = "no such line";
      return false;
    }
    ++state_->opens;
    state_->sink = std::move(handlers.received);
    return true;
  }
  void Close() override {
    std::lock_guard lock(state_->mutex);
    ++state_->closes;
    state_->sink = nullptr;
  }
  void Configure(const LineConfig& config) override {
    std::lock_guard lock(state_->mutex);
    state_->config = config;
  }
  void SetRts(bool on) override {
    std::lock_guard lock(state_->mutex);
    state_->rts = on;
  }
  void SetDtr(bool on) override {
    std::lock_guard lock(state_->mutex);
    state_->dtr = on;
  }
  void Write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(state_->mutex);
    state_->written.insert(state_->written.end(), bytes.begin(), bytes.end());
  }
  void PurgeReceive() override {
    std::lock_guard lock(state_->mutex);
    ++state_->purges;
  }

 private:
  std::shared_ptr<State> state_;
};

// Hands bytes to the port as if they arrived on the line, and lets the port's DPC serve its reads.
inline void Deliver(FakeBackend::State& state, const Bytes& bytes) {
  ReceiveSink sink;
  {
    std::lock_guard lock(state.mutex);
    sink = state.sink;
  }
  if (sink) sink(bytes);
  KeFlushQueuedDpcs();
}

// One request on a fresh IRP, sent to device as a driver above it sends it.
class DirectRequest {
 public:
  DirectRequest(PDEVICE_OBJECT device, UCHAR major, ULONG length = 0) : buffer_(length, 0) {
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    irp_ = IoAllocateIrp(device->StackSize, FALSE);
    irp_->AssociatedIrp.SystemBuffer = buffer_.empty() ? nullptr : buffer_.data();
    auto* next = IoGetNextIrpStackLocation(irp_);
    next->MajorFunction = major;
    if (major == IRP_MJ_READ) next->Parameters.Read.Length = length;
    if (major == IRP_MJ_WRITE) next->Parameters.Write.Length = length;
    IoSetCompletionRoutine(irp_, &DirectRequest::Completed, this, TRUE, TRUE, TRUE);
    device_ = device;
  }
  ~DirectRequest() {
    if (!completed_) {
      IoCancelIrp(irp_);
      Wait();
    }
    IoFreeIrp(irp_);
  }
  DirectRequest(const DirectRequest&) = delete;
  DirectRequest& operator=(const DirectRequest&) = delete;

  std::vector<UCHAR>& Buffer() { return buffer_; }
  PIO_STACK_LOCATION Next() { return IoGetNextIrpStackLocation(irp_); }

  // IoCallDriver's result; completedInCall tells whether the request completed before it returned.
  NTSTATUS Call() {
    callStatus_ = IoCallDriver(device_, irp_);
    completedInCall_ = completed_;
    return callStatus_;
  }
  bool CompletedInCall() const { return completedInCall_; }
  bool Done() const { return completed_; }
  NTSTATUS Wait() {
    KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    return irp_->IoStatus.Status;
  }
  NTSTATUS Status() const { return irp_->IoStatus.Status; }
  ULONG_PTR Information() const { return irp_->IoStatus.Information; }
  BOOLEAN Cancel() { return IoCancelIrp(irp_); }

 private:
  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* self = static_cast<DirectRequest*>(context);
    self->completed_ = true;
    KeSetEvent(&self->done_, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  PDEVICE_OBJECT device_ = nullptr;
  PIRP irp_ = nullptr;
  std::vector<UCHAR> buffer_;
  KEVENT done_{};
  std::atomic<bool> completed_{false};
  bool completedInCall_ = false;
  NTSTATUS callStatus_ = STATUS_PENDING;
};

// A device-control request sent and waited for as a driver does (IoBuildDeviceIoControlRequest).
struct IoctlResult {
  NTSTATUS status;
  std::vector<UCHAR> output;  // Information bytes of it
};

inline IoctlResult SyncIoctl(PDEVICE_OBJECT device, ULONG code, std::vector<UCHAR> input, ULONG outputLength,
                             bool internal = false) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  std::vector<UCHAR> output(outputLength, 0);
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, input.empty() ? nullptr : input.data(),
                                           static_cast<ULONG>(input.size()), output.empty() ? nullptr : output.data(),
                                           outputLength, internal ? TRUE : FALSE, &event, &iosb);
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  } else if (NT_SUCCESS(status)) {
    status = iosb.Status;
  }
  output.resize(NT_SUCCESS(status) ? iosb.Information : 0);
  return {status, output};
}

template <typename T>
std::vector<UCHAR> BytesOf(const T& value) {
  std::vector<UCHAR> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

template <typename T>
T ValueOf(const std::vector<UCHAR>& bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return value;
}

}  // namespace kvplat::serial::test
