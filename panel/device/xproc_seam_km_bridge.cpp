// The Win32 stand-in's bridge into the in-process I/O manager.
#include "xproc_seam_km_bridge.h"

#include <cstring>

#include "iomanager.h"
#include "wdm.h"

namespace kvseam::bridge {
namespace {

// Adapts an I/O manager request to the bridge's Request, turning its final status and output into
// a Completion.
class KmRequest : public Request {
 public:
  explicit KmRequest(kvplat::km::IoRequestPtr request) : request_(std::move(request)) {}
  bool Done() const override { return request_->Done(); }
  // Blocks until the request completes, then takes its result once.
  Completion Wait() override {
    request_->Wait();
    return Take(*request_);
  }
  void OnCompletion(std::function<void(const Completion&)> callback) override {
    auto request = request_;
    // The callback holds its own copy of the request pointer, so the request lives until the
    // callback has run even if this KmRequest is destroyed first.
    request_->SetCompletionCallback([request, callback = std::move(callback)] { callback(Take(*request)); });
  }

 private:
  // Called only once the request has completed, from Wait or the completion callback.
  static Completion Take(const kvplat::km::IoRequest& request) {
    Completion completion;
    completion.status = request.Status().Status;
    const std::vector<UCHAR> output = request.Output();
    completion.output.assign(output.begin(), output.end());
    return completion;
  }

  kvplat::km::IoRequestPtr request_;
};

}  // namespace

std::int32_t Open(const std::u16string& name, void** file) {
  PFILE_OBJECT opened = nullptr;
  const NTSTATUS status = kvplat::km::OpenDevice(name, &opened);
  *file = NT_SUCCESS(status) ? opened : nullptr;
  return status;
}

void Close(void* file) { kvplat::km::CloseDevice(static_cast<PFILE_OBJECT>(file)); }

std::shared_ptr<Request> Send(void* file, std::uint32_t code, const std::vector<std::uint8_t>& input,
                              std::uint32_t outputLength) {
  std::vector<UCHAR> bytes(input.begin(), input.end());
  return std::make_shared<KmRequest>(
      kvplat::km::SendDeviceIoControl(static_cast<PFILE_OBJECT>(file), code, bytes, outputLength));
}

void CancelAll(void* file) { kvplat::km::CancelFileRequests(static_cast<PFILE_OBJECT>(file)); }

std::vector<std::u16string> Interfaces(const std::uint8_t (&guid)[16]) {
  GUID interfaceClass;
  // The 16 bytes are taken as the GUID's in-memory layout, byte for byte.
  std::memcpy(&interfaceClass, guid, sizeof(interfaceClass));
  return kvplat::km::EnabledInterfaces(interfaceClass);
}

bool InterfaceProperty(const std::u16string& link, int property, std::u16string* value) {
  PDEVICE_OBJECT device = kvplat::km::LookupDevice(link);
  if (!device) return false;
  WCHAR buffer[256] = {};
  ULONG length = 0;
  // Passing 2 bytes less than the buffer keeps the last WCHAR zero, so the string assigned below
  // always ends inside the 256 units.
  if (!NT_SUCCESS(IoGetDeviceProperty(device, static_cast<DEVICE_REGISTRY_PROPERTY>(property), sizeof(buffer) - 2,
                                      buffer, &length))) {
    return false;
  }
  *value = buffer;
  // An empty property counts as none.
  return !value->empty();
}

}  // namespace kvseam::bridge
