// The in-process route: the device file is a file object of this process's I/O manager.
#include <map>
#include <mutex>

#include "deviceio_channel.h"
#include "iomanager.h"
#include "wdm.h"

namespace kvwin32 {
namespace {

class LocalChannel final : public DeviceChannel {
 public:
  explicit LocalChannel(PFILE_OBJECT file) : file_(file) {}

  void Send(std::uint64_t id, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength,
            DevicePended pended, DeviceCompletion done) override {
    auto request = kvplat::km::SendDeviceIoControl(file_, code, input, outputLength);
    // The dispatch ran on this thread and has returned: it decides "at once" against "pending".
    if (request->DispatchStatus() == STATUS_PENDING) pended();
    {
      std::lock_guard guard(requests_->lock);
      requests_->outstanding.emplace(id, request);
    }
    // The request may already be done; then the callback runs here, at once. It may also run after the
    // channel is gone (a driver that completes a cancelled request later), so it holds the table.
    request->SetCompletionCallback([requests = requests_, id, done = std::move(done)] {
      kvplat::km::IoRequestPtr finished;
      {
        std::lock_guard guard(requests->lock);
        auto it = requests->outstanding.find(id);
        if (it == requests->outstanding.end()) return;
        finished = std::move(it->second);
        requests->outstanding.erase(it);
      }
      done(finished->Status().Status, finished->Output());
    });
  }

  void Cancel(std::uint64_t id) override {
    kvplat::km::IoRequestPtr request;
    {
      std::lock_guard guard(requests_->lock);
      auto it = requests_->outstanding.find(id);
      if (it != requests_->outstanding.end()) request = it->second;
    }
    if (request) request->Cancel();
  }

  // CloseDevice cancels what is outstanding before the cleanup; a request whose driver completes it only
  // later still reaches its completion through the request it holds.
  void Close() override { kvplat::km::CloseDevice(file_); }

 private:
  struct Requests {
    std::mutex lock;  // guards outstanding
    std::map<std::uint64_t, kvplat::km::IoRequestPtr> outstanding;
  };
  PFILE_OBJECT file_;
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
};

}  // namespace

bool OpenLocalDevice(const std::u16string& name, std::int32_t* status, std::unique_ptr<DeviceChannel>* channel) {
  if (!kvplat::km::LookupDevice(name)) return false;
  PFILE_OBJECT file = nullptr;
  *status = kvplat::km::OpenDevice(name, &file);
  if (NT_SUCCESS(*status)) *channel = std::make_unique<LocalChannel>(file);
  return true;
}

}  // namespace kvwin32
