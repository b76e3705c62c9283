// Double-clicks of the system pointer, as the system makes them from two presses.
//
// A press of the same button as the press before, on the same window, no later than the double-click
// time after it (GetDoubleClickTime, on the platform's clock) and inside the rectangle of
// SM_CXDOUBLECLK by SM_CYDOUBLECLK pixels centred on it (at most half the width and half the height
// away on each side, edges included) is the button's WM_xBUTTONDBLCLK in place of its WM_xBUTTONDOWN, when the window's class
// has CS_DBLCLKS. A double-click ends the sequence: the press after it starts a new one.
#pragma once

#include <optional>

#include "clock.h"
#include "windef.h"

namespace kvwin32 {

class DoubleClickTracker {
 public:
  // The message for a press: down is WM_LBUTTONDOWN, WM_RBUTTONDOWN or WM_MBUTTONDOWN, hwnd the window
  // that gets it (nullptr for none of this program's), at the press's screen point.
  UINT Press(HWND hwnd, UINT down, POINT at);
  void Reset() { first_.reset(); }

 private:
  struct Click {
    HWND hwnd = nullptr;
    UINT down = 0;
    POINT at{};
    kvplat::Time100ns time = 0;
  };
  std::optional<Click> first_;
};

}  // namespace kvwin32
