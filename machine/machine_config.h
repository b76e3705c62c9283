// The machine's configuration: which serial controllers it serves. It lives in the system root as
// machine.ini, one section per COM port:
//
//   [COM3]
//   backend = sim        ; sim: a simulated controller inside the machine
//   family  = vega       ; vega, vega-fwcalib, lyra, nash, atik, ross
//   class   = Mouse      ; setup class: Mouse (serial-mouse mode) or HIDClass (HID mode)
//   baud    = 19200      ; sim and pty: the controller's rate (9600 or 19200; atik and ross run at 38400)
//
//   [COM5]
//   backend = pty        ; a simulated controller behind a pseudo-terminal the machine opens as a tty
//   family  = lyra
//   class   = HIDClass
//
//   [COM6]
//   backend = tty        ; a terminal device: a real port, or the slave of another program's pty
//   device  = /dev/ttyUSB0
//   family  = vega       ; the family the driver is to see
//   class   = Mouse
//
// A USB controller is served by the stand-in for the USB kinds' drivers: a section USBn (n 1 to 255)
// names its control device by a USB kind's API name and a number, and the parameter values it answers
// with (a device-control code 0x223Cxx or a parameter index 0 to 255, and a 32-bit value, decimal or 0x):
//
//   [USB1]
//   kind   = KVUVega_API ; KVUVega_API, KVURana_API, KVTVegaPEN_API, KVULyra_API, KVUAtik_API,
//                        ; KVURoss_API, KVUVela_API or KVTPENVela_API
//   number = 0           ; 0 to 15: programs open it as \\.\KVUVega_API0
//   value.0 = 7          ; parameter index 0 answers 7
//   value.0x223C6C = 2   ; the same by code
//
// Lines starting with ';' or '#' are comments; names and values are case-insensitive except the device
// path. An entry with a fault (unknown family, backend, class or kind, a COM or USB name used before,
// a missing device, a number outside 0 to 15, a kind and number served by an earlier entry) is reported with its name and left out; the other entries stand. Without the file the machine
// serves the embedded default: a Vega in serial-mouse mode on COM1 and a Lyra in HID mode on COM2, both
// simulated. A file that is there but cannot be read, or is no regular file of at most kMaxConfigBytes,
// is an error of its own: the machine does not start on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kvsim/wire.h"

namespace kvmachine {

enum class Backend { Sim, Pty, Tty };

struct PortEntry {
  std::string name;           // "COM3", as the section names it (upper case)
  std::uint32_t com = 0;      // 3
  Backend backend = Backend::Sim;
  kvsim::Family family = kvsim::Family::Vega;
  bool fwCalibVariant = false;  // vega-fwcalib
  bool hidMode = false;         // class HIDClass
  std::uint32_t baud = 0;       // 0: the family's default
  std::string device;           // tty: the terminal's path
};

// A USB controller's stand-in: the control device "<apiName><number>".
struct UsbEntry {
  std::string name;     // "USB1", as the section names it (upper case)
  std::string apiName;  // "KVUVega_API", spelt as the kind's API name
  int number = 0;       // 0 to 15
  std::map<std::uint32_t, std::uint32_t> values;  // by device-control code
  std::string DeviceName() const { return apiName + std::to_string(number); }
};

struct MachineConfig {
  std::vector<PortEntry> ports;
  std::vector<UsbEntry> usbs;
  std::vector<std::string> errors;  // one message per rejected entry, naming it
  bool fromFile = false;            // false: the embedded default
};

// The configuration file of the root in force.
std::filesystem::path ConfigPath();

// The largest configuration file read, and how many of its errors are reported (then a count of the rest).
constexpr std::uint64_t kMaxConfigBytes = 1u << 20;
constexpr std::size_t kMaxReportedErrors = 30;

// The configuration read from text; source names it in messages ("machine.ini"). A leading UTF-8
// byte-order mark is skipped; messages show control characters escaped.
MachineConfig ParseMachineConfig(const std::string& text, const std::string& source);
// The root's configuration file, or the embedded default when there is none. A file that is there but
// cannot be read (no access, a dangling link, a directory, a FIFO or a device, larger than
// kMaxConfigBytes) is nullopt with a message naming the file and the reason.
std::optional<MachineConfig> LoadMachineConfig(std::string* error);
MachineConfig DefaultMachineConfig();

// One entry given as words "COM7 backend=sim family=nash class=Mouse" (the control socket's add);
// an empty error means success.
PortEntry ParsePortWords(const std::vector<std::string>& words, std::string* error);
// The words that add the entry again ("COM7 backend=sim family=nash class=Mouse"), as ParsePortWords reads them.
std::string PortWords(const PortEntry& entry);

// text with control characters shown as \xNN, for messages that carry outside text.
std::string PrintableText(const std::string& text);

// "COM3" -> 3; 0 when the name is not COM followed by 1 to 255.
std::uint32_t ParseComName(const std::string& name);

// "USB1" -> 1; 0 when the name is not USB followed by 1 to 255.
std::uint32_t ParseUsbName(const std::string& name);
// The USB kinds' API names, in the order of the shared constants.
const std::vector<std::string>& UsbKindNames();

// "vega", "lyra", ... as written in the configuration.
std::string FamilyKey(const PortEntry& entry);
const char* BackendName(Backend backend);

}  // namespace kvmachine
