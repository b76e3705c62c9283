// panel_model.h - the physical touch panel in front of the screen: how a point on the screen turns
// into the controller's raw coordinates. Tests that calibrate through the whole package touch
// screen points through this model and compare the package's result with the known truth.
#pragma once

#include <cstdint>

namespace kvsim {

// A point on the screen as a fraction of its width and height: (0, 0) top left, (1, 1) bottom right.
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
};

struct RawPoint {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const RawPoint&) const = default;
};

// The mapping, applied in this order to a screen point (u, v):
//   1. swapAxes: the panel's X axis runs along the screen's Y axis: (u, v) := (v, u);
//   2. mirrorX / mirrorY: u := 1 - u / v := 1 - v;
//   3. bow (mild non-linearity): u := u + bowX * 4u(1 - u), v := v + bowY * 4v(1 - v)
//      (the ends stay put, the middle moves by bowX / bowY; keep |bow| below 0.25);
//   4. offset and scale: rawX := (xLow + u * (xHigh - xLow)) * fullScale, likewise Y, rounded to
//      the nearest integer and clamped to 0 .. fullScale.
// xLow/xHigh/yLow/yHigh are fractions of the raw full scale; fullScale is the controller's
// (1023 for 10 bits, 4095 for 12 bits, the X/Y range of Atik and Ross).
struct PanelModel {
    double xLow = 0.04;
    double xHigh = 0.96;
    double yLow = 0.05;
    double yHigh = 0.95;
    bool swapAxes = false;
    bool mirrorX = false;
    bool mirrorY = false;
    double bowX = 0.0;
    double bowY = 0.0;

    RawPoint ToRaw(ScreenPoint p, std::uint16_t fullScaleX, std::uint16_t fullScaleY) const;
};

}  // namespace kvsim
