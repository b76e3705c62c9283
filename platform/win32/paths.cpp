// Mapping of Windows paths onto the system root.
#include "paths.h"

#include <string>
#include <system_error>
#include <vector>

#include "sysroot.h"

namespace kvwin32 {
namespace {

// Folds only ASCII A to Z, so bytes of multi-byte UTF-8 letters must match exactly; strings of
// different length never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
    auto lb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
    if (la != lb) return false;
  }
  return true;
}

// Both separators split, and empty components are dropped, so "\\a//b\\" gives {"a", "b"} and ""
// gives nothing.
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Joins components below root, resolving "." and ".." lexically and each name without regard to case
// against what exists on disk.
std::filesystem::path Resolve(const std::filesystem::path& root, const std::vector<std::string>& parts) {
  // "." and ".." are resolved before touching the disk, and a ".." with nothing to pop is dropped,
  // so "..\\..\\x" gives {"x"} and the result never climbs above root.
  std::vector<std::string> clean;
  for (const auto& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!clean.empty()) clean.pop_back();
      continue;
    }
    clean.push_back(p);
  }
  std::filesystem::path out = root;
  for (const auto& p : clean) {
    std::error_code ec;
    // The exact name wins when it exists; otherwise the first entry in directory order that
    // matches without case is taken, and with no match, or on an error left in ec, the name is
    // appended as given.
    if (!std::filesystem::exists(out / p, ec) && std::filesystem::is_directory(out, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
        if (EqualNoCase(entry.path().filename().string(), p)) {
          out = entry.path();
          goto next;
        }
      }
    }
    out /= p;
  next:;
  }
  return out;
}

bool IsDriveC(std::string_view path) {
  return path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':';
}

}  // namespace

// The order of tests matters: "\\\\" is tested before a single leading backslash, and drive C
// before any other drive letter, so "D:\\x" gives nullopt. A relative path with no base comes back
// unchanged, without case matching.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath, std::string_view baseDir) {
  if (windowsPath.empty()) return std::nullopt;
  if (windowsPath.starts_with("\\\\")) return std::nullopt;  // devices and network names
  if (windowsPath.front() == '/') return std::filesystem::path(std::string(windowsPath)).lexically_normal();
  if (IsDriveC(windowsPath)) return Resolve(kvplat::DriveC(), SplitComponents(windowsPath.substr(2)));
  if (windowsPath.size() >= 2 && windowsPath[1] == ':') return std::nullopt;
  if (windowsPath.front() == '\\') return Resolve(kvplat::DriveC(), SplitComponents(windowsPath));
  if (baseDir.empty()) return std::filesystem::path(std::string(windowsPath));
  auto base = HostPath(baseDir);
  if (!base) return std::nullopt;
  return Resolve(*base, SplitComponents(windowsPath));
}

}  // namespace kvwin32
