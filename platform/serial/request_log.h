// The request log of the serial stand-ins: what a test asked to see of the requests a device received.
// Nothing is kept until recording is switched on, and then only the newest kMaxRecords, so a device
// that runs for hours (the machine on a busy line) keeps no more than a test would.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace kvplat::serial {

template <typename Record>
class RequestLog {
 public:
  static constexpr std::size_t kMaxRecords = 4096;

  void SetRecording(bool on) { recording_ = on; }
  bool Recording() const { return recording_; }

  void Add(Record record) {
    if (!recording_) return;
    if (records_.size() == kMaxRecords) records_.pop_front();
    records_.push_back(std::move(record));
  }
  std::vector<Record> Records() const { return {records_.begin(), records_.end()}; }
  const std::deque<Record>& View() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  bool recording_ = false;
  std::deque<Record> records_;
};

}  // namespace kvplat::serial
