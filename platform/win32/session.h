// Ending the user's session: ExitWindowsEx.
//
// Every call is recorded (SessionEndRequests). Only a log-off (EWX_LOGOFF, with or without EWX_FORCE /
// EWX_FORCEIFHUNG) can be granted, and only on a desktop session (XDG_SESSION_ID set) whose machine
// allows it: the root's setting "AllowSessionEnd" = 1 (settings.h), or a test's hook. The session then
// ends through the login manager ("loginctl terminate-session <id>") and the call returns TRUE.
// Otherwise the call is refused as the platform refuses a caller without the right: FALSE, last error
// ERROR_PRIVILEGE_NOT_HELD. Shut-down, restart and power-off are always refused.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "windef.h"
#include "winerror.h"

constexpr UINT EWX_LOGOFF = 0x00000000;
constexpr UINT EWX_SHUTDOWN = 0x00000001;
constexpr UINT EWX_REBOOT = 0x00000002;
constexpr UINT EWX_FORCE = 0x00000004;
constexpr UINT EWX_POWEROFF = 0x00000008;
constexpr UINT EWX_FORCEIFHUNG = 0x00000010;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

namespace kvwin32 {

struct SessionEndRequest {
  UINT flags = 0;
  DWORD reason = 0;
  bool granted = false;
};

// Every ExitWindowsEx call of this process, in order.
std::vector<SessionEndRequest> SessionEndRequests();
void ClearSessionEndRequests();

// Tests: answers ExitWindowsEx instead of the setting and the login manager for its lifetime; the
// answer TRUE means the session would end (nothing is ended). The previous hook comes back when it goes.
class ScopedSessionEndHook {
 public:
  explicit ScopedSessionEndHook(std::function<BOOL(UINT flags, DWORD reason)> answer);
  ~ScopedSessionEndHook();
  ScopedSessionEndHook(const ScopedSessionEndHook&) = delete;
  ScopedSessionEndHook& operator=(const ScopedSessionEndHook&) = delete;

 private:
  std::function<BOOL(UINT, DWORD)> previous_;
};

}  // namespace kvwin32
