// The default remote-window transport: publishing the top-level windows of this process in the
// system root, finding those of other processes, and the request socket between them.
#include "remote_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_entry.h"
#include "sysroot.h"
#include "window_picture.h"
#include "wingui.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMagic = 0x4D57564B;  // "KVWM"
// The only version a server accepts; a request of any other version is refused.
constexpr std::uint16_t kVersion = 1;
// The first line of every registry file; a file without it lists no windows.
constexpr const char* kFileHeader = "KVWIN 1";
// A registry file larger than 256 KiB is not read at all.
constexpr std::size_t kMaxRegistryFile = 256 * 1024;
// At most this many windows are taken from one file; later lines are ignored.
constexpr std::size_t kMaxWindowsPerProcess = 1024;
// Class names and titles are cut to this many bytes before escaping, which keeps each line
// bounded.
constexpr std::size_t kMaxNameBytes = 1024;
constexpr int kWorkers = 4;
// Accepted connections that wait for a worker; beyond this number, new connections are closed
// unanswered.
constexpr std::size_t kMaxPendingConnections = 32;
// A client has one second to send its whole request before the worker drops the connection.
constexpr auto kRequestReadTimeout = std::chrono::milliseconds(1000);
// 1 << 20 = 1048576, the largest position magnitude and size that a SetPos request may carry.
constexpr int kMaxCoordinate = 1 << 20;
// The low eleven SWP_ flag bits; a request with any higher bit set is refused.
constexpr UINT kKnownSwpFlags = 0x07FF;

// The number of each request kind on the wire; the server refuses numbers it does not know.
enum class Kind : std::uint16_t { kPost = 1, kSend = 2, kSetPos = 3, kShow = 4, kPicture = 5 };
// kNoWindow means the handle is not a published window of the server, or delivery failed there.
// kRefused means a malformed or unsupported request.
enum class Status : std::uint32_t { kOk = 0, kNoWindow = 1, kRefused = 2 };

// Sent raw as 64 bytes in host order, so both ends must share this layout. Fields that a kind does
// not use stay zero, as NewRequest sets them.
struct Request {
  std::uint32_t magic;
  std::uint16_t version;
  std::uint16_t kind;
  std::uint64_t hwnd;
  std::uint32_t msg;
  std::int32_t insertAfter;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::int32_t x, y, cx, cy;
  std::uint32_t flags;
  std::uint32_t reserved;
};
static_assert(sizeof(Request) == 64);

struct Reply {
  std::uint32_t magic;
  std::uint32_t status;
  std::int64_t result;
};
static_assert(sizeof(Reply) == 16);

// Milliseconds a client waits for a reply. ScopedRemoteTimeout changes it for every thread at
// once.
std::atomic<long long> g_timeoutMs{5000};

// A file descriptor owned by the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Move assignment closes the descriptor held before taking the other's. Fd cannot be copied, so
  // each descriptor is closed once.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::uint64_t HandleValue(HWND hwnd) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }
HWND HandleFrom(std::uint64_t value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }
// The upper 32 bits of a handle carry the owning process's id; handle 0x0000123400000010 belongs
// to process 0x1234.
pid_t PidOf(HWND hwnd) { return static_cast<pid_t>(HandleValue(hwnd) >> 32); }

// The start time of a process (field 22 of its stat line); nullopt for no such process.
std::optional<std::uint64_t> StartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields follow its last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after ')' starts with field 3, so twenty reads leave field 22 in field.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

// Pairing the id with the start time tells apart entries of an earlier process with the same id,
// as in "1234-567890".
std::string Stem(pid_t pid, std::uint64_t start) { return std::to_string(pid) + "-" + std::to_string(start); }

// "<pid>-<start>" of a file name with the given extension.
std::optional<std::pair<pid_t, std::uint64_t>> ParseStem(const std::string& name, const std::string& ext) {
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - ext.size());
  const auto dash = stem.find('-');
  // The id part has 1 to 10 digits and the start part 1 to 20. For example, "1234-99.win" with ext
  // ".win" gives (1234, 99).
  if (dash == std::string::npos || dash == 0 || dash + 1 == stem.size() || dash > 10 || stem.size() - dash > 21) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (i != dash && (stem[i] < '0' || stem[i] > '9')) return std::nullopt;
  }
  const long long pid = std::stoll(stem.substr(0, dash));
  if (pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
  return std::make_pair(static_cast<pid_t>(pid), std::stoull(stem.substr(dash + 1)));
}

// Ours and private: a real directory (no link) of this user, closed to everybody else.
bool PrivateDir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // lstat does not follow a link, so a link to a directory fails. Any group or other permission
  // bit also fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool EnsurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  // Parent directories are created with default permissions; only the last directory is made 0700
  // and checked.
  fs::create_directories(dir.parent_path(), ec);
  // An existing directory is accepted here, but it must then pass PrivateDir like a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!PrivateDir(dir)) {
    std::fprintf(stderr, "[windows] %s is not a private folder of this user; windows are not published\n",
                 dir.c_str());
    return false;
  }
  return true;
}

bool OwnedEntry(const fs::path& path, mode_t type) {
  struct stat st {};
  // type is an S_IFMT value such as S_IFSOCK. Like PrivateDir, this check does not follow links.
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid();
}

std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, kMaxNameBytes)) {
    // Tabs and newlines become %09 and %0A, so fields never hold the file's separators. '%' itself
    // is escaped too, so "a\tb%" gives "a%09b%25".
    if (c < 0x20 || c == 0x7F || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' without two hex digits after it makes the whole field invalid, and its line is
    // skipped.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// Lowercases ASCII only, independent of the locale, so names compare the same in every process.
std::string Lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Entry {
  HWND hwnd;
  std::string className;
  std::string title;
};

// The windows a registry file lists; lines that break the format, or name a handle of another process,
// are skipped.
std::vector<Entry> ReadRegistry(const fs::path& file, pid_t pid) {
  std::vector<Entry> out;
  const auto content = ReadWindowEntry(file, kMaxRegistryFile);
  if (!content) return out;
  const std::string& text = *content;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFileHeader) return out;
  while (std::getline(lines, line) && out.size() < kMaxWindowsPerProcess) {
    const auto t1 = line.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // The handle part must have 1 to 16 hex digits, so it fits 64 bits, and both tabs must be
    // present. The title runs to the end of the line.
    if (t2 == std::string::npos || t1 == 0 || t1 > 16) continue;
    const std::string hex = line.substr(0, t1);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    const HWND hwnd = HandleFrom(std::stoull(hex, nullptr, 16));
    auto cls = Unescape(line.substr(t1 + 1, t2 - t1 - 1));
    auto title = Unescape(line.substr(t2 + 1));
    // A file may list only handles whose upper bits name its own process, so it cannot point a
    // finder at another process's windows.
    if (!cls || !title || PidOf(hwnd) != pid) continue;
    out.push_back({hwnd, std::move(*cls), std::move(*title)});
  }
  return out;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes before the deadline; between waits, idle runs (the client serves the
// messages sent to its own thread there).
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline, const std::function<void()>& idle) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    // With idle, poll waits at most 5 ms at a time, so idle runs between slices. Without it, one
    // wait covers all the time left.
    const int slice = idle ? static_cast<int>(std::min<long long>(left, 5)) : static_cast<int>(left);
    const int r = ::poll(&pfd, 1, slice);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) {
      if (idle) idle();
      continue;
    }
    const auto n = ::recv(fd, p, size, 0);
    // EINTR and EAGAIN retry the loop, which rechecks the deadline. A return of 0 means the peer
    // closed before sending the full size.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PeerIsOwnUser(int fd, pid_t expectedPid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the credentials of the process at the other end. Connections from other
  // users fail, and expectedPid 0 accepts any process of this user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid != ::geteuid()) return false;
  return expectedPid == 0 || cred.pid == expectedPid;
}

sockaddr_un SocketAddress(const fs::path& path, bool* fits) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  *fits = s.size() < sizeof addr.sun_path;
  if (*fits) std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// What a server shares with its threads; they outlive a server that was stopped (a thread may still
// wait for a window's thread) and leave once they see stop.
struct ServerState {
  std::mutex lock;  // guards pending and stop
  std::condition_variable cv;
  // Accepted connections handed from the accept thread to the workers, oldest first.
  std::deque<Fd> pending;
  bool stop = false;
  Fd listen;
  // Writing a byte to wakeWrite makes the accept thread's poll return, so the thread can see stop.
  Fd wakeRead, wakeWrite;
};

class Broker : public RemoteWindows {
 public:
  bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // Messages that CrossesProcesses refuses never leave the process. A post waits for the
    // server's confirmation but does not serve this thread's sent messages while it waits.
    if (!CrossesProcesses(msg)) return false;
    Request r = NewRequest(Kind::kPost, hwnd);
    r.msg = msg;
    r.wParam = wParam;
    r.lParam = lParam;
    auto reply = Transact(r, false);
    return reply && reply->status == static_cast<std::uint32_t>(Status::kOk);
  }

  std::optional<LRESULT> Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (!CrossesProcesses(msg)) return std::nullopt;
    Request r = NewRequest(Kind::kSend, hwnd);
    r.msg = msg;
    r.wParam = wParam;
    r.lParam = lParam;
    // While waiting, messages sent to this thread are served, so a target that sends back to this
    // thread during the call can be answered.
    auto reply = Transact(r, true);
    if (!reply || reply->status != static_cast<std::uint32_t>(Status::kOk)) return std::nullopt;
    return static_cast<LRESULT>(reply->result);
  }

  bool SetPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override {
    Request r = NewRequest(Kind::kSetPos, hwnd);
    // Only the four values that ValidPos accepts (0, 1, -1, -2) pass; any other value is refused
    // before anything is sent.
    r.insertAfter = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(insertAfter));
    r.x = x;
    r.y = y;
    r.cx = cx;
    r.cy = cy;
    r.flags = flags;
    if (!ValidPos(r)) return false;
    auto reply = Transact(r, true);
    return reply && reply->status == static_cast<std::uint32_t>(Status::kOk) && reply->result != 0;
  }

  std::optional<bool> Show(HWND hwnd, int nCmdShow) override {
    Request r = NewRequest(Kind::kShow, hwnd);
    r.flags = static_cast<std::uint32_t>(nCmdShow);
    auto reply = Transact(r, true);
    if (!reply || reply->status != static_cast<std::uint32_t>(Status::kOk)) return std::nullopt;
    // The result is ShowWindow's return value in the target process. nullopt means no answer or a
    // status other than kOk, not that the window was hidden.
    return reply->result != 0;
  }

  bool SavePicture(HWND hwnd) override {
    auto reply = Transact(NewRequest(Kind::kPicture, hwnd), true);
    return reply && reply->status == static_cast<std::uint32_t>(Status::kOk) && reply->result != 0;
  }

  HWND Find(const char* className, const char* title) override {
    const fs::path dir = WindowRegistryDir();
    if (!PrivateDir(dir)) return nullptr;
    std::vector<std::pair<pid_t, std::string>> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      for (const char* ext : {".win", ".sock"}) {
        auto stem = ParseStem(name, ext);
        if (!stem) continue;
        // Find also prunes: each .win or .sock entry whose process id no longer has the recorded
        // start time is deleted.
        if (StartTime(stem->first) != stem->second) {
          // A process that is gone (or an earlier one of the same number): its entry is stale.
          ::unlink(e.path().c_str());
        } else if (std::string(ext) == ".win" && stem->first != ::getpid()) {
          files.emplace_back(stem->first, name);
        }
      }
    }
    // Files are sorted by process id, so among several matches the window of the lowest id is
    // returned, in file order within that file.
    std::sort(files.begin(), files.end());
    // A NULL class name or title matches anything. A given one is compared in ASCII without case
    // and must match in whole.
    const auto cls = className ? std::optional(Lower(className)) : std::nullopt;
    const auto ttl = title ? std::optional(Lower(title)) : std::nullopt;
    for (const auto& [pid, name] : files) {
      for (const auto& w : ReadRegistry(dir / name, pid)) {
        if (cls && Lower(w.className) != *cls) continue;
        if (ttl && Lower(w.title) != *ttl) continue;
        return w.hwnd;
      }
    }
    return nullptr;
  }

  void Published(const WindowInfo& window) override {
    // Only top-level windows are listed. Publishing a listed handle again replaces its class and
    // title.
    if (!window.topLevel) return;
    std::lock_guard guard(lock_);
    auto it = std::find_if(published_.begin(), published_.end(), [&](const WindowInfo& w) { return w.hwnd == window.hwnd; });
    if (it != published_.end()) {
      *it = window;
    } else {
      published_.push_back(window);
    }
    Rewrite();
  }

  void Withdrawn(HWND hwnd) override {
    std::lock_guard guard(lock_);
    const auto before = published_.size();
    std::erase_if(published_, [&](const WindowInfo& w) { return w.hwnd == hwnd; });
    // The file is rewritten only when a window was actually removed.
    if (published_.size() != before) Rewrite();
  }

  bool IsPublished(HWND hwnd) {
    std::lock_guard guard(lock_);
    return std::any_of(published_.begin(), published_.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  }

  // Removes this process's entries (at the end of the program).
  void Leave() {
    std::lock_guard guard(lock_);
    // A forked child, or a process that never served, has nothing to remove.
    if (pid_ != ::getpid() || dir_.empty()) return;
    StopServing();
  }

 private:
  static Request NewRequest(Kind kind, HWND hwnd) {
    Request r{};
    r.magic = kMagic;
    r.version = kVersion;
    r.kind = static_cast<std::uint16_t>(kind);
    r.hwnd = HandleValue(hwnd);
    return r;
  }

  static bool ValidPos(const Request& r) {
    // 0, 1, -1 and -2 are HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST.
    const bool insertOk = r.insertAfter == 0 || r.insertAfter == 1 || r.insertAfter == -1 || r.insertAfter == -2;
    // Sizes must be 0 to 1048576 and positions within ±1048576.
    return insertOk && (r.flags & ~kKnownSwpFlags) == 0 && std::abs(r.x) <= kMaxCoordinate &&
           std::abs(r.y) <= kMaxCoordinate && r.cx >= 0 && r.cy >= 0 && r.cx <= kMaxCoordinate &&
           r.cy <= kMaxCoordinate;
  }

  // One request to the process the handle names; nullopt when it cannot be reached or does not answer
  // in time.
  std::optional<Reply> Transact(const Request& request, bool serveOwn) {
    const HWND hwnd = HandleFrom(request.hwnd);
    const pid_t pid = PidOf(hwnd);
    if (pid == ::getpid()) return std::nullopt;  // a window of ours that is gone
    // The socket name includes the target's current start time, so a handle of a process that has
    // ended, whose id was then reused, does not reach the new process.
    const auto start = StartTime(pid);
    if (!start) return std::nullopt;
    const fs::path dir = WindowRegistryDir();
    const fs::path path = dir / (Stem(pid, *start) + ".sock");
    // Both the directory and the socket must belong to this user before connecting.
    if (!PrivateDir(dir) || !OwnedEntry(path, S_IFSOCK)) return std::nullopt;
    bool fits = false;
    const sockaddr_un addr = SocketAddress(path, &fits);
    if (!fits) return std::nullopt;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::nullopt;
    // Non-blocking: a peer whose backlog is full (hung) refuses at once instead of holding us.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    // Checks that the listening end is the very process the handle names, not just any process of
    // this user.
    if (!PeerIsOwnUser(fd.get(), pid)) return std::nullopt;
    if (!WriteAll(fd.get(), &request, sizeof request)) return std::nullopt;
    Reply reply{};
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_timeoutMs.load());
    std::function<void()> idle;
    if (serveOwn) idle = [] { ServeSentMessages(); };
    // Only the reply's magic is checked here; its status is left to the caller.
    if (!ReadAll(fd.get(), &reply, sizeof reply, deadline, idle) || reply.magic != kMagic) return std::nullopt;
    return reply;
  }

  // With lock_ held: the registry file of the root in force says what published_ holds.
  void Rewrite() {
    // Publishing starts the server first; while no server runs, no file is written.
    if (!EnsureServing()) return;
    const fs::path file = dir_ / (stem_ + ".win");
    // With no windows left, the file is removed rather than left holding only its header.
    if (published_.empty()) {
      ::unlink(file.c_str());
      return;
    }
    std::string text = std::string(kFileHeader) + "\n";
    for (const auto& w : published_) {
      char hex[24];
      // The handle is written in lowercase hex without a prefix, which is how ReadRegistry parses
      // it.
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(HandleValue(w.hwnd)));
      text += std::string(hex) + "\t" + Escape(w.className) + "\t" + Escape(w.title) + "\n";
    }
    // The list is replaced through a temporary file and a rename, so readers see either the old
    // list or the new one whole.
    WriteWindowEntry(file, text);
  }

  // With lock_ held: a server for the root in force, started or moved there as needed.
  bool EnsureServing() {
    const fs::path dir = WindowRegistryDir();
    // Serving continues as long as this is the same process and the system root's directory has
    // not moved.
    if (pid_ == ::getpid() && dir_ == dir && state_) return true;
    if (pid_ != ::getpid()) {
      // A child made by fork: the parent's server is not ours; let its descriptors go.
      if (state_) {
        // These are the parent's descriptors, and the parent's threads do not exist in the child.
        // So only the descriptors are closed, and the files are left to the parent.
        state_->listen.Reset();
        state_->wakeRead.Reset();
        state_->wakeWrite.Reset();
      }
      state_.reset();
      dir_.clear();
    } else if (state_) {
      // The root has moved: the old server stops and its files go before a new server starts in
      // the new directory.
      StopServing();
    }
    pid_ = ::getpid();
    if (!EnsurePrivateDir(dir)) return false;
    const auto start = StartTime(pid_);
    if (!start) return false;
    // stem_ names both this process's .win file and its .sock file.
    stem_ = Stem(pid_, *start);
    auto state = std::make_shared<ServerState>();
    const fs::path path = dir / (stem_ + ".sock");
    bool fits = false;
    const sockaddr_un addr = SocketAddress(path, &fits);
    if (!fits) {
      std::fprintf(stderr, "[windows] socket path too long: %s\n", path.c_str());
      return false;
    }
    state->listen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int pipeFds[2];
    if (!state->listen.valid() || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    state->wakeRead = Fd(pipeFds[0]);
    state->wakeWrite = Fd(pipeFds[1]);
    ::unlink(path.c_str());
    // Mode 0600 keeps other users from connecting. The backlog of 16 limits the connections the
    // kernel holds before accept.
    if (::bind(state->listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(state->listen.get(), 16) != 0) {
      ::unlink(path.c_str());
      return false;
    }
    // Threads capture this and their own reference to the state. The Broker is never destroyed,
    // and the state lives as long as any thread holds it.
    std::thread([this, state] { Accept(state); }).detach();
    for (int i = 0; i < kWorkers; ++i) std::thread([this, state] { Work(state); }).detach();
    state_ = state;
    dir_ = dir;
    // The exit routines are registered once per process. A second run of Leave does nothing, since
    // StopServing clears state_ and dir_.
    static const bool registered = [] {
      AddExitRoutine([] { static_cast<Broker&>(DefaultRemoteWindows()).Leave(); });
      return std::atexit([] { static_cast<Broker&>(DefaultRemoteWindows()).Leave(); }) == 0;
    }();
    (void)registered;
    return true;
  }

  // With lock_ held: the server stops and its files go.
  void StopServing() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      // stop is set under the lock, so a worker between its check and its wait cannot miss the
      // notification.
      state_->stop = true;
    }
    state_->cv.notify_all();
    const char byte = 0;
    // The write's result is ignored, because a byte already waiting in the pipe wakes the poll
    // just as well.
    [[maybe_unused]] const auto n = ::write(state_->wakeWrite.get(), &byte, 1);
    ::unlink((dir_ / (stem_ + ".win")).c_str());
    ::unlink((dir_ / (stem_ + ".sock")).c_str());
    // Dropping state_ does not close the sockets while threads still hold the state; they close
    // when the last reference goes.
    state_.reset();
    dir_.clear();
  }

  void Accept(std::shared_ptr<ServerState> state) {
    for (;;) {
      pollfd fds[2] = {{state->listen.get(), POLLIN, 0}, {state->wakeRead.get(), POLLIN, 0}};
      // The wait has no timeout; only a connection or a wake byte ends it.
      const int r = ::poll(fds, 2, -1);
      {
        std::lock_guard guard(state->lock);
        if (state->stop) return;
      }
      if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(state->listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Connections from other users are closed at once.
      if (!conn.valid() || !PeerIsOwnUser(conn.get(), 0)) continue;
      std::lock_guard guard(state->lock);
      if (state->pending.size() >= kMaxPendingConnections) continue;  // refused: the connection closes
      state->pending.push_back(std::move(conn));
      // Wakes one worker; connections are taken in arrival order.
      state->cv.notify_one();
    }
  }

  void Work(std::shared_ptr<ServerState> state) {
    for (;;) {
      Fd conn;
      {
        std::unique_lock guard(state->lock);
        state->cv.wait(guard, [&] { return state->stop || !state->pending.empty(); });
        if (state->stop) return;
        conn = std::move(state->pending.front());
        state->pending.pop_front();
      }
      Request request{};
      // A client that does not send a full request within one second is dropped without a reply.
      if (!ReadAll(conn.get(), &request, sizeof request, Clock::now() + kRequestReadTimeout, nullptr)) continue;
      Reply reply = Handle(request);
      // A failed write is ignored; the client then times out or sees the connection close.
      WriteAll(conn.get(), &reply, sizeof reply);
    }
  }

  Reply Handle(const Request& r) {
    // Starts as kRefused, so every early return that sets no other status reports a malformed
    // request.
    Reply reply{kMagic, static_cast<std::uint32_t>(Status::kRefused), 0};
    if (r.magic != kMagic || r.version != kVersion) return reply;
    const HWND hwnd = HandleFrom(r.hwnd);
    // Only handles of this process that are still published are served, so a window withdrawn in
    // the meantime answers kNoWindow.
    if (PidOf(hwnd) != ::getpid() || !IsPublished(hwnd)) {
      reply.status = static_cast<std::uint32_t>(Status::kNoWindow);
      return reply;
    }
    const auto ok = [&](LRESULT result) {
      reply.status = static_cast<std::uint32_t>(Status::kOk);
      reply.result = result;
      return reply;
    };
    switch (static_cast<Kind>(r.kind)) {
      case Kind::kPost:
        // Checked again on this side, because the request may come from any process of this user.
        if (!CrossesProcesses(r.msg)) return reply;
        if (!DeliverPostedMessage(hwnd, r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam))) break;
        return ok(0);
      case Kind::kSend: {
        if (!CrossesProcesses(r.msg)) return reply;
        auto result = DeliverSentMessage(hwnd, r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
        if (!result) break;
        return ok(*result);
      }
      case Kind::kSetPos:
        if (!ValidPos(r)) return reply;
        return ok(::SetWindowPos(hwnd, reinterpret_cast<HWND>(static_cast<std::intptr_t>(r.insertAfter)), r.x, r.y,
                                 r.cx, r.cy, r.flags));
      case Kind::kShow:
        // SW_ commands run from 0 to SW_FORCEMINIMIZE; larger numbers are refused.
        if (r.flags > static_cast<std::uint32_t>(SW_FORCEMINIMIZE)) return reply;
        return ok(::ShowWindow(hwnd, static_cast<int>(r.flags)));
      case Kind::kPicture:
        return ok(SaveLocalWindowPicture(hwnd) ? 1 : 0);
      default:
        return reply;
    }
    // Reached when posting or sending failed in this process, which is reported as no window.
    reply.status = static_cast<std::uint32_t>(Status::kNoWindow);
    return reply;
  }

  std::mutex lock_;  // guards every member below
  std::vector<WindowInfo> published_;
  // The process that started the server; a different getpid() means this object was inherited
  // through fork.
  pid_t pid_ = 0;
  fs::path dir_;
  std::string stem_;
  // Null while not serving; the threads hold their own references.
  std::shared_ptr<ServerState> state_;
};

}  // namespace

RemoteWindows& DefaultRemoteWindows() {
  // Never destroyed: its threads may run until the program's very end.
  static Broker* broker = new Broker;
  return *broker;
}

// The directory that all processes of this system root share. It follows RunDir, and EnsureServing
// detects when it changes.
fs::path WindowRegistryDir() { return kvplat::RunDir() / "windows"; }

// exchange returns the old timeout to restore, so nested scopes restore in reverse order.
ScopedRemoteTimeout::ScopedRemoteTimeout(std::chrono::milliseconds timeout)
    : previous_(std::chrono::milliseconds(g_timeoutMs.exchange(timeout.count()))) {}

ScopedRemoteTimeout::~ScopedRemoteTimeout() { g_timeoutMs.store(previous_.count()); }

std::optional<std::string> ProcessEntryStem(pid_t pid) {
  const auto start = StartTime(pid);
  if (!start) return std::nullopt;
  return Stem(pid, *start);
}

bool EnsureWindowRegistryDir() { return EnsurePrivateDir(WindowRegistryDir()); }

std::optional<std::string> ReadWindowEntry(const fs::path& file, std::size_t maxBytes) {
  // O_NOFOLLOW refuses a link as the last component. The checks after open use fstat on the opened
  // file, so the file read is the one that was checked.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const auto n = ::read(fd.get(), text.data() + got, text.size() - got);
    // A read error or an early end stops the loop, and the text is cut to what was read.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

bool WriteWindowEntry(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".new";
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  const bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd.Reset();
  // rename replaces the file in one step. On failure the temporary is removed and the old file
  // stays.
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool CrossesProcesses(UINT msg) {
  // Numbers from WM_USER up to 0xFFFF pass, which covers application and registered message
  // numbers; larger numbers do not.
  if (msg >= WM_USER) return msg <= 0xFFFF;
  switch (msg) {
    // Below WM_USER only these ten messages pass. Every other system message is refused by both
    // the client and the server.
    case WM_NULL:
    case WM_CLOSE:
    case WM_DISPLAYCHANGE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return true;
    default:
      return false;
  }
}

}  // namespace kvwin32
