// Plain Win32 windows, as a program without the VCL makes them: window classes, windows with a
// procedure, the "STATIC" text control, the wide message loop, and what moves, shows and hides a
// window (also a window of another process of the root: remote_windows.h).
//
// A window made here lives in the window table like any other; its top-level windows are published
// for FindWindowA. It is drawn by the presenter the GUI layer installs (a real window on a desktop,
// an invisible one on the toolkit's offscreen platform); without a presenter it exists without being
// drawn, which is all a test of its procedure needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "windef.h"
#include "winuser.h"

using HINSTANCE = HANDLE;
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
using HGDIOBJ = void*;
using ATOM = WORD;
using COLORREF = DWORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// GetClassLongW's index of the class style.
constexpr int GCL_STYLE = -26;

constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// Styles of the "STATIC" control.
constexpr DWORD SS_LEFT = 0x00000000;
constexpr DWORD SS_CENTER = 0x00000001;
constexpr DWORD SS_RIGHT = 0x00000002;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;
constexpr int SW_FORCEMINIMIZE = 11;

// SetWindowPos.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<std::intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<std::intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2)))
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOCOPYBITS = 0x0100;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
HGDIOBJ GetStockObject(int i);

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// 0 for a class without procedure or name, or one that exists already (a system class such as
// "STATIC" too).
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// GCL_STYLE: the style of the window's class (the VCL's windows have CS_DBLCLKS); 0 for another index or
// a window that is not this program's.
DWORD GetClassLongW(HWND hWnd, int nIndex);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
// The window procedure gets WM_CREATE (lParam: CREATESTRUCTW*) before the call returns; -1 from it
// destroys the window and the call returns null. A child (WS_CHILD) needs its parent; a "STATIC"
// child shows its text. hMenu is a child's control id. Null for an unknown class.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// WM_CLOSE destroys the window; WM_SETTEXT (lParam: LPCWSTR) sets its text; everything else answers 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
BOOL IsWindowVisible(HWND hWnd);
BOOL GetWindowRect(HWND hWnd, RECT* lpRect);
// Hides the mouse cursor over the process's windows while the count is below 0; returns the count.
int ShowCursor(BOOL bShow);

// Both act on local windows (on their thread) and on the top-level windows of other processes.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hWnd, int nCmdShow);

namespace kvwin32 {

// What a presenter draws of a plain window.
struct PlainWindowState {
  std::string className;
  std::string text;  // UTF-8
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect;  // screen coordinates for a top-level window, parent's client coordinates for a child
  bool visible = false;
  bool topmost = false;
  COLORREF background = 0xFFFFFF;
  bool isStatic = false;
  bool cursorHidden = false;
};

// Draws plain windows with a toolkit. Calls come on the window's thread; native is what Create
// returned. The presenter reports the user's input by posting or sending the window's messages.
class PlainWindowPresenter {
 public:
  virtual ~PlainWindowPresenter() = default;
  virtual void* Create(HWND hwnd, const PlainWindowState& state, void* parentNative) = 0;
  virtual void Update(void* native, const PlainWindowState& state) = 0;
  virtual void Destroy(void* native) = 0;
};

// Installs the presenter for windows made from now on (nullptr: none). The caller keeps it alive.
void SetPlainWindowPresenter(PlainWindowPresenter* presenter);

// The state of a plain window of this process (tests look at what a window shows); nullopt for
// another handle.
std::optional<PlainWindowState> PlainWindowStateOf(HWND hwnd);

}  // namespace kvwin32
