// The stand-in for the USB touch drivers (kvusbstub): control devices under the USB kinds' API names,
// for the machine, the control panel's tests and the main-display tool's.
//
// Each device is a control device "\Device\<API name><n>" with the link "\DosDevices\<API name><n>",
// so programs open it as "\\.\<API name><n>", as they open the serial driver's. It answers what the
// programs rely on from a touch driver's control device:
//  - named parameters (device-control codes 0x223C00 + 4 x index): a write (input of 1 to 204 bytes)
//    stores the bytes under its code; a read returns the stored bytes, at most the output length and at
//    most the code's answer length when one is set (for example 1 for the one-byte answers); a named
//    parameter never configured answers its value 0 in full (4 bytes; 1 for the one-byte answers, 204
//    for the calibration point set); SetMainDeviceID and InterfaceOpen are stored like parameters;
//  - a code no driver of the USB kinds knows (neither a named parameter nor one of the codes above, and
//    given no value) fails with STATUS_INVALID_DEVICE_REQUEST;
//  - WaitTouchEvent (0x223C48) as the serial driver serves it: a wait pends until the next touch event
//    and completes with its 4-byte code; with no wait pending the newest event is kept for one second
//    (on the platform clock) and handed at once to the next wait; a wait with less than 4 bytes of
//    output fails with STATUS_INVALID_BUFFER_SIZE; cancelling a wait completes it with STATUS_CANCELLED;
//  - a removed device fails its pending waits with STATUS_CANCELLED, no longer opens, and fails every
//    request on a handle still open with STATUS_UNSUCCESSFUL.
// Optionally a device also exposes a device interface of a given class (its path opens the same control
// device), with a friendly name, as a USB controller's interface would.
//
// Every device-control request a device receives is logged (code, input value, platform clock time).
// While a UsbStub exists, the USB touch driver's service key exists in the registry of the system root
// in force, as an installed driver has it (the constructor creates it when missing):
// HKLM\SYSTEM\CurrentControlSet\Services\kvtchdrv\Parameters.
//
// Use (tests, the machine): keep one UsbStub for as long as its devices should exist; it loads the
// driver into this process's I/O manager (the machine then serves the devices across processes like the
// serial driver's), and removes every device and unloads the driver when it goes. The machine adds the
// devices its configuration names (AddDevice with the values to serve), forwards a touch of a simulated
// USB controller with Touch, and removes a device for a hot unplug with RemoveDevice. One UsbStub at a
// time; every call from threads at passive level.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvusbstub {

// One parameter's answer: its bytes, and optionally how many of them a read returns at most.
struct ParameterValue {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> answerLength;
};

// A 32-bit value as the 4 bytes of its parameter.
ParameterValue Value32(std::uint32_t value, std::optional<std::uint32_t> answerLength = std::nullopt);

// One device-control request a device received.
struct LogEntry {
  std::uint32_t code = 0;
  std::optional<std::uint32_t> value;  // the input's first 32 bits (fewer bytes zero-extended); none without input
  std::int64_t time = 0;               // the platform clock's system time (100 ns units since 1601)
};

struct DeviceConfig {
  std::string apiName;  // e.g. "KVUVega_API"
  int number = 0;       // 0 to 15
  std::map<std::uint32_t, ParameterValue> values;  // by device-control code
  // A device interface of this class (16 bytes in GUID memory order), under a USB instance path.
  std::optional<std::array<std::uint8_t, 16>> interfaceClass;
  std::string friendlyName;  // the interface's device's friendly name, when set
};

class UsbStub {
 public:
  UsbStub();
  ~UsbStub();
  UsbStub(const UsbStub&) = delete;
  UsbStub& operator=(const UsbStub&) = delete;

  // Creates the device "<apiName><number>"; false when it exists already or cannot be made.
  bool AddDevice(const DeviceConfig& config);
  // Removes it: pending waits fail with STATUS_CANCELLED, the name and interface go away; handles still
  // open fail their requests. False for an unknown name.
  bool RemoveDevice(const std::string& name);

  // The parameter table of a device, by device name ("KVUVega_API0") and code.
  bool SetValue(const std::string& name, std::uint32_t code, const ParameterValue& value);
  std::optional<ParameterValue> GetValue(const std::string& name, std::uint32_t code) const;
  // Requests with this code (WaitTouchEvent too) fail at once with status (an NTSTATUS) until cleared
  // with status 0.
  bool FailCode(const std::string& name, std::uint32_t code, std::int32_t status);

  // A touch event (contact x 2 + 1 down, x 2 up): completes every pending wait or is kept for 1 s.
  bool Touch(const std::string& name, std::uint32_t eventCode);
  // Waits pending on the device now; handles opened and closed and device-control requests received so far.
  std::size_t PendingWaits(const std::string& name) const;
  // Returns once count waits are pending on the device (false when that does not happen within a few
  // seconds of real time, or the device is unknown): for tests whose waits come from another thread.
  bool AwaitPendingWaits(const std::string& name, std::size_t count) const;
  std::size_t Requests(const std::string& name) const;
  // The device's log, oldest first: the newest 256 requests it received.
  std::vector<LogEntry> Log(const std::string& name) const;
  std::size_t Opens(const std::string& name) const;
  std::size_t Closes(const std::string& name) const;
  // The device-interface path of a device added with an interface class ("\??\..."), or empty.
  std::u16string InterfacePath(const std::string& name) const;
};

}  // namespace kvusbstub
