// Screen rectangles relative to the virtual screen's origin.
#include "VirtualScreen.h"

void ToVirtualScreenRect(int left, int top, int right, int bottom, RECT* out) {
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  out->left = left - x;
  out->top = top - y;
  out->right = right - x;
  out->bottom = bottom - y;
}
