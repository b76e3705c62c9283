// Mutex objects of the handle table; the lock files that make a name known across processes.
#include "mutexes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "sysroot.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

constexpr std::size_t kMaxNameLength = 260;

// A name's presence in the root: a shared flock on its lock file for as long as the object lives.
class NamedPresence {
 public:
  NamedPresence(const NamedPresence&) = delete;
  NamedPresence& operator=(const NamedPresence&) = delete;
  ~NamedPresence() { ::close(fd_); }

  // Takes the name's lock file shared; existed tells whether another holder had it already. nullopt
  // and an error code when the files cannot be made.
  static std::unique_ptr<NamedPresence> Take(const std::filesystem::path& lockPath, bool& existed, DWORD& error) {
    std::error_code ec;
    std::filesystem::create_directories(lockPath.parent_path(), ec);
    // The gate serialises creators, so the test for other holders and taking the lock shared are one
    // step for everybody.
    auto gatePath = lockPath;
    gatePath.replace_extension(".gate");
    const int gate = Open(gatePath, error);
    if (gate < 0) return nullptr;
    Flock(gate, LOCK_EX);
    const int fd = Open(lockPath, error);
    if (fd < 0) {
      ::close(gate);
      return nullptr;
    }
    existed = Flock(fd, LOCK_EX | LOCK_NB) != 0;
    Flock(fd, LOCK_SH);
    ::close(gate);
    return std::unique_ptr<NamedPresence>(new NamedPresence(fd));
  }

 private:
  explicit NamedPresence(int fd) : fd_(fd) {}

  static int Open(const std::filesystem::path& path, DWORD& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) error = (errno == EACCES || errno == EPERM || errno == EROFS) ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    return fd;
  }

  static int Flock(int fd, int operation) {
    int r;
    while ((r = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return r;
  }

  int fd_;
};

class MutexObject final : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(std::unique_ptr<NamedPresence> presence) : presence_(std::move(presence)) {}

  bool IsSignalled() const override { return owner_ == 0 || owner_ == ::GetCurrentThreadId(); }
  bool Satisfy() override {
    const DWORD self = ::GetCurrentThreadId();
    if (owner_ == self) {
      ++count_;
      return false;
    }
    Own(self);
    return std::exchange(abandoned_, false);
  }

  // The rest with the wait lock held.
  void Own(DWORD thread);
  bool Release() {
    if (owner_ == 0 || owner_ != ::GetCurrentThreadId()) return false;
    if (--count_ == 0) owner_ = 0;
    return true;
  }
  void AbandonBy(DWORD thread) {
    if (owner_ != thread) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
  }

 private:
  std::unique_ptr<NamedPresence> presence_;  // null for an unnamed mutex
  DWORD owner_ = 0;                          // guarded by the wait lock, like the two below
  unsigned count_ = 0;
  bool abandoned_ = false;
};

// The mutexes the calling thread has owned (some may be released or gone since).
thread_local std::vector<std::weak_ptr<MutexObject>> t_owned;

void MutexObject::Own(DWORD thread) {
  owner_ = thread;
  count_ = 1;
  t_owned.push_back(weak_from_this());
}

// Named mutexes of this process by lock file, so one name is one object here.
std::mutex g_namesLock;  // guards g_names
std::map<std::filesystem::path, std::weak_ptr<MutexObject>> g_names;

std::string FileNameOf(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() > 200) {
    // Too long for a file name: a prefix and a hash of the whole name.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char digest[20];
    std::snprintf(digest, sizeof digest, "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, 150) + digest;
  }
  return out;
}

HANDLE NewMutex(BOOL initialOwner, const std::string& name) {
  if (name.size() > kMaxNameLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::shared_ptr<MutexObject> object;
  bool existed = false;
  if (name.empty()) {
    object = std::make_shared<MutexObject>(nullptr);
  } else {
    const auto lockPath = MutexLockPath(name);
    std::lock_guard guard(g_namesLock);
    std::erase_if(g_names, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = g_names.find(lockPath); it != g_names.end()) {
      object = it->second.lock();
      existed = true;
    } else {
      DWORD error = ERROR_SUCCESS;
      auto presence = NamedPresence::Take(lockPath, existed, error);
      if (!presence) {
        SetLastError(error);
        return nullptr;
      }
      object = std::make_shared<MutexObject>(std::move(presence));
      g_names[lockPath] = object;
    }
  }
  if (initialOwner && !existed) {
    auto lock = LockWaits();
    object->Own(::GetCurrentThreadId());
  }
  HANDLE handle = InsertHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

std::filesystem::path MutexLockPath(const std::string& name) {
  return kvplat::RunDir() / "mutexes" / (FileNameOf(name) + ".lock");
}

void AbandonMutexesOfThisThread() {
  const DWORD self = ::GetCurrentThreadId();
  {
    auto lock = LockWaits();
    for (auto& weak : t_owned) {
      if (auto mutex = weak.lock()) mutex->AbandonBy(self);
    }
  }
  t_owned.clear();
  WakeWaiters();
}

}  // namespace kvwin32

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return kvwin32::NewMutex(bInitialOwner, lpName ? lpName : "");
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return kvwin32::NewMutex(bInitialOwner, lpName ? kvwin32::WideToUtf8(lpName) : std::string());
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = kvwin32::ReferenceHandleAs<kvwin32::MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool released;
  {
    auto lock = kvwin32::LockWaits();
    released = mutex->Release();
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  kvwin32::WakeWaiters();
  return TRUE;
}
