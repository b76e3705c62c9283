// The route to the running machine's device server: one connection per open file, a reader thread
// that hands each completion to its request.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "deviceio_channel.h"
#include "protocol.h"

namespace kvwin32 {
namespace {

using kvplat::devio::Message;
using kvplat::devio::MessageType;

// Bounds the wait for the server's answer to the open request; it is set as the socket's receive
// timeout only for that one read.
constexpr time_t kOpenAnswerSeconds = 10;

// One socket per open file. The reader thread started in the constructor is the only reader of the
// socket, while Send, Cancel and Close write frames under writeLock_.
class RemoteChannel final : public DeviceChannel {
 public:
  explicit RemoteChannel(int fd) : fd_(fd) { reader_ = std::thread([this] { ReadLoop(); }); }

  // The shutdown makes the reader's blocked read return, so the join cannot hang; the descriptor
  // is closed only after the reader has stopped using it.
  ~RemoteChannel() override {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

  void Send(std::uint64_t id, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength,
            DevicePended pended, DeviceCompletion done) override {
    // An oversized request is failed inside Send, through done, and nothing is written to the
    // server.
    if (input.size() > kvplat::devio::kMaxData || outputLength > kvplat::devio::kMaxData) {
      done(kStatusInvalidParameter, {});
      return;
    }
    {
      std::lock_guard guard(lock_);
      if (!connected_) {
        done(kStatusDeviceNotConnected, {});
        return;
      }
      // The request is registered before its frame is written, because the reader may receive the
      // completion before Send returns and would otherwise find no entry, which it treats as a
      // protocol break.
      outstanding_.emplace(id, Outstanding{outputLength, std::move(pended), std::move(done)});
    }
    Write(kvplat::devio::DeviceControlMessage(id, code, outputLength, std::move(input)));
  }

  void Cancel(std::uint64_t id) override {
    {
      std::lock_guard guard(lock_);
      // An id that has already completed, or was never sent, sends nothing.
      if (!outstanding_.contains(id)) return;
    }
    Write(kvplat::devio::CancelMessage(id));
  }

  void Close() override {
    // If this write fails, the shutdown ends the reader, which clears connected_, so the wait
    // below still ends.
    Write(kvplat::devio::CloseMessage());
    std::unique_lock lock(lock_);
    closedCv_.wait(lock, [this] { return closed_ || !connected_; });
  }

 private:
  struct Outstanding {
    std::uint32_t outputLength;
    DevicePended pended;  // empty once it ran
    DeviceCompletion done;
  };

  // A failed write shows as the end of the connection on the reader's side.
  void Write(const Message& message) {
    std::lock_guard guard(writeLock_);
    if (!kvplat::devio::WriteFrame(fd_, message)) ::shutdown(fd_, SHUT_RDWR);
  }

  void ReadLoop() {
    while (true) {
      auto payload = frames_.Read();
      if (!payload) break;
      auto message = kvplat::devio::Decode(*payload);
      if (!message) break;
      if (message->type == MessageType::kClosed) {
        std::lock_guard guard(lock_);
        closed_ = true;
        closedCv_.notify_all();
        continue;
      }
      if (message->type == MessageType::kPending) {
        DevicePended pended;
        {
          std::lock_guard guard(lock_);
          auto it = outstanding_.find(message->id);
          // A pending message for an unknown id, or a second one for the same id, breaks the loop
          // and ends the connection; clearing pended keeps it to one run.
          if (it == outstanding_.end() || !it->second.pended) break;
          pended = std::move(it->second.pended);
          it->second.pended = nullptr;
        }
        // Called with lock_ released, as done is below, so the callback can take the wait lock
        // without lock_ held across it.
        pended();
        continue;
      }
      if (message->type != MessageType::kCompleted) break;
      DeviceCompletion done;
      {
        std::lock_guard guard(lock_);
        auto it = outstanding_.find(message->id);
        // Data longer than the output length asked for is a protocol break: with outputLength 16,
        // a 20-byte answer ends the connection.
        if (it == outstanding_.end() || message->data.size() > it->second.outputLength) break;
        done = std::move(it->second.done);
        outstanding_.erase(it);
      }
      done(message->status, std::move(message->data));
    }
    // The server went away or broke the protocol: what is outstanding fails, and so does what follows.
    ::shutdown(fd_, SHUT_RDWR);
    // The requests are moved out under the lock and failed outside it, each exactly once; with
    // connected_ false, a later Send fails at once and a waiting Close wakes.
    std::map<std::uint64_t, Outstanding> failed;
    {
      std::lock_guard guard(lock_);
      connected_ = false;
      failed.swap(outstanding_);
      closedCv_.notify_all();
    }
    for (auto& [id, request] : failed) request.done(kStatusDeviceNotConnected, {});
  }

  const int fd_;
  kvplat::devio::FrameReader frames_{fd_};  // the reader thread's
  std::thread reader_;
  std::mutex writeLock_;  // one frame at a time
  std::mutex lock_;       // guards outstanding_, connected_, closed_
  std::condition_variable closedCv_;
  std::map<std::uint64_t, Outstanding> outstanding_;
  bool connected_ = true;
  bool closed_ = false;
};

int Connect() {
  const auto path = kvplat::devio::SocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminator in sun_path; a longer one fails like a missing
  // server.
  if (path.native().size() >= sizeof address.sun_path) return -1;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The result decides what CreateFile reports. No server gives name-not-found. A missing or wrong
// answer gives device-not-connected. A failing status is returned as the server sent it. Only
// success hands the socket to a channel.
std::int32_t OpenRemoteDevice(const std::u16string& name, std::unique_ptr<DeviceChannel>* channel) {
  if (name.empty() || name.size() > kvplat::devio::kMaxName) return kStatusObjectNameNotFound;
  const int fd = Connect();
  if (fd < 0) return kStatusObjectNameNotFound;
  // A server that accepts and never answers fails the open instead of hanging it.
  timeval guard{kOpenAnswerSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::optional<Message> reply;
  if (kvplat::devio::WriteFrame(fd, kvplat::devio::OpenMessage(name)))
    if (auto payload = kvplat::devio::ReadFrame(fd)) reply = kvplat::devio::Decode(*payload);
  // The timeout is removed before the reader thread takes the socket, so its reads block until
  // data arrives or the socket is shut down.
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  if (!reply || reply->type != MessageType::kOpened) {
    ::close(fd);
    return kStatusDeviceNotConnected;
  }
  if (reply->status < 0) {
    ::close(fd);
    return reply->status;
  }
  *channel = std::make_unique<RemoteChannel>(fd);
  return reply->status;
}

}  // namespace kvwin32
