// End-to-end tests' subscriber of the machine's bus: keeps everything published, in order, and waits
// (with a real-time limit) for what a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bus.h"

namespace kvmachine::test {

class BusCollector {
 public:
  struct Event {
    enum Kind { Interface, Removal, Mouse, Hid } kind;
    bool arrival = false;              // Interface
    std::string name;                  // the link, the removed name, or the input's device
    kvplat::bus::MouseSample mouse;    // Mouse
    std::vector<std::uint8_t> report;  // Hid
    std::uint16_t usagePage = 0;       // Hid: its collection's usage page and usage
    std::uint16_t usage = 0;
  };

  BusCollector() {
    kvplat::bus::SubscriberCallbacks callbacks;
    callbacks.onInterface = [this](const kvplat::bus::Guid&, const std::string& link, bool arrival) {
      Add({Event::Interface, arrival, link, {}, {}});
    };
    callbacks.onRemoveComplete = [this](const std::vector<std::string>& names) {
      Add({Event::Removal, false, names.empty() ? "" : names.front(), {}, {}});
    };
    callbacks.onMouse = [this](const kvplat::bus::MouseSample& sample) {
      Add({Event::Mouse, false, sample.device, sample, {}});
    };
    callbacks.onHid = [this](const kvplat::bus::HidReport& report) {
      Add({Event::Hid, false, report.device, {}, report.bytes, report.usagePage, report.usage});
    };
    subscriber_ = std::make_unique<kvplat::bus::Subscriber>(kvplat::bus::kTopicAll, callbacks);
  }
  ~BusCollector() { subscriber_->Close(); }

  // Connects, waiting for the machine's bus to appear.
  bool Connect(std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string error;
    while (!subscriber_->Connect(&error)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock guard(lock_);
      changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    return true;
  }

  // Waits until match holds for the events kept so far; false at the limit.
  bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return match(events_); });
  }
  // Waits for an event from index from on for which match holds; its index, or -1.
  int WaitEvent(std::size_t from, const std::function<bool(const Event&)>& match,
                std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    int found = -1;
    WaitUntil([&](const std::vector<Event>& events) {
      for (std::size_t i = from; i < events.size(); ++i)
        if (match(events[i])) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    }, limit);
    return found;
  }

  std::vector<Event> Events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::size_t Count() const {
    std::lock_guard guard(lock_);
    return events_.size();
  }

 private:
  void Add(Event event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::unique_ptr<kvplat::bus::Subscriber> subscriber_;
};

}  // namespace kvmachine::test
