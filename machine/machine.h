// The machine: the touch driver loaded as a service, with the configured serial controllers plugged
// beneath it and the class stand-ins above them, and a dispatch thread that hands what happens to the
// event sinks (the live view, the trace, the bus publisher).
//
//   kvmachine::Machine machine(&DriverEntry, u"kvcomtch");
//   machine.AddSink(&view);
//   machine.Start(&error);                 // loads the driver
//   machine.AddPort(entry, &error);        // for each configured controller
//   ... machine.Unplug("COM3", true, &error) ... machine.Shutdown();
//
// Every call but the sinks' runs on one thread (the command thread); Shutdown removes every device in
// the order the ports were added and unloads the driver.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beep_relay.h"
#include "controller_port.h"
#include "machine_config.h"
#include "machine_events.h"
#include "usbstub.h"


namespace kvmachine {

struct PortStatus {
  PortInfo info;
  PortState state = PortState::Unplugged;
};

// A configured USB controller's stand-in and whether its control device exists now.
struct UsbStatus {
  UsbEntry entry;
  bool plugged = false;
};

// What a USB controller's stand-in received (oldest first) and the waits pending on it now; both empty
// while it is unplugged (a plugged-back device starts a new log).
struct UsbActivity {
  UsbStatus status;
  std::size_t pendingWaits = 0;
  std::vector<kvusbstub::LogEntry> log;
};

class Machine {
 public:
  // publisher (may be null) gets the input, the interface changes and the removals.
  Machine(PDRIVER_INITIALIZE entry, std::u16string service, kvplat::bus::Publisher* publisher = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Sinks get every event from Start on; add them before.
  void AddSink(EventSink* sink);
  // The PC speaker the driver's beeps sound on besides being shown; set before Start.
  void UseSpeaker(std::unique_ptr<PcSpeaker> speaker);

  // Loads the driver and starts the dispatch thread. False with a message.
  bool Start(std::string* error);
  // Removes every device in the order the controllers were added (without asking the subscribers).
  void RemoveAllPorts();
  // Removes every device left, unloads the driver and ends the dispatch thread once every event was
  // handed on. Safe to call twice.
  void Shutdown();

  // Adds a controller and plugs it. A COM name already served is refused; a controller that fails to
  // start stays listed as unplugged. False with a message naming the entry.
  bool AddPort(const PortEntry& entry, std::string* error);
  // Adds a USB controller's stand-in device and plugs it; a USB name or device served already is refused.
  bool AddUsb(const UsbEntry& entry, std::string* error);
  // A touch event with this code on a plugged USB controller.
  bool TouchUsb(const std::string& name, std::uint32_t code, std::string* error);
  std::vector<UsbStatus> UsbStatusList() const;
  // The log and pending waits of a listed USB controller. False with a message for an unknown name.
  bool UsbActivityOf(const std::string& name, UsbActivity* activity, std::string* error);

  // Plugs a listed controller back (COMn or USBn; a USB controller comes back with its configured values).
  // A removed controller is not listed: the error names the add that brings it back.
  bool Plug(const std::string& name, std::string* error);
  // Unplugs a controller: by surprise (the line dies) or in order. A USB controller's device goes at once.
  bool Unplug(const std::string& name, bool surprise, std::string* error);
  // Unplugs in order, after asking the bus's subscribers, and forgets the controller.
  bool RemovePort(const std::string& name, std::string* error);
  // Device power D3 / D0 for one controller, or for every running one when name is empty. Resume returns
  // once the driver has restarted the devices.
  bool Sleep(const std::string& name, std::string* error);
  bool Resume(const std::string& name, std::string* error);
  // A touch scenario on a simulated controller.
  bool Play(const std::string& name, const kvsim::TouchScript& script, std::string* error);

  std::vector<PortStatus> Status() const;
  // Housekeeping, every second or so on the command thread: finished removals, recorded input.
  void Tick();

  // Passes an event to every sink from the dispatch thread (safe from any thread, any IRQL).
  void Post(std::function<void(EventSink&)> event);
  // Tells the sinks a message (on the dispatch thread).
  void Message(const std::string& text);
  // Waits until every event posted before the call was handed on.
  void Drain();

 private:
  ControllerPort* Find(const std::string& name) const;
  UsbStatus* FindUsb(const std::string& name);
  bool PlugUsb(UsbStatus& usb, std::string* error);
  void DispatchLoop();

  PDRIVER_INITIALIZE entry_;
  std::u16string service_;
  kvplat::bus::Publisher* publisher_;
  std::unique_ptr<kvplat::bus::InterfaceFeed> interfaceFeed_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers_;
  std::vector<std::unique_ptr<ControllerPort>> ports_;
  std::map<std::uint32_t, PortEntry> removed_;  // by COM number: the controllers removed and not added since
  std::unique_ptr<kvusbstub::UsbStub> usbStub_;  // made with the first USB controller
  std::vector<UsbStatus> usbs_;
  std::vector<EventSink*> sinks_;
  BeepRelay beeps_;
  int interfaceListener_ = -1;

  std::mutex queueLock_;  // guards queue_, posted_, dispatched_, stopping_
  std::condition_variable queueChanged_;
  std::deque<std::function<void(EventSink&)>> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t dispatched_ = 0;
  bool stopping_ = false;
  std::thread dispatcher_;
};

}  // namespace kvmachine
