// Builds the stack beneath the touch driver: a serial port (simulator or terminal line behind it) and the
// enumerator's PDO of the controller on it. Hand Pdo() to the PnP manager (kvplat::km::StartDevice) with
// the touch driver.
//
//   auto stack = kvplat::serial::SerialStack::WithSimulator(
//       3, kvsim::ControllerConfig::For(kvsim::Family::Vega));   // a Vega at 19200 on COM3
//   kvplat::km::StartDevice(stack->Pdo(), touchDriver);
//   stack->Simulator()->Access([](kvsim::Controller& c) { c.TouchDown(0, {100, 200}); });
//   clock.AdvanceMs(50);                                      // touch packets reach the driver
//
// Several stacks share one pair of driver objects when given the same SerialDrivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kvsim/controller.h"
#include "serial_enum.h"
#include "serial_port.h"
#include "sim_backend.h"
#include "tty_backend.h"

namespace kvplat::serial {

// The serial port driver and the enumerator, loaded once for the stacks that share them.
struct SerialDrivers {
  SerialDriver serial;
  BusScanDriver bus;
};

class SerialStack {
 public:
  // A controller simulated in-process on COM<comNumber>. The PDO's settings come from pdo; a modelNumber
  // of 0 (the default) takes the simulated family's model number.
  static std::unique_ptr<SerialStack> WithSimulator(ULONG comNumber, kvsim::ControllerConfig controller,
                                                    ControllerPdoConfig pdo = {},
                                                    std::shared_ptr<SerialDrivers> drivers = nullptr);
  // A controller on a terminal device (a real port such as /dev/ttyUSB0, or a pseudo-terminal's slave
  // such as the kvsim program's). pdo.modelNumber names the family the driver is to see.
  static std::unique_ptr<SerialStack> WithTty(ULONG comNumber, const std::string& path, ControllerPdoConfig pdo,
                                              std::shared_ptr<SerialDrivers> drivers = nullptr);

  ~SerialStack();
  SerialStack(const SerialStack&) = delete;
  SerialStack& operator=(const SerialStack&) = delete;

  // The PDO to hand to the PnP manager.
  PDEVICE_OBJECT Pdo() const { return pdo_->Device(); }
  ControllerPdo& Enumerator() { return *pdo_; }
  SerialPort& Port() { return *port_; }
  // The simulator behind the port, or nullptr for a terminal line.
  SimulatorBackend* Simulator() { return simulator_; }
  const std::shared_ptr<SerialDrivers>& Drivers() const { return drivers_; }

 private:
  SerialStack() = default;
  static std::unique_ptr<SerialStack> Build(ULONG comNumber, std::unique_ptr<SerialBackend> backend,
                                            ControllerPdoConfig pdo, std::shared_ptr<SerialDrivers> drivers);

  std::shared_ptr<SerialDrivers> drivers_;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<ControllerPdo> pdo_;
  SimulatorBackend* simulator_ = nullptr;
};

}  // namespace kvplat::serial
