// System root selection and the temporary roots of tests.
#include "sysroot.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace kvplat {
namespace {

std::mutex g_rootLock;                          // guards g_override
std::optional<std::filesystem::path> g_override;  // set by ScopedSystemRoot

std::filesystem::path EnvironmentRoot() {
  if (const char* root = std::getenv("KORVANTA_ROOT"); root && *root) return root;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::filesystem::path(data) / "korvanta";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local/share/korvanta";
  return std::filesystem::temp_directory_path() / ("korvanta-" + std::to_string(getuid()));
}

}  // namespace

std::filesystem::path SystemRoot() {
  std::lock_guard guard(g_rootLock);
  return g_override ? *g_override : EnvironmentRoot();
}

std::filesystem::path DriveC() { return SystemRoot() / "drive_c"; }
std::filesystem::path RegistryPath() { return SystemRoot() / "registry.db"; }
std::filesystem::path RunDir() { return SystemRoot() / "run"; }

ScopedSystemRoot::ScopedSystemRoot(bool withDriveC) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvroot-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
  if (withDriveC) std::filesystem::create_directory(path_ / "drive_c");
  std::lock_guard guard(g_rootLock);
  previous_ = g_override;
  g_override = path_;
}

ScopedSystemRoot::~ScopedSystemRoot() {
  {
    std::lock_guard guard(g_rootLock);
    g_override = previous_;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kvplat
