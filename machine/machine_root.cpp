// Root layout and the single-instance lock.
#include "machine_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "regstore.h"
#include "sysroot.h"

namespace kvmachine {

bool PrepareRoot(std::string* error) {
  if (!kvplat::CheckSystemRoot(true, error)) return false;
  std::error_code failed;
  for (const std::filesystem::path& folder : {kvplat::DriveC(), kvplat::DriveC() / "Windows", kvplat::RunDir()}) {
    // create_directories does nothing for folders that already exist, so an already prepared root
    // passes again unchanged.
    std::filesystem::create_directories(folder, failed);
    if (failed) {
      *error = "cannot create " + folder.string() + ": " + failed.message();
      return false;
    }
  }
  // The mode is set even on an existing run folder, so a looser mode is tightened on each call.
  if (::chmod(kvplat::RunDir().c_str(), 0700) != 0) {
    *error = "cannot restrict " + kvplat::RunDir().string() + ": " + std::strerror(errno);
    return false;
  }
  if (!kvplat::SystemRegistry()) {
    *error = "cannot open the registry store " + kvplat::RegistryPath().string();
    return false;
  }
  return true;
}

std::filesystem::path LockPath() { return kvplat::RunDir() / "kvmachine.lock"; }

std::unique_ptr<RootLock> RootLock::Acquire(std::string* error) {
  const std::filesystem::path path = LockPath();
  // O_CREAT without O_TRUNC keeps the holder's process id readable; O_CLOEXEC keeps child
  // processes from inheriting the descriptor, and with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // LOCK_NB makes a lock that is already held fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    std::string holder;
    // The holder's id is read on a best-effort basis, only for the message.
    std::ifstream(path) >> holder;
    ::close(fd);
    if (why == EWOULDBLOCK) {
      *error = "another kvmachine is already running on the root " + kvplat::SystemRoot().string() +
               (holder.empty() ? std::string() : " (process " + holder + ")");
    } else {
      *error = "cannot lock " + path.string() + ": " + std::strerror(why);
    }
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first drops a longer id left by an earlier holder.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RootLock>(new RootLock(fd));
}

// Closing the descriptor releases the flock.
RootLock::~RootLock() { ::close(fd_); }

}  // namespace kvmachine
