// The environment of the language tests: the toolkit's offscreen platform whatever the caller's
// environment says, and LeakSanitizer told about the font library's process-long allocations.
#include <cstdlib>

namespace {
const int kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1); }();
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
