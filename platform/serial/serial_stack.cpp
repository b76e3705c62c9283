// Builds a serial port with a controller's PDO on it.
#include "serial_stack.h"

#include "kvsim/wire.h"

namespace kvplat::serial {

std::unique_ptr<SerialStack> SerialStack::WithSimulator(ULONG comNumber, kvsim::ControllerConfig controller,
                                                        ControllerPdoConfig pdo,
                                                        std::shared_ptr<SerialDrivers> drivers) {
  // A modelNumber of 0 means none was given, so the PDO takes the simulated family's model number.
  if (pdo.modelNumber == 0) pdo.modelNumber = kvsim::FamilyModelNumber(controller.family);
  auto backend = std::make_unique<SimulatorBackend>(std::move(controller));
  // The pointer is taken before the backend moves into the port, which then owns it.
  SimulatorBackend* simulator = backend.get();
  auto stack = Build(comNumber, std::move(backend), std::move(pdo), std::move(drivers));
  if (stack) stack->simulator_ = simulator;
  return stack;
}

std::unique_ptr<SerialStack> SerialStack::WithTty(ULONG comNumber, const std::string& path, ControllerPdoConfig pdo,
                                                  std::shared_ptr<SerialDrivers> drivers) {
  return Build(comNumber, std::make_unique<TtyBackend>(path), std::move(pdo), std::move(drivers));
}

std::unique_ptr<SerialStack> SerialStack::Build(ULONG comNumber, std::unique_ptr<SerialBackend> backend,
                                                ControllerPdoConfig pdo, std::shared_ptr<SerialDrivers> drivers) {
  std::unique_ptr<SerialStack> stack(new SerialStack);
  // Without shared drivers, this stack loads its own pair.
  stack->drivers_ = drivers ? std::move(drivers) : std::make_shared<SerialDrivers>();
  // On either failure the partly built stack is destroyed and nullptr returned, e.g. while another
  // port of that number exists.
  if (!NT_SUCCESS(stack->drivers_->serial.CreatePort(comNumber, std::move(backend), &stack->port_))) return nullptr;
  // The PDO sits on the port, so the port must exist first.
  if (!NT_SUCCESS(stack->drivers_->bus.CreatePdo(*stack->port_, std::move(pdo), &stack->pdo_))) return nullptr;
  return stack;
}

SerialStack::~SerialStack() {
  // The PDO goes before the port beneath it, and the port before the drivers, which drivers_ keeps
  // alive until last.
  pdo_.reset();
  port_.reset();
}

}  // namespace kvplat::serial
