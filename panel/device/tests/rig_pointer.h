// The Win32 side of the device rig's touches at screen points, apart from the kernel-mode side whose
// headers the Win32 layer's do not mix with: where a point lies on the virtual screen, and the mouse
// class's samples handed to the system pointer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kvpaneltest {

// A point of the virtual screen of the monitors in force as fractions of its width and height (the
// middle of the pixel).
std::pair<double, double> VirtualScreenFraction(int x, int y);

// One sample of the mouse class (MOUSE_INPUT_DATA's flags, button flags, LastX, LastY) to the system
// pointer of this program.
void DeliverMouseSample(const std::string& device, std::uint16_t flags, std::uint16_t buttonFlags, std::int32_t x,
                        std::int32_t y);

}  // namespace kvpaneltest
