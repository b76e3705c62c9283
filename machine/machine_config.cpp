// Reading the machine's configuration file and the control socket's port entries.
#include "machine_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "kvshared.h"
#include "regular_file.h"
#include "sysroot.h"

namespace kvmachine {
namespace {

// Works on a copy; each byte goes through unsigned char so that bytes at or above 0x80 reach
// std::tolower without a negative value.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line ends parses like
// one with LF; text made only of those characters gives an empty string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Settings of one entry as name -> value, names folded to lower case.
using Settings = std::map<std::string, std::string>;

// Builds the entry named name from its settings; the error names what is wrong.
std::optional<PortEntry> BuildEntry(const std::string& name, const Settings& settings, std::string* error) {
  // Checks run in a fixed order and stop at the first fault, so each rejected entry carries
  // exactly one error.
  PortEntry entry;
  entry.name = Upper(name);
  // ParseComName gives 0 for anything outside COM1 to COM255, and no valid port is 0, so 0 serves
  // as the failure value.
  entry.com = ParseComName(entry.name);
  if (entry.com == 0) {
    *error = "not a COM port name (COM1 to COM255)";
    return std::nullopt;
  }
  // Unknown names are caught before any value is read; settings is a std::map, so with several
  // unknown names the alphabetically first one is reported.
  for (const auto& [key, value] : settings) {
    if (key != "backend" && key != "family" && key != "class" && key != "baud" && key != "device") {
      *error = "unknown setting '" + key + "'";
      return std::nullopt;
    }
  }
  // A missing setting reads as an empty string, which the checks below treat as not given.
  auto get = [&](const char* key) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };

  // Values are compared in lower case, but messages quote the value as it was written.
  const std::string backend = Lower(get("backend"));
  // An absent or empty backend means sim.
  if (backend.empty() || backend == "sim") entry.backend = Backend::Sim;
  else if (backend == "pty") entry.backend = Backend::Pty;
  else if (backend == "tty") entry.backend = Backend::Tty;
  else {
    *error = "unknown backend '" + get("backend") + "' (sim, pty or tty)";
    return std::nullopt;
  }

  const std::string family = Lower(get("family"));
  if (family.empty()) {
    *error = "no family given";
    return std::nullopt;
  }
  if (family == "vega") entry.family = kvsim::Family::Vega;
  else if (family == "vega-fwcalib") {
    entry.family = kvsim::Family::Vega;
    entry.fwCalibVariant = true;
  } else if (family == "lyra") entry.family = kvsim::Family::Lyra;
  else if (family == "nash") entry.family = kvsim::Family::Nash;
  else if (family == "atik") entry.family = kvsim::Family::Atik;
  else if (family == "ross") entry.family = kvsim::Family::Ross;
  else {
    *error = "unknown family '" + get("family") + "' (vega, vega-fwcalib, lyra, nash, atik or ross)";
    return std::nullopt;
  }

  const std::string setupClass = Lower(get("class"));
  // An absent class means Mouse (serial-mouse mode); "hid" is accepted as a short form of
  // HIDClass.
  if (setupClass.empty() || setupClass == "mouse") entry.hidMode = false;
  else if (setupClass == "hidclass" || setupClass == "hid") entry.hidMode = true;
  else {
    *error = "unknown class '" + get("class") + "' (Mouse or HIDClass)";
    return std::nullopt;
  }

  // Baud is compared as written, neither lowered nor parsed, so "019200" is rejected.
  const std::string baud = get("baud");
  if (!baud.empty()) {
    if (entry.backend == Backend::Tty) {
      *error = "a tty's rate is found by the driver; baud applies to sim and pty";
      return std::nullopt;
    }
    const bool fixedRate = entry.family == kvsim::Family::Atik || entry.family == kvsim::Family::Ross;
    // The conditional binds last: for Atik and Ross only 38400 passes, and for the other families
    // only 9600 or 19200 passes. Example: family=ross baud=19200 is rejected, while family=lyra
    // baud=19200 is accepted.
    if (fixedRate ? baud != "38400" : baud != "9600" && baud != "19200") {
      *error = "unsupported baud '" + baud + "' (" + (fixedRate ? "38400" : "9600 or 19200") + ")";
      return std::nullopt;
    }
    // This is reached only with one of the three literal strings, so std::stoul cannot throw here;
    // an absent baud leaves 0, the family's default.
    entry.baud = static_cast<std::uint32_t>(std::stoul(baud));
  }

  // The device path keeps its case.
  entry.device = get("device");
  // Together, these two checks make device required for tty and forbidden for sim and pty.
  if (entry.backend == Backend::Tty && entry.device.empty()) {
    *error = "backend tty needs a device (e.g. device = /dev/ttyUSB0)";
    return std::nullopt;
  }
  if (entry.backend != Backend::Tty && !entry.device.empty()) {
    *error = "device applies to backend tty only";
    return std::nullopt;
  }
  return entry;
}

// A 32-bit number written in decimal or with 0x in hexadecimal.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  // The 0x prefix needs at least one digit after it; "0x" alone stays decimal text and fails on
  // the 'x'. No sign and no spaces are accepted.
  const bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
  const std::string digits = hex ? text.substr(2) : text;
  // Capping the digit count (8 hex, 10 decimal) keeps the 64-bit sum from overflowing; the check
  // below then rejects decimal values above 32 bits. Example: "4294967295" passes and "4294967296"
  // fails.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    // Decimal digits count as themselves in both bases; the letters a to f, in either case, count
    // only after 0x, so 'F' gives 15.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                            : -1;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Builds the USB entry named name from its settings; the error names what is wrong.
std::optional<UsbEntry> BuildUsbEntry(const std::string& name, const Settings& settings, std::string* error) {
  UsbEntry entry;
  entry.name = Upper(name);
  // Settings are walked in sorted name order rather than file order, so the presence of kind and
  // number can only be checked after the loop.
  bool hasKind = false;
  bool hasNumber = false;
  for (const auto& [key, value] : settings) {
    if (key == "kind") {
      const auto& kinds = UsbKindNames();
      // Kind is matched case-insensitively, but apiName takes the spelling from the list, and
      // DeviceName builds on that spelling.
      auto it = std::find_if(kinds.begin(), kinds.end(), [&](const std::string& kind) { return Lower(kind) == Lower(value); });
      if (it == kinds.end()) {
        *error = "unknown kind '" + value + "' (a USB kind's API name, e.g. " + kinds.front() + ")";
        return std::nullopt;
      }
      entry.apiName = *it;
      hasKind = true;
    } else if (key == "number") {
      std::optional<std::uint32_t> number = ParseNumber(value);
      // Numbers go through ParseNumber, so "0x0F" is allowed; anything at or above
      // KV_MAX_DEVICE_NUMBER is rejected.
      if (!number || *number >= static_cast<std::uint32_t>(KV_MAX_DEVICE_NUMBER)) {
        *error = "number '" + value + "' is not 0 to 15";
        return std::nullopt;
      }
      entry.number = static_cast<int>(*number);
      hasNumber = true;
    } else if (key.compare(0, 6, "value.") == 0) {
      std::optional<std::uint32_t> which = ParseNumber(key.substr(6));
      std::optional<std::uint32_t> number = ParseNumber(value);
      std::uint32_t code = 0;
      // A small number is an index, scaled by 4 from KV_CONTROL_CODE_BASE. A larger number must be
      // a code itself, within the 256 codes from the base and a multiple of 4 past it. Example:
      // value.3 gives KV_CONTROL_CODE_BASE + 12, and writing that code directly gives the same
      // key.
      if (which && *which <= 0xFF) code = KV_CONTROL_CODE_BASE + 4 * *which;
      else if (which && *which >= KV_CONTROL_CODE_BASE && *which <= KV_CONTROL_CODE_BASE + 4 * 0xFF &&
               (*which - KV_CONTROL_CODE_BASE) % 4 == 0)
        code = *which;
      // code stays 0 when neither form matched, including when the text after "value." is not a
      // number.
      if (code == 0) {
        *error = "'" + key + "' names no parameter (an index 0 to 255 or a code 0x223C00 to 0x223FFC)";
        return std::nullopt;
      }
      // The touch-event wait code lies in the accepted range but is refused as a parameter.
      if (code == KV_CODE_WAIT_TOUCH_EVENT) {
        *error = "'" + key + "' is the touch-event wait, not a parameter";
        return std::nullopt;
      }
      if (!number) {
        *error = "value '" + value + "' of '" + key + "' is not a 32-bit number";
        return std::nullopt;
      }
      // An index and its code form map to the same key, so value.3 given together with its code
      // form is caught here as a repeat.
      if (!entry.values.emplace(code, *number).second) {
        *error = "'" + key + "' names a parameter given before";
        return std::nullopt;
      }
    } else {
      *error = "unknown setting '" + key + "' (kind, number, value.N)";
      return std::nullopt;
    }
  }
  if (!hasKind) {
    *error = "no kind given";
    return std::nullopt;
  }
  if (!hasNumber) {
    *error = "no number given";
    return std::nullopt;
  }
  return entry;
}

// Shared by COM and USB names. The prefix, matched case-insensitively, must be followed by one to
// three digits with no leading zero, giving 1 to 255; 0 means failure. Example: "com12" gives 12,
// while "COM012" and "COM256" give 0.
std::uint32_t ParseNumberedName(const std::string& name, const char* prefix) {
  const std::string upper = Upper(name);
  if (upper.size() < 4 || upper.size() > 6 || upper.compare(0, 3, prefix) != 0) return 0;
  if (upper[3] == '0') return 0;
  std::uint32_t number = 0;
  for (std::size_t i = 3; i < upper.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return 0;
    number = number * 10 + static_cast<std::uint32_t>(upper[i] - '0');
  }
  return number <= 255 ? number : 0;
}

}  // namespace

const std::vector<std::string>& UsbKindNames() {
  // The list is built once, on the first call, and returned by reference; BuildUsbEntry quotes its
  // first name as an example in an error.
  static const std::vector<std::string> names = {KV_API_VEGA_USB, KV_API_RANA_USB, KV_API_VEGA_PEN, KV_API_LYRA_USB,
                                                 KV_API_ATIK_USB, KV_API_ROSS_USB, KV_API_VELA_USB, KV_API_VELA_PEN};
  return names;
}

std::uint32_t ParseUsbName(const std::string& name) { return ParseNumberedName(name, "USB"); }

std::filesystem::path ConfigPath() { return kvplat::SystemRoot() / "machine.ini"; }

std::uint32_t ParseComName(const std::string& name) { return ParseNumberedName(name, "COM"); }

MachineConfig ParseMachineConfig(const std::string& text, const std::string& source) {
  MachineConfig config;
  // Set even when every entry is rejected, which tells this result apart from
  // DefaultMachineConfig.
  config.fromFile = true;
  // The file's own text shows in the messages: no control character of it reaches a terminal, and a
  // file of junk gives a screenful, not one line per junk line.
  std::size_t unreported = 0;
  // Messages past kMaxReportedErrors are only counted. The count is appended once at the end, so
  // errors holds at most kMaxReportedErrors plus one line.
  auto report = [&](const std::string& message) {
    if (config.errors.size() < kMaxReportedErrors) config.errors.push_back(PrintableText(message));
    else ++unreported;
  };

  // Parsing runs in two passes: lines are first gathered into sections, and only then is each
  // section built. A section's first fault is kept in error and reported once.
  struct Section {
    std::string name;
    int line = 0;
    Settings settings;
    std::string error;
  };
  std::vector<Section> sections;

  // A byte-order mark some editors write is not part of the first line.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Only the mark's three bytes are dropped, so line numbers still count from the file's first
  // line.
  std::istringstream in(text.compare(0, kBom.size(), kBom) == 0 ? text.substr(kBom.size()) : text);
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = Trim(raw);
    // Only whole-line comments are skipped here; inline comments are cut further down.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const std::string where = source + " line " + std::to_string(lineNumber);
    if (line.front() == '[') {
      // A broken header still opens a section, so the settings under it attach to it and are
      // dropped instead of landing in the section before it.
      if (line.back() != ']') {
        report(where + ": section header without ']'");
        sections.push_back({"", lineNumber, {}, "bad header"});
        continue;
      }
      // The name is kept as written between the brackets; "[]" yields an empty name, which later
      // fails as not a COM port name.
      sections.push_back({Trim(line.substr(1, line.size() - 2)), lineNumber, {}, {}});
      continue;
    }
    // Each setting before the first header is reported on its own line.
    if (sections.empty()) {
      report(where + ": setting outside a [COMn] section");
      continue;
    }
    Section& section = sections.back();
    // After a section's first fault, its later lines are ignored.
    if (!section.error.empty()) continue;
    std::string content = line;
    // Everything from the first ';' or '#' on is a comment, so no value can contain either
    // character.
    if (auto comment = content.find_first_of(";#"); comment != std::string::npos) content = Trim(content.substr(0, comment));
    const auto equals = content.find('=');
    if (equals == std::string::npos) {
      section.error = "line " + std::to_string(lineNumber) + " is not 'name = value'";
      continue;
    }
    // Names are lowered, so "Family" and "family" collide as the same setting.
    const std::string key = Lower(Trim(content.substr(0, equals)));
    if (section.settings.count(key) != 0) {
      section.error = "'" + key + "' given twice";
      continue;
    }
    // Values are trimmed but keep their case; an empty value is stored and later reads as not
    // given.
    section.settings[key] = Trim(content.substr(equals + 1));
  }

  // COM numbers, USB numbers and USB device names must each be unique across the file; the first
  // entry wins and later ones are reported.
  std::set<std::uint32_t> used;
  std::set<std::uint32_t> usedUsb;
  std::set<std::string> usedDevices;
  for (const Section& section : sections) {
    // Broken headers were already reported while the lines were read.
    if (section.name.empty() && section.error == "bad header") continue;
    const std::string where = source + " line " + std::to_string(section.line) + " [" + section.name + "]";
    if (!section.error.empty()) {
      report(where + ": " + section.error);
      continue;
    }
    // Any name starting with USB takes the USB path, so "USB0" is reported as a bad USB name
    // rather than as not a COM port.
    if (Upper(section.name).compare(0, 3, "USB") == 0) {
      std::string error;
      if (ParseUsbName(section.name) == 0) {
        report(where + ": not a USB controller name (USB1 to USB255)");
        continue;
      }
      std::optional<UsbEntry> entry = BuildUsbEntry(section.name, section.settings, &error);
      if (!entry) {
        report(where + ": " + error);
        continue;
      }
      if (!usedUsb.insert(ParseUsbName(entry->name)).second) {
        report(where + ": " + entry->name + " is used by an earlier entry");
        continue;
      }
      // Two USBn sections with the same kind and number would serve one control device, so the
      // later one is refused.
      if (!usedDevices.insert(entry->DeviceName()).second) {
        report(where + ": " + entry->DeviceName() + " is served by an earlier entry");
        continue;
      }
      config.usbs.push_back(std::move(*entry));
      continue;
    }
    std::string error;
    std::optional<PortEntry> entry = BuildEntry(section.name, section.settings, &error);
    if (!entry) {
      report(where + ": " + error);
      continue;
    }
    if (!used.insert(entry->com).second) {
      report(where + ": " + entry->name + " is used by an earlier entry");
      continue;
    }
    config.ports.push_back(std::move(*entry));
  }

  // This line is added unescaped and outside the limit, so it always follows the messages shown.
  if (unreported != 0) config.errors.push_back(source + ": " + std::to_string(unreported) + " more error(s) not shown");
  return config;
}

MachineConfig DefaultMachineConfig() {
  // fromFile stays false; both ports keep the Sim backend and baud 0, the family's default.
  MachineConfig config;
  PortEntry vega;
  vega.name = "COM1";
  vega.com = 1;
  vega.family = kvsim::Family::Vega;
  PortEntry lyra;
  lyra.name = "COM2";
  lyra.com = 2;
  lyra.family = kvsim::Family::Lyra;
  lyra.hidMode = true;
  config.ports = {vega, lyra};
  return config;
}

std::optional<MachineConfig> LoadMachineConfig(std::string* error) {
  const std::filesystem::path path = ConfigPath();
  auto fail = [&](const std::string& why) {
    *error = "cannot read " + PrintableText(path.string()) + ": " + why;
    return std::nullopt;
  };
  struct stat info {};
  // lstat looks at the path itself without following a link. Only ENOENT counts as no file and
  // yields the default; any other failure stops the start.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return DefaultMachineConfig();
    return fail(std::strerror(errno));
  }
  // A FIFO in its place cannot hold the start; only a regular file is read.
  const kvplat::RegularFileRead read = kvplat::ReadRegularFile(path, kMaxConfigBytes);
  using Result = kvplat::RegularFileRead::Result;
  switch (read.result) {
    case Result::kRead: break;
    case Result::kDirectory: return fail("it is a directory");
    case Result::kNotRegular: return fail("not a regular file");
    // The size quoted in the message matches kMaxConfigBytes, 1 << 20.
    case Result::kTooLarge: return fail("larger than 1 MiB");
    case Result::kOpenFailed:
    case Result::kReadFailed: return fail(std::strerror(read.error));
  }
  // Only the file name is passed as source, so messages read "machine.ini line N".
  return ParseMachineConfig(read.text, path.filename().string());
}

std::string PrintableText(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  for (unsigned char c : text) {
    // Only bytes below 0x20 and 0x7F are escaped; bytes from 0x80 up pass unchanged, so UTF-8 text
    // stays readable. Example: a tab becomes "\x09".
    if (c < 0x20 || c == 0x7F) {
      // Five bytes hold the four characters of "\xNN" plus the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      printable += escaped;
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

PortEntry ParsePortWords(const std::vector<std::string>& words, std::string* error) {
  // The error is cleared first because an empty error is the only sign of success; on failure a
  // default PortEntry comes back.
  error->clear();
  if (words.empty()) {
    *error = "no COM port named";
    return {};
  }
  Settings settings;
  // Unlike lines in the file, words are neither trimmed nor cut at ';' or '#'. Only the name is
  // lowered, and the first '=' splits, so a value may itself contain '='.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto equals = words[i].find('=');
    if (equals == std::string::npos) {
      *error = "[" + words[0] + "]: '" + words[i] + "' is not name=value";
      return {};
    }
    const std::string key = Lower(words[i].substr(0, equals));
    if (settings.count(key) != 0) {
      *error = "[" + words[0] + "]: '" + key + "' given twice";
      return {};
    }
    settings[key] = words[i].substr(equals + 1);
  }
  std::string why;
  // Validation is shared with the file through BuildEntry, so both paths accept the same entries.
  std::optional<PortEntry> entry = BuildEntry(words[0], settings, &why);
  if (!entry) {
    *error = "[" + words[0] + "]: " + why;
    return {};
  }
  return *entry;
}

std::string PortWords(const PortEntry& entry) {
  // Writes every setting BuildEntry reads back. Class uses its usual spelling, which BuildEntry
  // accepts in any case.
  std::string words = entry.name + " backend=" + BackendName(entry.backend) + " family=" + FamilyKey(entry) +
                      " class=" + (entry.hidMode ? "HIDClass" : "Mouse");
  // baud 0 and an empty device are left out, and BuildEntry reads their absence back as the same
  // values.
  if (entry.baud != 0) words += " baud=" + std::to_string(entry.baud);
  if (!entry.device.empty()) words += " device=" + entry.device;
  return words;
}

std::string FamilyKey(const PortEntry& entry) {
  // Checked first because this variant is stored with family Vega and would otherwise print as
  // plain Vega's key.
  if (entry.fwCalibVariant) return "vega-fwcalib";
  return Lower(std::string(kvsim::FamilyName(entry.family)));
}

const char* BackendName(Backend backend) {
  switch (backend) {
    case Backend::Sim: return "sim";
    case Backend::Pty: return "pty";
    case Backend::Tty: return "tty";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

}  // namespace kvmachine
