// Double-clicks of the system pointer: the time, distance and window tests of a second press.
#include "double_click.h"

#include <cstdlib>

#include "windisplay.h"
#include "wingui.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

// WM_xBUTTONDBLCLK follows its button's WM_xBUTTONUP.
constexpr UINT kDoubleClickAfterDown = WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;

bool TakesDoubleClicks(HWND hwnd) { return hwnd && (GetClassLongW(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0; }

// Whether p lies in the rectangle of width by height pixels centred on centre: no farther from it than
// half the width across and half the height down, on either side.
bool InCentredRect(POINT centre, int width, int height, POINT p) {
  return std::abs(p.x - centre.x) <= width / 2 && std::abs(p.y - centre.y) <= height / 2;
}

}  // namespace

UINT DoubleClickTracker::Press(HWND hwnd, UINT down, POINT at) {
  const kvplat::Time100ns now = kvplat::MonotonicNow();
  if (first_ && first_->hwnd == hwnd && first_->down == down && TakesDoubleClicks(hwnd) &&
      now - first_->time <= static_cast<kvplat::Time100ns>(GetDoubleClickTime()) * kvplat::kTicksPerMs &&
      InCentredRect(first_->at, GetSystemMetrics(SM_CXDOUBLECLK), GetSystemMetrics(SM_CYDOUBLECLK), at)) {
    first_.reset();
    return down + kDoubleClickAfterDown;
  }
  first_ = Click{hwnd, down, at, now};
  return down;
}

}  // namespace kvwin32
