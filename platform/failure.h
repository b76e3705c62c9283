// The failure hook: how every layer of the platform reports a misuse by its caller (a wait at the wrong
// IRQL, a request completed twice, a wait that would never end under the virtual clock).
//
// By default a failure prints its message to stderr and aborts the process, so a test that trips it
// fails loudly at the faulty call. A test that wants to see a check fire installs a hook that records
// the message instead (ScopedFailureHook); the reporting routine then returns and the layer goes on with
// a safe result (a wait ends as timed out, a second completion is ignored).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvplat {

using FailureHook = std::function<void(const std::string& message)>;

// Reports a misuse through the hook in force. Safe from any thread.
void ReportFailure(const std::string& message);

// Replaces the hook (an empty hook restores the default) and returns the previous one.
FailureHook SetFailureHook(FailureHook hook);

// Records every failure reported during its lifetime instead of aborting; restores the previous hook.
class ScopedFailureRecorder {
 public:
  ScopedFailureRecorder();
  ~ScopedFailureRecorder();
  ScopedFailureRecorder(const ScopedFailureRecorder&) = delete;
  ScopedFailureRecorder& operator=(const ScopedFailureRecorder&) = delete;

  // The messages recorded so far, in order.
  std::vector<std::string> messages() const;
  // True when some recorded message contains text.
  bool Saw(const std::string& text) const;
  void Clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
  FailureHook previous_;
};

}  // namespace kvplat
