// Windows paths of the package's programs mapped onto the system root.
//
// "C:\dir\file" names drive_c/ of the system root; components are matched without regard to case, as
// Windows does, and ".." never leaves the drive. A path that starts with "/" is a host path and is
// taken as it is (programs that live outside the root, tests). Other drives and device names map to
// nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kvwin32 {

// The host path of a Windows path; nullopt for what is no file of this machine. A relative path is
// taken relative to baseDir (a Windows path or host path), when given.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath, std::string_view baseDir = {});

// Where Windows keeps its own files: "C:\Windows".
constexpr const char* kWindowsDirectory = "C:\\Windows";

}  // namespace kvwin32
