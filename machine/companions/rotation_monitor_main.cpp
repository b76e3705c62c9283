// Rotation monitor stand-in: a window of class "TForm1" titled "Korvanta Monitor"; ends on WM_CLOSE.
#include "companion_window.h"

int main() { return kvcompanions::RunCompanionWindow("RotationMonitor", "TForm1", "Korvanta Monitor", 0); }
