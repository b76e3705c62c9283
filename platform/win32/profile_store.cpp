#include "profile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "profile.h"
#include "profile_cache.h"
#include "regular_file.h"
#include "winerror.h"

namespace kvwin32::profile {
namespace {

// Links followed before a name is taken as a loop (the system's own limit).
constexpr int kMaxLinkHops = 40;

std::uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ELOOP:
    case ENAMETOOLONG: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WRITE_FAULT;
  }
}

// The file a write to path reaches: path itself, or the end of the chain of links it starts (which
// need not exist yet).
std::filesystem::path LinkTarget(std::filesystem::path path, int& error) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return {};
    }
    path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
  }
  error = ELOOP;
  return {};
}

// One mutex for each file being written by this process, kept while a writer holds or waits for it.
class FileMutexes {
  struct Slot {
    std::mutex mutex;
    int users = 0;
  };

 public:
  // Holds the mutex of the file of that name.
  class Hold {
   public:
    Hold(FileMutexes& owner, std::string name)
        : owner_(owner), name_(std::move(name)), slot_(owner.Take(name_)), lock_(slot_->mutex) {}
    ~Hold() {
      lock_.unlock();
      owner_.Give(name_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    FileMutexes& owner_;
    std::string name_;
    Slot* slot_;
    std::unique_lock<std::mutex> lock_;
  };

 private:
  Slot* Take(const std::string& name) {
    std::lock_guard guard(lock_);
    auto& slot = slots_[name];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    return slot.get();
  }
  void Give(const std::string& name) {
    std::lock_guard guard(lock_);
    const auto it = slots_.find(name);
    if (--it->second->users == 0) slots_.erase(it);
  }

  std::mutex lock_;  // guards slots_
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

FileMutexes& TheFileMutexes() {
  static FileMutexes* mutexes = new FileMutexes;
  return *mutexes;
}

// An exclusive advisory lock on a directory, shared by every process writing profile files in it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::filesystem::path& directory)
      : fd_(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// A temporary file beside the target, of a name no other call uses; removed unless Commit placed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target, mode_t mode) {
    static std::atomic<std::uint64_t> calls{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = target;
      path_ += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(calls.fetch_add(1));
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error_ = errno;
      path_.clear();
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int error() const { return error_; }

  // Gives the file the owner and mode of the one it replaces: the owner where the process may change it
  // (before the mode, since a change of owner clears set-id bits).
  bool Adopt(const struct stat& replaced) {
    if (::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM) return Fail();
    return ::fchmod(fd_, replaced.st_mode & 07777) == 0 || Fail();
  }

  bool Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail();
      done += static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || Fail();
  }

  // Puts the written file in the target's place.
  bool Commit(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return Fail();
    path_.clear();
    return true;
  }

 private:
  bool Fail() {
    error_ = errno;
    return false;
  }

  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

std::uint32_t RewriteProfile(const std::filesystem::path& path, const ProfileEdit& edit) {
  int error = 0;
  const auto target = LinkTarget(path, error);
  if (error) return Win32ErrorFromErrno(error);

  const FileMutexes::Hold threads(TheFileMutexes(), target.string());
  const DirectoryLock processes(target.parent_path());
  if (processes.error()) return Win32ErrorFromErrno(processes.error());

  // Read under the lock: the text the last writer left.
  auto read = kvplat::ReadRegularFile(target, kMaxProfileFileBytes);
  const bool missing = read.result == kvplat::RegularFileRead::Result::kOpenFailed && read.error == ENOENT;
  if (read.result != kvplat::RegularFileRead::Result::kRead && !missing) {
    // Only a file that is missing or read whole is rewritten: one that is there but cannot be taken as
    // a profile (profile.h) is left as it is rather than replaced by the one entry.
    switch (read.result) {
      case kvplat::RegularFileRead::Result::kTooLarge: return ERROR_FILE_TOO_LARGE;
      case kvplat::RegularFileRead::Result::kOpenFailed:
      case kvplat::RegularFileRead::Result::kReadFailed: return Win32ErrorFromErrno(read.error);
      default: return ERROR_ACCESS_DENIED;
    }
  }
  const auto text = edit(read.text);
  if (!text) return ERROR_SUCCESS;
  if (text->size() > kMaxProfileFileBytes) return ERROR_FILE_TOO_LARGE;

  TemporaryFile temporary(target, 0666);
  const bool written = !temporary.error() && (missing || temporary.Adopt(read.info)) && temporary.Write(*text) &&
                       temporary.Commit(target);
  ForgetProfile(path);
  ForgetProfile(target);
  return written ? ERROR_SUCCESS : Win32ErrorFromErrno(temporary.error());
}

}  // namespace kvwin32::profile
