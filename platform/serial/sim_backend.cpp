// The line to an in-process controller simulator, driven by the platform clock.
#include "sim_backend.h"

#include <algorithm>

#include "clock.h"

namespace kvplat::serial {
namespace {

// Reads the platform monotonic clock and divides by kTicksPerMs, truncating, so a time part-way
// through a millisecond counts as that millisecond's start; the controller is only ever advanced
// in whole milliseconds.
std::uint64_t NowMs() { return static_cast<std::uint64_t>(MonotonicNow() / kTicksPerMs); }

}  // namespace

// Baud, data bits and stop bits are copied unchanged and parity is mapped case by case; a parity
// value outside the five cases leaves line.parity as kvsim::LineSettings sets it.
kvsim::LineSettings ToSimLine(const LineConfig& config) {
  kvsim::LineSettings line;
  line.baud = config.baud;
  line.dataBits = config.dataBits;
  line.stopBits = config.stopBits;
  switch (config.parity) {
    case LineParity::None: line.parity = kvsim::Parity::None; break;
    case LineParity::Odd: line.parity = kvsim::Parity::Odd; break;
    case LineParity::Even: line.parity = kvsim::Parity::Even; break;
    case LineParity::Mark: line.parity = kvsim::Parity::Mark; break;
    case LineParity::Space: line.parity = kvsim::Parity::Space; break;
  }
  return line;
}

// line_ starts at the controller's own baud so writes before any Configure use the controller's
// rate; the DPC gets this as its context, and the controller's clock is brought to the present
// before any request can touch it.
SimulatorBackend::SimulatorBackend(kvsim::ControllerConfig config) : controller_(std::move(config)) {
  line_.baud = controller_.Config().baud;
  KeInitializeTimer(&timer_);
  KeInitializeDpc(&dpc_, &SimulatorBackend::PumpDpc, this);
  controller_.AdvanceTo(NowMs());
}

// Cancel the timer, drop a queued DPC, then flush so a DPC already running finishes before the
// mutex and controller it uses are destroyed.
SimulatorBackend::~SimulatorBackend() {
  KeCancelTimer(&timer_);
  KeRemoveQueueDpc(&dpc_);
  KeFlushQueuedDpcs();
}

void SimulatorBackend::Access(const std::function<void(kvsim::Controller&)>& fn) {
  std::lock_guard lock(mutex_);
  // Pumping first delivers output that was already due, so it reaches the sink ahead of whatever
  // fn makes the controller send.
  PumpLocked();
  fn(controller_);
  PumpLocked();
  // fn may have changed the controller's next event, so the timer is re-armed from it.
  ArmLocked();
}

bool SimulatorBackend::Open(LineHandlers handlers, std::string*) {
  std::lock_guard lock(mutex_);
  PumpLocked();  // what was sent while the line was closed is lost
  sink_ = std::move(handlers.received);
  // Arming comes after the sink is set, because ArmLocked does nothing while sink_ is null.
  ArmLocked();
  return true;
}

void SimulatorBackend::Close() {
  {
    std::lock_guard lock(mutex_);
    PumpLocked();
    sink_ = nullptr;
  }
  // Cancelled outside the lock; a DPC that still runs afterwards pumps with a null sink, so its
  // output is dropped and ArmLocked does not re-arm.
  KeCancelTimer(&timer_);
}

void SimulatorBackend::Configure(const LineConfig& config) {
  std::lock_guard lock(mutex_);
  PumpLocked();  // bytes sent so far arrive at the old settings
  line_ = ToSimLine(config);
  controller_.SetPortSettings(line_);
  ArmLocked();
}

void SimulatorBackend::SetRts(bool on) {
  std::lock_guard lock(mutex_);
  // Only recorded for Rts(); the controller is not told.
  rts_ = on;
}

void SimulatorBackend::SetDtr(bool on) {
  std::lock_guard lock(mutex_);
  dtr_ = on;
}

bool SimulatorBackend::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool SimulatorBackend::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

void SimulatorBackend::Write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (!sink_) return;  // nothing reaches the line while it is closed
  PumpLocked();
  controller_.Receive(bytes, line_);
  PumpLocked();
  ArmLocked();
}

// Brings the controller to now and discards what it has sent instead of handing it to the sink.
void SimulatorBackend::PurgeReceive() {
  std::lock_guard lock(mutex_);
  controller_.AdvanceTo(NowMs());
  controller_.TakeOutput();
  ArmLocked();
}

void SimulatorBackend::PumpLocked() {
  controller_.AdvanceTo(NowMs());
  if (!controller_.HasOutput()) return;
  std::vector<std::uint8_t> out = controller_.TakeOutput();
  if (sink_ && !out.empty()) sink_(out);
}

void SimulatorBackend::ArmLocked() {
  if (!sink_) return;
  std::optional<std::uint64_t> next = controller_.NextEventTime();
  if (!next) {
    KeCancelTimer(&timer_);
    return;
  }
  // The controller's next event in ms becomes clock ticks; the due time is made relative (negative
  // QuadPart) and at least one tick, so an event already overdue (due minus now of 0 or less)
  // fires on the next tick.
  Time100ns due = static_cast<Time100ns>(*next) * kTicksPerMs;
  LARGE_INTEGER relative;
  relative.QuadPart = -std::max<Time100ns>(due - MonotonicNow(), 1);
  KeSetTimer(&timer_, relative, &dpc_);
}

// Each timer expiry pumps and re-arms, chaining from event to event without a polling thread.
void SimulatorBackend::PumpDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<SimulatorBackend*>(context);
  std::lock_guard lock(self->mutex_);
  self->PumpLocked();
  self->ArmLocked();
}

}  // namespace kvplat::serial
