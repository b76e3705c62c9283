// Starts a program of the package as another process of a test's system root: KORVANTA_ROOT is set to the
// root, the rest of the environment is kept. For the helper programs of the cross-process tests.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kvtest {

// Each {from, to} of redirects makes the parent's descriptor `from` the child's descriptor `to`.
// Returns the child's pid, or -1 when it could not be started.
inline pid_t SpawnUnderRoot(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& root, const std::vector<std::pair<int, int>>& redirects) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [from, to] : redirects) posix_spawn_file_actions_adddup2(&actions, from, to);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings{"KORVANTA_ROOT=" + root.string()};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KORVANTA_ROOT=", 0) != 0) envStrings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace kvtest
