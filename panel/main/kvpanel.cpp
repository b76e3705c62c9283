// The program kvpanel, the control panel's main edition: its entry is the platform's host main
// (kv_winmain), which keeps the arguments and calls WinMain. The system root is KORVANTA_ROOT's, as
// for every program of the package.

// Under LeakSanitizer: the font library keeps its configuration for the program's life by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
