// Starting host programs with posix_spawn; a detached thread reaps each child.
#include "process_spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sysroot.h"

// Not declared by the standard headers included here; it is read to copy this process's
// environment into the child's.
extern char** environ;

namespace kvwin32 {

int SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                  const std::optional<std::filesystem::path>& directory) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child gets exactly one KORVANTA_ROOT: any inherited entries are dropped by the loop below,
  // and this one is appended. The string must outlive the posix_spawn call because env only points
  // into it.
  const std::string rootVariable = "KORVANTA_ROOT=" + kvplat::SystemRoot().string();
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    // 14 is the length of "KORVANTA_ROOT=", so only entries for exactly that variable are matched.
    if (std::strncmp(*e, "KORVANTA_ROOT=", 14) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(rootVariable.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string dir = directory ? directory->string() : std::string();
  // dir holds the path's text so that the pointer passed here stays valid until the spawn.
  if (directory) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno, so it is passed straight
  // back.
  if (error != 0) return error;
  // Waiting in a detached thread keeps the ended child from lingering as a zombie. An EINTR
  // restarts the wait; any other outcome ends the thread.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

std::optional<std::filesystem::path> FindInSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An empty name, a name containing a slash, or an unset PATH gives nullopt without searching.
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // The last segment has no colon after it and takes the rest. For example, "/usr/bin:/bin"
    // yields "/usr/bin", then "/bin", then stops.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // relative entries would depend on the working folder
    const auto candidate = std::filesystem::path(std::string(dir)) / name;
    std::error_code ec;
    // The candidate must be a regular file that access() reports as executable. The first
    // directory in PATH order that holds one wins.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace kvwin32
