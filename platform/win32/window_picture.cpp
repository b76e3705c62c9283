// Pictures of top-level windows, written by their owner into the root's run folder.
#include "window_picture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <mutex>

#include "sysroot.h"
#include "window_table.h"

namespace kvwin32 {
namespace {

namespace fs = std::filesystem;

struct PictureState {
  std::mutex lock;  // guards saver and shown
  WindowPictureSaver saver;
  WindowPictureSaver shown;
};

PictureState& State() {
  static PictureState* state = new PictureState;
  return *state;
}

fs::path PictureDir() { return kvplat::RunDir() / "pictures"; }

// The folder exists, is a real folder of this user and closed to everybody else.
bool EnsurePrivateFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "[windows] %s is not a private folder of this user; no picture is written\n", dir.c_str());
    return false;
  }
  return true;
}

bool IsLocalTopLevel(HWND hwnd) {
  for (const auto& w : LocalWindows()) {
    if (w.hwnd == hwnd) return w.topLevel;
  }
  return false;
}

}  // namespace

void SetWindowPictureSaver(WindowPictureSaver saver) {
  std::lock_guard guard(State().lock);
  State().saver = std::move(saver);
}

void SetShownPictureWriter(WindowPictureSaver writer) {
  std::lock_guard guard(State().lock);
  State().shown = std::move(writer);
}

fs::path WindowPicturePath(HWND hwnd) {
  char name[32];
  std::snprintf(name, sizeof name, "%llx.png",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return PictureDir() / name;
}

bool SaveLocalWindowPicture(HWND hwnd) {
  WindowPictureSaver saver;
  WindowPictureSaver shown;
  {
    std::lock_guard guard(State().lock);
    saver = State().saver;
    shown = State().shown;
  }
  if (!saver || !IsLocalTopLevel(hwnd) || !EnsurePrivateFolder(PictureDir())) return false;
  const fs::path target = WindowPicturePath(hwnd);
  // Written aside and renamed, so a reader never sees half a picture; each request its own file aside.
  static std::atomic<unsigned> requests{0};
  const fs::path temp = target.string() + "." + std::to_string(++requests) + ".part";
  bool written = shown && shown(hwnd, temp);
  if (!written) written = RunOnWindowThread(hwnd, [&]() -> LRESULT { return saver(hwnd, temp) ? 1 : 0; }).value_or(0) != 0;
  std::error_code ec;
  if (!written) {
    fs::remove(temp, ec);
    return false;
  }
  ::chmod(temp.c_str(), 0600);
  fs::rename(temp, target, ec);
  return !ec;
}

bool SaveWindowPicture(HWND hwnd) {
  if (IsLocalTopLevel(hwnd)) return SaveLocalWindowPicture(hwnd);
  return hwnd && RemoteWindowsInForce().SavePicture(hwnd);
}

}  // namespace kvwin32
