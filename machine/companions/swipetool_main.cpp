// Swipetool stand-in, the gesture tool: a window titled "Korvanta Swipetool"; ends on WM_CLOSE.
#include "companion_window.h"

int main() { return kvcompanions::RunCompanionWindow("Swipetool", "TSwipeForm", "Korvanta Swipetool", 0); }
