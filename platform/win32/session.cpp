// ExitWindowsEx: recorded, granted only for a log-off the machine or a test allows.
#include "session.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "settings.h"
#include "process_spawn.h"
#include "winerror.h"

namespace kvwin32 {
namespace {

struct SessionState {
  std::mutex lock;  // guards every member
  std::vector<SessionEndRequest> requests;
  std::function<BOOL(UINT, DWORD)> hook;
};

SessionState& State() {
  static SessionState state;
  return state;
}

// The desktop session's id when it is one the login manager can name safely.
std::optional<std::string> DesktopSessionId() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (!id || !*id) return std::nullopt;
  const std::string value = id;
  // Only letters and digits pass. The id given to loginctl as an argument therefore carries no
  // space, dash or other punctuation, and an unset or empty variable also yields nullopt.
  for (unsigned char c : value) {
    if (!std::isalnum(c)) return std::nullopt;
  }
  return value;
}

BOOL EndDesktopSession() {
  // The machine's consent is checked first. A missing setting counts as 0, so the call is refused
  // before the session id or the search path is looked at.
  if (Win32SettingDword("AllowSessionEnd").value_or(0) != 1) return FALSE;
  const auto session = DesktopSessionId();
  const auto loginctl = FindInSearchPath("loginctl");
  if (!session || !loginctl) return FALSE;
  // The child is spawned detached, so TRUE means only that loginctl was started (SpawnDetached
  // returned 0), not that the session has already ended.
  return SpawnDetached(*loginctl, {loginctl->string(), "terminate-session", *session}) == 0 ? TRUE : FALSE;
}

}  // namespace

std::vector<SessionEndRequest> SessionEndRequests() {
  std::lock_guard guard(State().lock);
  return State().requests;
}

void ClearSessionEndRequests() {
  std::lock_guard guard(State().lock);
  State().requests.clear();
}

ScopedSessionEndHook::ScopedSessionEndHook(std::function<BOOL(UINT, DWORD)> answer) {
  std::lock_guard guard(State().lock);
  // The replaced hook is kept so the destructor can put it back. Nested scopes therefore unwind in
  // reverse order.
  previous_ = std::exchange(State().hook, std::move(answer));
}

ScopedSessionEndHook::~ScopedSessionEndHook() {
  std::lock_guard guard(State().lock);
  State().hook = std::move(previous_);
}

}  // namespace kvwin32

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  auto& state = kvwin32::State();
  std::function<BOOL(UINT, DWORD)> hook;
  {
    std::lock_guard guard(state.lock);
    // The hook is copied out and then called without the lock held. A hook that itself calls
    // SessionEndRequests or ExitWindowsEx does not deadlock on the mutex.
    hook = state.hook;
  }
  constexpr UINT kForceFlags = EWX_FORCE | EWX_FORCEIFHUNG;
  // Masking out the two force bits leaves EWX_LOGOFF (0) only for a log-off. For example, 0x14
  // gives 0 and may be granted, while 0x05 (shut-down with force) gives 1 and is refused without
  // asking the hook.
  const bool logOff = (uFlags & ~kForceFlags) == EWX_LOGOFF;
  BOOL granted = FALSE;
  if (logOff) granted = hook ? hook(uFlags, dwReason) : kvwin32::EndDesktopSession();
  {
    std::lock_guard guard(state.lock);
    // Refused calls are recorded too, after the decision, so granted holds the outcome.
    state.requests.push_back(kvwin32::SessionEndRequest{uFlags, dwReason, granted != FALSE});
  }
  if (!granted) SetLastError(ERROR_PRIVILEGE_NOT_HELD);
  return granted;
}
