// Rewriting a profile file so that no acknowledged write is lost:
// - the writers of a file are serialised: threads of this process by a mutex per file, processes by an
//   advisory lock on the file's directory, held from reading the file to putting the new text in place,
//   so that each edit applies to the text the previous writer left;
// - the new text goes to a temporary file of its own beside the file (no two calls share a name), which
//   then replaces the file at once, so that a reader sees the old text or the new, never a part; a
//   temporary that cannot be written whole is removed;
// - a name that is a symbolic link is written through to the link's target (created when the link
//   dangles), the link staying a link; the file keeps its mode (and owner, where the process may);
// - a text over kMaxProfileFileBytes is not written, since the file would then read as missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kvwin32::profile {

// The new text of a file from its present text ("" for a missing file); nullopt leaves it as it is.
using ProfileEdit = std::function<std::optional<std::string>(const std::string& current)>;

// Applies edit to the file at path; ERROR_SUCCESS, or the Win32 error of the failure (the file is then
// as it was).
std::uint32_t RewriteProfile(const std::filesystem::path& path, const ProfileEdit& edit);

}  // namespace kvwin32::profile
