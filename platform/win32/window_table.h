// The window table of this process, and the seam through which windows of other processes are reached.
//
// Every window the process registers gets a handle that carries the process id in its upper half, so
// handles stay unique across the programs of a machine. Messages to a handle the table does not know
// go to the remote-window transport, when one is installed; that transport publishes the local windows
// (it is told of each one that appears or goes) and hands messages that arrive from other processes to
// DeliverPostedMessage / DeliverSentMessage.
#pragma once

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
};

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
};

// Installs the transport (nullptr removes it). The caller keeps it alive while installed.
void SetRemoteWindows(RemoteWindows* remote);

// The windows this process has registered, in registration order.
std::vector<WindowInfo> LocalWindows();

// A message that arrived from another process for a local window: queued as PostMessageA does, or
// run on the window's thread as SendMessageA does. False / nullopt when the window is not local.
bool DeliverPostedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> DeliverSentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace kvwin32
