// The window table of this process, and the seam through which windows of other processes are reached.
//
// Every window the process registers gets a handle that carries the process id in its upper half, so
// handles stay unique across the programs of a machine. Messages to a handle the table does not know
// go to the remote-window transport, when one is installed; that transport publishes the local windows
// (it is told of each one that appears or goes) and hands messages that arrive from other processes to
// DeliverPostedMessage / DeliverSentMessage.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "winuser.h"

namespace kvwin32 {

struct WindowInfo {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  DWORD threadId = 0;
  // A top-level window: one that other processes find (FindWindowA) and reach.
  bool topLevel = false;
};

// What the window manager does to a window: position, size, z-order, visibility. The VCL's forms and
// the plain windows give one; SetWindowPos and ShowWindow call it on the window's thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // insertAfter: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or a window; flags SWP_*.
  virtual void SetPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) = 0;
  // nCmdShow SW_*; returns whether the window was visible before.
  virtual bool Show(int nCmdShow) = 0;
  // DestroyWindow on the window's thread, before the window leaves the table.
  virtual void Destroying() {}
};

struct WindowSpec {
  std::string className;
  std::string title;
  WindowProc proc;
  bool topLevel = false;
  std::shared_ptr<WindowHost> host;
  UINT classStyle = 0;  // CS_* of the window's class
};

// Registers a window of this process, owned by the calling thread (see CreateLocalWindow).
HWND CreateLocalWindow(WindowSpec request);

// The host of a local window; null for a window without one or a handle of no local window.
std::shared_ptr<WindowHost> HostOf(HWND hwnd);

// Runs task on the thread that owns the window, as SendMessageA runs a window procedure there, and
// returns its result; nullopt when the window is not local.
std::optional<LRESULT> RunOnWindowThread(HWND hwnd, const std::function<LRESULT()>& task);

// Runs what other threads sent to the calling thread's windows (a thread that waits for something
// else meanwhile calls it, so that two threads or processes sending to each other do not block).
void ServeSentMessages();

// A thread whose messages wait in another event loop as well (the toolkit's) gives GetMessage the way
// to wait there: pump returns after it handled the loop's events or was woken by a queued message
// (SetQueueWakeHandler). One per thread, set by the thread itself; nullptr removes it.
void SetQueuePump(std::function<void()> pump);

class RemoteWindows {
 public:
  virtual ~RemoteWindows() = default;
  // A message for a window of another process; false when no such window exists.
  virtual bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // nullopt when no such window exists.
  virtual std::optional<LRESULT> Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // A window of another process by class and title (nullptr matches any); nullptr when none.
  virtual HWND Find(const char* className, const char* title) = 0;
  // A local window appeared or changed its title / went away.
  virtual void Published(const WindowInfo& window) = 0;
  virtual void Withdrawn(HWND hwnd) = 0;
  // SetWindowPos and ShowWindow on a window of another process; false when it could not be reached.
  virtual bool SetPos(HWND, HWND /*insertAfter*/, int /*x*/, int /*y*/, int /*cx*/, int /*cy*/, UINT /*flags*/) {
    return false;
  }
  virtual std::optional<bool> Show(HWND, int /*nCmdShow*/) { return std::nullopt; }
  // Asks the owner of a window of another process to write its picture (window_picture.h); true when
  // it was written.
  virtual bool SavePicture(HWND) { return false; }
};

// Installs the transport (nullptr brings back the default one, which reaches the windows of the
// other processes of the system root: remote_windows.h). The caller keeps it alive while installed.
void SetRemoteWindows(RemoteWindows* remote);

// The transport in force.
RemoteWindows& RemoteWindowsInForce();

// The windows this process has registered, in registration order.
std::vector<WindowInfo> LocalWindows();

// A message that arrived from another process for a local window: queued as PostMessageA does, or
// run on the window's thread as SendMessageA does. False / nullopt when the window is not local.
bool DeliverPostedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> DeliverSentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace kvwin32
