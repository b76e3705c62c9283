// The environment of the VCL tests: the toolkit's offscreen platform, whatever the caller's
// environment says, and LeakSanitizer told about the font library's allocations that live as long as
// the process (the font configuration is kept for the program's life by design).
#include <cstdlib>

namespace {
const int kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1); }();
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
