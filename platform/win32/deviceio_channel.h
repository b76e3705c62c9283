// The two routes behind a device file: a driver of this process's I/O manager, or the running
// machine's device server. Plain types only, so each route's file includes its own side's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvwin32 {

// The few completion statuses this side of the layer produces or looks at (the kernel's values).
constexpr std::int32_t kStatusSuccess = 0;
constexpr std::int32_t kStatusPending = 0x103;
constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
constexpr std::int32_t kStatusInvalidParameter = static_cast<std::int32_t>(0xC000000D);
constexpr std::int32_t kStatusObjectNameNotFound = static_cast<std::int32_t>(0xC0000034);
constexpr std::int32_t kStatusDeviceNotConnected = static_cast<std::int32_t>(0xC000009D);

// Runs exactly once per request, on whatever thread completes it (possibly inside Send).
using DeviceCompletion = std::function<void(std::int32_t status, std::vector<std::uint8_t> output)>;
// Runs at most once per request, before its completion, when the dispatch routine returned STATUS_PENDING.
using DevicePended = std::function<void()>;

class DeviceChannel {
 public:
  virtual ~DeviceChannel() = default;
  // Sends a buffered device-control request; id is the caller's, unique per channel. pended runs when
  // the driver kept the request (its dispatch returned STATUS_PENDING), before done.
  virtual void Send(std::uint64_t id, std::uint32_t code, std::vector<std::uint8_t> input,
                    std::uint32_t outputLength, DevicePended pended, DeviceCompletion done) = 0;
  // Cancels the request when it is still outstanding.
  virtual void Cancel(std::uint64_t id) = 0;
  // Cancels what is outstanding, then the cleanup and close requests; returns once they ran.
  virtual void Close() = 0;
};

// Opens the device in this process's I/O manager. False when the name resolves to no device here;
// otherwise *status is the open's status and *channel is set on success.
bool OpenLocalDevice(const std::u16string& name, std::int32_t* status, std::unique_ptr<DeviceChannel>* channel);
// Opens the device at the running machine's device server: kStatusObjectNameNotFound when no server
// runs, else the server's status for the open.
std::int32_t OpenRemoteDevice(const std::u16string& name, std::unique_ptr<DeviceChannel>* channel);

}  // namespace kvwin32
