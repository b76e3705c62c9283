// The kept subscription: a thread that connects a Subscriber, and a new one whenever the last has lost
// its publisher.
//
// Locking: lock guards everything below it; it is never held while connecting, and never taken by a
// subscriber's reader thread.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bus.h"

namespace kvplat::bus {

struct KeptSubscription::Impl {
  Impl(std::uint32_t t, SubscriberCallbacks cb, KeptSubscriptionOptions o)
      : topics(t), callbacks(std::move(cb)), options(std::move(o)) {}

  const std::uint32_t topics;
  const SubscriberCallbacks callbacks;
  const KeptSubscriptionOptions options;

  std::mutex lock;
  std::condition_variable wake;      // the thread: a retry is due early, or it is to stop
  std::condition_variable attempted; // Start(): the first attempt was made
  std::unique_ptr<Subscriber> subscriber;
  std::thread thread;
  bool stopping = false;
  bool left = false;       // Leave() was called: no thread again
  bool retryNow = false;   // Start() wants an attempt before the next retryEvery
  std::uint64_t attempts = 0;  // attempts of this run's thread

  // Holds lock.
  bool Lost() const { return !subscriber || !subscriber->Connected(); }
  // Holds lock: a connection was made and has ended.
  bool Dropped() const { return subscriber && !subscriber->Connected(); }

  void Keep() {
    std::unique_lock guard(lock);
    bool first = true;
    while (!stopping) {
      if (Lost()) {
        subscriber.reset();
        SubscriberCallbacks cb = callbacks;
        // Without the lock: the thread may be closing this very subscriber under it, waiting for the
        // reader. A wake lost in between costs one retryEvery.
        cb.onDisconnect = [this, chained = callbacks.onDisconnect] {
          if (chained) chained();
          wake.notify_all();
        };
        auto next = std::make_unique<Subscriber>(first ? topics : topics | options.resumeTopics, std::move(cb),
                                                 options.subscriber);
        guard.unlock();
        const bool connected = next->Connect();
        guard.lock();
        first = false;
        if (connected && !stopping) subscriber = std::move(next);
        ++attempts;
        attempted.notify_all();
      }
      retryNow = false;
      wake.wait_for(guard, options.retryEvery, [this] { return stopping || retryNow || Dropped(); });
    }
  }

  // Ends the thread; the connection goes too unless keep.
  void End(bool keep) {
    std::unique_ptr<Subscriber> closing;
    std::thread ending;
    {
      std::lock_guard guard(lock);
      stopping = true;
      ending = std::move(thread);
      if (!keep) closing = std::move(subscriber);
    }
    wake.notify_all();
    attempted.notify_all();
    if (ending.joinable()) ending.join();
    closing.reset();
  }
};

KeptSubscription::KeptSubscription(std::uint32_t topics, SubscriberCallbacks callbacks, KeptSubscriptionOptions options)
    : impl_(std::make_shared<Impl>(topics, std::move(callbacks), std::move(options))) {}

KeptSubscription::~KeptSubscription() { Stop(); }

void KeptSubscription::Start() {
  std::unique_lock guard(impl_->lock);
  if (impl_->left) return;
  if (!impl_->thread.joinable()) {
    impl_->stopping = false;
    impl_->attempts = 0;
    impl_->thread = std::thread([impl = impl_.get()] { impl->Keep(); });
  } else if (impl_->Lost()) {
    // Not connected now: one more attempt at once rather than at the next retry.
    impl_->retryNow = true;
    impl_->wake.notify_all();
  } else {
    return;
  }
  const std::uint64_t before = impl_->attempts;
  impl_->attempted.wait(guard, [&] { return impl_->attempts > before || impl_->stopping; });
}

void KeptSubscription::Stop() { impl_->End(false); }

void KeptSubscription::Leave() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->left = true;
  }
  impl_->End(true);
}

bool KeptSubscription::Connected() const {
  std::lock_guard guard(impl_->lock);
  return !impl_->Lost();
}

}  // namespace kvplat::bus
