// What the machine tells the world: controllers coming and going, device interfaces arriving and
// leaving, the pointer input its class stand-ins receive, and the driver's beeps. The live view, the trace and the bus
// publisher each take these through a sink; the machine calls them from its own dispatch thread, one
// event at a time and in order, never from the driver's completion path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kbdmou.h"

namespace kvmachine {

struct PortInfo {
  std::string name;    // "COM3"
  std::string family;  // "vega"
  std::string backend; // "sim", "pty", "tty"
  std::string detail;  // the tty's path, or empty
  std::string control; // the control device's name ("\\.\KVSVega_API0") while plugged, or empty
  bool hidMode = false;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // A controller was plugged and started (or failed to start: status says so), or left.
  virtual void OnPortAdded(const PortInfo& /*port*/, std::int32_t /*status*/) {}
  virtual void OnPortRemoved(const std::string& /*name*/, bool /*surprise*/) {}
  virtual void OnPortPower(const std::string& /*name*/, bool /*asleep*/) {}
  // The line of a controller went dead under it (the other end hung up); the device was taken away.
  virtual void OnPortHungUp(const std::string& /*name*/) {}
  // A device interface was enabled (arrival) or disabled; link in the "\??\..." form.
  virtual void OnInterface(const std::u16string& /*link*/, bool /*arrival*/) {}
  // Input the mouse class stand-in received from the controller on port.
  virtual void OnMouseInput(const std::string& /*port*/, const MOUSE_INPUT_DATA& /*data*/) {}
  // A report the HID class stand-in read from the controller on port.
  virtual void OnHidReport(const std::string& /*port*/, const std::vector<std::uint8_t>& /*report*/) {}
  // A beep the driver sounded for the controller on port (empty when the machine cannot tell which).
  virtual void OnBeep(const std::string& /*port*/, std::uint32_t /*frequency*/, std::uint32_t /*durationMs*/) {}
  // A message for the user (a configuration fault, a failed command).
  virtual void OnMessage(const std::string& /*text*/) {}
};

}  // namespace kvmachine
