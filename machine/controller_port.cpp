// Plugging, unplugging, power and touch scenarios of one controller.
#include "controller_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "iomanager.h"
#include "kvcomtch.h"

namespace kvmachine {
namespace {

std::string StatusText(NTSTATUS status) {
  char text[16];
  // Always eight hex digits after "0x": for example, 0x103 becomes "0x00000103". Those 10
  // characters plus the NUL fit in the 16 bytes.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// A terminal the port will open: it must exist and open for reading and writing.
bool CheckTerminal(const std::string& path, std::string* why) {
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
  // open from waiting on a serial line. The descriptor serves only this check; the port opens the
  // device again itself.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  if (!terminal) {
    *why = path + " is not a terminal device";
    return false;
  }
  return true;
}

// The serial API name of the family's control devices.
const char* ApiName(kvsim::Family family) {
  switch (family) {
    case kvsim::Family::Vega: return KV_API_VEGA_SERIAL;
    case kvsim::Family::Lyra: return KV_API_LYRA_SERIAL;
    case kvsim::Family::Nash: return KV_API_NASH_SERIAL;
    case kvsim::Family::Atik: return KV_API_ATIK_SERIAL;
    case kvsim::Family::Ross: return KV_API_ROSS_SERIAL;
  }
  // Reached only for a value outside the enumerators, and then the name is empty.
  return "";
}

}  // namespace

bool DriverRecognisesFamily(const PortEntry& entry, std::string* error) {
  const std::u16string id = kvplat::serial::ControllerPdo::HardwareIdOf(kvsim::FamilyModelNumber(entry.family));
  // The interface name from the character after its "\??\" prefix: the instance path, '#' for '\'.
  std::u16string name = id + u"#";
  // Every backslash becomes '#', including those in the trailing separator just added. For
  // example, "A\B" turns into "A#B#".
  std::replace(name.begin(), name.end(), u'\\', u'#');
  const USHORT code = KvGetModelCode(name.c_str(), static_cast<ULONG>(name.size()));
  // Both conditions must hold: the driver knows the code, and it is the code of the entry's
  // family.
  if (code != KV_MODEL_CODE_UNKNOWN && code == kvsim::FamilyModelCode(entry.family)) return true;
  *error = "[" + entry.name + "]: the driver cannot recognise a " + FamilyKey(entry) + " controller presented as " +
           std::string(id.begin(), id.end());
  return false;
}

const char* PortStateName(PortState state) {
  switch (state) {
    case PortState::Unplugged: return "unplugged";
    case PortState::Running: return "running";
    case PortState::Asleep: return "asleep";
    case PortState::HungUp: return "hung-up";
  }
  return "?";
}

ControllerPort::ControllerPort(PortEntry entry, std::shared_ptr<kvplat::serial::SerialDrivers> drivers,
                               PDRIVER_OBJECT driver, kvplat::bus::Publisher* publisher, Poster post)
    : entry_(std::move(entry)),
      drivers_(std::move(drivers)),
      driver_(driver),
      publisher_(publisher),
      post_(std::move(post)) {}

ControllerPort::~ControllerPort() {
  // An orderly removal that does not ask subscribers; it does nothing when no stack is plugged.
  Unplug(false);
  // A stack whose removal still waits for an open handle cannot go while the driver sits on it; the
  // machine closes every handle before it drops its ports, so this only guards against a stray one.
  if (!ReleaseFinishedRemovals()) {
    for (Plugged& p : removing_) {
      (void)p.stack.release();
      (void)p.mouse.release();
      (void)p.hid.release();
    }
  }
}

PortInfo ControllerPort::Info() const {
  PortInfo info;
  info.name = entry_.name;
  info.family = FamilyKey(entry_);
  info.backend = BackendName(entry_.backend);
  // The configured device path is passed through PrintableText because it is shown to people.
  if (entry_.backend == Backend::Tty) info.detail = PrintableText(entry_.device);  // shown to people
  if (entry_.backend == Backend::Pty && pty_) info.detail = pty_->SlavePath();
  info.hidMode = entry_.hidMode;
  info.control = controlLink_;
  return info;
}

kvsim::ControllerConfig ControllerPort::SimConfig() const {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(entry_.family, entry_.fwCalibVariant);
  // An entry baud of 0 keeps the family's default rate.
  if (entry_.baud != 0) config.baud = entry_.baud;
  config.keepLog = false;
  return config;
}

kvplat::serial::ControllerPdoConfig ControllerPort::PdoConfig() const {
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.modelNumber = kvsim::FamilyModelNumber(entry_.family);
  // The setup class here and the class AttachClass puts above the driver both follow hidMode, so
  // the two always agree.
  pdo.setupClass = entry_.hidMode ? kvplat::serial::kSetupClassHid : kvplat::serial::kSetupClassMouse;
  return pdo;
}

std::string ControllerPort::TerminalPath() const {
  if (entry_.backend == Backend::Tty) return entry_.device;
  if (entry_.backend == Backend::Pty && pty_) return pty_->SlavePath();
  return {};
}

PDEVICE_OBJECT ControllerPort::FunctionDevice() const {
  // The function device is whatever the driver attached above the PDO. It stays null until
  // StartDevice has had the driver add its device.
  return plugged_.stack ? plugged_.stack->Pdo()->AttachedDevice : nullptr;
}

bool ControllerPort::Plug(std::string* error) {
  const std::string where = "[" + entry_.name + "]: ";
  // A hung-up port may be plugged again just like an unplugged one. Running and Asleep are
  // refused.
  if (state_ != PortState::Unplugged && state_ != PortState::HungUp) {
    *error = where + "already plugged";
    return false;
  }
  std::string why;
  switch (entry_.backend) {
    case Backend::Sim:
      plugged_.stack = kvplat::serial::SerialStack::WithSimulator(entry_.com, SimConfig(), PdoConfig(), drivers_);
      break;
    case Backend::Pty:
      // The pseudo-terminal is made once and kept on later plugs, so its slave path stays the same
      // from one unplug to the next plug.
      if (!pty_) pty_ = SimulatedPty::Start(SimConfig(), &why);
      if (!pty_) {
        *error = where + "cannot make a pseudo-terminal: " + why;
        return false;
      }
      plugged_.stack = kvplat::serial::SerialStack::WithTty(entry_.com, pty_->SlavePath(), PdoConfig(), drivers_);
      break;
    case Backend::Tty:
      if (!CheckTerminal(entry_.device, &why)) {
        *error = where + why;
        return false;
      }
      plugged_.stack = kvplat::serial::SerialStack::WithTty(entry_.com, entry_.device, PdoConfig(), drivers_);
      break;
  }
  // Creation fails, for example, while a stack of the same COM name still sits in removing_.
  if (!plugged_.stack) {
    *error = where + "cannot create the serial port (is " + entry_.name + " still being removed?)";
    return false;
  }
  const NTSTATUS status = kvplat::km::StartDevice(plugged_.stack->Pdo(), driver_);
  if (!NT_SUCCESS(status) || FunctionDevice() == nullptr) {
    *error = where + "the device did not start (status " + StatusText(status) + ")";
    // If the driver attached but the start failed, the device is removed first so the driver lets
    // go before plugged_ = {} destroys the stack.
    if (FunctionDevice() != nullptr) kvplat::km::RemoveDevice(plugged_.stack->Pdo());
    plugged_ = {};
    return false;
  }
  // The names programs know the device by, from what AddDevice registered.
  const auto* extension = static_cast<const KV_DEVICE_EXTENSION*>(FunctionDevice()->DeviceExtension);
  interfaceLink_ = kvplat::bus::UserLinkName(
      std::u16string(extension->InterfaceName.Buffer, extension->InterfaceName.Length / sizeof(WCHAR)));
  if (extension->ControlDevice != nullptr)
    controlLink_ = std::string("\\\\.\\") + ApiName(entry_.family) + std::to_string(extension->ControlNumber);
  if (!AttachClass(&why)) {
    *error = where + why;
    // Unplug undoes what has been built so far, and the port ends Unplugged.
    Unplug(false);
    return false;
  }
  state_ = PortState::Running;
  return true;
}

bool ControllerPort::AttachClass(std::string* error) {
  const std::string name = entry_.name;
  if (entry_.hidMode) {
    plugged_.hid = kvplat::classes::HidClass::Create(FunctionDevice());
    if (!plugged_.hid) {
      *error = "cannot create the HID class device";
      return false;
    }
    NTSTATUS status = plugged_.hid->Start();
    if (!NT_SUCCESS(status)) {
      *error = "the HID class could not start on the device (status " + StatusText(status) + ")";
      return false;
    }
    // The report descriptor is parsed once and shared into the listener, which keeps using it
    // after AttachClass returns.
    auto collections = std::make_shared<kvplat::bus::HidCollections>(plugged_.hid->ReportDescriptor());
    // Everything is captured by value because the listener runs later, on the driver's completion
    // path. It only publishes and posts.
    plugged_.hid->SetListener([post = post_, name, publisher = publisher_, link = interfaceLink_,
                               collections](const std::vector<UCHAR>& report) {
      if (publisher) kvplat::bus::PublishHidReport(*publisher, link, *collections, report);
      // The posted closure owns its own copy of the bytes, so it does not depend on the report
      // reference once the listener has returned.
      std::vector<std::uint8_t> copy(report.begin(), report.end());
      post([name, copy = std::move(copy)](EventSink& sink) { sink.OnHidReport(name, copy); });
    });
    status = plugged_.hid->StartReads(2);
    if (!NT_SUCCESS(status)) {
      *error = "the HID class could not read from the device (status " + StatusText(status) + ")";
      return false;
    }
    return true;
  }
  plugged_.mouse = kvplat::classes::MouseClass::Create(FunctionDevice());
  if (!plugged_.mouse) {
    *error = "cannot create the mouse class device";
    return false;
  }
  plugged_.mouse->SetListener(
      [post = post_, name, publisher = publisher_, link = interfaceLink_](const MOUSE_INPUT_DATA& data) {
        if (publisher) kvplat::bus::PublishMouseInput(*publisher, link, data);
        post([name, data](EventSink& sink) { sink.OnMouseInput(name, data); });
      });
  NTSTATUS status = plugged_.mouse->Connect();
  // Open runs only after Connect succeeded. A failure of either gives the same message, and Plug
  // then unplugs.
  if (NT_SUCCESS(status)) status = plugged_.mouse->Open();
  if (!NT_SUCCESS(status)) {
    *error = "the mouse class could not connect to the device (status " + StatusText(status) + ")";
    return false;
  }
  return true;
}

// Stops the class's traffic: the mouse class closes the device (which stops the controller and closes
// its port), the HID class cancels its reads. The class objects stay until the device is gone, since
// the driver keeps the mouse class's callback until then.
void ControllerPort::DetachClass() {
  if (plugged_.mouse) {
    // Clearing the listener stops further events from being posted for a device that is going
    // away.
    plugged_.mouse->Close();
    plugged_.mouse->SetListener({});
  }
  if (plugged_.hid) {
    plugged_.hid->SetListener({});
    plugged_.hid->CancelReads();
  }
}

std::vector<std::string> ControllerPort::HandleNames() const {
  std::vector<std::string> names;
  if (!controlLink_.empty()) names.push_back(controlLink_);
  if (!interfaceLink_.empty()) names.push_back(interfaceLink_);
  return names;
}

bool ControllerPort::Unplug(bool surprise, bool askFirst, std::string* error) {
  if (!plugged_.stack) return true;
  const std::vector<std::string> names = HandleNames();
  // A surprise removal never asks. An orderly one asks only when askFirst is set, a publisher
  // exists, and the device has names.
  if (publisher_ && !surprise && askFirst && !names.empty()) {
    if (publisher_->QueryRemove(names).vetoed) {
      // After a veto the subscribers are told the removal is off. The device stays plugged, and
      // its state is unchanged.
      publisher_->RemoveCancelled(names);
      if (error) *error = "[" + entry_.name + "]: a program refused the removal";
      return false;
    }
  }
  // On a surprise removal, the simulated controller disconnects first so its line goes dead before
  // the device is removed.
  if (surprise && plugged_.stack->Simulator()) plugged_.stack->Simulator()->Access([](kvsim::Controller& c) {
    c.Disconnect();
  });
  DetachClass();
  PDEVICE_OBJECT pdo = plugged_.stack->Pdo();
  if (pdo->AttachedDevice != nullptr) {
    if (surprise) kvplat::km::SurpriseRemoveDevice(pdo);
    else kvplat::km::RemoveDevice(pdo);
  }
  // If the driver is still attached after the removal call, the objects move to removing_ so they
  // outlive the driver. Otherwise plugged_ = {} destroys them here.
  if (pdo->AttachedDevice != nullptr) removing_.push_back(std::move(plugged_));
  plugged_ = {};
  state_ = PortState::Unplugged;
  // Subscribers hear of the completion after surprise removals as well as orderly ones.
  if (publisher_ && !names.empty()) publisher_->RemoveComplete(names);
  controlLink_.clear();
  interfaceLink_.clear();
  return true;
}

bool ControllerPort::CheckHangUp() {
  if (state_ == PortState::Unplugged || state_ == PortState::HungUp || !plugged_.stack) return false;
  if (!plugged_.stack->Port().LineGone()) return false;
  Unplug(true);
  // Set after Unplug, which leaves the port Unplugged, so the port ends up showing HungUp.
  state_ = PortState::HungUp;
  return true;
}

bool ControllerPort::ReleaseFinishedRemovals() {
  // An entry is released once the driver has detached from its PDO.
  std::erase_if(removing_, [](const Plugged& p) { return p.stack->Pdo()->AttachedDevice == nullptr; });
  return removing_.empty();
}

bool ControllerPort::Sleep(std::string* error) {
  if (state_ != PortState::Running) {
    *error = "[" + entry_.name + "]: not running (" + PortStateName(state_) + ")";
    return false;
  }
  // D3 powers the device down; the port state changes only when the power call succeeds.
  const NTSTATUS status = kvplat::km::SetDevicePower(plugged_.stack->Pdo(), PowerDeviceD3);
  if (!NT_SUCCESS(status)) {
    *error = "[" + entry_.name + "]: power-down failed (status " + StatusText(status) + ")";
    return false;
  }
  state_ = PortState::Asleep;
  return true;
}

bool ControllerPort::Resume(std::string* error) {
  if (state_ != PortState::Asleep) {
    *error = "[" + entry_.name + "]: not asleep (" + PortStateName(state_) + ")";
    return false;
  }
  const NTSTATUS status = kvplat::km::SetDevicePower(plugged_.stack->Pdo(), PowerDeviceD0);
  if (!NT_SUCCESS(status)) {
    *error = "[" + entry_.name + "]: power-up failed (status " + StatusText(status) + ")";
    return false;
  }
  state_ = PortState::Running;
  return true;
}

bool ControllerPort::Play(const kvsim::TouchScript& script, std::string* error) {
  // A tty backend has no simulator to play a script on.
  if (entry_.backend == Backend::Tty) {
    *error = "[" + entry_.name + "]: a tty controller is touched by hand, not by the machine";
    return false;
  }
  if (state_ == PortState::Unplugged || state_ == PortState::HungUp) {
    *error = "[" + entry_.name + "]: " + PortStateName(state_);
    return false;
  }
  bool accepted = false;
  auto play = [&](kvsim::Controller& c) {
    // The count includes the script now playing. For example, with 64 already pending, 64 < 64 is
    // false and the script is refused.
    accepted = c.ScriptsPending() < kMaxPendingScripts;
    if (accepted) c.Play(script);
  };
  if (entry_.backend == Backend::Sim) {
    plugged_.stack->Simulator()->Access(play);
  } else {
    std::promise<void> played;
    // The pty's simulator runs the closure elsewhere. Waiting on the promise keeps script and
    // accepted, which are captured by reference, alive until it has run.
    pty_->Post([&](kvsim::Controller& c) {
      play(c);
      played.set_value();
    });
    played.get_future().wait();
  }
  if (!accepted) {
    *error = "[" + entry_.name + "]: " + std::to_string(kMaxPendingScripts) +
             " touches are waiting to play already; try again when they have played";
  }
  return accepted;
}

void ControllerPort::ClearRecords() {
  // Either class may be absent, depending on hidMode and on whether the port is plugged.
  if (plugged_.mouse) plugged_.mouse->ClearRecords();
  if (plugged_.hid) plugged_.hid->ClearReports();
}

}  // namespace kvmachine
