// The PC speaker's writer against a pipe standing in for the event device: the tones it writes and when,
// on the virtual clock.
#include "pc_speaker.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "sysroot.h"

namespace kvmachine {
namespace {

// A step of a case: a beep (frequency, duration) or, with frequency 0, time moving on by ms.
struct Step {
  std::uint32_t frequency;
  int ms;
};

struct SpeakerCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::int32_t> written;  // the tones on the device after the steps
  bool soundingAtEnd;                 // the speaker still sounds: its end writes 0
};

class PcSpeakerTest : public ::testing::TestWithParam<SpeakerCase> {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
  void TearDown() override { ::close(pipe_[0]); }

  // The next event written, within waitMs of real time.
  std::optional<input_event> NextEvent(int waitMs) {
    pollfd p{pipe_[0], POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return std::nullopt;
    input_event event{};
    if (::read(pipe_[0], &event, sizeof event) != static_cast<ssize_t>(sizeof event)) return std::nullopt;
    return event;
  }

  // Tones written, until count of them came or nothing more comes within waitMs.
  std::vector<std::int32_t> Tones(std::size_t count, int waitMs) {
    std::vector<std::int32_t> tones;
    while (tones.size() < count) {
      const auto event = NextEvent(waitMs);
      if (!event) break;
      EXPECT_EQ(event->type, EV_SND);
      EXPECT_EQ(event->code, SND_TONE);
      tones.push_back(event->value);
    }
    return tones;
  }

  int pipe_[2] = {-1, -1};
};

TEST_P(PcSpeakerTest, TonesAndTheirEnds) {
  const SpeakerCase& c = GetParam();
  kvplat::ScopedVirtualClock clock;
  auto speaker = std::make_unique<PcSpeaker>(pipe_[1]);
  for (const Step& step : c.steps) {
    if (step.frequency != 0) {
      speaker->Beep(step.frequency, std::chrono::milliseconds(step.ms));
    } else {
      clock.AdvanceMs(step.ms);
    }
  }
  EXPECT_EQ(Tones(c.written.size(), 10000), c.written);
  EXPECT_EQ(Tones(1, 50), std::vector<std::int32_t>()) << "nothing more is written before the end";
  speaker.reset();
  EXPECT_EQ(Tones(1, 10000), c.soundingAtEnd ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>());
}

INSTANTIATE_TEST_SUITE_P(
    Speaker, PcSpeakerTest,
    ::testing::Values(
        SpeakerCase{"EndsAfterItsDuration", {{1000, 100}, {0, 100}}, {1000, 0}, false},
        SpeakerCase{"SoundsUntilItsDuration", {{1000, 100}, {0, 99}}, {1000}, true},
        SpeakerCase{"ALaterBeepTakesTheEndOver", {{1000, 100}, {0, 50}, {2000, 100}, {0, 60}}, {1000, 2000}, true},
        SpeakerCase{"ALaterBeepEndsAfterItsOwnDuration", {{1000, 100}, {0, 50}, {2000, 100}, {0, 100}},
                    {1000, 2000, 0}, false},
        SpeakerCase{"NoBeepNoTone", {{0, 1000}}, {}, false}),
    [](const ::testing::TestParamInfo<SpeakerCase>& info) { return std::string(info.param.name); });

TEST(PcSpeakerSearch, FilesThatAreNoSoundDeviceAreNoSpeaker) {
  kvplat::ScopedSystemRoot root;
  std::ofstream(root.path() / "event0") << "not a device";
  EXPECT_EQ(FindPcSpeaker(root.path()), std::filesystem::path());
  EXPECT_EQ(FindPcSpeaker(root.path() / "missing"), std::filesystem::path());
}

}  // namespace
}  // namespace kvmachine
