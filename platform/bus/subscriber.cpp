// The subscriber: connects, checks the publisher's user, subscribes, then reads frames on a thread of its
// own and hands each to its callback; answers query-removes with what its callback says.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "frames.h"
#include "socket.h"

namespace kvplat::bus {

struct Subscriber::Impl {
  Impl(std::uint32_t t, SubscriberCallbacks cb, SubscriberOptions o)
      : topics(t & kTopicKnown), callbacks(std::move(cb)), options(std::move(o)) {}

  const std::uint32_t topics;
  const SubscriberCallbacks callbacks;
  const SubscriberOptions options;

  mutable std::mutex lock;  // guards fd, thread, connected, closing
  // Shared with the reader thread, so the descriptor stays open (and its number unused) until both
  // are done with it.
  std::shared_ptr<net::UniqueFd> fd;
  std::thread thread;
  bool connected = false;
  bool closing = false;

  // Reader thread. Close() shuts the socket down to end the wait here.
  void Run(int socket) {
    std::vector<std::uint8_t> buffer;
    // The arrivals before PresentEnd are those of the interfaces present at the start.
    std::optional<std::vector<std::string>> present;
    if ((topics & kTopicInterfaces) && (topics & kTopicPresentInterfaces)) present.emplace();
    for (;;) {
      bool oversized = false;
      const auto r = net::ReceiveRecord(socket, buffer, kMaxFrameLength, &oversized, false);
      if (r != net::IoResult::kDone || oversized) break;
      const auto frame = wire::Decode(buffer.data(), buffer.size());
      if (!frame || !wire::FromPublisher(*frame) || std::holds_alternative<wire::Welcome>(*frame)) break;
      if (present && !ListPresent(*frame, *present)) present.reset();
      if (!Dispatch(socket, *frame)) break;
    }
    bool byClose = false;
    {
      std::lock_guard guard(lock);
      connected = false;
      byClose = closing;
    }
    ::shutdown(socket, SHUT_RDWR);
    if (!byClose && callbacks.onDisconnect) callbacks.onDisconnect();
  }

  // While the present interfaces are announced: an arrival is added to Links; false at their end, once
  // the callback has them.
  bool ListPresent(const wire::Frame& frame, std::vector<std::string>& links) {
    if (const auto* f = std::get_if<wire::Interface>(&frame)) {
      if (f->arrival) links.push_back(f->link);
      return true;
    }
    if (!std::holds_alternative<wire::PresentEnd>(frame)) return true;
    if (callbacks.onPresentInterfaces) callbacks.onPresentInterfaces(links);
    return false;
  }

  // False when the connection is to end.
  bool Dispatch(int socket, const wire::Frame& frame) {
    if (const auto* f = std::get_if<wire::Interface>(&frame)) {
      if (callbacks.onInterface) callbacks.onInterface(f->interfaceClass, f->link, f->arrival);
    } else if (const auto* f = std::get_if<wire::QueryRemove>(&frame)) {
      const bool veto = callbacks.onQueryRemove ? callbacks.onQueryRemove(f->names) : false;
      return net::SendRecord(socket, wire::Encode(wire::QueryRemoveAnswer{f->id, veto}), false) == net::IoResult::kDone;
    } else if (const auto* f = std::get_if<wire::RemoveComplete>(&frame)) {
      if (callbacks.onRemoveComplete) callbacks.onRemoveComplete(f->names);
    } else if (const auto* f = std::get_if<wire::RemoveCancelled>(&frame)) {
      if (callbacks.onRemoveCancelled) callbacks.onRemoveCancelled(f->names);
    } else if (const auto* f = std::get_if<MouseSample>(&frame)) {
      if (callbacks.onMouse) callbacks.onMouse(*f);
    } else if (const auto* f = std::get_if<HidReport>(&frame)) {
      if (callbacks.onHid) callbacks.onHid(*f);
    } else if (const auto* f = std::get_if<Beep>(&frame)) {
      if (callbacks.onBeep) callbacks.onBeep(*f);
    }
    return true;
  }
};

Subscriber::Subscriber(std::uint32_t topics, SubscriberCallbacks callbacks, SubscriberOptions options)
    : impl_(std::make_shared<Impl>(topics, std::move(callbacks), std::move(options))) {}

Subscriber::~Subscriber() { Close(); }

bool Subscriber::Connect(std::string* error) {
  Close();
  auto fd = net::Connect(SocketPath(), error);
  if (!fd) return false;
  const auto uid = net::PeerUid(fd->get());
  if (!uid || *uid != impl_->options.peerUid.value_or(::getuid())) {
    if (error) *error = "the bus's publisher runs as another user";
    return false;
  }
  if (net::SendRecord(fd->get(), wire::Encode(wire::Hello{impl_->topics}), false) != net::IoResult::kDone) {
    if (error) *error = "the bus's publisher closed the connection";
    return false;
  }
  pollfd p{fd->get(), POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(impl_->options.handshakeLimit.count()));
  std::vector<std::uint8_t> buffer;
  bool oversized = false;
  const auto r = ready == 1 ? net::ReceiveRecord(fd->get(), buffer, kMaxFrameLength, &oversized, true)
                            : net::IoResult::kWouldBlock;
  const auto frame = r == net::IoResult::kDone && !oversized ? wire::Decode(buffer.data(), buffer.size()) : std::nullopt;
  const auto* welcome = frame ? std::get_if<wire::Welcome>(&*frame) : nullptr;
  if (!welcome || welcome->topics != impl_->topics) {
    if (error) *error = "the bus's publisher refused the subscription";
    return false;
  }
  std::lock_guard guard(impl_->lock);
  impl_->fd = std::make_shared<net::UniqueFd>(std::move(*fd));
  impl_->connected = true;
  impl_->closing = false;
  impl_->thread = std::thread([impl = impl_, socket = impl_->fd] { impl->Run(socket->get()); });
  return true;
}

void Subscriber::Close() {
  std::thread thread;
  {
    std::lock_guard guard(impl_->lock);
    if (!impl_->fd) return;
    impl_->closing = true;
    ::shutdown(impl_->fd->get(), SHUT_RDWR);
    thread = std::move(impl_->thread);
    impl_->fd.reset();
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // closed from a callback: the reader ends when the callback returns
    } else {
      thread.join();
    }
  }
}

bool Subscriber::Connected() const {
  std::lock_guard guard(impl_->lock);
  return impl_->connected;
}

}  // namespace kvplat::bus
