// Screen coordinates to client coordinates of a window that covers the whole virtual screen.
#pragma once

#include "windows.h"

// The rectangle (left, top, right, bottom) in screen coordinates, less the virtual screen's origin
// (SM_XVIRTUALSCREEN from left and right, SM_YVIRTUALSCREEN from top and bottom), into out.
void ToVirtualScreenRect(int left, int top, int right, int bottom, RECT* out);
