// The system root as the machine uses it: the layout made when the root is new, and the lock that lets
// one machine run on a root at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kvmachine {

// Checks the root (kvplat::CheckSystemRoot) and creates its layout where it is missing: the root itself, drive_c/ with the system folder, run/ (mode 0700) and the registry store. False with a message on failure.
bool PrepareRoot(std::string* error);

// The lock file of the root in force (run/kvmachine.lock).
std::filesystem::path LockPath();

// Holds the root's lock for its lifetime; the file keeps the holder's process id.
class RootLock {
 public:
  // The lock, or nullptr with a message saying who holds it.
  static std::unique_ptr<RootLock> Acquire(std::string* error);
  ~RootLock();
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  explicit RootLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kvmachine
