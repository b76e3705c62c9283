// The "-portrait" action of both editions' command lines: the Atik controllers turned to an
// orientation code, counted from the way each is mounted.
#pragma once

#include <cstdint>

// The orientation table: four Rotate codes, each the previous one turned by a quarter.
inline constexpr std::uint32_t kPortraitRotateCodes[4] = {1, 7, 4, 6};

// For every device of DeviceManager in list order whose ProductNumber names the Atik family:
// r = RotateDegsCCW / 90, and when portrait is the table's entry k, Rotate = entry (k + r) mod 4.
// A device whose ProductNumber or RotateDegsCCW cannot be read gets no Rotate; nothing is written for a
// code that is not in the table. Does nothing unless portrait is above 0.
void RotateAtikDevices(std::int32_t portrait);
