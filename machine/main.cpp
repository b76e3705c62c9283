// kvmachine: runs the touch driver as a service on this computer, with the configured serial
// controllers beneath it, and takes commands on its control socket.
//
//   kvmachine [--root DIR] [--view | --trace]     run the machine until SIGTERM, SIGINT or "stop"
//   kvmachine [--root DIR] ctl [--wait MS] COMMAND...   send a command to the running machine
//   kvmachine [--root DIR] watch [--wait MS] [--count N] [--seconds S]   print what the machine publishes
//
// The root is DIR, else the one in force (KORVANTA_ROOT and its defaults); a new root gets its layout.
// The controllers come from DIR/machine.ini (see machine_config.h), or the embedded default: a simulated
// Vega in serial-mouse mode on COM1 and a simulated Lyra in HID mode on COM2.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "control_socket.h"
#include "devserver.h"
#include "kvcomtch.h"
#include "machine.h"
#include "machine_commands.h"
#include "machine_config.h"
#include "machine_root.h"
#include "machine_view.h"
#include "machine_watch.h"
#include "iomanager.h"
#include "sysroot.h"
#include "testing.h"

namespace kvmachine {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kvmachine [--root DIR] [--view | --trace]\n"
    "      Runs the machine on the root until SIGTERM, SIGINT or the stop command. --view shows a live\n"
    "      table of the controllers, their input and beeps; --trace prints one line per event. Beeps\n"
    "      also sound on a PC speaker input device (EV_SND, SND_TONE) when the system has one.\n"
    "  kvmachine [--root DIR] ctl [--wait MS] COMMAND...\n"
    "      Sends a command to the machine running on the root (waiting up to MS for it to come up):\n"
    "        status | add COMn backend=sim|pty|tty family=F class=Mouse|HIDClass [baud=B] [device=PATH]\n"
    "        plug COMn|USBn | unplug COMn|USBn | remove COMn | sleep [COMn] | resume [COMn]\n"
    "        touch COMn tap|hold X Y [MS] | touch COMn drag X1 Y1 X2 Y2 [MS] | touch USBn CODE | usb USBn\n"
    "        | stop\n"
    "  kvmachine [--root DIR] watch [--wait MS] [--count N] [--seconds S]\n"
    "      Prints what the running machine publishes to the system (device interfaces, removals, mouse\n"
    "      samples, HID reports, the driver's beeps), until N inputs or S seconds passed or SIGINT.\n"
    "The controllers (COMn: serial, USBn: stand-ins of USB controllers) come from ROOT/machine.ini;\n"
    "without it: a simulated Vega (serial mouse) on COM1 and a simulated Lyra (HID) on COM2.\n";

// The sockets of a root are trusted only when the root passes its check; a root not made yet has none.
bool RootTrusted() {
  std::string error;
  if (!std::filesystem::exists(kvplat::SystemRoot()) || kvplat::CheckSystemRoot(false, &error)) return true;
  std::cerr << "kvmachine: " << error << "\n";
  return false;
}

int Control(const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  int waitMs = 0;
  if (words.size() >= 2 && words[0] == "--wait") {
    waitMs = std::atoi(words[1].c_str());
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (!RootTrusted()) return 1;
  std::string error;
  std::optional<std::string> reply = SendControlCommand(words, waitMs, &error);
  if (!reply) {
    std::cerr << "kvmachine: " << error << "\n";
    return 1;
  }
  std::cout << *reply;
  return reply->rfind("ok", 0) == 0 ? 0 : 1;
}

int WatchCommand(const std::vector<std::string>& args) {
  int waitMs = 0;
  int count = 0;
  int seconds = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--wait" && hasValue) waitMs = std::atoi(args[++i].c_str());
    else if (args[i] == "--count" && hasValue) count = std::atoi(args[++i].c_str());
    else if (args[i] == "--seconds" && hasValue) seconds = std::atoi(args[++i].c_str());
    else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!RootTrusted()) return 1;
  return Watch(count, seconds, waitMs);
}

// The system's PC speaker for the driver's beeps, when it has one; says where beeps go.
std::unique_ptr<PcSpeaker> OpenPcSpeaker(bool view) {
  const std::filesystem::path path = FindPcSpeaker();
  std::string error;
  std::unique_ptr<PcSpeaker> speaker = path.empty() ? nullptr : PcSpeaker::Open(path, &error);
  if (view) return speaker;
  if (speaker) {
    std::printf("kvmachine: beeps sound on %s\n", path.c_str());
  } else if (!path.empty()) {
    std::printf("kvmachine: beeps are only shown: the PC speaker cannot be opened: %s\n", error.c_str());
  } else {
    std::printf("kvmachine: beeps are only shown: no PC speaker (an input device with SND_TONE)\n");
  }
  std::fflush(stdout);
  return speaker;
}

int Run(bool view, bool trace) {
  std::string error;
  if (!PrepareRoot(&error)) {
    std::cerr << "kvmachine: " << error << "\n";
    return 1;
  }
  std::unique_ptr<RootLock> lock = RootLock::Acquire(&error);
  if (!lock) {
    std::cerr << "kvmachine: " << error << "\n";
    return 1;
  }
  // Read before the signals are masked: nothing here waits, and SIGTERM still ends the start.
  const std::optional<MachineConfig> config = LoadMachineConfig(&error);
  if (!config) {
    std::cerr << "kvmachine: " << error << "\n";
    return 1;
  }

  // The signals are taken from a descriptor by the command loop; every thread started from here on
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  kvplat::bus::Publisher publisher;
  if (!publisher.Start(&error)) {
    std::cerr << "kvmachine: the bus does not start: " << error << "\n";
    return 1;
  }

  TraceSink traceSink(stdout);
  LiveView liveView(stdout);
  Machine machine(&DriverEntry, u"kvcomtch", &publisher);
  machine.UseSpeaker(OpenPcSpeaker(view));
  if (view) machine.AddSink(&liveView);
  else if (trace) machine.AddSink(&traceSink);
  if (!machine.Start(&error)) {
    std::cerr << "kvmachine: " << error << "\n";
    return 1;
  }

  // The control devices, for the programs of other processes; served before any controller is
  // announced, so that a program that hears of one can open it.
  kvplat::devio::DeviceServer devices;
  if (!devices.Start()) {
    std::cerr << "kvmachine: the device server does not start: " << devices.error() << "\n";
    machine.Shutdown();
    return 1;
  }

  for (const std::string& message : config->errors) {
    std::cerr << "kvmachine: " << message << "\n";
    machine.Message(message);
  }
  // Only the controllers that started count as served; the others are named with their fault.
  std::size_t started = 0;
  auto report = [&](bool added) {
    if (added) {
      ++started;
      return;
    }
    error = PrintableText(error);
    std::cerr << "kvmachine: " << error << "\n";
    machine.Message(error);
  };
  for (const PortEntry& entry : config->ports) report(machine.AddPort(entry, &error));
  for (const UsbEntry& entry : config->usbs) report(machine.AddUsb(entry, &error));

  std::unique_ptr<ControlServer> control = ControlServer::Listen(&error);
  if (!control) {
    std::cerr << "kvmachine: " << error << "\n";
    machine.Shutdown();
    return 1;
  }
  machine.Drain();
  if (!view) {
    std::printf("kvmachine: ready on %s, %zu controller(s)%s; control socket %s\n", kvplat::SystemRoot().c_str(),
                started, config->fromFile ? "" : " (embedded default)",
                ControlSocketPath().c_str());
    std::fflush(stdout);
  }

  auto lastTick = std::chrono::steady_clock::now();
  bool stop = false;
  std::vector<pollfd> fds;
  while (!stop) {
    // The signals, the control socket and every connection still sending its command: a slow client
    // waits for its own line only.
    fds.assign(1, {signalFd, POLLIN, 0});
    for (int fd : control->Descriptors()) fds.push_back({fd, POLLIN, 0});
    int timeoutMs = view ? 100 : 1000;
    if (const int next = control->MillisecondsToNextTimeout(); next >= 0) timeoutMs = std::min(timeoutMs, next);
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == sizeof info) stop = true;
    }
    for (ControlServer::Request& request : control->Poll()) {
      if (stop) {
        ControlServer::Reply(request, "error: the machine is stopping");
        continue;
      }
      const CommandResult result = RunCommand(machine, request.words);
      machine.Drain();
      ControlServer::Reply(request, result.text);
      stop = result.stop;
    }
    if (std::chrono::steady_clock::now() - lastTick >= std::chrono::seconds(1)) {
      machine.Tick();
      lastTick = std::chrono::steady_clock::now();
    }
    if (view) liveView.Render();
  }

  control.reset();
  machine.RemoveAllPorts();
  devices.Stop();
  machine.Shutdown();
  publisher.Stop();
  if (view) liveView.Render();

  // Nothing of the driver may outlive it: no request, no system thread, no pool block.
  kvplat::km::FlushWorkItems();
  const std::size_t requests = kvplat::km::LiveIrps();
  const std::size_t threads = kvplat::km::RunningSystemThreads();
  const std::size_t blocks = kvplat::km::LivePoolBlocks();
  ::close(signalFd);
  if (requests != 0 || threads != 0 || blocks != 0) {
    std::printf("kvmachine: stopped with %zu request(s), %zu system thread(s) and %zu pool block(s) left\n", requests,
                threads, blocks);
    return 3;
  }
  std::printf("kvmachine: stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace kvmachine

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool view = false;
  bool trace = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      ::setenv("KORVANTA_ROOT", args[++i].c_str(), 1);
    } else if (args[i] == "--view") {
      view = true;
    } else if (args[i] == "--trace") {
      trace = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kvmachine::kUsage;
      return 0;
    } else if (args[i] == "ctl") {
      return kvmachine::Control({args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
    } else if (args[i] == "watch") {
      return kvmachine::WatchCommand({args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
    } else {
      std::cerr << "kvmachine: unknown argument '" << args[i] << "'\n" << kvmachine::kUsage;
      return 2;
    }
  }
  if (view && trace) {
    std::cerr << "kvmachine: --view and --trace exclude each other\n";
    return 2;
  }
  return kvmachine::Run(view, trace);
}
