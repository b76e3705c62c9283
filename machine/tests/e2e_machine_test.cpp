// The machine as a process of its own, with simulated controllers on pseudo-terminals: what reaches the
// system through its bus, its control socket, its power and removal events, its log, its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "bus_collector.h"
#include "control_socket.h"
#include "controller_port.h"
#include "kbdmou.h"
#include "machine_config.h"
#include "machine_process.h"
#include "sim_pty.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

using Event = BusCollector::Event;

// The simulated panel's point for a screen fraction, as the driver delivers it with the calibration a
// new device has (the whole ADC range), in serial-mouse units (0 to 65536).
double MouseX(double f) { return (0.04 + 0.92 * f) * 65536; }
double MouseY(double f) { return (0.05 + 0.90 * f) * 65536; }

// Both modes on pseudo-terminals: a Vega as a serial mouse on COM3, a Lyra as a HID device on COM4.
constexpr const char* kPtyConfig =
    "[COM3]\nbackend = pty\nfamily = vega\nclass = Mouse\n"
    "[COM4]\nbackend = pty\nfamily = lyra\nclass = HIDClass\n";

class MachineE2eTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& text) { std::ofstream(ConfigPath()) << text; }

  // Starts the machine and waits until it is ready and the bus collector listens.
  std::unique_ptr<MachineProcess> StartMachine() {
    auto machine = std::make_unique<MachineProcess>(root_.path().string());
    EXPECT_TRUE(machine->Started());
    EXPECT_TRUE(machine->WaitFor("kvmachine: ready")) << machine->SeenText();
    return machine;
  }

  static std::vector<kvplat::bus::MouseSample> MouseOf(const std::vector<Event>& events, std::size_t from) {
    std::vector<kvplat::bus::MouseSample> samples;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].kind == Event::Mouse) samples.push_back(events[i].mouse);
    return samples;
  }
  static std::vector<std::vector<std::uint8_t>> ReportsOf(const std::vector<Event>& events, std::size_t from) {
    std::vector<std::vector<std::uint8_t>> reports;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].kind == Event::Hid) reports.push_back(events[i].report);
    return reports;
  }
  static bool HasButton(const std::vector<Event>& events, std::size_t from, std::uint16_t flag) {
    for (const auto& sample : MouseOf(events, from))
      if (sample.buttonFlags & flag) return true;
    return false;
  }

  static void RunTool(std::vector<std::string> argv) {
    ChildProcess tool(std::move(argv));
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool.SeenText();
  }
  static std::filesystem::path LogPath() {
    return kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt";
  }
  static std::string LogText() {
    std::ifstream file(LogPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  kvplat::ScopedSystemRoot root_;
};

TEST_F(MachineE2eTest, ScriptedTouchesArriveAsMouseSamplesAndHidReports) {
  WriteConfig(kPtyConfig);
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());

  // A tap in the middle of the Vega: the left button goes down and up near the middle of the screen.
  std::size_t from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM3", "tap", "0.5", "0.5"}));
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }))
      << machine->SeenText();
  auto samples = MouseOf(bus.Events(), from);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.front().buttonFlags & MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_TRUE(samples.front().flags & 0x0001) << "absolute input";
  EXPECT_NEAR(samples.front().dx, MouseX(0.5), 300);
  EXPECT_NEAR(samples.front().dy, MouseY(0.5), 300);

  // Held still for long: the press-and-hold gives the right button.
  from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM3", "hold", "0.3", "0.3", "2500"}));
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }))
      << machine->SeenText();
  EXPECT_TRUE(HasButton(bus.Events(), from, MOUSE_RIGHT_BUTTON_DOWN));
  EXPECT_TRUE(HasButton(bus.Events(), from, MOUSE_RIGHT_BUTTON_UP));
  samples = MouseOf(bus.Events(), from);
  EXPECT_NEAR(samples.front().dx, MouseX(0.3), 300);
  EXPECT_NEAR(samples.front().dy, MouseY(0.3), 300);

  // A drag from left to right: the samples move right, and the button is held throughout.
  from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM3", "drag", "0.2", "0.5", "0.8", "0.5", "600"}));
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }))
      << machine->SeenText();
  samples = MouseOf(bus.Events(), from);
  ASSERT_GE(samples.size(), 10u);
  EXPECT_NEAR(samples.front().dx, MouseX(0.2), 300);
  EXPECT_NEAR(samples.back().dx, MouseX(0.8), 300);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    EXPECT_GE(samples[i].dx, samples[i - 1].dx) << i;
    EXPECT_NEAR(samples[i].dy, MouseY(0.5), 300) << i;
  }

  // A tap on the Lyra: HID reports, the first with a contact, the last without.
  from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM4", "tap", "0.5", "0.5"}));
  ASSERT_TRUE(bus.WaitUntil([&](const auto& events) { return ReportsOf(events, from).size() >= 2; }))
      << machine->SeenText();
  for (const auto& event : bus.Events()) {
    if (event.kind != Event::Hid) continue;
    EXPECT_NE(event.name.find("ZRT6500"), std::string::npos) << event.name;
  }

  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

TEST_F(MachineE2eTest, SleepAndResumeStopAndRestartInputWithoutReopeningThePort) {
  // The controllers run on terminals of this test, so that it knows when the machine has read a touch.
  std::string error;
  auto vega = SimulatedPty::Start(kvsim::ControllerConfig::For(kvsim::Family::Vega), &error);
  ASSERT_TRUE(vega) << error;
  auto lyra = SimulatedPty::Start(kvsim::ControllerConfig::For(kvsim::Family::Lyra), &error);
  ASSERT_TRUE(lyra) << error;
  WriteConfig("[COM3]\nbackend = tty\ndevice = " + vega->SlavePath() + "\nfamily = vega\nclass = Mouse\n" +
              "[COM4]\nbackend = tty\ndevice = " + lyra->SlavePath() + "\nfamily = lyra\nclass = HIDClass\n");
  RunTool({KVREG_PATH, "--root", root_.path().string(), "add",
           "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvcomtch\\Parameters\\3", "/v", "DbgLevel", "/t",
           "REG_DWORD", "/d", "2", "/f"});
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());
  const std::string log = LogText();
  const std::size_t opensBefore = Count(log, "Open COM Port");
  EXPECT_GE(opensBefore, 1u) << log;
  auto tap = [](kvsim::ScreenPoint at) { return [at](kvsim::Controller& c) { c.Play(kvsim::scenario::Tap(at)); }; };

  // Asleep, a tap on the left reaches the machine and gives no input.
  EXPECT_OK(machine->Ctl({"sleep"}));
  const std::size_t from = bus.Count();
  vega->Post(tap({0.2, 0.2}));
  lyra->Post(tap({0.2, 0.2}));
  vega->WaitUntilSentAndRead();
  lyra->WaitUntilSentAndRead();

  // Awake again, a tap on the right: its input comes after anything the first tap could have given, so
  // once it is there, all input since the sleep is known.
  EXPECT_OK(machine->Ctl({"resume"}));
  vega->Post(tap({0.8, 0.8}));
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }));
  lyra->Post(tap({0.8, 0.8}));
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return ReportsOf(events, from).size() >= 2; }));
  const auto events = bus.Events();
  for (const auto& sample : MouseOf(events, from)) EXPECT_GT(sample.dx, MouseX(0.5)) << "no input while asleep";
  for (const auto& report : ReportsOf(events, from)) {
    ASSERT_GE(report.size(), 4u);
    EXPECT_GT(report[2] | report[3] << 8, 2048) << "no input while asleep";
  }
  EXPECT_EQ(Count(LogText(), "Open COM Port"), opensBefore) << "the port stayed open through D3";
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

TEST_F(MachineE2eTest, DbgLevelSetWithTheRegistryToolBringsTheLogFileWhoseDetectionFindsTheRate) {
  // A Vega at 9600 on a pseudo-terminal of this test: the driver must find the rate to hear it.
  kvsim::ControllerConfig slow = kvsim::ControllerConfig::For(kvsim::Family::Vega);
  slow.baud = 9600;
  std::string error;
  auto pty = SimulatedPty::Start(slow, &error);
  ASSERT_TRUE(pty) << error;
  WriteConfig("[COM5]\nbackend = tty\ndevice = " + pty->SlavePath() + "\nfamily = vega\nclass = Mouse\n");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  RunTool({KVREG_PATH, "--root", root_.path().string(), "add",
           "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvcomtch\\Parameters\\5", "/v", "DbgLevel", "/t",
           "REG_DWORD", "/d", "2", "/f"});
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());
  const std::string log = LogText();
  EXPECT_EQ(log.rfind("[Korvanta Device Driver Log]", 0), 0u) << log;
  EXPECT_NE(log.find("Starting Device ... [LEAVE] (1)"), std::string::npos) << log;
  EXPECT_NE(log.find("Detected baud rate : 9600"), std::string::npos) << log;

  const std::size_t from = bus.Count();
  pty->Post([](kvsim::Controller& c) { c.Play(kvsim::scenario::Tap({0.5, 0.5})); });
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }))
      << "the tap is heard at 9600 baud";
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

struct BeepCase {
  const char* name;
  const char* beepMode;
  std::vector<std::string> heard;  // the beeps and the left button's moves of a tap, in order
};

class MachineBeepE2eTest : public MachineE2eTest, public ::testing::WithParamInterface<BeepCase> {};

// A tap on COM1 (the default Vega) with the driver's beep set up in the registry: what `kvmachine watch`
// and the machine's trace show.
TEST_P(MachineBeepE2eTest, TheWatchAndTheTraceShowTheBeepsOfATap) {
  const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvcomtch\\Parameters\\1";
  for (const auto& [name, value] : {std::pair{"BeepMode", GetParam().beepMode}, {"BeepFreq", "1500"}, {"BeepTime", "80"}})
    RunTool({KVREG_PATH, "--root", root_.path().string(), "add", key, "/v", name, "/t", "REG_DWORD", "/d", value, "/f"});
  MachineProcess machine(root_.path().string(), {"--trace"});
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();
  MachineProcess watch(root_.path().string(), {"watch", "--seconds", "120"});
  ASSERT_TRUE(watch.WaitFor("watching the machine's bus")) << watch.SeenText();
  EXPECT_OK(machine.Ctl({"touch", "COM1", "tap", "0.5", "0.5"}));

  // The lines of a beep as they are; a left button's move as "left-down" or "left-up".
  const auto heard = [](ChildProcess& program) {
    std::vector<std::string> lines;
    const auto wanted = [](const std::string& line) {
      return line.find("beep") != std::string::npos || line.find("left-") != std::string::npos;
    };
    for (const std::string& line : program.Collect(wanted, "left-up")) {
      if (line.find("beep") != std::string::npos) lines.push_back(line);
      else lines.push_back(line.find("left-down") != std::string::npos ? "left-down" : "left-up");
    }
    return lines;
  };
  const std::vector<std::string> watched = heard(watch);
  const std::vector<std::string> traced = heard(machine);
  std::vector<std::string> expectedWatch, expectedTrace;
  for (const std::string& item : GetParam().heard) {
    expectedWatch.push_back(item == "beep" ? "beep 1500 Hz for 80 ms  COM1" : item);
    expectedTrace.push_back(item == "beep" ? "COM1 beep 1500 Hz for 80 ms" : item);
  }
  EXPECT_EQ(watched, expectedWatch) << watch.SeenText();
  EXPECT_EQ(traced, expectedTrace) << machine.SeenText();
  EXPECT_EQ(machine.Stop(), 0) << machine.SeenText();
}

INSTANTIATE_TEST_SUITE_P(
    BeepModes, MachineBeepE2eTest,
    ::testing::Values(BeepCase{"AtTouch", "1", {"beep", "left-down", "left-up"}},
                      BeepCase{"AtRelease", "2", {"left-down", "beep", "left-up"}},
                      BeepCase{"AtBoth", "3", {"beep", "left-down", "beep", "left-up"}},
                      BeepCase{"Silenced", "7", {"left-down", "left-up"}}),
    [](const ::testing::TestParamInfo<BeepCase>& info) { return std::string(info.param.name); });

TEST_F(MachineE2eTest, HotUnplugTakesTheInterfaceAwayWhileTheOtherControllerGoesOnAndPlugBringsItBack) {
  WriteConfig(kPtyConfig);
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());
  std::size_t from = bus.Count();
  EXPECT_OK(machine->Ctl({"unplug", "COM3"}));
  const int removal = bus.WaitEvent(from, [](const Event& e) { return e.kind == Event::Interface && !e.arrival; });
  ASSERT_GE(removal, 0);
  const std::string link = bus.Events()[removal].name;
  EXPECT_NE(link.find("ZRT6000"), std::string::npos) << link;
  EXPECT_GE(bus.WaitEvent(from, [](const Event& e) { return e.kind == Event::Removal; }), 0);
  EXPECT_NE(machine->Ctl({"status"}).find("COM3 vega pty Mouse unplugged"), std::string::npos);
  EXPECT_EQ(machine->Ctl({"touch", "COM3", "tap", "0.5", "0.5"}), "error: [COM3]: unplugged\n");

  from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM4", "tap", "0.5", "0.5"}));
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return ReportsOf(events, from).size() >= 2; }));

  from = bus.Count();
  EXPECT_OK(machine->Ctl({"plug", "COM3"}));
  EXPECT_GE(bus.WaitEvent(from, [&](const Event& e) { return e.kind == Event::Interface && e.arrival && e.name == link; }), 0);
  from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM3", "tap", "0.5", "0.5"}));
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }));
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

TEST_F(MachineE2eTest, BadEntriesAreNamedAndTheOtherControllersRun) {
  WriteConfig(
      "[COM3]\nbackend = sim\nfamily = vega\n"
      "[COM4]\nbackend = sim\nfamily = zeta\n"
      "[COM5]\nbackend = tty\ndevice = /dev/kv-no-such-tty\nfamily = vega\n"
      "[COM10]\nbackend = tty\ndevice = /dev/kv-no-such-tty\x1b[2J\nfamily = vega\n"
      "[COM6]\nbackend = tty\ndevice = /dev/null\nfamily = vega\n"
      "[COM3]\nbackend = sim\nfamily = lyra\nclass = HIDClass\n"
      "[COM7]\nbackend = sim\nfamily = lyra\nclass = HIDClass\n");
  auto machine = StartMachine();
  const std::string output = machine->SeenText();
  EXPECT_NE(output.find("[COM4]: unknown family 'zeta'"), std::string::npos) << output;
  EXPECT_NE(output.find("[COM5]: cannot open /dev/kv-no-such-tty: No such file or directory"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[COM10]: cannot open /dev/kv-no-such-tty\\x1B[2J: No such file or directory"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "the file's escape sequence reaches no terminal";
  EXPECT_NE(output.find("[COM6]: /dev/null is not a terminal device"), std::string::npos) << output;
  EXPECT_NE(output.find("[COM3]: COM3 is used by an earlier entry"), std::string::npos) << output;
  EXPECT_NE(output.find(", 2 controller(s); control socket"), std::string::npos) << "only the started ones count\n"
                                                                                  << output;
  const std::string status = machine->Ctl({"status"});
  EXPECT_NE(status.find("COM3 vega sim Mouse running"), std::string::npos) << status;
  EXPECT_NE(status.find("COM7 lyra sim HIDClass running"), std::string::npos) << status;
  EXPECT_EQ(status.find("COM4"), std::string::npos) << status;
  EXPECT_NE(status.find("COM10 vega tty Mouse unplugged /dev/kv-no-such-tty\\x1B[2J"), std::string::npos) << status;

  // The same faults in a hot plug.
  EXPECT_EQ(machine->Ctl({"add", "COM8", "backend=tty", "device=/dev/kv-no-such-tty-2", "family=vega"}),
            "error: [COM8]: cannot open /dev/kv-no-such-tty-2: No such file or directory\n");
  EXPECT_EQ(machine->Ctl({"add", "COM9", "backend=tty", "device=/dev/kv-no-such-tty", "family=vega"}),
            "error: [COM9]: /dev/kv-no-such-tty is the device of COM5\n");
  EXPECT_EQ(machine->Ctl({"add", "COM7", "family=vega"}), "error: [COM7]: COM7 is served already\n");
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

TEST_F(MachineE2eTest, ALineWhoseOtherEndDiesShowsAsHungUpAndIsReattachedByHand) {
  // The program at the other end of the terminal: a simulated Vega on a pseudo-terminal of the test's.
  std::string error;
  auto far = SimulatedPty::Start(kvsim::ControllerConfig::For(kvsim::Family::Vega), &error);
  ASSERT_TRUE(far) << error;
  const std::string path = far->SlavePath();
  WriteConfig("[COM3]\nbackend = tty\ndevice = " + path + "\nfamily = vega\n[COM4]\nbackend = sim\nfamily = lyra\n");
  MachineProcess machine(root_.path().string(), {"--trace"});
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();
  EXPECT_NE(machine.Ctl({"status"}).find("COM3 vega tty Mouse running " + path), std::string::npos);

  far.reset();  // the program dies
  ASSERT_TRUE(machine.WaitFor("COM3 hung up")) << machine.SeenText();
  const std::string status = machine.Ctl({"status"});
  EXPECT_NE(status.find("COM3 vega tty Mouse hung-up " + path), std::string::npos) << status;
  EXPECT_NE(status.find("COM4 lyra sim Mouse running"), std::string::npos) << status;
  // No plug of the old path here: the terminal's number is free for the next terminal opened on this
  // computer (another test's, in a parallel run), and a plug would open that one.

  // A new program on a new terminal: the line is reattached as the README says.
  auto again = SimulatedPty::Start(kvsim::ControllerConfig::For(kvsim::Family::Vega), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_OK(machine.Ctl({"remove", "COM3"}));
  EXPECT_OK(machine.Ctl({"add", "COM3", "backend=tty", "device=" + again->SlavePath(), "family=vega"}));
  EXPECT_NE(machine.Ctl({"status"}).find("COM3 vega tty Mouse running " + again->SlavePath()), std::string::npos);
  EXPECT_EQ(machine.Stop(), 0) << machine.SeenText();
}

// remove forgets the controller: plug has nothing to bring back and names the add that does.
TEST_F(MachineE2eTest, ARemovedControllerIsForgottenAndItsPlugNamesTheAddThatBringsItBack) {
  WriteConfig("[COM3]\nbackend = sim\nfamily = nash\nclass = HIDClass\nbaud = 19200\n"
              "[COM4]\nbackend = sim\nfamily = vega\n");
  auto machine = StartMachine();
  EXPECT_EQ(machine->Ctl({"remove", "COM3"}), "ok COM3 removed\n");
  EXPECT_EQ(machine->Ctl({"status"}).find("COM3"), std::string::npos);

  const std::string refused = machine->Ctl({"plug", "com3"});
  EXPECT_EQ(refused,
            "error: [COM3]: removed; 'ctl add COM3 backend=sim family=nash class=HIDClass baud=19200' brings it back\n");
  EXPECT_EQ(machine->Ctl({"plug", "COM9"}), "error: [COM9]: no such controller\n") << "never served";

  // The words named are the ones that bring it back as it was.
  const std::size_t from = refused.find("'ctl ") + 5;
  const std::vector<std::string> add = SplitWords(refused.substr(from, refused.find('\'', from) - from));
  EXPECT_EQ(machine->Ctl(add), "ok COM3 added\n");
  EXPECT_NE(machine->Ctl({"status"}).find("COM3 nash sim HIDClass running"), std::string::npos);
  EXPECT_EQ(machine->Ctl({"plug", "COM3"}).rfind("error: [COM3]: ", 0), 0u) << "served again, it is no removed one";
  EXPECT_EQ(machine->Ctl({"unplug", "COM3"}), "ok COM3 unplugged\n");
  EXPECT_EQ(machine->Ctl({"plug", "COM3"}), "ok COM3 plugged\n");
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

// The client's words come back in the reply, and reach the trace, with their control characters escaped.
TEST_F(MachineE2eTest, ControlCharactersOfTheClientsWordsReachNeitherTheReplyNorTheTrace) {
  WriteConfig("[COM3]\nbackend = sim\nfamily = vega\n");
  MachineProcess machine(root_.path().string(), {"--trace"});
  ASSERT_TRUE(machine.WaitFor("kvmachine: ready")) << machine.SeenText();
  const struct {
    std::vector<std::string> words;
    std::string reply;
  } cases[] = {
      {{"plug", "COM3\x1b[2J"}, "error: [COM3\\x1B[2J]: no such controller\n"},
      {{"add", "COM8", "backend=tty", "device=/dev/kv-no-such-tty\x1b]0;title\x07", "family=vega"},
       "error: [COM8]: cannot open /dev/kv-no-such-tty\\x1B]0;title\\x07: No such file or directory\n"},
      {{"touch", "COM3", "tap\x1b[1A", "0.5", "0.5"},
       "error: usage: touch COMn tap|hold X Y [MS] | touch COMn drag X1 Y1 X2 Y2 [MS]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine.Ctl(c.words), c.reply);
  EXPECT_NE(machine.Ctl({"status"}).find("COM8 vega tty Mouse unplugged /dev/kv-no-such-tty\\x1B]0;title\\x07"),
            std::string::npos);
  EXPECT_EQ(machine.Stop(), 0) << machine.SeenText();
  const std::string trace = machine.SeenText();
  EXPECT_NE(trace.find("COM8 vega (tty /dev/kv-no-such-tty\\x1B]0;title\\x07"), std::string::npos) << trace;
  EXPECT_EQ(trace.find_first_of("\x1b\x07"), std::string::npos) << trace;
}

TEST_F(MachineE2eTest, AConfigurationThatCannotBeReadIsNamedAndTheMachineDoesNotStart) {
  const struct {
    const char* what;
    int (*make)(const char* path);
    const char* reason;
  } cases[] = {
      {"a directory", [](const char* path) { return ::mkdir(path, 0700); }, "it is a directory"},
      {"a FIFO", [](const char* path) { return ::mkfifo(path, 0600); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(ConfigPath());
    ASSERT_EQ(c.make(ConfigPath().c_str()), 0);
    MachineProcess machine(root_.path().string());
    const int status = machine.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << machine.SeenText();
    EXPECT_EQ(WEXITSTATUS(status), 1) << machine.SeenText();
    EXPECT_NE(machine.SeenText().find("kvmachine: cannot read " + ConfigPath().string() + ": " + c.reason),
              std::string::npos)
        << machine.SeenText();
    EXPECT_EQ(machine.SeenText().find("ready"), std::string::npos) << machine.SeenText();
  }
}

// One terminal named by several entries, directly or through a link, serves the first of them only;
// the others, and a hot plug naming it, are refused with their names.
TEST_F(MachineE2eTest, ATerminalGivenToSeveralPortsServesTheFirstOnly) {
  std::string error;
  auto pty = SimulatedPty::Start(kvsim::ControllerConfig::For(kvsim::Family::Vega), &error);
  ASSERT_TRUE(pty) << error;
  const std::string device = pty->SlavePath();
  const std::filesystem::path link = root_.path() / "ttyKV";
  std::filesystem::create_symlink(device, link);
  WriteConfig("[COM3]\nbackend = tty\ndevice = " + device + "\nfamily = vega\n" +
              "[COM4]\nbackend = tty\ndevice = " + device + "\nfamily = vega\n" +
              "[COM5]\nbackend = tty\ndevice = " + link.string() + "\nfamily = vega\n");
  auto machine = StartMachine();
  const std::string output = machine->SeenText();
  EXPECT_NE(output.find("[COM4]: " + device + " is the device of COM3"), std::string::npos) << output;
  EXPECT_NE(output.find("[COM5]: " + link.string() + " is the device of COM3"), std::string::npos) << output;
  EXPECT_EQ(machine->Ctl({"add", "COM6", "backend=tty", "device=" + device, "family=vega"}),
            "error: [COM6]: " + device + " is the device of COM3\n");
  const std::string status = machine->Ctl({"status"});
  EXPECT_NE(status.find("COM3 vega tty Mouse running"), std::string::npos) << status;
  for (const char* other : {"COM4", "COM5", "COM6"}) EXPECT_EQ(status.find(other), std::string::npos) << status;

  // The one port served gets the controller's bytes whole.
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());
  const std::size_t from = bus.Count();
  pty->Post([](kvsim::Controller& c) { c.Play(kvsim::scenario::Tap({0.5, 0.5})); });
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }));
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

// An Atik on a COM port is presented under its USB identity, which the driver recognises: it gets its
// control device and its touches arrive.
TEST_F(MachineE2eTest, AnAtikOnAComPortIsRecognisedAndHeard) {
  WriteConfig("[COM3]\nbackend = pty\nfamily = atik\nclass = Mouse\n");
  auto machine = StartMachine();
  BusCollector bus;
  ASSERT_TRUE(bus.Connect());
  const std::size_t from = bus.Count();
  EXPECT_OK(machine->Ctl({"touch", "COM3", "tap", "0.5", "0.5"}));
  EXPECT_TRUE(bus.WaitUntil([&](const auto& events) { return HasButton(events, from, MOUSE_LEFT_BUTTON_UP); }))
      << machine->SeenText();
  const auto events = bus.Events();
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == Event::Mouse) EXPECT_NE(events[i].name.find("VID_2F7A&PID_0010"), std::string::npos) << events[i].name;
  }
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

TEST_F(MachineE2eTest, ASecondMachineOnTheSameRootRefusesToStart) {
  WriteConfig("[COM3]\nbackend = sim\nfamily = vega\n");
  auto first = StartMachine();
  MachineProcess second(root_.path().string());
  const int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(second.SeenText().find("another kvmachine is already running on the root " + root_.path().string() +
                                   " (process " + std::to_string(first->Pid()) + ")"),
            std::string::npos)
      << second.SeenText();
  EXPECT_NE(first->Ctl({"status"}).find("COM3 vega sim Mouse running"), std::string::npos);
  EXPECT_EQ(first->Stop(), 0) << first->SeenText();
}

// Each controller holds a bounded number of touches still to play: the rest are refused with a message
// and the ctl client's exit code 1, the other controller keeps taking its own, and a touch is taken
// again once the queue has room.
TEST_F(MachineE2eTest, TouchesQueuedBeyondTheBoundAreRefused) {
  const struct {
    const char* config;  // nullptr: the default, simulated controllers on COM1 and COM2
    std::string port, other, backend;
  } setups[] = {{nullptr, "COM1", "COM2", "sim"}, {kPtyConfig, "COM3", "COM4", "pty"}};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.backend);
    std::filesystem::remove(ConfigPath());
    if (setup.config) WriteConfig(setup.config);
    auto machine = StartMachine();
    const std::vector<std::string> hold = {"touch", setup.port, "hold", "0.5", "0.5", "60000"};
    for (std::size_t i = 0; i < ControllerPort::kMaxPendingScripts; ++i) {
      ASSERT_EQ(machine->Ctl(hold).rfind("ok", 0), 0u) << i;
    }
    EXPECT_EQ(machine->Ctl({"touch", setup.port, "drag", "0.1", "0.1", "0.9", "0.9"}),
              "error: [" + setup.port + "]: 64 touches are waiting to play already; try again when they have played\n");
    EXPECT_EQ(machine->Ctl({"touch", setup.other, "tap", "0.5", "0.5"}).rfind("ok", 0), 0u);

    ChildProcess client(
        {KVMACHINE_PATH, "--root", root_.path().string(), "ctl", "touch", setup.port, "tap", "0.5", "0.5"});
    const int status = client.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(client.SeenText().find("64 touches are waiting to play already"), std::string::npos)
        << client.SeenText();

    // Removed and added again, the controller starts with nothing to play.
    EXPECT_EQ(machine->Ctl({"remove", setup.port}).rfind("ok", 0), 0u);
    EXPECT_EQ(machine->Ctl({"add", setup.port, "backend=" + setup.backend, "family=vega", "class=Mouse"}).rfind("ok", 0),
              0u);
    EXPECT_EQ(machine->Ctl({"touch", setup.port, "tap", "0.5", "0.5"}).rfind("ok", 0), 0u);
  }
}

TEST_F(MachineE2eTest, SigtermAndSigintRemoveEveryDeviceAndUnloadTheDriver) {
  for (int signal : {SIGTERM, SIGINT}) {
    WriteConfig(kPtyConfig);
    auto machine = StartMachine();
    BusCollector bus;
    ASSERT_TRUE(bus.Connect());
    const int status = machine->Stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << status << machine->SeenText();
    EXPECT_EQ(WEXITSTATUS(status), 0) << machine->SeenText();
    EXPECT_NE(machine->SeenText().find("kvmachine: stopped"), std::string::npos) << machine->SeenText();
    EXPECT_TRUE(bus.WaitUntil([](const auto& events) {
      int removals = 0;
      for (const auto& e : events) removals += e.kind == Event::Interface && !e.arrival;
      return removals == 2;
    }));
    EXPECT_FALSE(std::filesystem::exists(ControlSocketPath()));
  }
}

}  // namespace
}  // namespace kvmachine::test
