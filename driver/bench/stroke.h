// Recorded strokes for the driver's benchmarks: the bytes a simulated controller sends while its
// contacts go down, move across the panel one report period apart, and lift.
#pragma once

#include <cstdint>
#include <vector>

#include "kvsim/controller.h"

// `contacts` contacts go down at point(contact, 0), move to point(contact, step) for steps 1 to `steps`
// and lift.
template <typename Point>
std::vector<std::uint8_t> RecordContacts(kvsim::Family family, int contacts, int steps, Point point) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;
  kvsim::Controller controller(config);
  std::vector<std::uint8_t> stream;
  for (int contact = 0; contact < contacts; ++contact) controller.TouchDown(contact, point(contact, 0));
  for (int step = 1; step <= steps; ++step) {
    controller.Advance(config.reportPeriodMs);
    for (int contact = 0; contact < contacts; ++contact) controller.MoveTo(contact, point(contact, step));
    auto bytes = controller.TakeOutput();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  controller.LiftAll();
  controller.Advance(100);
  auto bytes = controller.TakeOutput();
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return stream;
}

// One contact (two for Lyra) moving diagonally across the panel in `steps` report periods, the first
// of them still at the touch-down point.
inline std::vector<std::uint8_t> RecordStroke(kvsim::Family family, int steps) {
  const int contacts = family == kvsim::Family::Lyra ? 2 : 1;
  const double dx = 0.8 / steps;
  const double dy = 0.6 / steps;
  return RecordContacts(family, contacts, steps, [dx, dy](int contact, int step) {
    const int moved = step > 0 ? step - 1 : 0;
    return kvsim::ScreenPoint{0.1 + dx * moved, 0.1 + 0.2 * contact + dy * moved};
  });
}
