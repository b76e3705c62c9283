// Double-clicks of the system pointer: the time, distance and window tests of a second press.
#include "double_click.h"

#include "windisplay.h"
#include "wingui.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

// WM_xBUTTONDBLCLK follows its button's WM_xBUTTONUP.
constexpr UINT kDoubleClickAfterDown = WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;

bool TakesDoubleClicks(HWND hwnd) { return hwnd && (GetClassLongW(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0; }

// Whether p lies in the rectangle of width by height pixels centred on centre.
bool InCentredRect(POINT centre, int width, int height, POINT p) {
  const LONG left = centre.x - width / 2;
  const LONG top = centre.y - height / 2;
  return p.x >= left && p.x < left + width && p.y >= top && p.y < top + height;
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
