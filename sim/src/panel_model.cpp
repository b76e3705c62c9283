// panel_model.cpp - screen point to raw coordinates through the physical panel.
#include "kvsim/panel_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvsim {

namespace {
// Maps a screen point given as fractions to raw controller coordinates. ToRaw can swap and mirror
// the axes, then adds a parabolic bow that is zero at both edges and largest mid-panel, then
// scales between the low and high fractions. ToScale rounds to full scale, clamps into
// 0..fullScale and maps NaN to 0.
std::uint16_t ToScale(double fraction, std::uint16_t fullScale)
{
    const double v = std::round(fraction * fullScale);
    if (std::isnan(v))
        return 0;
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, static_cast<double>(fullScale)));
}
}  // namespace

RawPoint PanelModel::ToRaw(ScreenPoint p, std::uint16_t fullScaleX, std::uint16_t fullScaleY) const
{
    double u = p.x;
    double v = p.y;
    if (swapAxes)
        std::swap(u, v);
    if (mirrorX)
        u = 1.0 - u;
    if (mirrorY)
        v = 1.0 - v;
    u += bowX * 4.0 * u * (1.0 - u);
    v += bowY * 4.0 * v * (1.0 - v);
    return RawPoint{ToScale(xLow + u * (xHigh - xLow), fullScaleX),
                    ToScale(yLow + v * (yHigh - yLow), fullScaleY)};
}

}  // namespace kvsim
