// The line to an in-process controller simulator. The controller lives on the platform clock: what the
// port writes reaches it at the present time with the port's line settings, and what it sends reaches the
// port at the time it sends it, through a kernel timer armed for the controller's next event (no polling
// thread; under the virtual clock, touch packets arrive as the test advances time).
//
// Tests reach the controller through Access, which runs at the present time under the backend's lock and
// delivers whatever the controller sends in consequence.
#pragma once

#include <functional>
#include <mutex>

#include "kvsim/controller.h"
#include "serial_backend.h"
#include "wdm.h"

namespace kvplat::serial {

class SimulatorBackend : public SerialBackend {
 public:
  explicit SimulatorBackend(kvsim::ControllerConfig config);
  ~SimulatorBackend() override;

  // Runs fn on the controller brought to the present time, then delivers what it sent and re-arms the
  // timer for its next event. fn must not call back into the port.
  void Access(const std::function<void(kvsim::Controller&)>& fn);
  // The controller itself, for reading when nothing else drives it (between clock steps of a test).
  kvsim::Controller& Controller() { return controller_; }

  bool Open(LineHandlers handlers, std::string* error) override;
  void Close() override;
  void Configure(const LineConfig& config) override;
  void SetRts(bool on) override;
  void SetDtr(bool on) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void PurgeReceive() override;

  bool Rts() const;
  bool Dtr() const;

 private:
  static KDEFERRED_ROUTINE PumpDpc;
  // With mutex_ held: brings the controller to now and hands its output to the sink (or drops it while
  // the line is closed).
  void PumpLocked();
  void ArmLocked();

  mutable std::mutex mutex_;
  kvsim::Controller controller_;
  ReceiveSink sink_;
  kvsim::LineSettings line_;  // the port's settings (the controller's own rate until the port sets one)
  bool rts_ = false;
  bool dtr_ = false;
  KTIMER timer_{};
  KDPC dpc_{};
};

// The simulator's view of line settings.
kvsim::LineSettings ToSimLine(const LineConfig& config);

}  // namespace kvplat::serial
