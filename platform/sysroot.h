// The system root: the one directory under which every program of the package keeps what it keeps,
// like a drive of its own. drive_c/ stands for \DosDevices\C:, registry.db holds the registry, run/
// holds the sockets of a running machine.
//
// The root is KORVANTA_ROOT when set, else $XDG_DATA_HOME/korvanta, else ~/.local/share/korvanta; with
// neither HOME nor XDG_DATA_HOME it falls back to $XDG_RUNTIME_DIR/korvanta, else to korvanta-<uid> in
// the temporary folder. Tests replace it with a fresh temporary directory (ScopedSystemRoot).
//
// A program checks the root before it trusts what lies there (CheckSystemRoot): the root must be a
// directory of the program's user that other users cannot write to; a fallback root, whose name anyone
// can predict, must moreover be no link and closed to every other user (mode 0700). New roots are made
// with mode 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kvplat {

// The root in force: an override set by a test, else the environment's choice.
std::filesystem::path SystemRoot();

// Checks the root in force as above, creating it (mode 0700, with its missing parents) when create is set
// and it is missing. False with a message saying what is wrong and how to put it right.
bool CheckSystemRoot(bool create, std::string* error);

// Where \DosDevices\C: lives. The folder may be missing: a root without it is a machine without drive C.
std::filesystem::path DriveC();

// The registry database file.
std::filesystem::path RegistryPath();

// The folder of the running machine's sockets.
std::filesystem::path RunDir();

// A fresh temporary root for the lifetime of the object; the previous root comes back when it goes.
// With withDriveC the root gets an empty drive_c/.
class ScopedSystemRoot {
 public:
  explicit ScopedSystemRoot(bool withDriveC = true);
  ~ScopedSystemRoot();
  ScopedSystemRoot(const ScopedSystemRoot&) = delete;
  ScopedSystemRoot& operator=(const ScopedSystemRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace kvplat
