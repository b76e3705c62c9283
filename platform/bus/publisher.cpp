// The publisher: accepts subscribers on its own thread, hands every frame to each subscriber that asked
// for its topic without ever blocking the caller, and runs query-remove rounds.
//
// Locking: one lock (the wait point's mutex) guards the connections, their queues and the query rounds.
// Only the I/O thread closes descriptors, between polls, so a descriptor in a poll set is never reused
// under it; publishing threads mark a broken or overflowing connection dead and wake the I/O thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "bus.h"
#include "frames.h"
#include "socket.h"
#include "sysroot.h"

namespace kvplat::bus {
namespace {

struct Connection {
  net::UniqueFd fd;
  bool welcomed = false;
  bool dead = false;
  std::uint32_t topics = 0;
  std::deque<std::vector<std::uint8_t>> queue;  // records not yet taken by the socket
  std::size_t queuedBytes = 0;
};

struct QueryRound {
  std::set<std::uint64_t> waiting;  // connections that have not answered
  std::size_t answered = 0;
  bool veto = false;
};

std::uint32_t TopicOf(const wire::Frame& frame) {
  if (std::holds_alternative<wire::Interface>(frame)) return kTopicInterfaces;
  if (std::holds_alternative<MouseSample>(frame)) return kTopicMouse;
  if (std::holds_alternative<HidReport>(frame)) return kTopicHid;
  if (std::holds_alternative<Beep>(frame)) return kTopicBeeps;
  return kTopicHandles;
}

}  // namespace

struct Publisher::Impl {
  explicit Impl(PublisherOptions o) : options(std::move(o)) {}

  PublisherOptions options;
  ClockWaitPoint point;  // its mutex guards everything below
  bool running = false;
  bool stopping = false;
  net::UniqueFd listenFd;
  net::UniqueFd lockFd;
  net::UniqueFd wakeFd;
  std::filesystem::path path;
  std::thread thread;
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t nextConnection = 1;
  std::map<std::uint32_t, QueryRound*> rounds;
  std::uint32_t nextQuery = 1;
  std::size_t pendingQueries = 0;
  std::map<std::string, Guid> present;  // the interfaces arrived and not removed, by link

  uid_t PeerUidWanted() const { return options.peerUid.value_or(::getuid()); }

  // Holds point's mutex. Queues record for c, sending at once when nothing waits before it.
  void Enqueue(Connection& c, const std::vector<std::uint8_t>& record) {
    if (c.dead) return;
    if (c.queue.empty()) {
      switch (net::SendRecord(c.fd.get(), record, true)) {
        case net::IoResult::kDone:
          return;
        case net::IoResult::kClosed:
          MarkDead(c);
          return;
        case net::IoResult::kWouldBlock:
          break;
      }
    }
    if (c.queuedBytes + record.size() > options.maxQueuedBytes) {
      MarkDead(c);
      return;
    }
    c.queue.push_back(record);
    c.queuedBytes += record.size();
    net::Wake(wakeFd.get());
  }

  // Holds point's mutex.
  void MarkDead(Connection& c) {
    c.dead = true;
    c.queue.clear();
    c.queuedBytes = 0;
    net::Wake(wakeFd.get());
  }

  // Holds point's mutex.
  void Broadcast(const wire::Frame& frame) {
    if (!running) return;
    const auto record = wire::Encode(frame);
    const std::uint32_t topic = TopicOf(frame);
    for (auto& [id, c] : connections) {
      if (c.welcomed && (c.topics & topic) != 0) Enqueue(c, record);
    }
  }

  // Holds point's mutex. Forgets a connection in every round it is part of.
  void Forget(std::uint64_t id) {
    for (auto& [qid, round] : rounds) round->waiting.erase(id);
    point.NotifyAll();
  }

  // Holds point's mutex; only on the I/O thread.
  void CloseDead() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->second.dead) {
        Forget(it->first);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Holds point's mutex.
  std::size_t LiveConnections() const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& entry) { return !entry.second.dead; }));
  }

  // Holds point's mutex; only on the I/O thread. Drops the oldest connection that has not said hello,
  // so connections that never do cannot keep subscribers out; false when every one has.
  bool EvictSilent() {
    for (auto& [id, c] : connections) {
      if (!c.welcomed && !c.dead) {
        MarkDead(c);
        return true;
      }
    }
    return false;
  }

  // Holds point's mutex; only on the I/O thread.
  void Accept() {
    net::UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    const auto uid = net::PeerUid(fd.get());
    if (!uid || *uid != PeerUidWanted()) return;
    if (LiveConnections() >= options.maxConnections && !EvictSilent()) return;
    Connection c;
    c.fd = std::move(fd);
    connections.emplace(nextConnection++, std::move(c));
  }

  // Holds point's mutex; only on the I/O thread.
  void Receive(std::uint64_t id, Connection& c) {
    std::vector<std::uint8_t> buffer;
    for (int budget = 0; budget < 64 && !c.dead; ++budget) {
      bool oversized = false;
      const auto r = net::ReceiveRecord(c.fd.get(), buffer, kMaxFrameLength, &oversized, true);
      if (r == net::IoResult::kWouldBlock) return;
      if (r == net::IoResult::kClosed || oversized) {
        MarkDead(c);
        return;
      }
      const auto frame = wire::Decode(buffer.data(), buffer.size());
      if (!frame || !wire::FromSubscriber(*frame)) {
        MarkDead(c);
        return;
      }
      if (const auto* hello = std::get_if<wire::Hello>(&*frame)) {
        if (c.welcomed) {
          MarkDead(c);
          return;
        }
        c.welcomed = true;
        c.topics = hello->topics;
        Enqueue(c, wire::Encode(wire::Welcome{hello->topics}));
        if ((c.topics & kTopicInterfaces) && (c.topics & kTopicPresentInterfaces)) {
          for (const auto& [link, interfaceClass] : present) Enqueue(c, wire::Encode(wire::Interface{true, interfaceClass, link}));
          Enqueue(c, wire::Encode(wire::PresentEnd{}));
        }
        point.NotifyAll();
      } else if (const auto* answer = std::get_if<wire::QueryRemoveAnswer>(&*frame)) {
        auto round = rounds.find(answer->id);
        if (!c.welcomed) {
          MarkDead(c);
          return;
        }
        // An answer to a round that has ended, or from a connection not asked, is dropped.
        if (round != rounds.end() && round->second->waiting.erase(id) != 0) {
          ++round->second->answered;
          round->second->veto = round->second->veto || answer->veto;
          point.NotifyAll();
        }
      }
    }
  }

  // Holds point's mutex; only on the I/O thread.
  void Flush(Connection& c) {
    while (!c.queue.empty() && !c.dead) {
      switch (net::SendRecord(c.fd.get(), c.queue.front(), true)) {
        case net::IoResult::kDone:
          c.queuedBytes -= c.queue.front().size();
          c.queue.pop_front();
          break;
        case net::IoResult::kWouldBlock:
          return;
        case net::IoResult::kClosed:
          MarkDead(c);
          return;
      }
    }
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    for (;;) {
      {
        std::lock_guard guard(point.mutex());
        CloseDead();
        if (stopping) return;
        fds.clear();
        ids.clear();
        fds.push_back({wakeFd.get(), POLLIN, 0});
        fds.push_back({listenFd.get(), POLLIN, 0});
        for (auto& [id, c] : connections) {
          fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (c.queue.empty() ? 0 : POLLOUT)), 0});
          ids.push_back(id);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      std::lock_guard guard(point.mutex());
      if (fds[0].revents) net::DrainWake(wakeFd.get());
      if (fds[1].revents & POLLIN) Accept();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = connections.find(ids[i]);
        if (it == connections.end()) continue;
        const short ev = fds[i + 2].revents;
        if (ev & (POLLIN | POLLHUP | POLLERR)) Receive(it->first, it->second);
        if (ev & POLLOUT) Flush(it->second);
        if ((ev & (POLLHUP | POLLERR)) && !(ev & POLLIN)) MarkDead(it->second);
      }
    }
  }
};

std::filesystem::path SocketPath() { return RunDir() / "bus.sock"; }

Publisher::Publisher(PublisherOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Publisher::~Publisher() { Stop(); }

bool Publisher::Start(std::string* error) {
  std::unique_lock guard(impl_->point.mutex());
  if (impl_->running) return true;
  auto path = SocketPath();
  auto listener = net::Listen(path, error);
  if (!listener) return false;
  auto wake = net::MakeWakeFd();
  if (!wake) {
    if (error) *error = "eventfd failed";
    ::unlink(path.c_str());
    return false;
  }
  impl_->path = std::move(path);
  impl_->listenFd = std::move(listener->socket);
  impl_->lockFd = std::move(listener->lock);
  impl_->wakeFd = std::move(wake);
  impl_->running = true;
  impl_->stopping = false;
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  return true;
}

void Publisher::Stop() {
  std::thread thread;
  {
    std::lock_guard guard(impl_->point.mutex());
    if (!impl_->running) return;
    impl_->stopping = true;
    impl_->running = false;
    net::Wake(impl_->wakeFd.get());
    impl_->point.NotifyAll();
    thread = std::move(impl_->thread);
  }
  thread.join();
  std::lock_guard guard(impl_->point.mutex());
  impl_->connections.clear();
  ::unlink(impl_->path.c_str());
  impl_->listenFd.Reset();
  impl_->wakeFd.Reset();
  impl_->lockFd.Reset();  // the lock goes last: a new publisher finds the socket gone
}

bool Publisher::Running() const {
  std::lock_guard guard(impl_->point.mutex());
  return impl_->running;
}

void Publisher::InterfaceArrival(const Guid& interfaceClass, const std::string& link) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->present[link] = interfaceClass;
  impl_->Broadcast(wire::Interface{true, interfaceClass, link});
}

void Publisher::InterfaceRemoval(const Guid& interfaceClass, const std::string& link) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->present.erase(link);
  impl_->Broadcast(wire::Interface{false, interfaceClass, link});
}

void Publisher::MouseInput(const MouseSample& sample) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->Broadcast(sample);
}

void Publisher::HidInput(const std::string& device, std::uint16_t usagePage, std::uint16_t usage,
                         const std::vector<std::uint8_t>& report) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->Broadcast(HidReport{device, usagePage, usage, report});
}

void Publisher::BeepSounded(const Beep& beep) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->Broadcast(beep);
}

QueryRemoveResult Publisher::QueryRemove(const std::vector<std::string>& names, std::optional<Time100ns> timeout) {
  QueryRemoveResult result;
  std::unique_lock guard(impl_->point.mutex());
  if (!impl_->running) return result;
  const std::uint32_t id = impl_->nextQuery++;
  QueryRound round;
  const auto record = wire::Encode(wire::QueryRemove{id, names});
  for (auto& [cid, c] : impl_->connections) {
    if (!c.welcomed || c.dead || (c.topics & kTopicHandles) == 0) continue;
    round.waiting.insert(cid);
    impl_->Enqueue(c, record);
  }
  // Enqueue may have found a connection broken; the I/O thread forgets it in the round.
  result.asked = round.waiting.size();
  impl_->rounds[id] = &round;
  ++impl_->pendingQueries;
  const Time100ns deadline = MonotonicNow() + timeout.value_or(impl_->options.queryRemoveTimeout);
  impl_->point.WaitUntil(
      guard, deadline, [&] { return round.waiting.empty() || impl_->stopping; }, "bus query-remove");
  --impl_->pendingQueries;
  impl_->rounds.erase(id);
  result.answered = round.answered;
  result.vetoed = round.veto;
  result.timedOut = impl_->stopping ? 0 : round.waiting.size();
  return result;
}

void Publisher::RemoveComplete(const std::vector<std::string>& names) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->Broadcast(wire::RemoveComplete{names});
}

void Publisher::RemoveCancelled(const std::vector<std::string>& names) {
  std::lock_guard guard(impl_->point.mutex());
  impl_->Broadcast(wire::RemoveCancelled{names});
}

std::size_t Publisher::SubscriberCount() const {
  std::lock_guard guard(impl_->point.mutex());
  return static_cast<std::size_t>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                                [](const auto& entry) { return entry.second.welcomed && !entry.second.dead; }));
}

std::size_t Publisher::PendingQueries() const {
  std::lock_guard guard(impl_->point.mutex());
  return impl_->pendingQueries;
}

}  // namespace kvplat::bus
