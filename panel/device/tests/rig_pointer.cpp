// The device rig's touches at screen points: the Win32 side (see the header).
#include "rig_pointer.h"

#include "pointer.h"
#include "windisplay.h"

namespace kvpaneltest {

std::pair<double, double> VirtualScreenFraction(int x, int y) {
  return {(x - GetSystemMetrics(SM_XVIRTUALSCREEN) + 0.5) / GetSystemMetrics(SM_CXVIRTUALSCREEN),
          (y - GetSystemMetrics(SM_YVIRTUALSCREEN) + 0.5) / GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void DeliverMouseSample(const std::string& device, std::uint16_t flags, std::uint16_t buttonFlags, std::int32_t x,
                        std::int32_t y) {
  kvwin32::DeliverPointerSample(device, flags, buttonFlags, x, y);
}

}  // namespace kvpaneltest
