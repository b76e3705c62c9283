// Starting a host program without a shell: the program by its absolute path, the arguments one by one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvwin32 {

// Starts program with argv (argv[0] included) in directory (when given), with the environment of this
// process plus KORVANTA_ROOT naming the system root in force, so the started program shares it. The
// child is reaped when it ends. 0 when it started, else the errno of the failure.
int SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                  const std::optional<std::filesystem::path>& directory = std::nullopt);

// The absolute path of a program found in the directories of PATH, or nullopt.
std::optional<std::filesystem::path> FindInSearchPath(const std::string& name);

}  // namespace kvwin32
