// The VCL tests draw on the toolkit's offscreen platform, whatever the environment says.
#include <cstdlib>

namespace {
const int kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1); }();
}  // namespace
