// The machine side of the driver's cross-process test: the touch driver loaded with a simulated Vega on
// COM1 (serial stack and PnP manager), its devices served by the device server; an optional argument
// adds idle simulated Vegas on COM2 and up, up to that many controllers. Driven line by line (on COM1):
//   "touch"            a finger goes down on the simulator (and stays down)
//   "waits <n>"        returns once exactly n touch-event waits are queued in the driver
//   "signal <code>"    once a touch-event wait is queued, the driver signals the touch event <code> as its
//                      touch processing does, completing the wait the moment it was kept
//   "remove"           the PnP manager removes the controller
//   "quit"             stops the server, removes the controller (if still there), unloads the driver
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver.h"
#include "iomanager.h"
#include "kvcomtch.h"
#include "serial_stack.h"

namespace {

ULONG QueuedTouchWaits(PKV_DEVICE_EXTENSION ext) {
  ULONG count = 0;
  KIRQL old;
  KeAcquireSpinLock(&ext->TouchEventLock, &old);
  for (PLIST_ENTRY e = ext->TouchEventWaits.Flink; e != &ext->TouchEventWaits; e = e->Flink) ++count;
  KeReleaseSpinLock(&ext->TouchEventLock, old);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int controllers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  PDRIVER_OBJECT driver = nullptr;
  if (!NT_SUCCESS(kvplat::km::LoadDriver(&DriverEntry, u"kvcomtch", &driver))) {
    std::cout << "error driver" << std::endl;
    return 1;
  }
  auto drivers = std::make_shared<kvplat::serial::SerialDrivers>();
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.modelNumber = KV_MODEL_NUMBER_VEGA;
  std::vector<std::unique_ptr<kvplat::serial::SerialStack>> stacks;
  for (int com = 1; com <= controllers; ++com) {
    stacks.push_back(kvplat::serial::SerialStack::WithSimulator(
        static_cast<ULONG>(com), kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo, drivers));
    if (!NT_SUCCESS(kvplat::km::StartDevice(stacks.back()->Pdo(), driver))) {
      std::cout << "error start" << std::endl;
      return 1;
    }
  }
  auto& stack = stacks.front();
  auto* ext = static_cast<PKV_DEVICE_EXTENSION>(stack->Pdo()->AttachedDevice->DeviceExtension);
  kvplat::devio::DeviceServer server;
  if (!server.Start()) {
    std::cout << "error " << server.error() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  bool removed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "touch") {
      stack->Simulator()->Access([](kvsim::Controller& c) { c.TouchDown(0, {200, 300}); });
      std::cout << "ok" << std::endl;
    } else if (command == "waits") {
      ULONG n = 0;
      in >> n;
      while (!removed && QueuedTouchWaits(ext) != n) std::this_thread::yield();
      std::cout << "ok" << std::endl;
    } else if (command == "signal") {
      ULONG code = 0;
      in >> code;
      while (!removed && QueuedTouchWaits(ext) == 0) std::this_thread::yield();
      KvSignalTouchEvent(ext, code);
      std::cout << "ok" << std::endl;
    } else if (command == "remove") {
      std::cout << (kvplat::km::RemoveDevice(stack->Pdo()) == STATUS_SUCCESS ? "ok" : "failed") << std::endl;
      removed = true;
    } else if (command == "quit") {
      break;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  server.Stop();
  if (!removed) kvplat::km::RemoveDevice(stack->Pdo());
  for (std::size_t i = 1; i < stacks.size(); ++i) kvplat::km::RemoveDevice(stacks[i]->Pdo());
  stacks.clear();
  drivers.reset();
  kvplat::km::UnloadDriver(driver);
  return 0;
}
