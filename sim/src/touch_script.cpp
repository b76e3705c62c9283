// touch_script.cpp - the scripted touch scenarios.
#include "kvsim/touch_script.h"

#include <cmath>
#include <numbers>

namespace kvsim::scenario {

namespace {
// Builds one script step. Up steps are called without a point, so they carry a default-constructed
// ScreenPoint.
TouchStep Step(std::uint64_t at, int contact, TouchAction action, ScreenPoint p = {})
{
    TouchStep s;
    s.atMs = at;
    s.contact = contact;
    s.action = action;
    s.point = p;
    return s;
}

// Straight-line interpolation: t = 0 gives a and t = 1 gives b. A t above 1 carries on past b,
// which TwoFingers relies on.
ScreenPoint Lerp(ScreenPoint a, ScreenPoint b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
}  // namespace

// Contact 0 goes down at time 0 and lifts at holdMs, so holdMs 0 puts both steps at the same time.
TouchScript Tap(ScreenPoint p, std::uint64_t holdMs)
{
    return {Step(0, 0, TouchAction::Down, p), Step(holdMs, 0, TouchAction::Up)};
}

// Gives the same two steps as Tap.
TouchScript Hold(ScreenPoint p, std::uint64_t holdMs)
{
    return Tap(p, holdMs);
}

TouchScript Drag(ScreenPoint from, ScreenPoint to, std::uint64_t durationMs, int steps)
{
    // Clamping to 1 keeps the divisions by steps below from dividing by zero.
    if (steps < 1)
        steps = 1;
    TouchScript s{Step(0, 0, TouchAction::Down, from)};
    // Step i lands at time durationMs·i/steps and position t = i/steps. With durationMs 100 and
    // steps 4, the moves fall at 25, 50, 75 and 100 ms, and the last one sits exactly on `to`.
    for (int i = 1; i <= steps; ++i)
        s.push_back(Step(durationMs * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(steps), 0,
                         TouchAction::Move, Lerp(from, to, static_cast<double>(i) / steps)));
    // The lift comes 20 ms after the final move, so it never shares a time with it.
    s.push_back(Step(durationMs + 20, 0, TouchAction::Up));
    return s;
}

TouchScript Figure(ScreenPoint centre, double radius, std::uint64_t durationMs)
{
    // The star's five points visited every second one: 0, 2, 4, 1, 3, 0.
    std::vector<ScreenPoint> corners;
    for (int k = 0; k < 5; ++k) {
        // The angle starts at −π/2, so corner 0 has the smallest y. The corners are 2π/5 apart.
        const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * k / 5;
        corners.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    // Stepping to every second corner draws the five crossing edges. Returning to 0 closes the
    // figure.
    const int order[6] = {0, 2, 4, 1, 3, 0};
    constexpr int kPerEdge = 10;
    TouchScript s{Step(0, 0, TouchAction::Down, corners[0])};
    // Five edges of kPerEdge moves each makes 50 moves in all.
    const std::uint64_t total = 5 * kPerEdge;
    // n counts moves across all edges, so times spread evenly over the whole duration. With
    // durationMs 1000, a move comes every 20 ms and the last is at 1000.
    int n = 0;
    for (int e = 0; e < 5; ++e)
        for (int i = 1; i <= kPerEdge; ++i) {
            ++n;
            s.push_back(Step(durationMs * static_cast<std::uint64_t>(n) / total, 0, TouchAction::Move,
                             Lerp(corners[order[e]], corners[order[e + 1]], static_cast<double>(i) / kPerEdge)));
        }
    s.push_back(Step(durationMs + 20, 0, TouchAction::Up));
    return s;
}

TouchScript TwoFingers(ScreenPoint a, ScreenPoint b, std::uint64_t durationMs)
{
    // The second finger lands 50 ms after the first, and every later time is offset by that 50.
    TouchScript s{Step(0, 0, TouchAction::Down, a), Step(50, 1, TouchAction::Down, b)};
    const ScreenPoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    // With t = 1.5, each target sits half again as far from the midpoint as its start, so the
    // fingers spread apart. For a = (0,0) and b = (100,0): mid = (50,0), a2 = (−25,0), b2 =
    // (125,0).
    const ScreenPoint a2 = Lerp(mid, a, 1.5);
    const ScreenPoint b2 = Lerp(mid, b, 1.5);
    constexpr int kSteps = 20;
    for (int i = 1; i <= kSteps; ++i) {
        // Both contacts share each timestamp, and the last move is at 50 + durationMs.
        const std::uint64_t at = 50 + durationMs * static_cast<std::uint64_t>(i) / kSteps;
        const double t = static_cast<double>(i) / kSteps;
        s.push_back(Step(at, 0, TouchAction::Move, Lerp(a, a2, t)));
        s.push_back(Step(at, 1, TouchAction::Move, Lerp(b, b2, t)));
    }
    // Contact 1 lifts 50 ms after the last move, then contact 0 lifts 100 ms after that.
    s.push_back(Step(durationMs + 100, 1, TouchAction::Up));
    s.push_back(Step(durationMs + 200, 0, TouchAction::Up));
    return s;
}

}  // namespace kvsim::scenario
