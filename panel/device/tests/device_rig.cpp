// The device access tests' rig: kernel-mode side (see the header).
#include "device_rig.h"

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "clock.h"
#include "control_fixture.h"
#include "iomanager.h"
#include "kvtest.h"
#include "mouclass.h"
#include "rig_pointer.h"
#include "serial_stack.h"
#include "sysroot.h"
#include "testing.h"

namespace kvpaneltest {

// Declared in this order, the system root is built before the virtual clock and outlives it; both
// last as long as the rig.
struct DeviceRig::Platform {
  kvplat::ScopedSystemRoot root;
  kvplat::ScopedVirtualClock clock;
};

namespace {

// One rig-made serial controller: the rig owns its device extension and creates its control
// device. removed makes a second removal do nothing.
struct Controller {
  std::unique_ptr<KV_DEVICE_EXTENSION> extension;
  PDEVICE_OBJECT control = nullptr;
  UNICODE_STRING link{};
  // Backs link's buffer, since RtlInitUnicodeString only points at the text; std::map keeps this
  // node in place, so the pointer stays valid.
  std::u16string linkText;
  bool removed = false;
};

// Widens byte for byte, which is correct only for ASCII names.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

struct DeviceRig::Serial {
  PDRIVER_OBJECT driver = nullptr;
  std::map<std::string, Controller> controllers;

  Controller& Get(const std::string& name) {
    auto it = controllers.find(name);
    // Throws std::runtime_error for a name never added.
    if (it == controllers.end()) throw std::runtime_error("no serial controller " + name);
    return it->second;
  }

  // ControlRemoved is set before the pending waits fail, so a request arriving during teardown is
  // refused rather than queued; the link goes before the device it names.
  void Remove(Controller& controller) {
    if (controller.removed) return;
    controller.removed = true;
    static_cast<PKV_CONTROL_EXTENSION>(controller.control->DeviceExtension)->ControlRemoved = 1;
    KvFailPendingWaits(controller.extension.get());
    IoDeleteSymbolicLink(&controller.link);
    IoDeleteDevice(controller.control);
  }
};

// Controllers of the serial driver proper, on simulated serial stacks.
struct DeviceRig::Simulated {
  PDRIVER_OBJECT driver = nullptr;
  std::shared_ptr<kvplat::serial::SerialDrivers> drivers;
  std::vector<std::unique_ptr<kvplat::serial::SerialStack>> stacks;
  // The mouse class above each controller: its samples go to the system pointer. They stay until the
  // devices are gone, as the driver keeps their callback until then.
  std::vector<std::unique_ptr<kvplat::classes::MouseClass>> mice;
  // One entry per simulated controller, indexed like stacks: whether contact 0 is down, which
  // decides between TouchDown and MoveTo.
  std::vector<bool> touching;

  // The panel's point for a point of the virtual screen.
  static kvsim::ScreenPoint PanelPoint(int x, int y) {
    const kvsim::PanelModel panel = kvsim::ControllerConfig::For(kvsim::Family::Vega).panel;
    const auto [u, v] = VirtualScreenFraction(x, y);
    // Maps the screen fraction onto the part of the panel that covers it: with xLow 0.1 and xHigh
    // 0.9, u = 0.5 gives 0.5 and u = 0.1 gives 0.
    return {(u - panel.xLow) / (panel.xHigh - panel.xLow), (v - panel.yLow) / (panel.yHigh - panel.yLow)};
  }

  // Runs work on a thread of its own while the virtual clock moves a millisecond at a time, until the
  // work is done (the start talks to the simulated controller on that clock).
  template <typename Work>
  static auto Drive(kvplat::ScopedVirtualClock& clock, Work work) {
    auto result = std::async(std::launch::async, work);
    // The clock steps until the future is ready; get rethrows any exception the work threw.
    clock.AdvanceUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }
};

DeviceRig::DeviceRig()
    : platform_(std::make_unique<Platform>()),
      serial_(std::make_unique<Serial>()),
      simulated_(std::make_unique<Simulated>()) {
  // The kernel-mode layer and frame state are reset before any driver loads, so nothing is left
  // over from an earlier rig.
  kvplat::km::ResetForTest();
  KvResetFrameState();
  // The controllers this rig makes itself get a driver object of their own beside the serial driver's.
  EXPECT_EQ(kvplat::km::LoadDriver(kvtest::ControlTestDriverEntry, u"kvctltest", &serial_->driver), STATUS_SUCCESS);
  usb_ = std::make_unique<kvusbstub::UsbStub>();
}

// Teardown runs in dependency order: listeners are cleared, simulated devices are removed through
// Plug and Play on the driven clock, then mice, stacks and their driver go, then the rig's own
// controllers.
DeviceRig::~DeviceRig() {
  usb_.reset();
  for (auto& mouse : simulated_->mice) mouse->SetListener({});
  for (auto& stack : simulated_->stacks) {
    // Only stacks whose PDO still has a device attached are removed here, so ones already taken
    // out by RemoveSimulated are not removed again.
    if (stack->Pdo()->AttachedDevice != nullptr)
      Simulated::Drive(platform_->clock, [&] { return kvplat::km::RemoveDevice(stack->Pdo()); });
  }
  simulated_->mice.clear();
  simulated_->stacks.clear();
  simulated_->drivers.reset();
  if (simulated_->driver) kvplat::km::UnloadDriver(simulated_->driver);
  for (auto& [name, controller] : serial_->controllers) {
    serial_->Remove(controller);
    // Touch timers are cancelled per extension before the DPC flush, so no timer DPC is queued
    // afterwards.
    KvCancelTouchTimers(controller.extension.get());
  }
  // Waits for queued DPCs to finish, so none runs against an extension after the rig frees it.
  KeFlushQueuedDpcs();
  for (auto& [name, controller] : serial_->controllers) KvFlushResponses(controller.extension.get());
  kvplat::km::UnloadDriver(serial_->driver);
  kvplat::km::FlushWorkItems();
  // Every block tagged "KVT2" must be freed by now; a leak fails the test.
  EXPECT_EQ(kvplat::km::LivePoolBlocks(PoolTag("KVT2")), 0u);
  KvResetFrameState();
  kvplat::km::ResetForTest();
}

void DeviceRig::AddSerialController(const std::string& apiName, int number, std::uint32_t comNumber) {
  // For example "KVSVega_API" and 0 give "KVSVega_API0", with device "\Device\KVSVega_API0" and
  // link "\DosDevices\KVSVega_API0".
  const std::string name = apiName + std::to_string(number);
  Controller& controller = serial_->controllers[name];
  controller.extension = kvtest::MakeExtension();
  PKV_DEVICE_EXTENSION extension = controller.extension.get();
  KvInitProtocol(extension);
  KvInitTouchProcessing(extension);
  KvInitControlWaits(extension);
  extension->ModelCode = KV_MODEL_CODE_VEGA;
  extension->ComNumber = comNumber;
  extension->Started = 1;
  // Started and EEPROMNotSupported are set by hand because no port or EEPROM lies beneath this
  // controller.
  extension->EEPROMNotSupported = 1;

  const std::u16string deviceText = u"\\Device\\" + Wide(name);
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, deviceText.c_str());
  // ASSERT_EQ returns from this void function on failure, leaving the controller half made.
  ASSERT_EQ(IoCreateDevice(serial_->driver, sizeof(KV_CONTROL_EXTENSION), &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE,
                           &controller.control),
            STATUS_SUCCESS);
  auto* control = static_cast<PKV_CONTROL_EXTENSION>(controller.control->DeviceExtension);
  control->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
  // The control extension and the device extension point at each other, so the dispatch can reach
  // the controller from the control device.
  control->DeviceExtension = extension;
  control->ControlDevice = controller.control;
  extension->ControlExtension = control;
  extension->ControlDevice = controller.control;
  controller.linkText = u"\\DosDevices\\" + Wide(name);
  RtlInitUnicodeString(&controller.link, controller.linkText.c_str());
  ASSERT_EQ(IoCreateSymbolicLink(&controller.link, &deviceName), STATUS_SUCCESS);
  // Clearing DO_DEVICE_INITIALIZING is what lets the control device be opened.
  controller.control->Flags &= ~DO_DEVICE_INITIALIZING;
}

void DeviceRig::RemoveSerialController(const std::string& name) { serial_->Remove(serial_->Get(name)); }

void DeviceRig::TouchSerial(const std::string& name, std::uint32_t eventCode) {
  KvSignalTouchEvent(serial_->Get(name).extension.get(), eventCode);
}

std::uint32_t DeviceRig::SerialField(const std::string& name, const std::string& field) const {
  const KV_DEVICE_EXTENSION& e = *serial_->Get(name).extension;
  // A fresh snapshot of the fields is built on each call; at() throws std::out_of_range for any
  // other name.
  const std::map<std::string, ULONG> fields = {
      {"BeepMode", e.BeepMode},
      {"OperationMode", e.OperationMode},
      {"RightButton Timeout", e.RightButtonTimeout},
      {"Smoothing points", e.SmoothingPoints},
      {"XMaxOffset", e.XMaxOffset},
      {"DoubleClick enable", e.DoubleClickEnable},
      {"CalibOffset", e.CalibOffset},
  };
  return fields.at(field);
}

bool DeviceRig::AwaitSerialWaits(const std::string& name, std::size_t count) const {
  PKV_DEVICE_EXTENSION extension = serial_->Get(name).extension.get();
  // The limit runs on the real steady clock, not the virtual one.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::size_t pending = 0;
    KIRQL oldIrql;
    KeAcquireSpinLock(&extension->TouchEventLock, &oldIrql);
    for (PLIST_ENTRY entry = extension->TouchEventWaits.Flink; entry != &extension->TouchEventWaits;
         entry = entry->Flink)
      ++pending;
    KeReleaseSpinLock(&extension->TouchEventLock, oldIrql);
    // Requires exactly count waits; more than count keeps it polling until the limit.
    if (pending == count) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
}

void DeviceRig::StartSimulatedVega(std::uint32_t com) {
  // The first call loads the serial driver and makes the shared SerialDrivers; later calls reuse
  // both.
  if (!simulated_->driver) {
    ASSERT_EQ(kvplat::km::LoadDriver(&DriverEntry, u"kvcomtch", &simulated_->driver), STATUS_SUCCESS);
    simulated_->drivers = std::make_shared<kvplat::serial::SerialDrivers>();
  }
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.modelNumber = KV_MODEL_NUMBER_VEGA;
  // Stacks are appended, so a controller's index is its position in the order of calls.
  simulated_->stacks.push_back(kvplat::serial::SerialStack::WithSimulator(
      com, kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo, simulated_->drivers));
  PDEVICE_OBJECT device = simulated_->stacks.back()->Pdo();
  PDRIVER_OBJECT driver = simulated_->driver;
  // The start is driven on the virtual clock because it exchanges packets with the simulator in
  // virtual time.
  ASSERT_EQ(Simulated::Drive(platform_->clock, [=] { return kvplat::km::StartDevice(device, driver); }),
            STATUS_SUCCESS);
  auto mouse = kvplat::classes::MouseClass::Create(device->AttachedDevice);
  ASSERT_TRUE(mouse);
  // Numbered by how many mice exist, matching the driver's numbering from 0 in start order.
  const std::string name = "\\.\KVSVega_API" + std::to_string(simulated_->mice.size());
  mouse->SetListener([name](const MOUSE_INPUT_DATA& d) {
    DeliverMouseSample(name, d.Flags, d.ButtonFlags, d.LastX, d.LastY);
  });
  ASSERT_EQ(mouse->Connect(), STATUS_SUCCESS);
  simulated_->mice.push_back(std::move(mouse));
  simulated_->touching.push_back(false);
}

void DeviceRig::TouchSimulated(std::size_t index, bool down) {
  simulated_->stacks.at(index)->Simulator()->Access([down](kvsim::Controller& controller) {
    if (down) {
      // Always the same panel point, and the touching record is left as it is.
      controller.TouchDown(0, {0.4, 0.6});
    } else {
      controller.Lift(0);
    }
  });
  // The 50 ms let the packets reach the driver.
  platform_->clock.AdvanceMs(50);
}

std::array<std::uint8_t, 256> DeviceRig::SimulatedEeprom(std::size_t index) const {
  std::array<std::uint8_t, 256> image{};
  simulated_->stacks.at(index)->Simulator()->Access(
      [&image](kvsim::Controller& controller) { image = controller.CurrentEeprom().persistent; });
  return image;
}

// The first touch while up puts the contact down; while it is down, later touches move it.
void DeviceRig::TouchSimulatedAt(std::size_t index, int x, int y) {
  const kvsim::ScreenPoint p = Simulated::PanelPoint(x, y);
  const bool moving = simulated_->touching.at(index);
  simulated_->stacks.at(index)->Simulator()->Access([&](kvsim::Controller& controller) {
    if (moving) {
      controller.MoveTo(0, p);
    } else {
      controller.TouchDown(0, p);
    }
  });
  simulated_->touching[index] = true;
  platform_->clock.AdvanceMs(50);
}

void DeviceRig::LiftSimulatedAt(std::size_t index, int x, int y) {
  // Moves to the point first, so the lift happens there.
  TouchSimulatedAt(index, x, y);
  simulated_->stacks.at(index)->Simulator()->Access([](kvsim::Controller& controller) { controller.Lift(0); });
  simulated_->touching[index] = false;
  platform_->clock.AdvanceMs(50);
}

// Only asks the simulator, without advancing the clock or involving the driver.
std::pair<std::int32_t, std::int32_t> DeviceRig::SimulatedRawAt(std::size_t index, int x, int y) const {
  const kvsim::ScreenPoint p = Simulated::PanelPoint(x, y);
  kvsim::RawPoint raw;
  simulated_->stacks.at(index)->Simulator()->Access([&](kvsim::Controller& controller) { raw = controller.RawFor(p); });
  return {raw.x, raw.y};
}

void DeviceRig::RemoveSimulated(std::size_t index) {
  PDEVICE_OBJECT device = simulated_->stacks.at(index)->Pdo();
  // The listener is cleared before removal so no sample is delivered during it; the stack stays in
  // the list for the destructor's attached-device check.
  simulated_->mice.at(index)->SetListener({});
  Simulated::Drive(platform_->clock, [=] { return kvplat::km::RemoveDevice(device); });
}

void DeviceRig::AdvanceMsAfterTimedWaiters(std::size_t waiters, std::int64_t ms) {
  // Blocks until that many timed waits exist, so the clock does not move past a timeout nobody is
  // counting yet.
  kvplat::WaitForTimedWaiters(waiters);
  platform_->clock.AdvanceMs(ms);
}

void DeviceRig::AdvanceMs(std::int64_t ms) { platform_->clock.AdvanceMs(ms); }

}  // namespace kvpaneltest
