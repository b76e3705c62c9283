// Monitors for the tests' ScopedMonitors, by origin and size.
#pragma once

#include "windisplay.h"

namespace kvwin32::test {

inline MonitorLayout Mon(LONG left, LONG top, LONG width, LONG height, bool primary = false, DWORD orientation = 0) {
  MonitorLayout m;
  m.rect = RECT{left, top, left + width, top + height};
  m.primary = primary;
  m.orientation = orientation;
  return m;
}

}  // namespace kvwin32::test
