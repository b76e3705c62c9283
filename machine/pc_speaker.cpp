// The PC speaker's writer.
#include "pc_speaker.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kvmachine {
namespace {

// The bits are packed into unsigned long words as EVIOCGBIT fills them: with 64-bit words, bit 65
// is bit 1 of word 1.
bool HasBit(const unsigned long* bits, unsigned bit) {
  constexpr unsigned kPerWord = 8 * sizeof(unsigned long);
  return (bits[bit / kPerWord] >> (bit % kPerWord)) & 1UL;
}

bool SoundsTones(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Each array is rounded up to whole words and always has room for bit EV_MAX (or SND_MAX).
  unsigned long types[(EV_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
  unsigned long sounds[(SND_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
  // The sound bits are queried only if the device reports EV_SND at all.
  const bool tones = ::ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 && HasBit(types, EV_SND) &&
                     ::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && HasBit(sounds, SND_TONE);
  ::close(fd);
  return tones;
}

void WriteTone(int fd, std::uint32_t frequency) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  // input_event's value is signed 32-bit, so any larger frequency is clamped to INT32_MAX.
  event.value = static_cast<std::int32_t>(std::min<std::uint32_t>(frequency, INT32_MAX));
  // A speaker that refuses a tone is no reason to stop: the beep is also shown.
  while (::write(fd, &event, sizeof event) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::filesystem::path FindPcSpeaker(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> devices;
  // A directory that cannot be read leaves the list empty, so the result is an empty path.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("event", 0) == 0) devices.push_back(entry.path());
  }
  // Names sort as strings, so "event10" is tried before "event2".
  std::sort(devices.begin(), devices.end());
  for (const auto& device : devices) {
    if (SoundsTones(device)) return device;
  }
  return {};
}

std::unique_ptr<PcSpeaker> PcSpeaker::Open(const std::filesystem::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PcSpeaker>(fd);
}

// tones_ is declared before writer_, so it already exists when WriteLoop starts.
PcSpeaker::PcSpeaker(int fd) : fd_(fd), writer_([this] { WriteLoop(); }) {}

PcSpeaker::~PcSpeaker() {
  {
    std::lock_guard guard(tones_->lock);
    // A beep's end that has not queued its 0 yet never will once stopping is set.
    if (tones_->end != 0) {
      kvplat::CancelScheduled(tones_->end);
      tones_->values.push_back(0);
      tones_->end = 0;
    }
    tones_->stopping = true;
  }
  tones_->changed.notify_all();
  // Joined before close so the writer's final write still has an open descriptor.
  writer_.join();
  ::close(fd_);
}

void PcSpeaker::Beep(std::uint32_t frequency, std::chrono::milliseconds duration) {
  std::lock_guard guard(tones_->lock);
  if (tones_->stopping) return;
  // A new beep takes the place of the sounding one. Its new number makes an end callback that
  // could not be cancelled in time find a mismatch and do nothing.
  if (tones_->end != 0) kvplat::CancelScheduled(tones_->end);
  const std::uint64_t beep = ++tones_->beep;
  tones_->values.push_back(frequency);
  const kvplat::Time100ns ends = kvplat::MonotonicNow() + duration.count() * kvplat::kTicksPerMs;
  // The weak pointer lets an end that fires after the speaker is gone return without touching
  // freed state.
  tones_->end = kvplat::ScheduleAt(ends, [weak = std::weak_ptr<Tones>(tones_), beep] {
    const auto tones = weak.lock();
    if (!tones) return;
    {
      std::lock_guard guard(tones->lock);
      if (tones->beep != beep || tones->stopping) return;
      tones->values.push_back(0);
      tones->end = 0;
    }
    tones->changed.notify_all();
  });
  tones_->changed.notify_all();
}

void PcSpeaker::WriteLoop() {
  std::unique_lock guard(tones_->lock);
  for (;;) {
    tones_->changed.wait(guard, [&] { return !tones_->values.empty() || tones_->stopping; });
    // Stopping is only honoured once the queue is empty, so every queued tone, including the final
    // 0, is written first.
    if (tones_->values.empty()) return;
    const std::uint32_t value = tones_->values.front();
    tones_->values.pop_front();
    // Unlocked during the write so Beep never waits on the device.
    guard.unlock();
    WriteTone(fd_, value);
    guard.lock();
  }
}

}  // namespace kvmachine
