// A serial port for the protocol tests: implements the engine's KV_PORT_OPS over a simulated controller.
//
// Bytes written reach the controller at the port's baud rate; the controller's time follows the virtual
// clock, on which a tick every millisecond collects what the controller has sent. With the read loop
// "running" each byte goes straight to KvParseByte at DISPATCH_LEVEL, as the read completion hands it;
// otherwise the bytes wait in the port's receive buffer for ReadByte, which honours the port's read
// time-out (100 ms while the engine polls) and the engine's own wait.
//
// The engine blocks on the virtual clock, so it runs on a worker thread while the test thread moves the
// clock: RunOnWorker(clock, [&] { return KvSendCommand(...); }).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "clock.h"
#include "kvcomtch.h"
#include "kvsim/controller.h"

namespace kvtest {

class SimPort {
 public:
  SimPort(KV_DEVICE_EXTENSION& extension, kvsim::ControllerConfig config)
      : extension_(extension), controller_(config), baud_(config.baud), start_(kvplat::MonotonicNow()) {
    extension_.PortOps = &kOps;
    extension_.PortContext = this;
    extension_.BusAnswered = 1;  // the enumerator answers the fixed-rate request (QueryBaudFixed below)
    std::lock_guard lock(point_.mutex());
    Schedule();
  }
  ~SimPort() {
    std::lock_guard lock(point_.mutex());
    stopped_ = true;
    kvplat::CancelScheduled(tick_);
    extension_.PortOps = nullptr;
    extension_.PortContext = nullptr;
  }
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  // The controller; lock() while the clock may be moving.
  kvsim::Controller& controller() { return controller_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(point_.mutex()); }

  // From now on the port ticks only at the milliseconds where the controller has something due (an
  // output byte, a touch report, a script step) instead of every millisecond: the same bytes at the same
  // times, with far fewer clock steps between them. Touch the controller through Touch then.
  void TickOnEvents() {
    std::lock_guard lock(point_.mutex());
    eventTicks_ = true;
    Reschedule();
  }
  // Changes the controller (touches, lifts) as of now and ticks for what the change brings.
  template <typename Change>
  void Touch(Change change) {
    std::lock_guard lock(point_.mutex());
    controller_.AdvanceTo(NowMs());
    change(controller_);
    if (eventTicks_) Reschedule();
  }

  // Every write of the host, in order.
  std::vector<std::vector<UCHAR>> Writes() {
    std::lock_guard lock(point_.mutex());
    return writes_;
  }
  void ClearWrites() {
    std::lock_guard lock(point_.mutex());
    writes_.clear();
  }

  bool readLoop = false;       // bytes go to the parser instead of the receive buffer
  bool rateDetected = true;    // what SetupComPort reports
  bool enumeratorAnswers = true;
  ULONG baudFixed = 0;         // what QueryBaudFixed reports
  int setupCalls = 0;
  bool busyDuringSetup = false;  // DeviceInfoBusy and DetectionHold were both set at the port setup

 private:
  static const KV_PORT_OPS kOps;

  static SimPort& Of(PVOID context) { return *static_cast<SimPort*>(context); }

  std::uint64_t NowMs() const {
    return static_cast<std::uint64_t>((kvplat::MonotonicNow() - start_) / kvplat::kTicksPerMs);
  }
  kvsim::LineSettings Line() const {
    kvsim::LineSettings line;
    line.baud = baud_;
    return line;
  }

  // With the lock held: the next tick, a millisecond on or (ticking on events) at the millisecond of
  // the controller's next event, never sooner than the next millisecond; none while nothing is due.
  void Schedule() {
    tick_ = 0;
    kvplat::Time100ns at = kvplat::MonotonicNow() + kvplat::kTicksPerMs;
    if (eventTicks_) {
      const std::optional<std::uint64_t> next = controller_.NextEventTime();
      if (!next) return;
      at = start_ + static_cast<kvplat::Time100ns>(std::max(NowMs() + 1, *next)) * kvplat::kTicksPerMs;
    }
    tick_ = kvplat::ScheduleAt(at, [this] { Tick(); });
  }

  // With the lock held, ticking on events: the controller changed, so its next event may be sooner.
  // A tick already running (waiting for the lock) schedules the next one itself.
  void Reschedule() {
    if (tick_ != 0 && !kvplat::CancelScheduled(tick_)) return;
    Schedule();
  }

  void Tick() {
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(point_.mutex());
      if (stopped_) return;
      controller_.AdvanceTo(NowMs());
      bytes = controller_.TakeOutput();
      if (!readLoop) {
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        bytes.clear();
      }
      Schedule();
      point_.NotifyAll();
    }
    if (bytes.empty()) return;
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    for (std::uint8_t byte : bytes) KvParseByte(&extension_, &extension_.CurrentSample, byte);
    KeLowerIrql(oldIrql);
  }

  static NTSTATUS WritePort(PVOID context, const UCHAR* buffer, ULONG length) {
    SimPort& port = Of(context);
    std::lock_guard lock(port.point_.mutex());
    port.controller_.AdvanceTo(port.NowMs());
    port.controller_.Receive(std::span<const std::uint8_t>(buffer, length), port.Line());
    port.writes_.emplace_back(buffer, buffer + length);
    if (port.eventTicks_) port.Reschedule();
    return STATUS_SUCCESS;
  }

  static NTSTATUS PurgeRx(PVOID context) {
    SimPort& port = Of(context);
    std::lock_guard lock(port.point_.mutex());
    port.controller_.AdvanceTo(port.NowMs());
    if (!port.readLoop) port.controller_.TakeOutput();
    port.received_.clear();
    return STATUS_SUCCESS;
  }

  static VOID SetReadTimeouts(PVOID context, ULONG milliseconds) {
    SimPort& port = Of(context);
    std::lock_guard lock(port.point_.mutex());
    port.readTimeoutMs_ = milliseconds;
  }

  static NTSTATUS ReadByte(PVOID context, PUCHAR byte, PULONG bytesRead, ULONG waitMs) {
    SimPort& port = Of(context);
    *bytesRead = 0;
    std::unique_lock lock(port.point_.mutex());
    const bool portTimesOut = port.readTimeoutMs_ != 0 && port.readTimeoutMs_ <= waitMs;
    const ULONG limitMs = portTimesOut ? port.readTimeoutMs_ : waitMs;
    const kvplat::Time100ns deadline = kvplat::MonotonicNow() + limitMs * kvplat::kTicksPerMs;
    if (!port.point_.WaitUntil(lock, deadline, [&] { return !port.received_.empty(); }, "simulated port read")) {
      return portTimesOut ? STATUS_TIMEOUT : STATUS_CANCELLED;
    }
    *byte = port.received_.front();
    port.received_.pop_front();
    *bytesRead = 1;
    return STATUS_SUCCESS;
  }

  static BOOLEAN SetupComPort(PVOID context) {
    SimPort& port = Of(context);
    std::lock_guard lock(port.point_.mutex());
    ++port.setupCalls;
    port.busyDuringSetup = port.extension_.DeviceInfoBusy && port.extension_.DetectionHold;
    return port.rateDetected ? TRUE : FALSE;
  }

  static BOOLEAN QueryBaudFixed(PVOID context, PULONG fixed) {
    SimPort& port = Of(context);
    std::lock_guard lock(port.point_.mutex());
    if (!port.enumeratorAnswers) return FALSE;
    *fixed = port.baudFixed;
    return TRUE;
  }

  KV_DEVICE_EXTENSION& extension_;
  kvsim::Controller controller_;
  std::uint32_t baud_;
  kvplat::Time100ns start_;
  kvplat::ClockWaitPoint point_;
  kvplat::CallbackId tick_ = 0;  // the tick scheduled, 0 while none is (ticking on events)
  bool eventTicks_ = false;
  bool stopped_ = false;
  ULONG readTimeoutMs_ = 0;
  std::deque<UCHAR> received_;
  std::vector<std::vector<UCHAR>> writes_;
};

inline const KV_PORT_OPS SimPort::kOps = {&SimPort::WritePort, &SimPort::PurgeRx, &SimPort::SetReadTimeouts,
                                          &SimPort::ReadByte, &SimPort::SetupComPort, &SimPort::QueryBaudFixed};

// Runs work on a worker thread while the test thread moves the virtual clock (AdvanceUntil), until the
// work is done; returns its result.
template <typename Work>
auto RunOnWorker(kvplat::ScopedVirtualClock& clock, Work work) {
  auto result = std::async(std::launch::async, work);
  clock.AdvanceUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

}  // namespace kvtest
