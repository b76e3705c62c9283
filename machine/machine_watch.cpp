// The bus watcher.
#include "machine_watch.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "bus.h"
#include "machine_view.h"

namespace kvmachine {
namespace {

// Serializes printing across the subscriber's callbacks and guards g_inputs; the wait loop at the
// end holds it between its waits.
std::mutex g_lock;
std::condition_variable g_changed;
// Counts mouse samples and HID reports only; beeps, interface and removal events never count
// towards the limit.
int g_inputs = 0;
std::atomic<bool> g_ended{false};  // set by the signal handler too

// Holding g_lock keeps lines from different callbacks from interleaving; the flush makes each line
// appear at once when stdout is a pipe.
void Print(const std::string& line) {
  std::lock_guard guard(g_lock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Notifies under the lock so the wait loop rechecks its count limit as soon as an input arrives.
void CountInput() {
  std::lock_guard guard(g_lock);
  ++g_inputs;
  g_changed.notify_all();
}

void OnSignal(int) {
  // Only the flag: the waiting loop below polls it between short waits.
  g_ended = true;
}

}  // namespace

int Watch(int count, int seconds, int waitMs) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  kvplat::bus::SubscriberCallbacks callbacks;
  callbacks.onInterface = [](const kvplat::bus::Guid&, const std::string& link, bool arrival) {
    Print(std::string("interface ") + (arrival ? "arrival " : "removal ") + link);
  };
  callbacks.onQueryRemove = [](const std::vector<std::string>& names) {
    Print("query-remove " + (names.empty() ? std::string() : names.front()));
    return false;
  };
  callbacks.onRemoveComplete = [](const std::vector<std::string>& names) {
    Print("remove-complete " + (names.empty() ? std::string() : names.front()));
  };
  callbacks.onRemoveCancelled = [](const std::vector<std::string>& names) {
    Print("remove-cancelled " + (names.empty() ? std::string() : names.front()));
  };
  // Only flags, buttons and the two deltas are copied; every other field stays zero, and
  // DescribeMouse formats the sample.
  callbacks.onMouse = [](const kvplat::bus::MouseSample& sample) {
    MOUSE_INPUT_DATA data{};
    data.Flags = sample.flags;
    data.ButtonFlags = sample.buttonFlags;
    data.LastX = sample.dx;
    data.LastY = sample.dy;
    Print("mouse " + DescribeMouse(data) + "  " + sample.device);
    CountInput();
  };
  callbacks.onHid = [](const kvplat::bus::HidReport& report) {
    char usage[32];
    // Each value prints as at least two hex digits, e.g. page 1 and usage 2 give "(01:02)".
    std::snprintf(usage, sizeof usage, "(%02x:%02x)", report.usagePage, report.usage);
    Print("report " + DescribeReport(report.bytes) + " " + usage + "  " + report.device);
    CountInput();
  };
  callbacks.onBeep = [](const kvplat::bus::Beep& beep) {
    Print("beep " + DescribeBeep(beep.frequency, beep.durationMs) + "  " + BeepSource(beep.device));
  };
  // Sets g_ended under g_lock so the notify cannot fall between the wait loop's check and its
  // wait.
  callbacks.onDisconnect = [] {
    Print("the machine has gone");
    std::lock_guard guard(g_lock);
    g_ended = true;
    g_changed.notify_all();
  };
  kvplat::bus::Subscriber subscriber(kvplat::bus::kTopicAll | kvplat::bus::kTopicBeeps, callbacks);
  std::string error;
  const auto connectBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Retries every 50 ms until waitMs has passed; with waitMs 0 a failed first try ends at once
  // with status 1, and so does a signal during the retries.
  while (!subscriber.Connect(&error)) {
    if (std::chrono::steady_clock::now() >= connectBy || g_ended) {
      std::fprintf(stderr, "kvmachine: no machine to watch: %s\n", error.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Print("watching the machine's bus");
  const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::unique_lock guard(g_lock);
  // The 50 ms waits matter because OnSignal sets g_ended without notifying, and the time limit is
  // only checked on waking. A limit of 0 disables the count or time check, so with both at 0 only
  // a signal or a disconnect ends the loop.
  while (!g_ended && !(count > 0 && g_inputs >= count) && !(seconds > 0 && std::chrono::steady_clock::now() >= endBy))
    g_changed.wait_for(guard, std::chrono::milliseconds(50));
  // Released before Close so a callback blocked in Print can finish while the subscriber closes.
  guard.unlock();
  subscriber.Close();
  return 0;
}

}  // namespace kvmachine
