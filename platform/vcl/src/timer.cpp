// TTimer on the platform's clock. The clock calls back on its own thread (real time) or on the thread
// that advances it (virtual time); the callback posts WM_TIMER to the timer's window, so OnTimer always
// runs on the GUI thread. Under the virtual clock, the GUI thread that advances time also handles the
// ticks at once, each at its own due time, through the clock's settle routine.
#include <mutex>

#include "clock.h"
#include "qt_internal.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"

namespace kvvcl::detail {

struct TimerState {
  std::mutex lock;  // guards every field
  HWND hwnd = nullptr;
  std::uint64_t generation = 0;
  kvplat::CallbackId callback = 0;
  kvplat::Time100ns period = 0;
  bool pending = false;  // a WM_TIMER of this generation waits in the queue: ticks do not pile up
};

namespace {

void Arm(const std::shared_ptr<TimerState>& state, std::uint64_t generation, kvplat::Time100ns deadline) {
  std::weak_ptr<TimerState> weak = state;
  state->callback = kvplat::ScheduleAt(deadline, [weak, generation, deadline] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard guard(s->lock);
    if (s->generation != generation) return;
    if (!s->pending) {
      s->pending = true;
      PostMessageA(s->hwnd, WM_TIMER, static_cast<WPARAM>(generation), 0);
    }
    Arm(s, generation, deadline + s->period);
  });
}

// Handles the ticks waiting for the calling thread after each virtual firing.
void SettleTimers() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    try {
      DispatchMessageA(&msg);
    } catch (...) {
      Application->HandleException(Application);
    }
  }
}

void RegisterSettle() {
  static std::once_flag once;
  std::call_once(once, [] { kvplat::AddSettleRoutine(SettleTimers); });
}

}  // namespace
}  // namespace kvvcl::detail

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), state_(std::make_shared<kvvcl::detail::TimerState>()) {
  kvvcl::detail::RegisterSettle();
  state_->hwnd = kvwin32::CreateLocalWindow("TTimer", "", [this](HWND, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_TIMER) Tick(static_cast<std::uint64_t>(w));
    return LRESULT(0);
  });
  Restart();
}

TTimer::~TTimer() {
  Stop();
  DestroyWindow(state_->hwnd);
}

void TTimer::SetEnabled(const bool& v) {
  if (v == enabled_) return;
  enabled_ = v;
  if (v) {
    Restart();
  } else {
    Stop();
  }
}

void TTimer::SetInterval(const unsigned& v) {
  if (v == interval_) return;
  interval_ = v;
  Restart();
}

void TTimer::Stop() {
  std::lock_guard guard(state_->lock);
  // A tick of the old generation still in the queue is dropped when it arrives; it must not hold back
  // the ticks of a restart.
  state_->pending = false;
  ++state_->generation;
  if (state_->callback) kvplat::CancelScheduled(state_->callback);
  state_->callback = 0;
}

void TTimer::Restart() {
  Stop();
  if (!enabled_ || interval_ == 0) return;
  std::lock_guard guard(state_->lock);
  state_->period = static_cast<kvplat::Time100ns>(interval_) * kvplat::kTicksPerMs;
  kvvcl::detail::Arm(state_, state_->generation, kvplat::MonotonicNow() + state_->period);
}

void TTimer::Tick(std::uint64_t generation) {
  {
    std::lock_guard guard(state_->lock);
    if (generation != state_->generation) return;
    state_->pending = false;
  }
  if (enabled_ && OnTimer && !Destroying()) OnTimer(this);
}
