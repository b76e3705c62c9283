// The profile files this process has read, each parsed once and used again while the file has not
// changed. Every use checks the file's identity (device, inode, size, change times); a file changed
// so recently that a change within the same time-stamp tick could hide behind the same stamps has its
// text compared again. The profile functions' own writes forget the file at once.
#pragma once

#include <filesystem>
#include <memory>

#include "profile_parse.h"

namespace kvwin32::profile {

// The parsed file at path; null when it is to be taken as absent (profile.h says which files are).
std::shared_ptr<const Profile> CachedProfile(const std::filesystem::path& path);
// Forgets what was read from path.
void ForgetProfile(const std::filesystem::path& path);

}  // namespace kvwin32::profile
