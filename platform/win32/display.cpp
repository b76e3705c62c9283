// Display metrics, monitors and display settings: where the monitors come from and what the calls
// answer about them.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "display_watch.h"
#include "profile.h"
#include "regstore.h"
#include "sysroot.h"
#include "window_table.h"
#include "windisplay.h"

namespace kvwin32 {
namespace {

// Limits on what is accepted: Normalise keeps at most the first 16 monitors, each side may be at
// most 32767 pixels, and the top-left corner must lie within 1 << 20 (1048576) of the origin on
// each axis, which keeps left + width inside LONG.
constexpr std::size_t kMaxMonitors = 16;
constexpr LONG kMaxExtent = 32767;
constexpr LONG kMaxCoordinate = 1 << 20;

// Process-wide display settings: a test's monitor set, which overrides every other source while
// present, the desktop's monitor source, and the callback told of double-click time changes.
struct DisplayState {
  std::mutex lock;  // guards every member
  std::optional<std::vector<MonitorLayout>> test;
  MonitorSource desktop;
  std::function<void(UINT)> doubleClickListener;
};

DisplayState& State() {
  // Allocated once and never deleted, so calls made during static destruction still find it.
  static DisplayState* state = new DisplayState;
  return *state;
}

// Exactly one primary monitor: the first flagged, else the first.
std::vector<MonitorLayout> Normalise(std::vector<MonitorLayout> monitors) {
  // Monitors past the limit are dropped before primaries are settled, so a primary flag past the
  // 16th is ignored.
  if (monitors.size() > kMaxMonitors) monitors.resize(kMaxMonitors);
  bool seen = false;
  for (auto& m : monitors) {
    // Example: flags false, true, true become false, true, false; orientation keeps only its low
    // two bits, so 5 becomes 1.
    m.primary = m.primary && !seen;
    seen = seen || m.primary;
    m.orientation &= 3;
  }
  // When no monitor was flagged the first becomes primary; an empty list stays empty.
  if (!seen && !monitors.empty()) monitors.front().primary = true;
  return monitors;
}

// Accepts a positive width and height of at most kMaxExtent and a top-left corner within
// kMaxCoordinate of the origin; right and bottom are bounded only through the size.
bool Valid(const MonitorLayout& m) {
  const LONG w = m.rect.right - m.rect.left;
  const LONG h = m.rect.bottom - m.rect.top;
  return w > 0 && h > 0 && w <= kMaxExtent && h <= kMaxExtent && m.rect.left >= -kMaxCoordinate &&
         m.rect.left <= kMaxCoordinate && m.rect.top >= -kMaxCoordinate && m.rect.top <= kMaxCoordinate;
}

// Accepts only an optional minus followed by one or more digits, at most 12 characters in all, so
// std::stoll never throws: "-", "+5" and "1e3" give nullopt, as does a missing key.
std::optional<long long> ReadNumber(const std::string& content, const std::string& section, const char* key) {
  const std::string text = ProfileValue(content, section.c_str(), key).value_or(std::string());
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  return std::stoll(text);
}

// The monitors a display file's text gives; nullopt with the reason when it breaks the rules.
std::optional<std::vector<MonitorLayout>> ParseDisplayFile(const std::string& content, std::string* why) {
  // The count is checked before any section is read, so Monitors=0 or Monitors=17 rejects the
  // whole file.
  const auto count = ReadNumber(content, "Display", "Monitors");
  if (!count || *count < 1 || *count > static_cast<long long>(kMaxMonitors)) {
    *why = "Monitors must be 1 to " + std::to_string(kMaxMonitors);
    return std::nullopt;
  }
  std::vector<MonitorLayout> monitors;
  // Sections are named Monitor1 through MonitorN; sections beyond the count are ignored, and one
  // missing or incomplete section rejects the whole file.
  for (long long n = 1; n <= *count; ++n) {
    const std::string section = "Monitor" + std::to_string(n);
    const auto left = ReadNumber(content, section, "Left");
    const auto top = ReadNumber(content, section, "Top");
    const auto width = ReadNumber(content, section, "Width");
    const auto height = ReadNumber(content, section, "Height");
    // Primary and Orientation may be absent and default to 0; any nonzero Primary counts as set,
    // and Normalise later settles which flagged monitor wins.
    const auto primary = ReadNumber(content, section, "Primary").value_or(0);
    const auto orientation = ReadNumber(content, section, "Orientation").value_or(0);
    if (!left || !top || !width || !height || *width < 1 || *width > kMaxExtent || *height < 1 ||
        *height > kMaxExtent || std::llabs(*left) > kMaxCoordinate || std::llabs(*top) > kMaxCoordinate) {
      *why = section + " needs Left, Top, Width and Height in range";
      return std::nullopt;
    }
    if (orientation < 0 || orientation > 3) {
      *why = section + " Orientation must be 0 to 3";
      return std::nullopt;
    }
    MonitorLayout m;
    // Stored as edges: Left=-1920 with Width=1920 gives left -1920 and right 0.
    m.rect = RECT{static_cast<LONG>(*left), static_cast<LONG>(*top), static_cast<LONG>(*left + *width),
                  static_cast<LONG>(*top + *height)};
    m.primary = primary != 0;
    m.orientation = static_cast<DWORD>(orientation);
    monitors.push_back(m);
  }
  return Normalise(std::move(monitors));
}

// What the display file of a root said when it was last read, and by which file: the file is read
// again only when it changed (another file, size or time stamps), or when its last change was so
// recent that a change within the same time-stamp tick could hide behind the same stamps; then its
// text is compared. A file that breaks the rules is reported once per change.
struct DisplayFileCache {
  std::mutex lock;  // guards every member
  bool valid = false;
  std::string path;
  // Stat data of the file when last read; checkedAt is when that read happened, compared with the
  // file's change time to decide whether the stamps alone can be trusted.
  struct stat identity {};
  std::chrono::system_clock::time_point checkedAt;
  std::string content;
  // nullopt when the cached text broke the rules, so a bad file keeps answering nullopt without
  // being parsed or reported again.
  std::optional<std::vector<MonitorLayout>> monitors;
  // Counts every successful read of the file, including reads whose text turned out unchanged.
  std::size_t reads = 0;
};

DisplayFileCache& FileCache() {
  static DisplayFileCache* cache = new DisplayFileCache;
  return *cache;
}

// Stamps of a file that differ within this much of its last change may not show a change.
constexpr auto kRacyWindow = std::chrono::seconds(2);

// Device, inode, size and both the modification and status-change stamps must all match for the
// file to count as unchanged.
bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's last change, rounded up to the next whole second.
std::chrono::system_clock::time_point ChangedAt(const struct stat& st) {
  // Only the whole seconds of the modification time are used, so every time within one second
  // gives the same result, one second past its start.
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)) +
         std::chrono::seconds(1);
}

std::optional<std::vector<MonitorLayout>> FromFile() {
  // The path is rebuilt from the system root on each call, so a changed root reads its own file,
  // which the path comparison below tells apart.
  const std::string path = (kvplat::SystemRoot() / "display.ini").string();
  auto& cache = FileCache();
  std::lock_guard guard(cache.lock);
  struct stat st {};
  // A missing or non-regular file clears the cache, so when it comes back it is read, parsed and,
  // if bad, reported afresh.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cache.valid = false;
    return std::nullopt;
  }
  const auto now = std::chrono::system_clock::now();
  const bool known = cache.valid && cache.path == path && SameIdentity(cache.identity, st);
  // Example: a file changed at 100.3 s gives 101 s; a previous read at 104 s is 3 s later, past
  // the 2 s window, so the cached answer returns without reading. A read at 102 s falls inside the
  // window and the text is read again.
  if (known && cache.checkedAt - ChangedAt(st) > kRacyWindow) return cache.monitors;
  auto content = ReadWhole(path);
  if (!content) {
    cache.valid = false;
    return std::nullopt;
  }
  ++cache.reads;
  // With a known identity and identical text, the stamps are refreshed below but nothing is parsed
  // or reported again.
  const bool same = known && *content == cache.content;
  cache.identity = st;
  // Recording this read's time lets a later call skip reading once it is far enough past the
  // change.
  cache.checkedAt = now;
  if (same) return cache.monitors;
  std::string why;
  // Marked valid even when parsing fails, which is what keeps a failure to one report per change.
  cache.valid = true;
  cache.path = path;
  cache.content = std::move(*content);
  cache.monitors = ParseDisplayFile(cache.content, &why);
  if (!cache.monitors) std::fprintf(stderr, "[display] %s not used: %s\n", path.c_str(), why.c_str());
  return cache.monitors;
}

// One 1024 by 768 primary monitor at the origin, used when no other source gives a monitor.
std::vector<MonitorLayout> Fallback() {
  MonitorLayout m;
  m.rect = RECT{0, 0, 1024, 768};
  m.primary = true;
  return {m};
}

// Monitor handles are 1-based positions in the set in force, so a handle stays meaningful as long as
// the set does; a handle past its end finds nothing.
HMONITOR HandleOf(std::size_t index) {
  // Index 0 becomes handle 1, so a null handle never names a monitor.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1));
}
std::optional<std::size_t> IndexOf(HMONITOR monitor, std::size_t count) {
  const auto value = reinterpret_cast<std::uintptr_t>(monitor);
  // With two monitors, handles 1 and 2 map to indexes 0 and 1; handles 0 and 3 give nullopt.
  if (value < 1 || value > count) return std::nullopt;
  return static_cast<std::size_t>(value - 1);
}

// Gives 0 when none is flagged; every non-empty set from Normalise has exactly one flagged.
std::size_t PrimaryIndex(const std::vector<MonitorLayout>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  return 0;
}

// Index 0 gives \\.\DISPLAY1; EnumDisplaySettingsA matches device names against these.
std::string DeviceName(std::size_t index) { return "\\\\.\\DISPLAY" + std::to_string(index + 1); }

// Left and top edges are inside, right and bottom are not, so a point on the shared edge of two
// side-by-side monitors belongs to the right-hand one.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Squared distance from a point to the nearest pixel of a rectangle.
long long DistanceSquared(const RECT& r, POINT p) {
  // right - 1 and bottom - 1 are the last pixels; for a rectangle from 0 to 1024 and x = 1030, dx
  // is 1030 - 1023 = 7.
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - (r.right - 1) : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

// Value under HKEY_CURRENT_USER holding the double-click time in milliseconds as a string;
// unreadable or zero values give 500, larger ones are capped at 5000.
constexpr const char* kMouseKey = "Control Panel\\Mouse";
constexpr const char* kDoubleClickValue = "DoubleClickSpeed";
constexpr UINT kDefaultDoubleClickTime = 500;
constexpr UINT kMaxDoubleClickTime = 5000;

}  // namespace

// Binary mode keeps the text byte for byte for comparison and parsing; nullopt only when the file
// cannot be opened.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

// The monitors in their order of precedence: a test's, the display file's (as file() gives them), the
// desktop's valid ones, the fallback.
std::vector<MonitorLayout> ChooseMonitors(const std::function<std::optional<std::vector<MonitorLayout>>()>& file) {
  // Every path returns at least one monitor: a test set is never empty, a parsed file has at least
  // one, and a desktop result with no valid monitor falls through to the fallback.
  MonitorSource desktop;
  {
    // The desktop source is copied out so that neither file() nor desktop() runs while the lock is
    // held.
    std::lock_guard guard(State().lock);
    if (State().test) return *State().test;
    desktop = State().desktop;
  }
  if (auto fromFile = file()) return *fromFile;
  if (desktop) {
    std::vector<MonitorLayout> valid;
    // Desktop monitors are filtered by Valid here, while file monitors were range-checked when
    // parsed.
    for (const auto& m : desktop()) {
      if (Valid(m)) valid.push_back(m);
    }
    if (!valid.empty()) return Normalise(std::move(valid));
  }
  return Fallback();
}

}  // namespace

// Recomputed on every call, so each metric or monitor call may stat the display file.
std::vector<MonitorLayout> Monitors() { return ChooseMonitors(FromFile); }

RECT VirtualScreen(const std::vector<MonitorLayout>& monitors) {
  // The list must not be empty since its first rectangle seeds the box; monitors spanning 0 to
  // 1920 and -1280 to 0 give left -1280 and right 1920.
  RECT v = monitors.front().rect;
  for (const auto& m : monitors) {
    v.left = std::min(v.left, m.rect.left);
    v.top = std::min(v.top, m.rect.top);
    v.right = std::max(v.right, m.rect.right);
    v.bottom = std::max(v.bottom, m.rect.bottom);
  }
  return v;
}

const MonitorLayout& PrimaryMonitor(const std::vector<MonitorLayout>& monitors) { return monitors[PrimaryIndex(monitors)]; }

void SetDesktopMonitorSource(MonitorSource source) {
  std::lock_guard guard(State().lock);
  State().desktop = std::move(source);
}

// Invalid monitors are dropped and an all-invalid list becomes the fallback, so a test set is
// never empty.
ScopedMonitors::ScopedMonitors(std::vector<MonitorLayout> monitors) {
  std::vector<MonitorLayout> valid;
  for (const auto& m : monitors) {
    if (Valid(m)) valid.push_back(m);
  }
  if (valid.empty()) valid = Fallback();
  std::lock_guard guard(State().lock);
  // The set in force before is saved, so nested scopes restore each other in turn as they are
  // destroyed.
  hadPrevious_ = State().test.has_value();
  if (hadPrevious_) previous_ = *State().test;
  State().test = Normalise(std::move(valid));
}

ScopedMonitors::~ScopedMonitors() {
  std::lock_guard guard(State().lock);
  if (hadPrevious_) {
    State().test = previous_;
  } else {
    State().test.reset();
  }
}

namespace {

void PostDisplayChange(int width, int height) {
  // Each dimension is cut to 16 bits, width in the low word and height in the high: 1920 by 1080
  // gives 0x04380780; wParam 32 matches the bits per pixel EnumDisplaySettingsA reports.
  const auto cx = static_cast<std::uint32_t>(width) & 0xFFFF;
  const auto cy = static_cast<std::uint32_t>(height) & 0xFFFF;
  const auto lParam = static_cast<LPARAM>((cy << 16) | cx);
  // Posted, not sent, and only to this process's top-level windows, so the call never waits for a
  // handler.
  for (const auto& w : LocalWindows()) {
    if (w.topLevel) PostMessageA(w.hwnd, WM_DISPLAYCHANGE, 32, lParam);
  }
}

}  // namespace

// Reports the primary monitor's size as the current sources give it.
void NotifyDisplayChange() { PostDisplayChange(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)); }

void NotifyDisplayFileChange(const std::string& content) {
  // The size comes from the text itself: the file's cache is left to the program's own calls.
  const std::vector<MonitorLayout> monitors = ChooseMonitors([&content] {
    std::string why;
    return ParseDisplayFile(content, &why);
  });
  const RECT& primary = PrimaryMonitor(monitors).rect;
  PostDisplayChange(primary.right - primary.left, primary.bottom - primary.top);
}

// Shows whether the file was really read or answered from the cache.
std::size_t DisplayFileReads() {
  std::lock_guard guard(FileCache().lock);
  return FileCache().reads;
}

void SetDoubleClickTimeListener(std::function<void(UINT)> listener) {
  std::lock_guard guard(State().lock);
  State().doubleClickListener = std::move(listener);
}

}  // namespace kvwin32

// Each call takes a fresh monitor set; the screen metrics describe the primary monitor, the
// virtual-screen metrics the bounding box of all monitors.
int GetSystemMetrics(int nIndex) {
  const auto monitors = kvwin32::Monitors();
  const auto& primary = monitors[kvwin32::PrimaryIndex(monitors)].rect;
  const RECT v = kvwin32::VirtualScreen(monitors);
  switch (nIndex) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN: return v.left;
    case SM_YVIRTUALSCREEN: return v.top;
    case SM_CXVIRTUALSCREEN: return v.right - v.left;
    case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
    case SM_CMONITORS: return static_cast<int>(monitors.size());
    case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CXDOUBLECLK:
    // The same 4-pixel double-click rectangle on both axes; any index not listed gives 0.
    case SM_CYDOUBLECLK: return 4;
    default: return 0;
  }
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  // A device context or clipping rectangle is not supported and fails at once.
  if (hdc || lprcClip || !lpfnEnum) return FALSE;
  // The set is taken once: a callback that changes it does not change this enumeration.
  const auto monitors = kvwin32::Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i].rect;
    // The callback gets a copy of the rectangle; returning FALSE stops the enumeration, yet the
    // call still returns TRUE.
    if (!lpfnEnum(kvwin32::HandleOf(i), nullptr, &r, dwData)) break;
  }
  return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // cbSize must be exactly one of the two sizes; any other value fails without touching the
  // structure.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) return FALSE;
  const auto monitors = kvwin32::Monitors();
  const auto index = kvwin32::IndexOf(hMonitor, monitors.size());
  if (!index) return FALSE;
  const auto& m = monitors[*index];
  lpmi->rcMonitor = m.rect;
  // The work area is the whole monitor; nothing is reserved.
  lpmi->rcWork = m.rect;
  lpmi->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
    auto* ex = static_cast<MONITORINFOEXA*>(lpmi);
    // The buffer is cleared first and at most one byte short of its size is copied, so szDevice
    // stays NUL-terminated.
    std::memset(ex->szDevice, 0, sizeof ex->szDevice);
    const auto name = kvwin32::DeviceName(*index);
    std::memcpy(ex->szDevice, name.data(), std::min(name.size(), sizeof ex->szDevice - 1));
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  const auto monitors = kvwin32::Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Where monitors overlap, the first in enumeration order containing the point wins.
    if (kvwin32::Contains(monitors[i].rect, pt)) return kvwin32::HandleOf(i);
  }
  if (dwFlags == MONITOR_DEFAULTTOPRIMARY) return kvwin32::HandleOf(kvwin32::PrimaryIndex(monitors));
  // Any other flag value, such as MONITOR_DEFAULTTONULL, gives nullptr for a point outside every
  // monitor.
  if (dwFlags != MONITOR_DEFAULTTONEAREST) return nullptr;
  // The nearest monitor; of equally near ones, the first in enumeration order.
  std::size_t best = 0;
  long long bestDistance = LLONG_MAX;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const long long d = kvwin32::DistanceSquared(monitors[i].rect, pt);
    // Strict comparison keeps the earlier monitor on a tie.
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return kvwin32::HandleOf(best);
}

BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
  if (!lpDevMode || lpDevMode->dmSize < sizeof(DEVMODEA)) return FALSE;
  // Mode 0, the current settings and the registry settings all describe the same single mode; any
  // other number fails, so enumerating by increasing number stops after 0.
  if (iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS && iModeNum != 0) return FALSE;
  const auto monitors = kvwin32::Monitors();
  std::size_t index = kvwin32::PrimaryIndex(monitors);
  // A name must equal one of the \\.\DISPLAYn names exactly; an unknown name fails.
  if (lpszDeviceName) {
    std::size_t i = 0;
    while (i < monitors.size() && kvwin32::DeviceName(i) != lpszDeviceName) ++i;
    if (i == monitors.size()) return FALSE;
    index = i;
  }
  const auto& m = monitors[index];
  // dmSize and dmDriverExtra survive the clear; bytes beyond sizeof(DEVMODEA) are not touched.
  const WORD size = lpDevMode->dmSize;
  const WORD extra = lpDevMode->dmDriverExtra;
  std::memset(static_cast<void*>(lpDevMode), 0, sizeof(DEVMODEA));
  lpDevMode->dmSize = size;
  lpDevMode->dmDriverExtra = extra;
  const auto name = kvwin32::DeviceName(index);
  std::memcpy(lpDevMode->dmDeviceName, name.data(), std::min(name.size(), sizeof lpDevMode->dmDeviceName - 1));
  lpDevMode->dmSpecVersion = 0x0401;
  lpDevMode->dmFields = DM_POSITION | DM_DISPLAYORIENTATION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT |
                        DM_DISPLAYFREQUENCY;
  lpDevMode->dmPosition = POINT{m.rect.left, m.rect.top};
  lpDevMode->dmDisplayOrientation = m.orientation;
  // Every monitor reports a fixed 32 bits per pixel and 60 Hz.
  lpDevMode->dmBitsPerPel = 32;
  lpDevMode->dmPelsWidth = static_cast<DWORD>(m.rect.right - m.rect.left);
  lpDevMode->dmPelsHeight = static_cast<DWORD>(m.rect.bottom - m.rect.top);
  lpDevMode->dmDisplayFrequency = 60;
  return TRUE;
}

UINT GetDoubleClickTime() {
  auto store = kvplat::SystemRegistry();
  if (!store) return kvwin32::kDefaultDoubleClickTime;
  auto key = store->OpenKey(kvplat::RegistryStore::Root(kvplat::RegHive::CurrentUser), kvwin32::kMouseKey);
  if (!key.ok()) return kvwin32::kDefaultDoubleClickTime;
  auto value = store->QueryValue(*key, kvwin32::kDoubleClickValue);
  if (!value.ok()) return kvwin32::kDefaultDoubleClickTime;
  // Only a string value is used; any other type reads as empty and gives the default.
  const std::string text = value->type == kvplat::RegType::Sz ? kvplat::RegDataToUtf8(value->data) : std::string();
  // At most nine digits, so std::stoul cannot throw and the value fits in UINT.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kvwin32::kDefaultDoubleClickTime;
  }
  const auto ms = static_cast<UINT>(std::stoul(text));
  if (ms == 0) return kvwin32::kDefaultDoubleClickTime;
  // Example: "12000" gives 5000, "0" gives 500.
  return std::min(ms, kvwin32::kMaxDoubleClickTime);
}

BOOL SetDoubleClickTime(UINT uInterval) {
  // Clamped the same way GetDoubleClickTime reads, so the stored string reads back unchanged: 0
  // stores 500, 9000 stores 5000.
  const UINT ms = uInterval == 0 ? kvwin32::kDefaultDoubleClickTime : std::min(uInterval, kvwin32::kMaxDoubleClickTime);
  auto store = kvplat::SystemRegistry();
  if (!store) return FALSE;
  auto key = store->CreateKey(kvplat::RegistryStore::Root(kvplat::RegHive::CurrentUser), kvwin32::kMouseKey);
  if (!key.ok()) return FALSE;
  const auto data = kvplat::RegSzData(std::string_view(std::to_string(ms)));
  if (store->SetValue(*key, kvwin32::kDoubleClickValue, kvplat::RegType::Sz, data) != kvplat::RegStatus::Ok) {
    return FALSE;
  }
  // The listener is copied under the lock and called outside it, and only after the value was
  // written.
  std::function<void(UINT)> listener;
  {
    std::lock_guard guard(kvwin32::State().lock);
    listener = kvwin32::State().doubleClickListener;
  }
  if (listener) listener(ms);
  return TRUE;
}

// Only two actions are handled and the fourth argument is ignored; SPI_SETDOUBLECLICKTIME takes
// the time from uiParam.
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT) {
  switch (uiAction) {
    case SPI_SETDOUBLECLICKTIME: return SetDoubleClickTime(uiParam);
    case SPI_GETWORKAREA: {
      if (!pvParam) return FALSE;
      const auto monitors = kvwin32::Monitors();
      *static_cast<RECT*>(pvParam) = monitors[kvwin32::PrimaryIndex(monitors)].rect;
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT fWinIni) {
  // Neither handled action passes strings, so the wide form forwards unchanged.
  return SystemParametersInfoA(uiAction, uiParam, pvParam, fWinIni);
}
