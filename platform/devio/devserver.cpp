// The device server: the listening socket, one connection per open file with a reader thread (requests
// run on it) and a writer thread (completions are queued to it from whatever thread completes them).
#include "devserver.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "iomanager.h"
#include "protocol.h"
#include "sysroot.h"
#include "wdm.h"

namespace kvplat::devio {
namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, const DeviceServer::Options& options) : fd_(fd), options_(options) {}
  ~Connection() { ::close(fd_); }

  void Start() {
    auto self = shared_from_this();
    writer_ = std::thread([self] { self->WriteLoop(); });
    reader_ = std::thread([self] { self->ReadLoop(); });
  }

  // Ends the connection from the server's side; the reader closes the file.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  bool Finished() const { return finished_.load(); }
  // Not open yet, or in the middle of a frame: a slot a client holds without using it.
  bool Stalled() const { return !evicted_.load() && (!admitted_.load() || midFrame_.load()); }
  // Ends a stalled connection to make room; it no longer counts as stalled.
  void Evict() {
    evicted_ = true;
    Shutdown();
  }

  void Join() {
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
  }

 private:
  void ReadLoop() {
    readerId_ = std::this_thread::get_id();
    bool orderly = false;
    while (true) {
      // The open must come soon after the connection, and every frame once begun must be whole soon;
      // a file that is open may stay idle between frames for as long as its program likes.
      auto payload = frames_.ReadWithin(opened_ ? std::nullopt : std::optional(options_.openTimeout),
                                        options_.frameTimeout, [this](bool begun) { midFrame_ = begun; });
      if (!payload) break;
      auto message = Decode(*payload);
      if (!message) break;
      if (message->type == MessageType::kClose) {
        orderly = true;
        break;
      }
      if (!Handle(*message)) break;
    }
    // A peer that broke the protocol or went away gets nothing more; the writer must not block on it.
    if (!orderly) Shutdown();
    if (file_) km::CloseDevice(file_);
    file_ = nullptr;
    if (orderly) {
      std::lock_guard guard(lock_);
      QueueLocked(ClosedMessage());  // after what completions are queued already
    }
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    finished_ = true;
  }

  // False when the message breaks the protocol.
  bool Handle(const Message& message) {
    switch (message.type) {
      case MessageType::kOpen: {
        if (opened_) return false;
        opened_ = true;
        admitted_ = true;
        PFILE_OBJECT file = nullptr;
        const NTSTATUS status = km::OpenDevice(message.name, &file);
        if (NT_SUCCESS(status)) file_ = file;
        Queue(OpenedMessage(status));
        return true;
      }
      case MessageType::kDeviceControl:
        return DeviceControl(message);
      case MessageType::kCancel: {
        km::IoRequestPtr request;
        {
          std::lock_guard guard(lock_);
          auto it = outstanding_.find(message.id);
          if (it != outstanding_.end()) request = it->second;
        }
        if (request) request->Cancel();
        return true;
      }
      default:
        return false;
    }
  }

  bool DeviceControl(const Message& message) {
    if (!file_) return false;
    {
      std::lock_guard guard(lock_);
      if (outstanding_.contains(message.id)) return false;
      if (outstanding_.size() >= kMaxOutstanding) {
        QueueLocked(CompletedMessage(message.id, STATUS_INSUFFICIENT_RESOURCES, {}));
        return true;
      }
    }
    // Only this thread adds requests, so the id stays free while the request is sent.
    auto request = km::SendDeviceIoControl(file_, message.code, message.data, message.outputLength);
    {
      std::lock_guard guard(lock_);
      outstanding_.emplace(message.id, request);
    }
    // Told before the completion can be queued, so the client learns the driver kept the request.
    if (request->DispatchStatus() == STATUS_PENDING) Queue(PendingMessage(message.id));
    std::weak_ptr<Connection> weak = weak_from_this();
    request->SetCompletionCallback([weak, id = message.id] {
      if (auto self = weak.lock()) self->Completed(id);
    });
    return true;
  }

  // On the thread that completed the request (a DPC, possibly).
  void Completed(std::uint64_t id) {
    km::IoRequestPtr request;
    {
      std::lock_guard guard(lock_);
      auto it = outstanding_.find(id);
      if (it == outstanding_.end()) return;
      request = std::move(it->second);
      outstanding_.erase(it);
    }
    Queue(CompletedMessage(id, request->Status().Status, request->Output()));
  }

  // A message made on the reader thread (an open's answer, a request the driver completed at once) goes
  // out from there, sparing the writer's wake-up; a peer that does not read stalls only its own reader.
  void Queue(Message message) {
    if (std::this_thread::get_id() == readerId_) {
      std::lock_guard guard(writeLock_);
      if (!writeFailed_ && !WriteFrame(fd_, message)) writeFailed_ = true;
      return;
    }
    std::lock_guard guard(lock_);
    QueueLocked(std::move(message));
  }
  void QueueLocked(Message message) {
    outgoing_.push_back(std::move(message));
    wake_.notify_all();
  }

  void WriteLoop() {
    std::unique_lock lock(lock_);
    while (true) {
      wake_.wait(lock, [this] { return !outgoing_.empty() || stopping_; });
      if (outgoing_.empty()) break;
      Message message = std::move(outgoing_.front());
      outgoing_.pop_front();
      lock.unlock();
      {
        std::lock_guard guard(writeLock_);
        if (!writeFailed_ && !WriteFrame(fd_, message)) writeFailed_ = true;
      }
      lock.lock();
    }
    lock.unlock();
    Shutdown();
  }

  const int fd_;
  const DeviceServer::Options options_;
  std::atomic<bool> admitted_{false};  // the open arrived
  std::atomic<bool> midFrame_{false};  // a frame has begun and is not whole yet
  std::atomic<bool> evicted_{false};   // ended by the server to make room
  std::thread reader_;
  std::thread writer_;
  std::atomic<bool> finished_{false};
  std::atomic<std::thread::id> readerId_{};
  std::mutex writeLock_;  // one frame at a time on the socket; guards writeFailed_
  bool writeFailed_ = false;
  // Reader thread only.
  FrameReader frames_{fd_};
  bool opened_ = false;
  PFILE_OBJECT file_ = nullptr;

  std::mutex lock_;  // guards outstanding_, outgoing_, stopping_
  std::condition_variable wake_;
  std::map<std::uint64_t, km::IoRequestPtr> outstanding_;
  std::deque<Message> outgoing_;
  bool stopping_ = false;
};

}  // namespace

struct DeviceServer::State {
  int listenFd = -1;
  uid_t allowedUid = 0;
  Options options;
  std::thread acceptor;
  mutable std::mutex lock;  // guards connections
  std::list<std::shared_ptr<Connection>> connections;

  void ReapFinishedLocked() {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->Finished()) {
        (*it)->Join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // With lock held: ends the oldest connection that holds its slot without using it (its reader then
  // finishes and it is reaped), so clients that stall cannot keep others out. False when there is none.
  bool EvictStalledLocked() {
    for (auto& c : connections) {
      if (!c->Finished() && c->Stalled()) {
        c->Evict();
        return true;
      }
    }
    return false;
  }

  void AcceptLoop() {
    while (true) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINVAL || errno == EBADF) break;  // Stop shut the socket down
        std::this_thread::yield();                     // out of descriptors or memory for now
        continue;
      }
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != allowedUid) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<Connection>(fd, options);
      std::lock_guard guard(lock);
      ReapFinishedLocked();
      if (connections.size() >= options.maxConnections && !EvictStalledLocked()) continue;  // closed as it goes
      connections.push_back(connection);
      connection->Start();
    }
  }
};

DeviceServer::DeviceServer() : DeviceServer(Options{}) {}
DeviceServer::DeviceServer(Options options) : options_(options) {}
DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Start() {
  if (state_) return true;
  namespace fs = std::filesystem;
  const fs::path path = SocketPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (::chmod(path.parent_path().c_str(), 0700) != 0) {
    error_ = "cannot make " + path.parent_path().string() + " private: " + std::strerror(errno);
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    error_ = "socket path too long: " + path.string();
    return false;
  }
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::close(fd);
    error_ = "another device server answers on " + path.string();
    return false;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    error_ = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  state_ = std::make_unique<State>();
  state_->listenFd = fd;
  state_->allowedUid = options_.allowedUid.value_or(::geteuid());
  state_->options = options_;
  state_->acceptor = std::thread([s = state_.get()] { s->AcceptLoop(); });
  return true;
}

void DeviceServer::Stop() {
  if (!state_) return;
  ::shutdown(state_->listenFd, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listenFd);
  ::unlink(SocketPath().c_str());
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard guard(state_->lock);
    connections.swap(state_->connections);
  }
  for (auto& c : connections) c->Shutdown();
  for (auto& c : connections) c->Join();
  state_.reset();
}

std::size_t DeviceServer::ConnectionCount() const {
  if (!state_) return 0;
  std::lock_guard guard(state_->lock);
  std::size_t count = 0;
  for (const auto& c : state_->connections)
    if (!c->Finished()) ++count;
  return count;
}

}  // namespace kvplat::devio
