// The trace and the live view.
#include "machine_view.h"

#include <cstdio>

#include "regdata.h"

namespace kvmachine {
namespace {

std::string Mode(const PortInfo& port) { return port.hidMode ? "HID" : "serial mouse"; }

std::string Started(const PortInfo& port, std::int32_t status) {
  std::string text = port.name + " " + port.family + " (" + port.backend;
  if (!port.detail.empty()) text += " " + port.detail;
  text += ", " + Mode(port) + ")";
  // A status below zero reads as a failed start.
  return text + (status >= 0 ? " started" : " did not start");
}

}  // namespace

std::string DescribeMouse(const MOUSE_INPUT_DATA& data) {
  char text[64];
  // Position is LastX,LastY, marked "abs" when MOUSE_MOVE_ABSOLUTE is set and "rel" otherwise;
  // each set button flag adds its name, for example "rel 3,-2 left-down".
  std::snprintf(text, sizeof text, "%s %ld,%ld", (data.Flags & MOUSE_MOVE_ABSOLUTE) ? "abs" : "rel",
                static_cast<long>(data.LastX), static_cast<long>(data.LastY));
  std::string description = text;
  static const struct {
    USHORT flag;
    const char* name;
  } kButtons[] = {{MOUSE_LEFT_BUTTON_DOWN, "left-down"},     {MOUSE_LEFT_BUTTON_UP, "left-up"},
                  {MOUSE_RIGHT_BUTTON_DOWN, "right-down"},   {MOUSE_RIGHT_BUTTON_UP, "right-up"},
                  {MOUSE_MIDDLE_BUTTON_DOWN, "middle-down"}, {MOUSE_MIDDLE_BUTTON_UP, "middle-up"}};
  for (const auto& button : kButtons)
    if (data.ButtonFlags & button.flag) description += std::string(" ") + button.name;
  return description;
}

// Bytes are written as two-digit lower-case hex separated by spaces: {0x01, 0xAB} gives "01 ab",
// and an empty report gives "".
std::string DescribeReport(const std::vector<std::uint8_t>& report) {
  std::string text;
  char byte[4];
  for (std::uint8_t b : report) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += (text.empty() ? "" : " ") + std::string(byte);
  }
  return text;
}

std::string DescribeBeep(std::uint32_t frequency, std::uint32_t durationMs) {
  return std::to_string(frequency) + " Hz for " + std::to_string(durationMs) + " ms";
}

// Beeps without a known port are grouped under "?".
std::string BeepSource(const std::string& port) { return port.empty() ? "?" : port; }

void TraceSink::Line(const std::string& text) {
  std::fprintf(out_, "%s\n", text.c_str());
  // Flushed after every line, so each event shows as it happens even when out_ is not a terminal.
  std::fflush(out_);
}

void TraceSink::OnPortAdded(const PortInfo& port, std::int32_t status) { Line(Started(port, status)); }
void TraceSink::OnPortRemoved(const std::string& name, bool surprise) {
  Line(name + (surprise ? " unplugged (surprise removal)" : " removed"));
}
void TraceSink::OnPortHungUp(const std::string& name) { Line(name + " hung up (the line is gone)"); }
void TraceSink::OnPortPower(const std::string& name, bool asleep) {
  Line(name + (asleep ? " asleep (D3)" : " resumed (D0)"));
}
void TraceSink::OnInterface(const std::u16string& link, bool arrival) {
  Line(std::string("interface ") + (arrival ? "arrival " : "removal ") + kvplat::Utf16ToUtf8(link));
}
void TraceSink::OnMouseInput(const std::string& port, const MOUSE_INPUT_DATA& data) {
  Line(port + " mouse " + DescribeMouse(data));
}
void TraceSink::OnHidReport(const std::string& port, const std::vector<std::uint8_t>& report) {
  Line(port + " report " + DescribeReport(report));
}
void TraceSink::OnBeep(const std::string& port, std::uint32_t frequency, std::uint32_t durationMs) {
  Line(BeepSource(port) + " beep " + DescribeBeep(frequency, durationMs));
}
void TraceSink::OnMessage(const std::string& text) { Line(text); }

void LiveView::OnPortAdded(const PortInfo& port, std::int32_t status) {
  // Every handler and Render take lock_, so rows, counters and dirty_ are changed and read
  // together.
  std::lock_guard guard(lock_);
  // operator[] creates a row for a port not seen before. Rows are never erased, so removed ports
  // stay listed with their last state and still count in the header total.
  Row& row = rows_[port.name];
  row.info = port;
  row.state = status >= 0 ? "running" : "failed";
  dirty_ = true;
}
void LiveView::OnPortRemoved(const std::string& name, bool surprise) {
  std::lock_guard guard(lock_);
  rows_[name].state = surprise ? "unplugged" : "removed";
  dirty_ = true;
}
void LiveView::OnPortHungUp(const std::string& name) {
  std::lock_guard guard(lock_);
  rows_[name].state = "hung-up";
  dirty_ = true;
}
void LiveView::OnPortPower(const std::string& name, bool asleep) {
  std::lock_guard guard(lock_);
  rows_[name].state = asleep ? "asleep" : "running";
  dirty_ = true;
}
void LiveView::OnInterface(const std::u16string&, bool arrival) {
  std::lock_guard guard(lock_);
  // A running count of arrivals minus removals.
  interfaces_ += arrival ? 1 : -1;
  dirty_ = true;
}
void LiveView::OnMouseInput(const std::string& port, const MOUSE_INPUT_DATA& data) {
  std::lock_guard guard(lock_);
  Row& row = rows_[port];
  row.last = DescribeMouse(data);
  ++row.count;
  dirty_ = true;
}
void LiveView::OnHidReport(const std::string& port, const std::vector<std::uint8_t>& report) {
  std::lock_guard guard(lock_);
  Row& row = rows_[port];
  row.last = "report " + DescribeReport(report);
  ++row.count;
  dirty_ = true;
}
void LiveView::OnBeep(const std::string& port, std::uint32_t frequency, std::uint32_t durationMs) {
  std::lock_guard guard(lock_);
  rows_[BeepSource(port)].beep = DescribeBeep(frequency, durationMs);
  dirty_ = true;
}
void LiveView::OnMessage(const std::string& text) {
  std::lock_guard guard(lock_);
  messages_.push_back(text);
  // Only the five latest messages are kept.
  if (messages_.size() > 5) messages_.erase(messages_.begin());
  dirty_ = true;
}

void LiveView::Render() {
  std::lock_guard guard(lock_);
  // Nothing is drawn when no event has arrived since the last draw.
  if (!dirty_) return;
  dirty_ = false;
  std::string screen;
  // ESC[nF moves the cursor to the start of the line n lines up, where the previous screen began,
  // so the screen is redrawn in place.
  if (drawnLines_ > 0) screen += "\x1b[" + std::to_string(drawnLines_) + "F";  // back to the first line
  int lines = 0;
  auto line = [&](const std::string& text) {
    // ESC[2K clears the line before writing, so shorter text leaves no tail of the old text.
    screen += "\x1b[2K" + text + "\n";
    ++lines;
  };
  line("kvmachine: " + std::to_string(rows_.size()) + " controller(s), " + std::to_string(interfaces_) +
       " device interface(s)");
  // snprintf cuts a row longer than 255 characters.
  char text[256];
  std::snprintf(text, sizeof text, "%-6s %-13s %-4s %-13s %-10s %8s  %s", "port", "family", "line", "mode", "state",
                "inputs", "last input");
  line(text);
  for (const auto& [name, row] : rows_) {
    std::snprintf(text, sizeof text, "%-6s %-13s %-4s %-13s %-10s %8llu  %s", name.c_str(), row.info.family.c_str(),
                  row.info.backend.c_str(), Mode(row.info).c_str(), row.state.c_str(),
                  static_cast<unsigned long long>(row.count), row.last.c_str());
    line(row.beep.empty() ? std::string(text) : std::string(text) + "  beep " + row.beep);
  }
  for (const std::string& message : messages_) line(message);
  while (lines < drawnLines_) line("");
  // lines includes the blank padding written just above, so the drawn height never shrinks: with 8
  // lines before and 6 now, 2 blank lines are added and drawnLines_ stays 8.
  drawnLines_ = lines;
  // The screen is built as one string and written at once.
  std::fputs(screen.c_str(), out_);
  std::fflush(out_);
}

}  // namespace kvmachine
