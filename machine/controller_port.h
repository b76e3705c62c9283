// One configured serial controller of the machine: the backend behind its port (a simulated controller,
// a simulator on a pseudo-terminal, or a terminal device), the serial port and enumerator stand-ins the
// PnP manager starts the driver on, and the mouse-class or HID-class stand-in above the driver.
//
// Plugging builds the stack and has the PnP manager add and start the device; unplugging takes it away
// either in order (query-remove, remove) or by surprise (the line goes dead first). Every call runs on
// the machine's command thread; the input listener runs on the driver's completion path and only posts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "hidclass.h"
#include "km_feed.h"
#include "kvsim/touch_script.h"
#include "machine_config.h"
#include "machine_events.h"
#include "mouclass.h"
#include "serial_stack.h"
#include "sim_pty.h"

namespace kvmachine {

// HungUp: the line went dead under a plugged controller and the device was taken away; it is plugged
// again by hand, like an unplugged one.
enum class PortState { Unplugged, Running, Asleep, HungUp };

class ControllerPort {
 public:
  // Posts one event to the machine's sinks; called at DISPATCH_LEVEL by the class stand-ins.
  using Poster = std::function<void(std::function<void(EventSink&)>)>;

  // publisher (may be null) gets the input straight from the class stand-ins and the removals.
  ControllerPort(PortEntry entry, std::shared_ptr<kvplat::serial::SerialDrivers> drivers, PDRIVER_OBJECT driver,
                 kvplat::bus::Publisher* publisher, Poster post);
  ~ControllerPort();
  ControllerPort(const ControllerPort&) = delete;
  ControllerPort& operator=(const ControllerPort&) = delete;

  const PortEntry& Entry() const { return entry_; }
  PortInfo Info() const;
  PortState State() const { return state_; }

  // Builds the stack, starts the device and the class above it. False with a message naming the entry
  // (the port stays unplugged).
  bool Plug(std::string* error);
  // Removes the device: in order (query-remove, remove) or by surprise (the line goes dead first). An
  // orderly removal asks the bus's subscribers first when askFirst is set, and does not go ahead when one
  // of them vetoes it (false, with a message).
  bool Unplug(bool surprise, bool askFirst = false, std::string* error = nullptr);
  // Device power D3 and back to D0.
  bool Sleep(std::string* error);
  bool Resume(std::string* error);
  // Scripts a controller holds at most, the one playing included: a client that queues faster than they
  // play is refused instead of filling the machine's memory.
  static constexpr std::size_t kMaxPendingScripts = 64;
  // Plays a touch scenario on the simulated controller (sim and pty backends only); refused while
  // kMaxPendingScripts are still to play.
  bool Play(const kvsim::TouchScript& script, std::string* error);

  // True when the line of a plugged controller has gone dead: the device is then removed by surprise and
  // the controller shows as hung up.
  bool CheckHangUp();
  // Stacks whose removal waits for open handles to close; true once none is left.
  bool ReleaseFinishedRemovals();
  // Drops what the class stand-ins recorded (the listener has passed it on already).
  void ClearRecords();
  // The device's function device object (top of the stack), or NULL while unplugged.
  PDEVICE_OBJECT FunctionDevice() const;
  // The terminal the port reads: a tty's device, the slave of its own pseudo-terminal; empty for sim.
  std::string TerminalPath() const;

 private:
  struct Plugged {
    std::unique_ptr<kvplat::serial::SerialStack> stack;
    std::unique_ptr<kvplat::classes::MouseClass> mouse;
    std::unique_ptr<kvplat::classes::HidClass> hid;
  };

  // The names programs open the device by: its control device and its interface.
  std::vector<std::string> HandleNames() const;
  kvsim::ControllerConfig SimConfig() const;
  kvplat::serial::ControllerPdoConfig PdoConfig() const;
  bool AttachClass(std::string* error);
  void DetachClass();

  PortEntry entry_;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers_;
  PDRIVER_OBJECT driver_;
  kvplat::bus::Publisher* publisher_;
  Poster post_;
  std::string controlLink_;    // "\\.\KVSVega_API0" while plugged, empty when the device has none
  std::string interfaceLink_;  // "\\?\SERENUM#ZRT6000#...#{...}" while plugged
  PortState state_ = PortState::Unplugged;
  Plugged plugged_;
  std::vector<Plugged> removing_;      // surprise-removed, waiting for the last handle to close
  std::unique_ptr<SimulatedPty> pty_;  // pty backend: lives as long as the port
};

const char* PortStateName(PortState state);

// The driver finds a controller's family from the name of its device interface. False, with a message
// naming the entry, when it would not recognise the entry's family in the name the port presents it
// under (the controller would start and stay silent).
bool DriverRecognisesFamily(const PortEntry& entry, std::string* error);

}  // namespace kvmachine
