// Running one control-socket command against the machine.
#include "machine_commands.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>

#include "machine_config.h"

namespace kvmachine {
namespace {

// An empty text gives the bare reply "ok". Otherwise the text follows "ok " on the same line.
CommandResult Ok(const std::string& text = {}) { return {true, text.empty() ? "ok" : "ok " + text, false}; }
// An error often quotes the client's own words (a name, a setting, a path): its control characters are
// shown escaped, so no text sent to the socket puts a terminal escape or a line of its own into the reply.
CommandResult Error(const std::string& text) { return {false, "error: " + PrintableText(text), false}; }

std::optional<double> Fraction(const std::string& word) {
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Written so that a NaN, which compares false with everything, is refused too.
  if (ec != std::errc() || end != word.data() + word.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> Millis(const std::string& word) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must parse, and 0, values above 60000 and numbers too large for 64 bits are all
  // refused.
  if (ec != std::errc() || end != word.data() + word.size() || value == 0 || value > 60000) return std::nullopt;
  return value;
}

// touch USBn CODE: a touch event with that code (decimal or 0x hexadecimal) on a USB controller.
CommandResult TouchUsb(Machine& machine, const std::vector<std::string>& words) {
  if (words.size() != 3) return Error("usage: touch USBn CODE");
  std::uint32_t code = 0;
  const std::string& word = words[2];
  // The 0x prefix counts only when digits follow it. A lone "0x" is read as decimal and fails at
  // the x.
  const bool hex = word.size() > 2 && (word.compare(0, 2, "0x") == 0 || word.compare(0, 2, "0X") == 0);
  const char* first = word.data() + (hex ? 2 : 0);
  auto [end, ec] = std::from_chars(first, word.data() + word.size(), code, hex ? 16 : 10);
  // Signs, trailing text, an empty digit run and values that overflow 32 bits all end up here.
  if (ec != std::errc() || end != word.data() + word.size() || first == end) return Error("the code is a 32-bit number");
  std::string error;
  if (!machine.TouchUsb(words[1], code, &error)) return Error(error);
  return Ok("touch " + word + " on " + words[1]);
}

// The platform clock's system time (100 ns units since 1601) as the UTC time of day, HH:MM:SS.mmm.
std::string TimeOfDay(std::int64_t systemTime) {
  // Dividing by 10000 turns 100 ns units into milliseconds, and the remainder modulo 86400000
  // keeps the time within its day. For example, 45296789 ms prints as 12:34:56.789.
  const std::int64_t ms = (systemTime / 10000) % 86400000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return text;
}

// usb USBn: the controller's state and pending waits, then one line per request it received:
// time, code, and the input's 32-bit value when it had input.
CommandResult Usb(Machine& machine, const std::vector<std::string>& words) {
  if (words.size() != 2) return Error("usage: usb USBn");
  UsbActivity activity;
  std::string error;
  if (!machine.UsbActivityOf(words[1], &activity, &error)) return Error(error);
  std::ostringstream text;
  text << "ok " << activity.status.entry.name << " " << activity.status.entry.DeviceName() << " "
       << (activity.status.plugged ? "plugged" : "unplugged") << " waits " << activity.pendingWaits;
  for (const kvusbstub::LogEntry& entry : activity.log) {
    char code[16];
    // Codes are printed with at least six hex digits. A value follows only when the request
    // carried one.
    std::snprintf(code, sizeof code, "0x%06X", entry.code);
    text << "\n" << TimeOfDay(entry.time) << " " << code;
    if (entry.value) text << " " << *entry.value;
  }
  return {true, text.str(), false};
}

CommandResult Touch(Machine& machine, const std::vector<std::string>& words) {
  // A second word that parses as a USB name sends the command to TouchUsb, with its own usage and
  // parsing.
  if (words.size() >= 2 && ParseUsbName(words[1]) != 0) return TouchUsb(machine, words);
  const char* usage = "usage: touch COMn tap|hold X Y [MS] | touch COMn drag X1 Y1 X2 Y2 [MS]";
  if (words.size() < 3) return Error(usage);
  const std::string& kind = words[2];
  // A tap or hold takes one point and a drag takes two. The command therefore has 3 + 2·points
  // words, plus one optional time: a tap has 5 or 6 words, a drag 7 or 8.
  const std::size_t points = kind == "drag" ? 2 : (kind == "tap" || kind == "hold") ? 1 : 0;
  if (points == 0 || words.size() < 3 + 2 * points || words.size() > 4 + 2 * points) return Error(usage);
  std::vector<kvsim::ScreenPoint> at;
  for (std::size_t i = 0; i < points; ++i) {
    auto x = Fraction(words[3 + 2 * i]);
    auto y = Fraction(words[4 + 2 * i]);
    if (!x || !y) return Error(std::string("coordinates are fractions of the screen, 0 to 1; ") + usage);
    at.push_back({*x, *y});
  }
  std::optional<std::uint64_t> ms;
  // The time is present exactly when the word count is the upper bound. For example, "touch COM3
  // tap 0.5 0.5 200" has 6 words, so 200 is the time.
  if (words.size() == 4 + 2 * points) {
    ms = Millis(words.back());
    if (!ms) return Error("the time is 1 to 60000 milliseconds");
  }
  kvsim::TouchScript script;
  if (kind == "tap") script = kvsim::scenario::Tap(at[0], ms.value_or(80));
  else if (kind == "hold") script = kvsim::scenario::Hold(at[0], ms.value_or(1500));
  else script = kvsim::scenario::Drag(at[0], at[1], ms.value_or(600));
  std::string error;
  if (!machine.Play(words[1], script, &error)) return Error(error);
  // The reply reports the time of the script's last step, so a default tap reads as that
  // scenario's length in ms.
  return Ok(kind + " on " + words[1] + " (" + std::to_string(script.back().atMs) + " ms)");
}

// The words each command takes, for the usage error of a known command given the wrong ones.
const char* UsageOf(const std::string& command) {
  // Only commands whose word count RunCommand checks are listed here. touch and usb report their
  // own usage.
  static const struct {
    const char* command;
    const char* usage;
  } kUsages[] = {
      {"status", "status"},
      {"add", "add COMn backend=sim|pty|tty family=F class=Mouse|HIDClass [baud=B] [device=PATH]"},
      {"plug", "plug COMn|USBn"},
      {"unplug", "unplug COMn|USBn"},
      {"remove", "remove COMn"},
      {"sleep", "sleep [COMn]"},
      {"resume", "resume [COMn]"},
      {"stop", "stop"},
  };
  for (const auto& each : kUsages)
    if (command == each.command) return each.usage;
  return nullptr;
}

}  // namespace

// A known command with the wrong number of words falls through every branch to UsageOf, and an
// unknown one ends at the final error.
CommandResult RunCommand(Machine& machine, const std::vector<std::string>& words) {
  if (words.empty()) return Error("no command");
  const std::string& command = words[0];
  std::string error;
  // The command word itself counts as one word. A required name needs exactly 2 words; an optional
  // one allows 1 or 2.
  auto needName = [&](bool optional) { return optional ? words.size() <= 2 : words.size() == 2; };

  if (command == "status" && words.size() == 1) {
    std::ostringstream text;
    text << "ok";
    for (const PortStatus& port : machine.Status()) {
      text << "\n" << port.info.name << " " << port.info.family << " " << port.info.backend << " "
           << (port.info.hidMode ? "HIDClass" : "Mouse") << " " << PortStateName(port.state);
      if (!port.info.detail.empty()) text << " " << port.info.detail;
    }
    for (const UsbStatus& usb : machine.UsbStatusList())
      text << "\n" << usb.entry.name << " " << usb.entry.DeviceName() << " usb " << (usb.plugged ? "plugged" : "unplugged");
    return {true, text.str(), false};
  }
  if (command == "add" && words.size() >= 2) {
    PortEntry entry = ParsePortWords({words.begin() + 1, words.end()}, &error);
    if (!error.empty()) return Error(error);
    if (!machine.AddPort(entry, &error)) return Error(error);
    return Ok(entry.name + " added");
  }
  if (command == "plug" && needName(false)) {
    if (!machine.Plug(words[1], &error)) return Error(error);
    return Ok(words[1] + " plugged");
  }
  if (command == "unplug" && needName(false)) {
    // An unplug from the socket is always a surprise removal.
    if (!machine.Unplug(words[1], true, &error)) return Error(error);
    return Ok(words[1] + " unplugged");
  }
  if (command == "remove" && needName(false)) {
    if (!machine.RemovePort(words[1], &error)) return Error(error);
    return Ok(words[1] + " removed");
  }
  if (command == "sleep" && needName(true)) {
    if (!machine.Sleep(words.size() == 2 ? words[1] : "", &error)) return Error(error);
    return Ok("asleep");
  }
  if (command == "resume" && needName(true)) {
    if (!machine.Resume(words.size() == 2 ? words[1] : "", &error)) return Error(error);
    return Ok("resumed");
  }
  if (command == "touch") return Touch(machine, words);
  if (command == "usb") return Usb(machine, words);
  // The result only sets the stop flag; nothing in this function removes devices or ends the
  // machine.
  if (command == "stop" && words.size() == 1) return {true, "ok stopping", true};
  if (const char* usage = UsageOf(command)) return Error(std::string("usage: ") + usage);
  return Error("unknown command '" + command +
               "' (status, add, plug, unplug, remove, sleep, resume, touch, usb, stop; see kvmachine --help)");
}

}  // namespace kvmachine
