// Holdkey stand-in, the right-click tool: a window of class "TRightButton" with an empty title that
// ends on WM_RIGHTBUTTON_QUIT (1470).
#include "companion_window.h"

int main() { return kvcompanions::RunCompanionWindow("Holdkey", "TRightButton", "", 1470); }
