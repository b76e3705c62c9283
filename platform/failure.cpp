// The failure hook.
#include "failure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kvplat {
namespace {

std::mutex g_hookLock;  // guards g_hook
FailureHook g_hook;

}  // namespace

// The hook is copied under the lock and called outside it. The hook may therefore call
// SetFailureHook without deadlock, and a concurrent replacement cannot destroy the copy mid-call.
// With no hook set, the message goes to stderr and the process aborts.
void ReportFailure(const std::string& message) {
  FailureHook hook;
  {
    std::lock_guard guard(g_hookLock);
    hook = g_hook;
  }
  if (hook) {
    hook(message);
    return;
  }
  std::fprintf(stderr, "\n*** platform failure: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

FailureHook SetFailureHook(FailureHook hook) {
  std::lock_guard guard(g_hookLock);
  // Returns the hook being replaced, so callers can put it back.
  return std::exchange(g_hook, std::move(hook));
}

struct ScopedFailureRecorder::State {
  mutable std::mutex lock;  // guards messages
  std::vector<std::string> messages;
};

ScopedFailureRecorder::ScopedFailureRecorder() : state_(std::make_shared<State>()) {
  // The lambda holds its own reference to state_, so the message store stays alive as long as any
  // copy of the hook does.
  previous_ = SetFailureHook([state = state_](const std::string& message) {
    std::lock_guard guard(state->lock);
    state->messages.push_back(message);
  });
}

// Restores whatever hook was in place at construction. Recorders that nest must therefore end in
// reverse order.
ScopedFailureRecorder::~ScopedFailureRecorder() { SetFailureHook(std::move(previous_)); }

std::vector<std::string> ScopedFailureRecorder::messages() const {
  std::lock_guard guard(state_->lock);
  return state_->messages;
}

bool ScopedFailureRecorder::Saw(const std::string& text) const {
  std::lock_guard guard(state_->lock);
  return std::any_of(state_->messages.begin(), state_->messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

void ScopedFailureRecorder::Clear() {
  std::lock_guard guard(state_->lock);
  state_->messages.clear();
}

}  // namespace kvplat
