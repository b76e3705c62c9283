// kvsim - runs a simulated touch controller on a pseudo-terminal.
//
//   kvsim [--family atik|ross|vega|vega-fwcalib|lyra|nash] [--baud 9600|19200]
//         [--subdevices 1|5] [--sub N] [--fixed-rate BAUD]
//         [--scenario tap|hold|drag|figure|two-fingers] [--every MS]
//
// The first line printed is the slave path, which a program opens like a serial device. The
// controller answers only when the other side runs the line at the controller's rate (taken from
// the terminal's settings; --fixed-rate overrides them). A scenario is played at start and then
// every --every milliseconds (default 3000), or as soon as the play before it is over when that takes
// longer. SIGINT or SIGTERM ends the program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "kvsim/pty_server.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

int Usage()
{
    std::cerr << "usage: kvsim [--family atik|ross|vega|vega-fwcalib|lyra|nash] [--baud 9600|19200]\n"
                 "             [--subdevices 1|5] [--sub N] [--fixed-rate BAUD]\n"
                 "             [--scenario tap|hold|drag|figure|two-fingers] [--every MS]\n";
    return 2;
}

bool ParseFamily(std::string_view name, kvsim::Family& family, bool& fwCalib)
{
    using kvsim::Family;
    fwCalib = false;
    if (name == "atik") family = Family::Atik;
    else if (name == "ross") family = Family::Ross;
    else if (name == "vega") family = Family::Vega;
    else if (name == "vega-fwcalib") { family = Family::Vega; fwCalib = true; }
    else if (name == "lyra") family = Family::Lyra;
    else if (name == "nash") family = Family::Nash;
    else return false;
    return true;
}

bool ParseScenario(std::string_view name, kvsim::TouchScript& script)
{
    using namespace kvsim::scenario;
    if (name == "tap") script = Tap({0.5, 0.5});
    else if (name == "hold") script = Hold({0.3, 0.3});
    else if (name == "drag") script = Drag({0.2, 0.2}, {0.8, 0.7});
    else if (name == "figure") script = Figure({0.5, 0.5}, 0.3);
    else if (name == "two-fingers") script = TwoFingers({0.4, 0.5}, {0.6, 0.5});
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    kvsim::Family family = kvsim::Family::Vega;
    bool fwCalib = false;
    long baud = 0;
    long subDevices = 1;
    long sub = 0;
    long fixedRate = 0;
    long everyMs = 3000;
    kvsim::TouchScript script;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (arg == "--family") {
            if (!ParseFamily(value, family, fwCalib))
                return Usage();
        } else if (arg == "--baud") baud = std::strtol(value, nullptr, 10);
        else if (arg == "--subdevices") subDevices = std::strtol(value, nullptr, 10);
        else if (arg == "--sub") sub = std::strtol(value, nullptr, 10);
        else if (arg == "--fixed-rate") fixedRate = std::strtol(value, nullptr, 10);
        else if (arg == "--every") everyMs = std::strtol(value, nullptr, 10);
        else if (arg == "--scenario") {
            if (!ParseScenario(value, script))
                return Usage();
        } else
            return Usage();
    }

    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family, fwCalib);
    if (baud != 0) {
        if (family == kvsim::Family::Atik || family == kvsim::Family::Ross || (baud != 9600 && baud != 19200)) {
            std::cerr << "kvsim: Atik and Ross run at 38400; the others at 9600 or 19200\n";
            return 2;
        }
        config.baud = static_cast<std::uint32_t>(baud);
    }
    if (subDevices != 1 && subDevices != 5)
        return Usage();
    config.subDeviceCount = static_cast<int>(subDevices);
    config.keepLog = false;
    if (sub < 0 || sub >= subDevices)
        return Usage();

    kvsim::Controller controller(config);
    controller.SelectSubDevice(static_cast<int>(sub));
    for (const kvsim::TouchStep& step : script)
        if (step.contact >= controller.MaxContacts()) {
            std::cerr << "kvsim: this family has too few contacts for the scenario\n";
            return 2;
        }

    kvsim::PtyServer::Options options;
    if (fixedRate > 0)
        options.fixedBaud = static_cast<std::uint32_t>(fixedRate);
    kvsim::PtyServer server(controller, options);
    std::string error;
    if (!server.Open(&error)) {
        std::cerr << "kvsim: " << error << "\n";
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::cout << server.SlavePath() << std::endl;
    std::cerr << "kvsim: " << kvsim::FamilyName(family) << (fwCalib ? " (firmware-calibrating)" : "") << " at "
              << config.baud << " baud, sub-device " << sub << " of " << subDevices << "\n";

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t nextPlay = 0;
    while (!g_stop.load()) {
        const auto nowMs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (!script.empty() && nowMs >= nextPlay) {
            controller.AdvanceTo(nowMs);
            // A play comes after the one before it: one still under way is waited for, not stacked on.
            if (!controller.ScriptRunning()) {
                controller.Play(script);
                nextPlay = nowMs + static_cast<std::uint64_t>(std::max(everyMs, 100L));
            }
        }
        server.Step(nowMs, 20);
    }
    return 0;
}
