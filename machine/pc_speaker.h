// The PC speaker as Linux offers it: an input device that takes tones (an event device whose sound
// capabilities include SND_TONE). A tone is an input_event EV_SND/SND_TONE with its frequency in hertz;
// 0 silences it.
//
//   auto path = kvmachine::FindPcSpeaker();              // empty when the system has none
//   auto speaker = kvmachine::PcSpeaker::Open(path, &error);
//   speaker->Beep(1000, std::chrono::milliseconds(100));  // returns at once
//
// The writes happen on a thread of the speaker's own, so a caller at any IRQL (the driver's beep) never
// waits for the device. The tone ends after its duration on the platform's clock; a beep that comes
// while another sounds takes its place and its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clock.h"

namespace kvmachine {

// The first event device under folder ("event*", in name order) that can sound tones; empty when none.
std::filesystem::path FindPcSpeaker(const std::filesystem::path& folder = "/dev/input");

class PcSpeaker {
 public:
  // The device at path opened for writing; null with a message when it cannot be.
  static std::unique_ptr<PcSpeaker> Open(const std::filesystem::path& path, std::string* error);
  // Writes tones to fd, which it closes at the end.
  explicit PcSpeaker(int fd);
  // Silences the speaker once the tones asked for before are written, and ends the thread.
  ~PcSpeaker();
  PcSpeaker(const PcSpeaker&) = delete;
  PcSpeaker& operator=(const PcSpeaker&) = delete;

  void Beep(std::uint32_t frequency, std::chrono::milliseconds duration);

 private:
  struct Tones {
    std::mutex lock;  // guards values, beep, stopping
    std::condition_variable changed;
    std::deque<std::uint32_t> values;  // to write, oldest first
    std::uint64_t beep = 0;            // the number of the beep sounding now
    kvplat::CallbackId end = 0;        // the scheduled end of that beep, 0 when none
    bool stopping = false;
  };

  void WriteLoop();

  int fd_;
  std::shared_ptr<Tones> tones_ = std::make_shared<Tones>();
  std::thread writer_;
};

}  // namespace kvmachine
