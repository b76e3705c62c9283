// The host of kvprimsel: the process's entry calls wWinMain (the tool takes no arguments). The system
// root is KORVANTA_ROOT's, as for every program of the package.
#include "primsel.h"

int main() { return wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT); }

// Under LeakSanitizer: the font library keeps its configuration for the program's life by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
