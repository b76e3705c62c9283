// The terminal side of the machine: the live view redraws its table in place only when something
// changed, and the trace writes one line per event.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "machine_view.h"

namespace {

// A FILE* whose contents the test reads back: what was written since the last Take().
class Capture {
 public:
  // A temporary file that the deleter closes with fclose when the capture goes away.
  Capture() : file_(std::tmpfile(), &std::fclose) {}
  std::FILE* file() { return file_.get(); }
  // Reads from the offset of the last Take to the current end. For example, after a Take at 10
  // bytes and 5 more bytes written, it returns those 5 and remembers 15.
  std::string Take() {
    std::fflush(file_.get());
    const long end = std::ftell(file_.get());
    std::string text(static_cast<size_t>(end - taken_), '\0');
    std::fseek(file_.get(), taken_, SEEK_SET);
    // The string is cut to what fread actually returned.
    text.resize(std::fread(text.data(), 1, text.size(), file_.get()));
    // The next writes must append at the end, and C requires a seek between reading and writing on
    // the same stream.
    std::fseek(file_.get(), 0, SEEK_END);
    taken_ = end;
    return text;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  long taken_ = 0;
};

// As the trace test shows, the second argument of OnPortAdded is 0 for a controller that started
// and -1 for one that did not.
kvmachine::PortInfo Vega() {
  kvmachine::PortInfo port;
  port.name = "COM1";
  port.family = "vega";
  port.backend = "sim";
  return port;
}

MOUSE_INPUT_DATA LeftDown(LONG x, LONG y) {
  MOUSE_INPUT_DATA data{};
  data.Flags = MOUSE_MOVE_ABSOLUTE;
  data.ButtonFlags = MOUSE_LEFT_BUTTON_DOWN;
  data.LastX = x;
  data.LastY = y;
  return data;
}

TEST(LiveViewTest, RedrawsInPlaceOnlyWhenSomethingChanged) {
  Capture out;
  kvmachine::LiveView view(out.file());
  view.OnPortAdded(Vega(), 0);
  view.OnInterface(u"\\??\\ACPI#KVS0001#1#{x}", true);
  view.Render();
  const std::string first = out.Take();
  // The first escape in the output is the line clear, so the first drawing has no cursor move
  // before it.
  EXPECT_EQ(first.find("\x1b["), first.find("\x1b[2K")) << "the first drawing moves nowhere";
  EXPECT_NE(first.find("kvmachine: 1 controller(s), 1 device interface(s)"), std::string::npos) << first;
  EXPECT_NE(first.find("COM1   vega          sim  serial mouse  running           0  "), std::string::npos) << first;

  view.Render();
  EXPECT_EQ(out.Take(), "") << "nothing changed, nothing drawn";

  // Both inputs are counted (2), while only the newer position shows on the row.
  view.OnMouseInput("COM1", LeftDown(1024, 2048));
  view.OnMouseInput("COM1", LeftDown(1030, 2050));
  view.Render();
  const std::string second = out.Take();
  // \x1b[3F moves the cursor up three lines to their start, so the redraw overwrites the table
  // instead of adding to it.
  EXPECT_EQ(second.rfind("\x1b[3F", 0), 0u) << "back over the three lines drawn";
  EXPECT_NE(second.find("running           2  abs 1030,2050 left-down"), std::string::npos) << second;
}

TEST(LiveViewTest, StatesFollowTheControllerAndOnlyTheNewestMessagesShow) {
  Capture out;
  kvmachine::LiveView view(out.file());
  view.OnPortAdded(Vega(), 0);
  // Of the messages 0 to 6, only 2 to 6 are kept.
  for (int i = 0; i < 7; ++i) view.OnMessage("message " + std::to_string(i));
  view.Render();
  const std::string full = out.Take();
  EXPECT_EQ(full.find("message 1\n"), std::string::npos) << "only the newest five messages";
  EXPECT_NE(full.find("message 2\n"), std::string::npos);
  EXPECT_NE(full.find("message 6\n"), std::string::npos);

  const struct {
    void (*event)(kvmachine::LiveView&);
    const char* state;
  } kCases[] = {
      {[](kvmachine::LiveView& v) { v.OnPortPower("COM1", true); }, "asleep"},
      {[](kvmachine::LiveView& v) { v.OnPortPower("COM1", false); }, "running"},
      {[](kvmachine::LiveView& v) { v.OnPortRemoved("COM1", true); }, "unplugged"},
      {[](kvmachine::LiveView& v) { v.OnPortAdded(Vega(), -1); }, "failed"},
      {[](kvmachine::LiveView& v) { v.OnPortRemoved("COM1", false); }, "removed"},
  };
  // Each event changes only the row's state word. The block keeps eight lines, so every redraw
  // moves back over the same lines.
  for (const auto& c : kCases) {
    c.event(view);
    view.Render();
    const std::string text = out.Take();
    EXPECT_NE(text.find(std::string("serial mouse  ") + c.state), std::string::npos) << c.state << "\n" << text;
    EXPECT_EQ(text.rfind("\x1b[8F", 0), 0u) << "the same eight lines redrawn";
  }
}

TEST(LiveViewTest, ABeepShowsOnItsControllersRow) {
  Capture out;
  kvmachine::LiveView view(out.file());
  view.OnPortAdded(Vega(), 0);
  view.OnMouseInput("COM1", LeftDown(5, 6));
  view.OnBeep("COM1", 1000, 100);
  view.Render();
  const std::string text = out.Take();
  // The beep is added after the last input on the same controller row.
  EXPECT_NE(text.find("running           1  abs 5,6 left-down  beep 1000 Hz for 100 ms\n"), std::string::npos) << text;
}

TEST(TraceTest, ABeepIsALineWithItsControllerOrAQuestionMark) {
  Capture out;
  kvmachine::TraceSink trace(out.file());
  trace.OnBeep("COM1", 1000, 100);
  // An event with an empty controller name is written with "?" in its place.
  trace.OnBeep("", 600, 50);
  EXPECT_EQ(out.Take(), "COM1 beep 1000 Hz for 100 ms\n? beep 600 Hz for 50 ms\n");
}

TEST(TraceTest, OneLinePerEvent) {
  Capture out;
  kvmachine::TraceSink trace(out.file());
  kvmachine::PortInfo lyra = Vega();
  lyra.name = "COM3";
  lyra.family = "lyra";
  lyra.backend = "tty";
  lyra.detail = "/dev/ttyUSB0";
  lyra.hidMode = true;
  trace.OnPortAdded(lyra, 0);
  trace.OnPortAdded(Vega(), -1);
  trace.OnMouseInput("COM1", LeftDown(5, 6));
  trace.OnHidReport("COM3", {0x01, 0xab, 0x00});
  trace.OnPortPower("COM1", true);
  trace.OnPortRemoved("COM1", true);
  trace.OnInterface(u"\\??\\KVS#1", false);
  // The trace writes plain lines with no escapes. Report bytes are written as two lowercase hex
  // digits, and an interface event with false is written as a removal.
  EXPECT_EQ(out.Take(),
            "COM3 lyra (tty /dev/ttyUSB0, HID) started\n"
            "COM1 vega (sim, serial mouse) did not start\n"
            "COM1 mouse abs 5,6 left-down\n"
            "COM3 report 01 ab 00\n"
            "COM1 asleep (D3)\n"
            "COM1 unplugged (surprise removal)\n"
            "interface removal \\??\\KVS#1\n");
}

}  // namespace
