// The system pointer: the placements of this program's top-level windows and their publication, the
// hit test over the windows of the root's programs, the pointer's state with its capture, and the
// subscription to the machine's pointer input.
//
// Locking: lock_ guards the windows, the pointer's state and the devices; the subscription keeps its
// own. Messages are posted, never sent, so no window procedure runs under a lock.
#include "pointer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "bus.h"
#include "double_click.h"
#include "program_entry.h"
#include "remote_windows.h"
#include "windisplay.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileHeader = "KVPTR 1";
constexpr const char* kExtension = ".ptr";
constexpr std::size_t kMaxFile = 256 * 1024;
constexpr std::size_t kMaxWindowsPerProcess = 1024;

// MOUSE_INPUT_DATA's flags, as the mouse class passes them on.
constexpr std::uint16_t kMoveAbsolute = 0x0001;        // MOUSE_MOVE_ABSOLUTE
constexpr std::uint16_t kVirtualDesktop = 0x0002;      // MOUSE_VIRTUAL_DESKTOP
constexpr std::uint16_t kLeftDown = 0x0001;            // MOUSE_LEFT_BUTTON_DOWN
constexpr std::uint16_t kLeftUp = 0x0002;
constexpr std::uint16_t kRightDown = 0x0004;
constexpr std::uint16_t kRightUp = 0x0008;
constexpr std::uint16_t kMiddleDown = 0x0010;
constexpr std::uint16_t kMiddleUp = 0x0020;
constexpr std::int64_t kSampleRange = 65536;  // absolute samples: 0 to 65535 across the screen

// The collections whose reports move the pointer, and their fixed layout (the package's driver): report
// id, then a byte of buttons (mouse: bit 0 left, 1 right, 2 middle) or status (tip bit 0, contact id in
// bits 4 to 7), then X and Y as 16-bit little-endian values of 0 to 4096.
constexpr std::uint16_t kGenericDesktop = 0x01;
constexpr std::uint16_t kMouseUsage = 0x02;
constexpr std::uint16_t kDigitizerPage = 0x0D;
constexpr std::uint16_t kPenUsage = 0x02;
constexpr std::uint16_t kTouchScreenUsage = 0x04;
constexpr std::size_t kReportLength = 6;
constexpr std::int64_t kReportRange = 4096;
constexpr std::uint8_t kTip = 0x01;

struct Entry {
  PointerPlacement placement;
  std::uint64_t raised = 0;  // when it last came to the front, on the system's monotonic clock
};

std::uint64_t Now() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::uint64_t HandleValue(HWND hwnd) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Whether a is above b: topmost windows first, then the one raised last.
bool Above(const Entry& a, const Entry& b) {
  if (a.placement.topmost != b.placement.topmost) return a.placement.topmost;
  return a.raised > b.raised;
}

std::string Format(HWND hwnd, const Entry& e) {
  const auto& p = e.placement;
  char line[256];
  std::snprintf(line, sizeof line, "%llx\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%u\t%llu\n",
                static_cast<unsigned long long>(HandleValue(hwnd)), static_cast<long>(p.window.left),
                static_cast<long>(p.window.top), static_cast<long>(p.window.right), static_cast<long>(p.window.bottom),
                static_cast<long>(p.client.x), static_cast<long>(p.client.y),
                (p.visible ? 1u : 0u) | (p.topmost ? 2u : 0u) | (p.captures ? 4u : 0u),
                static_cast<unsigned long long>(e.raised));
  return line;
}

// The windows an entry lists; lines that break the format or name a handle of another process are
// skipped.
std::vector<std::pair<HWND, Entry>> Parse(const std::string& text, pid_t pid) {
  std::vector<std::pair<HWND, Entry>> out;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFileHeader) return out;
  while (std::getline(lines, line) && out.size() < kMaxWindowsPerProcess) {
    std::istringstream fields(line);
    unsigned long long handle = 0, raised = 0;
    long l = 0, t = 0, r = 0, b = 0, cx = 0, cy = 0;
    unsigned flags = 0;
    if (!(fields >> std::hex >> handle >> std::dec >> l >> t >> r >> b >> cx >> cy >> flags >> raised)) continue;
    if (static_cast<pid_t>(handle >> 32) != pid) continue;
    Entry e;
    e.placement.window = RECT{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r), static_cast<LONG>(b)};
    e.placement.client = POINT{static_cast<LONG>(cx), static_cast<LONG>(cy)};
    e.placement.visible = (flags & 1u) != 0;
    e.placement.topmost = (flags & 2u) != 0;
    e.placement.captures = (flags & 4u) != 0;
    e.raised = raised;
    out.emplace_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)), e);
  }
  return out;
}

// The pointer's own state for one input device.
struct Device {
  WPARAM buttons = 0;    // MK_ bits the device holds down
  int contact = -1;      // the touch contact that drives the pointer, -1 for none
};

class PointerHub {
 public:
  // Never destroyed: the bus's reader thread may still deliver while the program ends.
  static PointerHub& Get() {
    static PointerHub* hub = new PointerHub;
    return *hub;
  }

  void Place(HWND hwnd, const PointerPlacement& placement, bool raise) {
    // A host may still report on its way out, after its window left the table.
    if (!IsWindow(hwnd)) return;
    // A window others can find under the pointer receives the pointer: the subscription has been tried
    // before the first window is published.
    EnsureSubscribed();
    {
      std::lock_guard guard(lock_);
      Entry& e = windows_[hwnd];
      const Entry before = e;
      e.placement = placement;
      if (raise || e.raised == 0) {
        lastRaise_ = std::max(Now(), lastRaise_ + 1);
        e.raised = lastRaise_;
      }
      const bool changed = before.raised != e.raised || Format(hwnd, before) != Format(hwnd, e);
      if (changed) Publish();
    }
  }

  void Forget(HWND hwnd) {
    std::lock_guard guard(lock_);
    if (windows_.erase(hwnd) == 0) return;
    if (capture_ == hwnd) capture_ = nullptr;
    Publish();
  }

  HWND FromPoint(POINT point) {
    std::lock_guard guard(lock_);
    return HitTest(point);
  }

  POINT Position() {
    std::lock_guard guard(lock_);
    return CurrentPosition();
  }

  std::optional<RECT> Rect(HWND hwnd) {
    std::lock_guard guard(lock_);
    for (const auto& [h, e] : AllWindows()) {
      if (h == hwnd) return e.placement.window;
    }
    return std::nullopt;
  }

  void Sample(const std::string& device, std::uint16_t flags, std::uint16_t buttonFlags, std::int32_t x, std::int32_t y) {
    std::lock_guard guard(lock_);
    const auto monitors = Monitors();
    POINT to = CurrentPosition();
    if (flags & kMoveAbsolute) {
      RECT area = VirtualScreen(monitors);
      if (!(flags & kVirtualDesktop)) {
        area = PrimaryMonitor(monitors).rect;
      }
      to = Scale(area, x, y, kSampleRange);
    } else {
      const RECT v = VirtualScreen(monitors);
      to = POINT{std::clamp<LONG>(to.x + x, v.left, v.right - 1), std::clamp<LONG>(to.y + y, v.top, v.bottom - 1)};
    }
    Device& d = devices_[device];
    MoveTo(to);
    const std::pair<std::uint16_t, WPARAM> downs[] = {{kLeftDown, MK_LBUTTON}, {kRightDown, MK_RBUTTON}, {kMiddleDown, MK_MBUTTON}};
    const std::pair<std::uint16_t, WPARAM> ups[] = {{kLeftUp, MK_LBUTTON}, {kRightUp, MK_RBUTTON}, {kMiddleUp, MK_MBUTTON}};
    for (const auto& [flag, button] : downs) {
      if (buttonFlags & flag) Press(d, button, true);
    }
    for (const auto& [flag, button] : ups) {
      if (buttonFlags & flag) Press(d, button, false);
    }
  }

  void Report(const std::string& device, std::uint16_t usagePage, std::uint16_t usage, const std::vector<std::uint8_t>& r) {
    const bool mouse = usagePage == kGenericDesktop && usage == kMouseUsage;
    const bool touch = usagePage == kDigitizerPage && usage == kTouchScreenUsage;
    const bool pen = usagePage == kDigitizerPage && usage == kPenUsage;
    if ((!mouse && !touch && !pen) || r.size() < kReportLength) return;
    const std::int32_t x = r[2] | (r[3] << 8);
    const std::int32_t y = r[4] | (r[5] << 8);
    std::lock_guard guard(lock_);
    const POINT to = Scale(VirtualScreen(Monitors()), x, y, kReportRange);
    Device& d = devices_[device];
    if (mouse) {
      MoveTo(to);
      for (const auto& [bit, button] : {std::pair<int, WPARAM>{0, MK_LBUTTON}, {1, MK_RBUTTON}, {2, MK_MBUTTON}}) {
        const bool down = (r[1] >> bit) & 1;
        if (down != ((d.buttons & button) != 0)) Press(d, button, down);
      }
      return;
    }
    // A touch screen drives the pointer with one contact at a time: the first that touches, until it
    // lifts. A pen moves it while in range as well.
    const bool tip = (r[1] & kTip) != 0;
    const int contact = touch ? (r[1] >> 4) : 0;
    if (d.contact < 0) {
      if (!tip && touch) return;
      MoveTo(to);
      if (tip) {
        d.contact = contact;
        Press(d, MK_LBUTTON, true);
      }
      return;
    }
    if (contact != d.contact) return;
    MoveTo(to);
    if (!tip) {
      d.contact = -1;
      Press(d, MK_LBUTTON, false);
    }
  }

  bool Subscribed() { return subscription_.Connected(); }

  void Reset() {
    subscription_.Stop();
    std::lock_guard guard(lock_);
    if (!file_.empty()) ::unlink(file_.c_str());
    file_.clear();
    windows_.clear();
    devices_.clear();
    position_.reset();
    held_ = 0;
    captured_ = false;
    capture_ = nullptr;
    doubleClicks_.Reset();
  }

  // At the end of the program: removes this process's entry and ends the thread that keeps the
  // subscription (the subscription itself stays until the process is gone).
  void Leave() {
    subscription_.Leave();
    std::lock_guard guard(lock_);
    if (!file_.empty() && filePid_ == ::getpid()) ::unlink(file_.c_str());
  }

 private:
  // An absolute position of 0 to range on each axis, on the area's pixels.
  static POINT Scale(const RECT& area, std::int64_t x, std::int64_t y, std::int64_t range) {
    const std::int64_t w = area.right - area.left;
    const std::int64_t h = area.bottom - area.top;
    const std::int64_t px = area.left + std::clamp<std::int64_t>(x, 0, range) * w / range;
    const std::int64_t py = area.top + std::clamp<std::int64_t>(y, 0, range) * h / range;
    return POINT{static_cast<LONG>(std::min<std::int64_t>(px, area.right - 1)),
                 static_cast<LONG>(std::min<std::int64_t>(py, area.bottom - 1))};
  }

  // Holds lock_.
  POINT CurrentPosition() {
    if (position_) return *position_;
    const RECT p = PrimaryMonitor(Monitors()).rect;
    return POINT{(p.left + p.right) / 2, (p.top + p.bottom) / 2};
  }

  // Holds lock_. The windows of every program of the root: this one's as it keeps them, the others' as
  // they published them (a stale entry of a program that is gone is removed on the way).
  std::vector<std::pair<HWND, Entry>> AllWindows() {
    std::vector<std::pair<HWND, Entry>> all(windows_.begin(), windows_.end());
    const fs::path dir = WindowRegistryDir();
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
      const std::string name = item.path().filename().string();
      if (name.size() <= std::string(kExtension).size() || !name.ends_with(kExtension)) continue;
      const std::string stem = name.substr(0, name.size() - std::string(kExtension).size());
      const auto dash = stem.find('-');
      if (dash == std::string::npos || dash == 0 || dash > 10 ||
          !std::all_of(stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(dash), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      const auto pid = static_cast<pid_t>(std::stol(stem.substr(0, dash)));
      if (pid == ::getpid()) continue;
      if (ProcessEntryStem(pid) != stem) {
        ::unlink(item.path().c_str());
        continue;
      }
      if (auto text = ReadWindowEntry(item.path(), kMaxFile)) {
        for (auto& w : Parse(*text, pid)) all.push_back(std::move(w));
      }
    }
    return all;
  }

  // Holds lock_. A capturing window wins over every other; among several, the one raised last.
  HWND HitTest(POINT point) {
    std::optional<Entry> best;
    HWND hit = nullptr;
    for (const auto& [hwnd, e] : AllWindows()) {
      if (!e.placement.visible) continue;
      if (!e.placement.captures && (!Contains(e.placement.window, point) || (best && best->placement.captures))) continue;
      if (!best || (e.placement.captures && !best->placement.captures) || Above(e, *best)) {
        best = e;
        hit = hwnd;
      }
    }
    return hit;
  }

  // Holds lock_. The message goes to the window when it is one of this program's.
  void Post(HWND hwnd, UINT msg) {
    auto it = windows_.find(hwnd);
    if (!hwnd || it == windows_.end()) return;
    const POINT p = CurrentPosition();
    const auto& client = it->second.placement.client;
    PostMessageA(hwnd, msg, held_, MAKELPARAM(p.x - client.x, p.y - client.y));
  }

  // Holds lock_. The window that gets the pointer now: the one a button went down on while one is held.
  HWND Target(POINT point) { return captured_ ? capture_ : HitTest(point); }

  // Holds lock_.
  void MoveTo(POINT to) {
    if (position_ && position_->x == to.x && position_->y == to.y) return;
    position_ = to;
    Post(Target(to), WM_MOUSEMOVE);
  }

  // Holds lock_.
  void Press(Device& d, WPARAM button, bool down) {
    if (down == ((d.buttons & button) != 0)) return;
    d.buttons = down ? (d.buttons | button) : (d.buttons & ~button);
    const bool wasHeld = held_ != 0;
    held_ = 0;
    for (const auto& [name, device] : devices_) held_ |= device.buttons;
    const POINT at = CurrentPosition();
    if (!wasHeld && down) {
      capture_ = HitTest(at);
      captured_ = true;
    }
    UINT msg = 0;
    switch (button) {
      case MK_LBUTTON: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
      case MK_RBUTTON: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
      default: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    }
    if (down) msg = doubleClicks_.Press(Target(at), msg, at);
    Post(Target(at), msg);
    if (held_ == 0) {
      captured_ = false;
      capture_ = nullptr;
    }
  }

  // Holds lock_: the entry of this process says what windows_ holds.
  void Publish() {
    if (!EnsureWindowRegistryDir()) return;
    const auto stem = ProcessEntryStem(::getpid());
    if (!stem) return;
    const fs::path file = WindowRegistryDir() / (*stem + kExtension);
    if (file != file_ && !file_.empty() && filePid_ == ::getpid()) ::unlink(file_.c_str());
    file_ = file;
    filePid_ = ::getpid();
    LeaveAtExit();
    if (windows_.empty()) {
      ::unlink(file.c_str());
      return;
    }
    std::string text = std::string(kFileHeader) + "\n";
    for (const auto& [hwnd, e] : windows_) text += Format(hwnd, e);
    WriteWindowEntry(file, text);
  }

  static void LeaveAtExit() {
    static const bool registered = [] {
      AddExitRoutine([] { PointerHub::Get().Leave(); });
      return std::atexit([] { PointerHub::Get().Leave(); }) == 0;
    }();
    (void)registered;
  }

  // Connects the subscription, and keeps it while the program has windows; returns once it has tried.
  void EnsureSubscribed() {
    LeaveAtExit();
    subscription_.Start();
  }

  kvplat::bus::SubscriberCallbacks Callbacks() {
    kvplat::bus::SubscriberCallbacks cb;
    cb.onMouse = [this](const kvplat::bus::MouseSample& s) { Sample(s.device, s.flags, s.buttonFlags, s.dx, s.dy); };
    cb.onHid = [this](const kvplat::bus::HidReport& r) { Report(r.device, r.usagePage, r.usage, r.bytes); };
    return cb;
  }

  std::mutex lock_;  // guards every member up to subscription_
  std::map<HWND, Entry> windows_;
  std::map<std::string, Device> devices_;
  std::optional<POINT> position_;
  WPARAM held_ = 0;         // MK_ bits held by any device
  bool captured_ = false;   // a button is held: the pointer stays with capture_
  HWND capture_ = nullptr;  // the window the first button went down on (nullptr: none, or none of ours)
  DoubleClickTracker doubleClicks_;
  fs::path file_;
  pid_t filePid_ = 0;
  std::uint64_t lastRaise_ = 0;  // the stamps of this process only grow

  kvplat::bus::KeptSubscription subscription_{kvplat::bus::kTopicMouse | kvplat::bus::kTopicHid, Callbacks()};
};

}  // namespace

void PlacePointerWindow(HWND hwnd, const PointerPlacement& placement, bool raise) {
  PointerHub::Get().Place(hwnd, placement, raise);
}

void ForgetPointerWindow(HWND hwnd) { PointerHub::Get().Forget(hwnd); }

HWND PointerWindowFromPoint(POINT point) { return PointerHub::Get().FromPoint(point); }

POINT PointerPosition() { return PointerHub::Get().Position(); }

bool PointerWindowRect(HWND hwnd, RECT* rect) {
  const auto found = PointerHub::Get().Rect(hwnd);
  if (!found || !rect) return false;
  *rect = *found;
  return true;
}

void DeliverPointerSample(const std::string& device, std::uint16_t flags, std::uint16_t buttonFlags, std::int32_t x,
                          std::int32_t y) {
  PointerHub::Get().Sample(device, flags, buttonFlags, x, y);
}

void DeliverPointerReport(const std::string& device, std::uint16_t usagePage, std::uint16_t usage,
                          const std::vector<std::uint8_t>& report) {
  PointerHub::Get().Report(device, usagePage, usage, report);
}

bool PointerSubscribed() { return PointerHub::Get().Subscribed(); }

void ResetPointerForTest() { PointerHub::Get().Reset(); }

}  // namespace kvwin32
