// Plain Win32 windows: the class table, windows with a procedure and the "STATIC" control, the
// default procedure, the wide message calls, and the cursor count.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "pointer.h"
#include "window_table.h"
#include "wingui.h"

namespace kvwin32 {
namespace {

// The built-in class, matched without case; RegisterClassW refuses this name, and its windows have
// no procedure of their own.
constexpr const char* kStaticClass = "STATIC";

struct WindowClass {
  std::string name;  // as registered
  UINT style = 0;
  WNDPROC proc = nullptr;
  COLORREF background = 0xFFFFFF;
};

std::string Lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

class PlainWindow;

// nextAtom starts at 0xC000 and grows with each successful registration; UnregisterClassW does not
// give atoms back.
struct PlainState {
  std::mutex lock;  // guards every member
  std::map<std::string, WindowClass> classes;  // by lower-case name
  std::map<HWND, std::shared_ptr<PlainWindow>> windows;
  PlainWindowPresenter* presenter = nullptr;
  ATOM nextAtom = 0xC000;
};

// The state is allocated once and never deleted, so it outlives static destructors.
PlainState& State() {
  static PlainState* state = new PlainState;
  return *state;
}

// The ShowCursor display count: the pointer is hidden over these windows while it is below zero.
std::atomic<int> g_cursorCount{0};

// Returns a shared copy, so the window stays alive after the table lock is released, even if it is
// erased meanwhile.
std::shared_ptr<PlainWindow> Find(HWND hwnd) {
  std::lock_guard guard(State().lock);
  auto it = State().windows.find(hwnd);
  return it == State().windows.end() ? nullptr : it->second;
}

// A window made by CreateWindowExW: what the window manager keeps of it, and its picture.
class PlainWindow : public WindowHost {
 public:
  PlainWindow(PlainWindowState state, HWND parent, int id, PlainWindowPresenter* presenter)
      : parent_(parent), id_(id), presenter_(presenter), state_(std::move(state)) {}

  // Must run after the handle is in the table and before WM_CREATE. A child finds its parent's
  // native object through the table, so the parent must already be attached; the native object is
  // built from a snapshot of the state.
  void Attach(HWND hwnd) {
    hwnd_ = hwnd;
    if (presenter_) {
      void* parentNative = nullptr;
      if (auto p = Find(parent_)) parentNative = p->native_;
      native_ = presenter_->Create(hwnd, Snapshot(), parentNative);
    }
    Place(true);
  }

  // A move keeps the size, and the size is applied after the move. Example: rect {10,10,110,60}
  // with x=20, y=30, cx=50, cy=40 and no flags becomes {20,30,120,80}, then {20,30,70,70}.
  // Negative sizes clamp to zero. The state changes under lock_; the presenter and the pointer are
  // told after it is released.
  void SetPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override {
    {
      std::lock_guard guard(lock_);
      if (!(flags & SWP_NOMOVE)) {
        const LONG w = state_.rect.right - state_.rect.left;
        const LONG h = state_.rect.bottom - state_.rect.top;
        state_.rect = RECT{x, y, x + w, y + h};
      }
      if (!(flags & SWP_NOSIZE)) {
        state_.rect.right = state_.rect.left + std::max(cx, 0);
        state_.rect.bottom = state_.rect.top + std::max(cy, 0);
      }
      if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) state_.topmost = true;
        if (insertAfter == HWND_NOTOPMOST) state_.topmost = false;
      }
      if (flags & SWP_SHOWWINDOW) state_.visible = true;
      if (flags & SWP_HIDEWINDOW) state_.visible = false;
    }
    Present();
    // The window is raised only when the z-order is applied and it does not go to the bottom.
    Place(!(flags & SWP_NOZORDER) && insertAfter != HWND_BOTTOM);
  }

  // Any command other than SW_HIDE shows the window; the result is the visibility before the call.
  bool Show(int nCmdShow) override {
    bool was;
    {
      std::lock_guard guard(lock_);
      was = state_.visible;
      state_.visible = nCmdShow != SW_HIDE;
    }
    Present();
    Place(nCmdShow != SW_HIDE);
    return was;
  }

  // Children are collected under the table lock but destroyed without it, because each
  // DestroyWindow comes back here and takes that lock. Children go first, then WM_DESTROY, then
  // the native object.
  void Destroying() override {
    std::vector<HWND> children;
    {
      std::lock_guard guard(kvwin32::State().lock);
      for (const auto& [h, w] : kvwin32::State().windows) {
        if (w->parent_ == hwnd_) children.push_back(h);
      }
    }
    for (HWND child : children) DestroyWindow(child);
    CallProc(WM_DESTROY, 0, 0);
    if (presenter_ && native_) presenter_->Destroy(native_);
    native_ = nullptr;
    // The entry is erased last, so Find still sees the window while its procedure handles
    // WM_DESTROY.
    std::lock_guard guard(kvwin32::State().lock);
    kvwin32::State().windows.erase(hwnd_);
  }

  void SetText(const std::string& text) {
    {
      std::lock_guard guard(lock_);
      state_.text = text;
    }
    Present();
  }

  void SetCursorHidden(bool hidden) {
    {
      std::lock_guard guard(lock_);
      state_.cursorHidden = hidden;
    }
    Present();
  }

  PlainWindowState Snapshot() {
    std::lock_guard guard(lock_);
    return state_;
  }

  void SetProc(WNDPROC proc) { proc_ = proc; }
  // Without a procedure (the STATIC class) messages go to DefWindowProcW.
  LRESULT CallProc(UINT msg, WPARAM w, LPARAM l) { return proc_ ? proc_(hwnd_, msg, w, l) : DefWindowProcW(hwnd_, msg, w, l); }
  HWND parent() const { return parent_; }
  int id() const { return id_; }

 private:
  // Does nothing without a presenter, or before Attach has made the native object.
  void Present() {
    if (presenter_ && native_) presenter_->Update(native_, Snapshot());
  }

  // A top-level window tells the system pointer where it is (its client area is the whole window).
  void Place(bool raise) {
    // Children, and windows not yet attached, are never published; a top-level window's client
    // origin is its rect's top-left corner.
    if (parent_ || !hwnd_) return;
    const auto state = Snapshot();
    PlacePointerWindow(hwnd_, PointerPlacement{state.rect, POINT{state.rect.left, state.rect.top}, state.visible, state.topmost},
                       raise);
  }

  HWND hwnd_ = nullptr;
  HWND parent_;
  int id_;
  WNDPROC proc_ = nullptr;
  PlainWindowPresenter* presenter_;
  void* native_ = nullptr;
  std::mutex lock_;  // guards state_
  PlainWindowState state_;
};

// Relies on GetStockObject's index-plus-one encoding; WHITE_BRUSH, NULL_BRUSH, null and any other
// brush all give white.
COLORREF BrushColour(HBRUSH brush) {
  // Stock brushes are their index plus one (GetStockObject); others count as white.
  switch (reinterpret_cast<std::uintptr_t>(brush)) {
    case LTGRAY_BRUSH + 1: return 0xC0C0C0;
    case GRAY_BRUSH + 1: return 0x808080;
    case DKGRAY_BRUSH + 1: return 0x404040;
    case BLACK_BRUSH + 1: return 0x000000;
    default: return 0xFFFFFF;
  }
}

}  // namespace

// The presenter is read when a window is created, so windows that already exist keep the one they
// had.
void SetPlainWindowPresenter(PlainWindowPresenter* presenter) {
  std::lock_guard guard(State().lock);
  State().presenter = presenter;
}

std::optional<PlainWindowState> PlainWindowStateOf(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return std::nullopt;
  return w->Snapshot();
}

}  // namespace kvwin32

using kvwin32::State;

// Indices outside WHITE_BRUSH to NULL_BRUSH give null; adding one keeps index 0 from becoming a
// null handle.
HGDIOBJ GetStockObject(int i) {
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(i + 1));
}

// Needs a procedure and a non-empty name. A name equal without case to one already registered, or
// to STATIC, fails with 0.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || !*lpWndClass->lpszClassName) return 0;
  kvwin32::WindowClass cls;
  cls.name = kvwin32::WideToUtf8(lpWndClass->lpszClassName);
  cls.style = lpWndClass->style;
  cls.proc = lpWndClass->lpfnWndProc;
  cls.background = kvwin32::BrushColour(lpWndClass->hbrBackground);
  const auto key = kvwin32::Lower(cls.name);
  std::lock_guard guard(State().lock);
  if (key == kvwin32::Lower(kvwin32::kStaticClass) || State().classes.count(key)) return 0;
  State().classes[key] = cls;
  return State().nextAtom++;
}

// Windows already created keep their own copy of the class.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (!lpClassName) return FALSE;
  std::lock_guard guard(State().lock);
  return State().classes.erase(kvwin32::Lower(kvwin32::WideToUtf8(lpClassName))) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) return nullptr;
  const std::string className = kvwin32::WideToUtf8(lpClassName);
  const bool isStatic = kvwin32::Lower(className) == kvwin32::Lower(kvwin32::kStaticClass);
  const bool child = (dwStyle & WS_CHILD) != 0;
  // A child needs a parent from this table; a parent made elsewhere is refused.
  if (child && !kvwin32::Find(hWndParent)) return nullptr;
  kvwin32::WindowClass cls;
  kvwin32::PlainWindowPresenter* presenter;
  {
    std::lock_guard guard(State().lock);
    presenter = State().presenter;
    if (!isStatic) {
      auto it = State().classes.find(kvwin32::Lower(className));
      // An unregistered class name creates nothing.
      if (it == State().classes.end()) return nullptr;
      cls = it->second;
    }
  }
  kvwin32::PlainWindowState state;
  state.className = isStatic ? kvwin32::kStaticClass : cls.name;
  state.text = kvwin32::WideToUtf8(lpWindowName);
  state.style = dwStyle;
  state.exStyle = dwExStyle;
  state.rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
  state.visible = (dwStyle & WS_VISIBLE) != 0;
  state.topmost = (dwExStyle & WS_EX_TOPMOST) != 0;
  state.background = isStatic ? 0xFFFFFF : cls.background;
  // A child takes its parent's background, overriding the class's.
  if (child) {
    if (auto parent = kvwin32::PlainWindowStateOf(hWndParent)) state.background = parent->background;
  }
  state.isStatic = isStatic;
  state.cursorHidden = kvwin32::g_cursorCount.load() < 0;

  // For a child, hMenu carries the control id that GetDlgItem matches.
  const int id = child ? static_cast<int>(reinterpret_cast<std::intptr_t>(hMenu)) : 0;
  auto window = std::make_shared<kvwin32::PlainWindow>(state, child ? hWndParent : nullptr, id, presenter);
  window->SetProc(isStatic ? nullptr : cls.proc);
  kvwin32::WindowSpec request;
  request.className = state.className;
  request.title = state.text;
  request.topLevel = !child;
  request.host = window;
  request.classStyle = isStatic ? 0 : cls.style;
  // A weak reference, so the window manager's procedure does not keep the window alive; once it is
  // gone, messages answer 0.
  std::weak_ptr<kvwin32::PlainWindow> weak = window;
  request.proc = [weak](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    auto self = weak.lock();
    return self ? self->CallProc(m, w, l) : 0;
  };
  const HWND hwnd = kvwin32::CreateLocalWindow(std::move(request));
  {
    // The window enters the table before Attach and WM_CREATE, so Find and the table's callers see
    // it during creation.
    std::lock_guard guard(State().lock);
    State().windows[hwnd] = window;
  }
  window->Attach(hwnd);
  CREATESTRUCTW create;
  create.lpCreateParams = lpParam;
  create.hInstance = hInstance;
  create.hMenu = hMenu;
  create.hwndParent = hWndParent;
  create.cx = nWidth;
  create.cy = nHeight;
  create.x = X;
  create.y = Y;
  create.style = static_cast<LONG>(dwStyle);
  create.lpszName = lpWindowName;
  create.lpszClass = lpClassName;
  create.dwExStyle = dwExStyle;
  // A procedure answering -1 to WM_CREATE destroys the window, and the call returns null.
  if (window->CallProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

// WM_CLOSE destroys the window; WM_SETTEXT updates both the window manager's text and the plain
// state; every other message answers 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM lParam) {
  switch (Msg) {
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SETTEXT: {
      const std::string text = kvwin32::WideToUtf8(reinterpret_cast<LPCWSTR>(lParam));
      SetWindowTextA(hWnd, text.c_str());
      if (auto w = kvwin32::Find(hWnd)) w->SetText(text);
      return TRUE;
    }
    default:
      return 0;
  }
}

// The wide message calls forward unchanged to the narrow ones.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return GetMessageA(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  return PeekMessageA(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}

LRESULT DispatchMessageW(const MSG* lpMsg) { return DispatchMessageA(lpMsg); }

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(hWnd, Msg, wParam, lParam);
}

// Reads through a 4096-byte buffer, then copies at most nMaxCount-1 characters and always
// terminates. Example: text "hello" with nMaxCount 4 gives "hel" and returns 3.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  char buffer[4096];
  GetWindowTextA(hWnd, buffer, sizeof buffer);
  const std::wstring text = kvwin32::Utf8ToWide(buffer);
  const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::wmemcpy(lpString, text.data(), n);
  lpString[n] = L'\0';
  return static_cast<int>(n);
}

// Plain windows get the text through WM_SETTEXT, so their procedure sees it; a null string becomes
// empty.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (kvwin32::Find(hWnd)) {
    const wchar_t empty[] = L"";
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : empty)) ? TRUE : FALSE;
  }
  return SetWindowTextA(hWnd, kvwin32::WideToUtf8(lpString).c_str());
}

HWND GetParent(HWND hWnd) {
  auto w = kvwin32::Find(hWnd);
  return w ? w->parent() : nullptr;
}

// The first child in handle order with that parent and id wins.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::lock_guard guard(State().lock);
  for (const auto& [h, w] : State().windows) {
    if (w->parent() == hDlg && w->id() == nIDDlgItem) return h;
  }
  return nullptr;
}

// A handle that is not in the table counts as hidden.
BOOL IsWindowVisible(HWND hWnd) {
  auto state = kvwin32::PlainWindowStateOf(hWnd);
  if (!state || !state->visible) return FALSE;
  // A child shows only while its parent does.
  const HWND parent = GetParent(hWnd);
  return parent ? IsWindowVisible(parent) : TRUE;
}

// A child's rect is kept relative to its parent and made absolute by adding the parent's window
// rect, recursively. Example: child {5,5,25,15} in a parent at {100,50,...} gives {105,55,125,65}.
BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  auto state = kvwin32::PlainWindowStateOf(hWnd);
  // Any other top-level window: where its program published it for the pointer.
  if (!state) return lpRect && kvwin32::PointerWindowRect(hWnd, lpRect) ? TRUE : FALSE;
  if (!lpRect) return FALSE;
  *lpRect = state->rect;
  if (const HWND parent = GetParent(hWnd)) {
    RECT p;
    GetWindowRect(parent, &p);
    lpRect->left += p.left;
    lpRect->right += p.left;
    lpRect->top += p.top;
    lpRect->bottom += p.top;
  }
  return TRUE;
}

// The count changes atomically; each window is updated on its own thread. Example: two hides from
// 0 give -2, and one show gives -1, still hidden.
int ShowCursor(BOOL bShow) {
  const int count = bShow ? ++kvwin32::g_cursorCount : --kvwin32::g_cursorCount;
  std::vector<HWND> windows;
  {
    std::lock_guard guard(State().lock);
    for (const auto& [h, w] : State().windows) windows.push_back(h);
  }
  for (HWND h : windows) {
    kvwin32::RunOnWindowThread(h, [h, count]() -> LRESULT {
      if (auto w = kvwin32::Find(h)) w->SetCursorHidden(count < 0);
      return 0;
    });
  }
  return count;
}
