// touch_script.h - timed finger actions, and the scripted scenarios (tap, hold, drag, a figure,
// two fingers) shared by the tests and the kvsim program.
#pragma once

#include <cstdint>
#include <vector>

#include "kvsim/panel_model.h"

namespace kvsim {

enum class TouchAction { Down, Move, Up };

// One finger action at `atMs` milliseconds after the script was started. Down and Move use either
// the screen point (through the controller's panel model) or, when `useRaw` is set, `raw`.
struct TouchStep {
    std::uint64_t atMs = 0;
    int contact = 0;
    TouchAction action = TouchAction::Down;
    ScreenPoint point{};
    bool useRaw = false;
    RawPoint raw{};
};

using TouchScript = std::vector<TouchStep>;

namespace scenario {
// Down at p, up after `holdMs`.
TouchScript Tap(ScreenPoint p, std::uint64_t holdMs = 80);
// Down at p, held for `holdMs` (e.g. long enough for a long press), up.
TouchScript Hold(ScreenPoint p, std::uint64_t holdMs = 1500);
// Down at `from`, moved in `steps` equal steps over `durationMs` to `to`, up.
TouchScript Drag(ScreenPoint from, ScreenPoint to, std::uint64_t durationMs = 600, int steps = 30);
// A closed figure: a five-pointed star around `centre` with the given radius (screen fractions),
// drawn in one stroke over `durationMs`.
TouchScript Figure(ScreenPoint centre, double radius, std::uint64_t durationMs = 2000);
// Two fingers: contact 0 down at a, contact 1 down at b 50 ms later, both moved apart
// (pinch-out) over `durationMs`, contact 1 up, then contact 0 up.
TouchScript TwoFingers(ScreenPoint a, ScreenPoint b, std::uint64_t durationMs = 800);
}  // namespace scenario

}  // namespace kvsim
