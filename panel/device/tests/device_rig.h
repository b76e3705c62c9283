// What the device access tests run against, in this process: a fresh system root, the virtual clock,
// a fresh kernel-mode layer, serial controllers served by the serial driver's control devices, and the
// USB stand-in driver. No kernel-mode type appears here, so panel tests include it beside "windows.h".
//
// A serial controller here is a started Vega controller as the serial driver keeps it (its device
// extension with the defaults of a newly added device, no port beneath it), with its control device
// "\Device\<API name><n>" and link, served by the driver's own device-control dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "usbstub.h"

namespace kvpaneltest {

class DeviceRig {
 public:
  DeviceRig();
  ~DeviceRig();
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  kvusbstub::UsbStub& usb() { return *usb_; }

  // A serial controller whose COM number (Device_Id) is comNumber.
  void AddSerialController(const std::string& apiName, int number, std::uint32_t comNumber);
  // Its removal as the driver's teardown does it: pending waits fail with STATUS_CANCELLED, every later
  // request fails, the name goes away.
  void RemoveSerialController(const std::string& name);
  // A touch event of the controller's touch processing.
  void TouchSerial(const std::string& name, std::uint32_t eventCode);
  // A field of the controller's parameter set by its registry name ("BeepMode", "OperationMode",
  // "RightButton Timeout", "Smoothing points", "XMaxOffset", "DoubleClick enable", "CalibOffset").
  std::uint32_t SerialField(const std::string& name, const std::string& field) const;
  // Waits for count pending touch-event waits on the controller (false after a few seconds).
  bool AwaitSerialWaits(const std::string& name, std::size_t count) const;

  // A Vega controller simulated on COM<com>, added and started by the Plug and Play manager with the
  // serial driver itself (the driver numbers its control devices "KVSVega_API<n>" from 0 in start order).
  void StartSimulatedVega(std::uint32_t com);
  // Contact 0 of the i-th simulated controller goes down or up; the packets reach the driver.
  void TouchSimulated(std::size_t index, bool down);
  // The EEPROM image the i-th simulated controller keeps (its current sub-device's persistent copy,
  // 256 bytes), as the driver's EEPROM calibration copy left it.
  std::array<std::uint8_t, 256> SimulatedEeprom(std::size_t index) const;
  // A finger on the i-th simulated controller at a point of the screen (x, y on the virtual screen of
  // the monitors in force), touched through the panel where it covers that point with the calibration a
  // new device has: down there (or moved there while down), or moved there and lifted. The controller's
  // input reaches this program's windows as the system pointer (pointer.h) on their threads' queues.
  void TouchSimulatedAt(std::size_t index, int x, int y);
  void LiftSimulatedAt(std::size_t index, int x, int y);
  // The raw point (X, Y) the i-th simulated controller's panel gives for a finger at that screen point:
  // what TouchSimulatedAt there makes the controller measure, known without asking the driver.
  std::pair<std::int32_t, std::int32_t> SimulatedRawAt(std::size_t index, int x, int y) const;
  // The i-th simulated controller removed by the Plug and Play manager.
  void RemoveSimulated(std::size_t index);

  // Moves the virtual clock on; blocks first until waiters timed waits are counting on it.
  void AdvanceMsAfterTimedWaiters(std::size_t waiters, std::int64_t ms);
  void AdvanceMs(std::int64_t ms);

 private:
  struct Platform;
  struct Serial;
  struct Simulated;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<Simulated> simulated_;
  std::unique_ptr<kvusbstub::UsbStub> usb_;
};

}  // namespace kvpaneltest
