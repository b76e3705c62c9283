// The machine's controllers, driver and event dispatch.
#include "machine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "iomanager.h"
#include "testing.h"
#include "usbstub.h"

namespace kvmachine {
namespace {

// Two names of one terminal: the same path once links are resolved, or the same character device.
bool SameTerminal(const std::string& a, const std::string& b) {
  // Two empty names never match, not even each other, because the emptiness test comes before the
  // equality test.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::error_code errorA, errorB;
  // weakly_canonical resolves the parts of each path that exist and reports problems through the
  // error codes instead of throwing. If either path fails, the canonical comparison is skipped and
  // only the stat test below can match them.
  const auto canonicalA = std::filesystem::weakly_canonical(a, errorA);
  const auto canonicalB = std::filesystem::weakly_canonical(b, errorB);
  if (!errorA && !errorB && canonicalA == canonicalB) return true;
  // The final test matches two character-device nodes with the same device number even when their
  // paths differ. Both names must stat successfully, and regular files never match here.
  struct stat infoA {}, infoB {};
  return ::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0 && S_ISCHR(infoA.st_mode) &&
         S_ISCHR(infoB.st_mode) && infoA.st_rdev == infoB.st_rdev;
}

}  // namespace

// beeps_ reports through Post, so its events reach the sinks on the dispatch thread like every
// other event.
Machine::Machine(PDRIVER_INITIALIZE entry, std::u16string service, kvplat::bus::Publisher* publisher)
    : entry_(entry),
      service_(std::move(service)),
      publisher_(publisher),
      beeps_(publisher, [this](std::function<void(EventSink&)> e) { Post(std::move(e)); }) {}

// Shutdown is written to be repeatable: each step checks or resets its own state, so an earlier
// explicit Shutdown leaves nothing for this call to do.
Machine::~Machine() { Shutdown(); }

void Machine::AddSink(EventSink* sink) { sinks_.push_back(sink); }

void Machine::UseSpeaker(std::unique_ptr<PcSpeaker> speaker) { beeps_.UseSpeaker(std::move(speaker)); }

bool Machine::Start(std::string* error) {
  // The dispatch thread is started before the driver load is attempted. It keeps running even when
  // the load fails, and Shutdown is what joins it.
  dispatcher_ = std::thread([this] { DispatchLoop(); });
  const NTSTATUS status = kvplat::km::LoadDriver(entry_, service_, &driver_);
  if (!NT_SUCCESS(status)) {
    char text[64];
    std::snprintf(text, sizeof text, "the driver did not load (status 0x%08X)", static_cast<unsigned>(status));
    *error = text;
    // With driver_ null, AddPort refuses every controller and Shutdown skips UnloadDriver.
    driver_ = nullptr;
    return false;
  }
  beeps_.Install();
  // Every ControllerPort made by AddPort shares this object. Ports can only be added after a
  // successful load, so it always exists by then.
  drivers_ = std::make_shared<kvplat::serial::SerialDrivers>();
  if (publisher_) interfaceFeed_ = std::make_unique<kvplat::bus::InterfaceFeed>(*publisher_);
  interfaceListener_ =
      kvplat::km::AddInterfaceListener([this](const GUID&, const std::u16string& link, bool arrival) {
        // The listener callback only copies the link and the arrival flag into a posted event; the
        // sinks see it later on the dispatch thread.
        Post([link, arrival](EventSink& sink) { sink.OnInterface(link, arrival); });
      });
  return true;
}

void Machine::RemoveAllPorts() {
  // Ports are taken down in the order they were added. OnPortRemoved, an orderly removal, is
  // posted only for ports that were not already unplugged, and it is posted before the port itself
  // is unplugged.
  for (auto& port : ports_) {
    const std::string name = port->Entry().name;
    if (port->State() != PortState::Unplugged) Post([name](EventSink& sink) { sink.OnPortRemoved(name, false); });
    port->Unplug(false);
  }
  ports_.clear();
  for (UsbStatus& usb : usbs_) {
    // usbStub_ can be dereferenced here because a plugged entry exists only after AddUsb created
    // the stub.
    if (usb.plugged) usbStub_->RemoveDevice(usb.entry.DeviceName());
  }
  usbs_.clear();
}

void Machine::Shutdown() {
  // The devices go first, then the beep relay, the listener and the stub, and the driver is
  // unloaded only after all of them. The dispatch thread is stopped last, so events posted during
  // teardown are still delivered. A second call finds empty lists, a listener of -1, a null driver
  // and an unjoinable thread, and does nothing.
  RemoveAllPorts();
  beeps_.Uninstall();
  if (interfaceListener_ >= 0) {
    kvplat::km::RemoveInterfaceListener(interfaceListener_);
    interfaceListener_ = -1;
  }
  usbStub_.reset();
  interfaceFeed_.reset();
  drivers_.reset();
  if (driver_) {
    kvplat::km::UnloadDriver(driver_);
    driver_ = nullptr;
  }
  if (dispatcher_.joinable()) {
    {
      std::lock_guard guard(queueLock_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    dispatcher_.join();
  }
}

ControllerPort* Machine::Find(const std::string& name) const {
  // The lookup compares COM numbers rather than the spelling of the name, so any name that parses
  // to the same number finds the same port.
  const std::uint32_t com = ParseComName(name);
  for (const auto& port : ports_)
    if (port->Entry().com == com) return port.get();
  return nullptr;
}

bool Machine::AddPort(const PortEntry& entry, std::string* error) {
  // The checks run in this order: driver loaded, COM number free, family known to the driver, and
  // terminal not already used by another listed port. The first failure writes the error and
  // stops.
  if (!driver_) {
    *error = "[" + entry.name + "]: the driver is not loaded";
    return false;
  }
  if (Find(entry.name) != nullptr) {
    *error = "[" + entry.name + "]: " + entry.name + " is served already";
    return false;
  }
  if (!DriverRecognisesFamily(entry, error)) return false;
  if (entry.backend == Backend::Tty) {
    for (const auto& port : ports_) {
      // ports_ still holds unplugged and hung-up ports, so a terminal remains claimed by its port
      // until that port is removed.
      if (SameTerminal(entry.device, port->TerminalPath())) {
        *error = "[" + entry.name + "]: " + entry.device + " is the device of " + port->Entry().name;
        return false;
      }
    }
  }
  // A number that is added again stops being reported as removed by Plug.
  removed_.erase(entry.com);
  // The port is listed before it is plugged, so a failed Plug leaves it listed as unplugged and
  // AddPort returns Plug's result.
  ports_.push_back(std::make_unique<ControllerPort>(entry, drivers_, driver_, publisher_,
                                                    [this](std::function<void(EventSink&)> e) { Post(std::move(e)); }));
  return Plug(entry.name, error);
}

UsbStatus* Machine::FindUsb(const std::string& name) {
  const std::uint32_t number = ParseUsbName(name);
  for (UsbStatus& usb : usbs_)
    if (number != 0 && ParseUsbName(usb.entry.name) == number) return &usb;
  return nullptr;
}

bool Machine::PlugUsb(UsbStatus& usb, std::string* error) {
  kvusbstub::DeviceConfig device;
  device.apiName = usb.entry.apiName;
  device.number = usb.entry.number;
  // The configured values are converted again on every plug, so a device that is plugged back
  // starts from its configuration.
  for (const auto& [code, value] : usb.entry.values) device.values[code] = kvusbstub::Value32(value);
  if (!usbStub_->AddDevice(device)) {
    *error = "[" + usb.entry.name + "]: the device " + usb.entry.DeviceName() + " cannot be made";
    return false;
  }
  // The plugged flag is set only after AddDevice succeeds; a failed plug leaves the entry listed
  // as unplugged.
  usb.plugged = true;
  Message(usb.entry.name + ": " + usb.entry.DeviceName() + " plugged");
  return true;
}

bool Machine::AddUsb(const UsbEntry& entry, std::string* error) {
  if (FindUsb(entry.name) != nullptr) {
    *error = "[" + entry.name + "]: served already";
    return false;
  }
  for (const UsbStatus& usb : usbs_) {
    if (usb.entry.DeviceName() == entry.DeviceName()) {
      *error = "[" + entry.name + "]: " + entry.DeviceName() + " is served by " + usb.entry.name;
      return false;
    }
  }
  // The stub is created with the first USB controller and then kept until Shutdown.
  if (!usbStub_) usbStub_ = std::make_unique<kvusbstub::UsbStub>();
  // The entry is appended before it is plugged, so a failed plug leaves it listed as unplugged.
  usbs_.push_back({entry, false});
  return PlugUsb(usbs_.back(), error);
}

bool Machine::TouchUsb(const std::string& name, std::uint32_t code, std::string* error) {
  UsbStatus* usb = FindUsb(name);
  if (!usb) {
    *error = "[" + name + "]: no such controller";
    return false;
  }
  if (!usb->plugged) {
    *error = "[" + usb->entry.name + "]: unplugged";
    return false;
  }
  usbStub_->Touch(usb->entry.DeviceName(), code);
  return true;
}

std::vector<UsbStatus> Machine::UsbStatusList() const { return usbs_; }

bool Machine::UsbActivityOf(const std::string& name, UsbActivity* activity, std::string* error) {
  UsbStatus* usb = FindUsb(name);
  if (!usb) {
    *error = "[" + name + "]: no such controller";
    return false;
  }
  *activity = UsbActivity{*usb, 0, {}};
  if (usb->plugged) {
    activity->pendingWaits = usbStub_->PendingWaits(usb->entry.DeviceName());
    activity->log = usbStub_->Log(usb->entry.DeviceName());
  }
  return true;
}

bool Machine::Plug(const std::string& name, std::string* error) {
  // USB names are tried first, and only a name that matches no USB controller goes on to the COM
  // lookup.
  if (UsbStatus* usb = FindUsb(name)) {
    if (usb->plugged) {
      *error = "[" + usb->entry.name + "]: plugged already";
      return false;
    }
    return PlugUsb(*usb, error);
  }
  ControllerPort* port = Find(name);
  if (!port) {
    // For a removed controller, the error spells out the exact add command that restores its
    // configuration.
    if (auto removed = removed_.find(ParseComName(name)); removed != removed_.end()) {
      *error = "[" + removed->second.name + "]: removed; 'ctl add " + PortWords(removed->second) + "' brings it back";
      return false;
    }
    *error = "[" + name + "]: no such controller";
    return false;
  }
  const bool plugged = port->Plug(error);
  // The beep relay learns of the controller only when the plug succeeds.
  if (plugged) beeps_.AddController(port->Entry().name, port->FunctionDevice());
  // OnPortAdded is posted whether or not the plug succeeds. A failure is reported as
  // STATUS_UNSUCCESSFUL.
  Post([info = port->Info(), plugged](EventSink& sink) {
    sink.OnPortAdded(info, plugged ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
  });
  return plugged;
}

bool Machine::Unplug(const std::string& name, bool surprise, std::string* error) {
  if (UsbStatus* usb = FindUsb(name)) {
    if (!usb->plugged) {
      *error = "[" + usb->entry.name + "]: unplugged already";
      return false;
    }
    // A USB unplug takes effect at once and produces only a message, never OnPortRemoved.
    usbStub_->RemoveDevice(usb->entry.DeviceName());
    usb->plugged = false;
    Message(usb->entry.name + ": " + usb->entry.DeviceName() + " unplugged");
    return true;
  }
  ControllerPort* port = Find(name);
  if (!port) {
    *error = "[" + name + "]: no such controller";
    return false;
  }
  // A hung-up line counts as already unplugged, so it cannot be unplugged twice.
  if (port->State() == PortState::Unplugged || port->State() == PortState::HungUp) {
    *error = "[" + port->Entry().name + "]: unplugged already";
    return false;
  }
  port->Unplug(surprise);
  Post([name = port->Entry().name, surprise](EventSink& sink) { sink.OnPortRemoved(name, surprise); });
  return true;
}

bool Machine::RemovePort(const std::string& name, std::string* error) {
  ControllerPort* port = Find(name);
  if (!port) {
    *error = "[" + name + "]: no such controller";
    return false;
  }
  if (port->State() != PortState::Unplugged) {
    // This Unplug call may refuse, in which case the port stays listed and its error is returned.
    if (!port->Unplug(false, true, error)) return false;
    Post([name = port->Entry().name](EventSink& sink) { sink.OnPortRemoved(name, false); });
  }
  // The entry is remembered by COM number so that Plug can name the add command that restores it.
  // Erasing the port destroys it, and port is not used after that.
  removed_[port->Entry().com] = port->Entry();
  auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p.get() == port; });
  ports_.erase(it);
  return true;
}

bool Machine::Sleep(const std::string& name, std::string* error) {
  if (!name.empty()) {
    ControllerPort* port = Find(name);
    if (!port) {
      *error = "[" + name + "]: no such controller";
      return false;
    }
    if (!port->Sleep(error)) return false;
    Post([name = port->Entry().name](EventSink& sink) { sink.OnPortPower(name, true); });
    return true;
  }
  // With no name, only running ports are put to sleep. A failure does not stop the loop; each
  // reason is appended with "; ", so two failures give "first; second", and the result is false if
  // any port failed.
  bool all = true;
  for (auto& port : ports_) {
    if (port->State() != PortState::Running) continue;
    std::string why;
    if (port->Sleep(&why)) {
      Post([name = port->Entry().name](EventSink& sink) { sink.OnPortPower(name, true); });
    } else {
      all = false;
      *error += (error->empty() ? "" : "; ") + why;
    }
  }
  return all;
}

bool Machine::Resume(const std::string& name, std::string* error) {
  if (!name.empty()) {
    ControllerPort* port = Find(name);
    if (!port) {
      *error = "[" + name + "]: no such controller";
      return false;
    }
    if (!port->Resume(error)) return false;
    kvplat::km::FlushWorkItems();  // the driver restarts the device from a work item
    Post([name = port->Entry().name](EventSink& sink) { sink.OnPortPower(name, false); });
    return true;
  }
  bool all = true;
  for (auto& port : ports_) {
    // Only sleeping ports are resumed. The work items are flushed once, after the loop, so every
    // resumed port is restarted before this returns.
    if (port->State() != PortState::Asleep) continue;
    std::string why;
    if (port->Resume(&why)) {
      Post([name = port->Entry().name](EventSink& sink) { sink.OnPortPower(name, false); });
    } else {
      all = false;
      *error += (error->empty() ? "" : "; ") + why;
    }
  }
  kvplat::km::FlushWorkItems();
  return all;
}

bool Machine::Play(const std::string& name, const kvsim::TouchScript& script, std::string* error) {
  ControllerPort* port = Find(name);
  if (!port) {
    *error = "[" + name + "]: no such controller";
    return false;
  }
  return port->Play(script, error);
}

std::vector<PortStatus> Machine::Status() const {
  std::vector<PortStatus> status;
  for (const auto& port : ports_) status.push_back({port->Info(), port->State()});
  return status;
}

void Machine::Tick() {
  for (auto& port : ports_) {
    // Each time CheckHangUp reports a hang-up, both the sink event and a message that tells how to
    // reattach the line are posted.
    if (port->CheckHangUp()) {
      const std::string name = port->Entry().name;
      Post([name](EventSink& sink) { sink.OnPortHungUp(name); });
      Message(name + ": the line hung up; 'ctl plug " + name + "' reattaches it once its device is back");
    }
    port->ReleaseFinishedRemovals();
    port->ClearRecords();
  }
}

void Machine::Post(std::function<void(EventSink&)> event) {
  {
    std::lock_guard guard(queueLock_);
    // The counter is raised under the same lock as the push, so a later Drain always counts this
    // event. The notify happens after the lock is released.
    queue_.push_back(std::move(event));
    ++posted_;
  }
  queueChanged_.notify_all();
}

void Machine::Message(const std::string& text) {
  Post([text](EventSink& sink) { sink.OnMessage(text); });
}

void Machine::Drain() {
  std::unique_lock guard(queueLock_);
  // Only events posted before this point are waited for. For example, with posted_ at 5 and
  // dispatched_ at 3, Drain waits for two more dispatches. It returns at once when no dispatch
  // thread runs, and called from a sink it could not return, because dispatched_ advances only
  // after the sinks return.
  const std::uint64_t target = posted_;
  queueChanged_.wait(guard, [&] { return dispatched_ >= target || !dispatcher_.joinable(); });
}

void Machine::DispatchLoop() {
  std::unique_lock guard(queueLock_);
  for (;;) {
    queueChanged_.wait(guard, [&] { return !queue_.empty() || stopping_; });
    // The loop ends only when stopping_ is set and the queue is empty, so any backlog is delivered
    // first.
    if (queue_.empty()) return;
    std::function<void(EventSink&)> event = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the sinks run, so Post from sinks or other threads does not
    // block. sinks_ itself is read without the lock, which is why sinks are added before Start.
    guard.unlock();
    for (EventSink* sink : sinks_) event(*sink);
    guard.lock();
    // The count is raised only after every sink has handled the event, and the notify wakes Drain.
    ++dispatched_;
    queueChanged_.notify_all();
  }
}

}  // namespace kvmachine
