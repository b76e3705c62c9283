// The bus's other end for tests, in a process of its own.
//
//   kv_bus_peer publish      serves the bus of $KORVANTA_ROOT; prints "ready", then runs one command per
//                            input line and answers each with one line:
//     subscribers N            waits until N subscribers have subscribed          -> ok
//     arrival|removal GUID LINK                                                   -> ok
//     mouse DEVICE FLAGS BUTTONFLAGS BUTTONS DX DY                                -> ok
//     hid DEVICE USAGEPAGE USAGE HEX                                              -> ok
//     query TIMEOUT_MS NAME...                      -> query vetoed=V asked=A answered=N timedout=T
//     complete|cancel NAME...                                                     -> ok
//   kv_bus_peer subscribe ANSWER   subscribes to everything; prints "subscribed", then one line per
//                            event; answers query-removes with ANSWER (ok, veto, or hang: never answers
//                            until its input ends); ends when its input ends.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bus.h"

using namespace kvplat::bus;

namespace {

// Serializes Say so that lines written from bus callbacks and from the main loop never interleave
// within a line.
std::mutex g_out;
// g_inputLock and g_inputEnded_cv guard g_inputEnded, which Subscribe sets once standard input
// ends; a query-remove callback in hang mode blocks on them until then.
std::mutex g_inputLock;
std::condition_variable g_inputEnded_cv;
bool g_inputEnded = false;

// std::endl flushes each line, so the test process reading through a pipe sees the answer at once
// instead of when the buffer fills.
void Say(const std::string& line) {
  std::lock_guard guard(g_out);
  std::cout << line << std::endl;
}

// Lowercase hex, two digits per byte, high nibble first: {1, 0xe8} gives "01e8".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Reads pairs of digits: "0103e8" gives {1, 3, 0xe8}. An odd trailing digit is dropped, and a
// non-hex pair makes std::stoul throw.
std::vector<std::uint8_t> FromHex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Uses the layout ParseGuid reads, in lowercase, so a GUID printed here matches the text the test
// compares against.
std::string GuidText(const Guid& g) {
  char text[64];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Fields sscanf cannot read stay zero, so a malformed string yields a partly or wholly zero Guid
// rather than an error.
Guid ParseGuid(const std::string& s) {
  Guid g;
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  std::sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
              &b[5], &b[6], &b[7]);
  g.data1 = d1;
  g.data2 = static_cast<std::uint16_t>(d2);
  g.data3 = static_cast<std::uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(b[i]);
  return g;
}

std::string Join(const std::vector<std::string>& names) {
  std::string s;
  // Separates names with single spaces and no leading space; an empty list gives an empty string.
  for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

// Every remaining whitespace-separated word of the command line, used as the name list of query,
// complete and cancel.
std::vector<std::string> Rest(std::istringstream& in) {
  std::vector<std::string> out;
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// Serves the bus until standard input ends. Each input line yields exactly one output line, which
// lets the test pair each command with its answer. Returns 1 if the publisher cannot start.
int Publish() {
  Publisher pub;
  std::string error;
  if (!pub.Start(&error)) {
    Say("error " + error);
    return 1;
  }
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "subscribers") {
      std::size_t n = 0;
      in >> n;
      while (pub.SubscriberCount() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Say("ok");
    } else if (command == "arrival" || command == "removal") {
      std::string guid, link;
      in >> guid >> link;
      if (command == "arrival") {
        pub.InterfaceArrival(ParseGuid(guid), link);
      } else {
        pub.InterfaceRemoval(ParseGuid(guid), link);
      }
      Say("ok");
    } else if (command == "mouse") {
      MouseSample s;
      in >> s.device >> s.flags >> s.buttonFlags >> s.buttons >> s.dx >> s.dy;
      pub.MouseInput(s);
      Say("ok");
    } else if (command == "hid") {
      std::string device, hex;
      std::uint16_t page = 0, usage = 0;
      in >> device >> page >> usage >> hex;
      pub.HidInput(device, page, usage, FromHex(hex));
      Say("ok");
    } else if (command == "query") {
      long timeoutMs = 0;
      in >> timeoutMs;
      // The timeout arrives in milliseconds and is turned into clock ticks: 60000 becomes 60000 *
      // kTicksPerMs.
      const auto r = pub.QueryRemove(Rest(in), timeoutMs * kvplat::kTicksPerMs);
      Say("query vetoed=" + std::to_string(r.vetoed) + " asked=" + std::to_string(r.asked) +
          " answered=" + std::to_string(r.answered) + " timedout=" + std::to_string(r.timedOut));
    } else if (command == "complete") {
      pub.RemoveComplete(Rest(in));
      Say("ok");
    } else if (command == "cancel") {
      pub.RemoveCancelled(Rest(in));
      Say("ok");
    } else {
      // Unknown commands still get one line back, so the test's read never waits for an answer
      // that will not come.
      Say("unknown " + command);
    }
  }
  return 0;
}

// Prints one line per received event and returns only after standard input ends, keeping the
// subscription open meanwhile.
int Subscribe(const std::string& answer) {
  SubscriberCallbacks cb;
  cb.onInterface = [](const Guid& g, const std::string& link, bool arrival) {
    Say(std::string(arrival ? "arrival " : "removal ") + GuidText(g) + " " + link);
  };
  cb.onQueryRemove = [&answer](const std::vector<std::string>& names) {
    Say("query " + Join(names));
    // In hang mode the callback blocks until standard input ends, so the publisher gets no answer
    // from this subscriber until the test closes its input or kills the process.
    if (answer == "hang") {
      std::unique_lock guard(g_inputLock);
      g_inputEnded_cv.wait(guard, [] { return g_inputEnded; });
    }
    // Both ok and hang answer as not vetoing.
    return answer == "veto";
  };
  cb.onRemoveComplete = [](const std::vector<std::string>& names) { Say("complete " + Join(names)); };
  cb.onRemoveCancelled = [](const std::vector<std::string>& names) { Say("cancel " + Join(names)); };
  cb.onMouse = [](const MouseSample& s) {
    Say("mouse " + s.device + " " + std::to_string(s.flags) + " " + std::to_string(s.buttonFlags) + " " +
        std::to_string(s.buttons) + " " + std::to_string(s.dx) + " " + std::to_string(s.dy));
  };
  cb.onHid = [](const HidReport& r) {
    Say("hid " + r.device + " " + std::to_string(r.usagePage) + " " + std::to_string(r.usage) + " " + Hex(r.bytes));
  };
  cb.onDisconnect = [] { Say("disconnected"); };
  Subscriber sub(kTopicAll, cb);
  std::string error;
  if (!sub.Connect(&error)) {
    Say("error " + error);
    return 1;
  }
  Say("subscribed");
  std::string ignored;
  // The input's content is ignored; only its end matters.
  while (std::getline(std::cin, ignored)) {
  }
  {
    // The flag is set under the lock so that a waiter checking the predicate cannot miss the
    // notification.
    std::lock_guard guard(g_inputLock);
    g_inputEnded = true;
  }
  g_inputEnded_cv.notify_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "publish") return Publish();
  // The answer defaults to "ok"; exit status 2 means a missing or unknown mode.
  if (mode == "subscribe") return Subscribe(argc > 2 ? argv[2] : "ok");
  std::cerr << "usage: kv_bus_peer publish | subscribe [ok|veto|hang]\n";
  return 2;
}
