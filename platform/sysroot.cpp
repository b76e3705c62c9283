// System root selection and the temporary roots of tests.
#include "sysroot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace kvplat {
namespace {

std::mutex g_rootLock;                          // guards g_override
std::optional<std::filesystem::path> g_override;  // set by ScopedSystemRoot

struct RootChoice {
  std::filesystem::path path;
  bool fallback = false;  // a predictable place others may get to first
};

// The first non-empty variable wins, and an empty one counts as unset. For example, with only
// HOME=/home/a set, the root is /home/a/.local/share/korvanta, not a fallback. Only the last two
// choices are fallbacks, and the temporary one is named after the effective uid, such as
// korvanta-1000.
RootChoice EnvironmentRoot() {
  if (const char* root = std::getenv("KORVANTA_ROOT"); root && *root) return {root};
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return {std::filesystem::path(data) / "korvanta"};
  if (const char* home = std::getenv("HOME"); home && *home)
    return {std::filesystem::path(home) / ".local/share/korvanta"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return {std::filesystem::path(runtime) / "korvanta", true};
  return {std::filesystem::temp_directory_path() / ("korvanta-" + std::to_string(geteuid())), true};
}

// An override is never a fallback, so it gets stat and the 0002 check.
RootChoice ChosenRoot() {
  std::lock_guard guard(g_rootLock);
  return g_override ? RootChoice{*g_override} : EnvironmentRoot();
}

// Permission and special bits only: mode 040755 gives "0755".
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::filesystem::path SystemRoot() { return ChosenRoot().path; }

bool CheckSystemRoot(bool create, std::string* error) {
  const RootChoice choice = ChosenRoot();
  const std::string root = choice.path.string();
  const std::string advice = "; choose a root of your own with --root DIR or KORVANTA_ROOT";
  // A fallback root is looked at, not followed: a link there may lead anywhere.
  auto look = [&](struct stat* info) { return choice.fallback ? ::lstat(root.c_str(), info) : ::stat(root.c_str(), info); };
  struct stat info {};
  // Only a missing root with create set goes on to creation; any other failure is reported.
  if (look(&info) != 0) {
    if (errno != ENOENT || !create) {
      *error = "cannot use the system root " + root + ": " + std::strerror(errno);
      return false;
    }
    std::error_code failed;
    // Errors creating the parents are ignored here, because a failed mkdir reports them. EEXIST is
    // accepted, and whatever exists is then examined again.
    std::filesystem::create_directories(choice.path.parent_path(), failed);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create the system root " + root + ": " + std::strerror(errno);
      return false;
    }
    if (look(&info) != 0) {
      *error = "cannot use the system root " + root + ": " + std::strerror(errno);
      return false;
    }
  }
  // Only a fallback can show a link here, since stat follows links.
  if (S_ISLNK(info.st_mode)) {
    *error = "refusing the system root " + root + ": it is a link, which another user may have made" + advice;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "refusing the system root " + root + ": it is not a directory" + advice;
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    *error = "refusing the system root " + root + ": it belongs to another user (uid " + std::to_string(info.st_uid) +
             ")" + advice;
    return false;
  }
  // A fallback may have no group or other bits at all, while any other root only needs to deny
  // other users write access. For example, a fallback at 0750 gives 0750 & 0077 = 050 and is
  // refused, while a non-fallback at 0755 passes.
  const mode_t closed = choice.fallback ? 0077 : 0002;
  if ((info.st_mode & closed) != 0) {
    *error = "refusing the system root " + root + ": other users may " +
             (choice.fallback ? "reach" : "change") + " it (mode " + Octal(info.st_mode) + "); chmod " +
             (choice.fallback ? "700 " : "o-w ") + root + advice;
    return false;
  }
  return true;
}

std::filesystem::path DriveC() { return SystemRoot() / "drive_c"; }
std::filesystem::path RegistryPath() { return SystemRoot() / "registry.db"; }
std::filesystem::path RunDir() { return SystemRoot() / "run"; }

// mkdtemp makes a unique directory or throws. The earlier override is saved so that nested scopes
// restore in turn.
ScopedSystemRoot::ScopedSystemRoot(bool withDriveC) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvroot-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
  if (withDriveC) std::filesystem::create_directory(path_ / "drive_c");
  std::lock_guard guard(g_rootLock);
  previous_ = g_override;
  g_override = path_;
}

// The earlier root is restored before removal, and removal errors are ignored.
ScopedSystemRoot::~ScopedSystemRoot() {
  {
    std::lock_guard guard(g_rootLock);
    g_override = previous_;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kvplat
