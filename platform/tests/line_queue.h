// Lines one thread writes (a callback, a window procedure) and a test reads, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace kvtest {

class LineQueue {
 public:
  void Add(std::string line) {
    {
      std::lock_guard guard(lock_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // The next line; a generous real-time guard turns a lost line into a failure instead of a hang.
  std::string Next() {
    std::unique_lock guard(lock_);
    if (!cv_.wait_for(guard, std::chrono::seconds(10), [&] { return !lines_.empty(); })) return "<nothing>";
    auto line = lines_.front();
    lines_.pop_front();
    return line;
  }
  bool Empty() {
    std::lock_guard guard(lock_);
    return lines_.empty();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

}  // namespace kvtest
