// A recorded stroke for the driver's benchmarks: the bytes a simulated controller sends while its
// contacts go down, move diagonally across the panel in `steps` report periods, and lift.
#pragma once

#include <cstdint>
#include <vector>

#include "kvsim/controller.h"

inline std::vector<std::uint8_t> RecordStroke(kvsim::Family family, int steps) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;
  kvsim::Controller controller(config);
  std::vector<std::uint8_t> stream;
  const int contacts = family == kvsim::Family::Lyra ? 2 : 1;
  const double dx = 0.8 / steps;
  const double dy = 0.6 / steps;
  for (int contact = 0; contact < contacts; ++contact) controller.TouchDown(contact, {0.1, 0.1 + 0.2 * contact});
  for (int step = 0; step < steps; ++step) {
    controller.Advance(config.reportPeriodMs);
    for (int contact = 0; contact < contacts; ++contact) {
      controller.MoveTo(contact, {0.1 + dx * step, 0.1 + 0.2 * contact + dy * step});
    }
    auto bytes = controller.TakeOutput();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  controller.LiftAll();
  controller.Advance(100);
  auto bytes = controller.TakeOutput();
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return stream;
}
