// The bus between processes: the publisher here and a subscriber in a helper process, or the other way
// round; query-remove rounds with answers, vetoes, silence and death; a subscriber that stops reading;
// malformed frames, peers of another user, a second publisher and the socket's mode.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bus.h"
#include "clock.h"
#include "frames.h"
#include "bus_peer_process.h"
#include "../../tests/line_queue.h"
#include "socket.h"
#include "sysroot.h"

namespace kvplat::bus {
namespace {

using testing::PeerProcess;

// The interface class shared by the tests; kClassAText is its text as the helper prints it, in
// lowercase, for comparing with the helper's lines.
const Guid kClassA{0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};
const char* kClassAText = "6a1e3c70-2b4d-4f18-9c31-5e07a2448101";

// Events a subscriber of this process received, as the helper prints them.
using Inbox = kvtest::LineQueue;

class BusTest : public ::testing::Test {
 protected:
  // Starts the helper under this test's system root and checks its first line. The helper prints
  // "ready" and "subscribed" only after its bus side is up, so the test may publish or subscribe
  // as soon as Peer returns.
  std::unique_ptr<PeerProcess> Peer(const std::vector<std::string>& args, const std::string& firstLine) {
    auto peer = std::make_unique<PeerProcess>(KV_BUS_PEER, args, root_.path());
    EXPECT_TRUE(peer->Started());
    EXPECT_EQ(peer->ReadLine().value_or("<ended>"), firstLine);
    return peer;
  }

  // A subscriber of this process whose events land in inbox.
  std::unique_ptr<Subscriber> Subscribe(Inbox& inbox, std::uint32_t topics, bool veto = false,
                                        SubscriberOptions options = {}) {
    // Each callback appends one short line to inbox. Query, complete and cancel record only the
    // first name, and names.at(0) throws on an empty list. The query answer is the veto argument.
    SubscriberCallbacks cb;
    cb.onInterface = [&inbox](const Guid& g, const std::string& link, bool arrival) {
      inbox.Add(std::string(arrival ? "arrival " : "removal ") + (g == kClassA ? "A " : "? ") + link);
    };
    cb.onQueryRemove = [&inbox, veto](const std::vector<std::string>& names) {
      inbox.Add("query " + names.at(0));
      return veto;
    };
    cb.onRemoveComplete = [&inbox](const std::vector<std::string>& names) { inbox.Add("complete " + names.at(0)); };
    cb.onRemoveCancelled = [&inbox](const std::vector<std::string>& names) { inbox.Add("cancel " + names.at(0)); };
    cb.onMouse = [&inbox](const MouseSample& s) {
      inbox.Add("mouse " + s.device + " " + std::to_string(s.buttons) + " " + std::to_string(s.dx) + " " +
                std::to_string(s.dy));
    };
    cb.onHid = [&inbox](const HidReport& r) {
      inbox.Add("hid " + r.device + " " + std::to_string(r.usagePage) + " " + std::to_string(r.usage) + " " +
                std::to_string(r.bytes.size()));
    };
    cb.onBeep = [&inbox](const Beep& b) {
      inbox.Add("beep " + b.device + " " + std::to_string(b.frequency) + " " + std::to_string(b.durationMs));
    };
    cb.onDisconnect = [&inbox] { inbox.Add("disconnected"); };
    auto sub = std::make_unique<Subscriber>(topics, cb, options);
    std::string error;
    EXPECT_TRUE(sub->Connect(&error)) << error;
    return sub;
  }

  // Gives this test its own system root, used by this process and by the helpers it starts, so the
  // socket path belongs to this test.
  ScopedSystemRoot root_;
};

// The helper prints the events in the order published, each line with every field. HID usage page
// 0x0D and usage 0x04 print as 13 and 4, and the six report bytes print as "010300080004".
TEST_F(BusTest, SubscriberInAnotherProcessGetsEveryKindInOrder) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  auto peer = Peer({"subscribe", "ok"}, "subscribed");
  const std::string link = "\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1e3c70-2b4d-4f18-9c31-5e07a2448101}";
  pub.InterfaceArrival(kClassA, link);
  pub.MouseInput({"\\\\.\\KVSVega_API0", 0, 1, 1, 100, 200});
  pub.HidInput("\\\\?\\HID#KVT#1", 0x0D, 0x04, {1, 3, 0, 8, 0, 4});
  pub.RemoveComplete({"\\\\.\\KVSVega_API0"});
  pub.RemoveCancelled({"\\\\.\\KVSLyra_API1"});
  pub.InterfaceRemoval(kClassA, link);
  const std::vector<std::string> expected = {
      std::string("arrival ") + kClassAText + " " + link,
      "mouse \\\\.\\KVSVega_API0 0 1 1 100 200",
      "hid \\\\?\\HID#KVT#1 13 4 010300080004",
      "complete \\\\.\\KVSVega_API0",
      "cancel \\\\.\\KVSLyra_API1",
      std::string("removal ") + kClassAText + " " + link,
  };
  for (const auto& line : expected) EXPECT_EQ(peer->ReadLine().value_or("<ended>"), line);
}

TEST_F(BusTest, QueryRemoveTakesEachAnswer) {
  struct Case {
    std::vector<std::string> answers;
    bool vetoed;
  };
  // One subscriber answering ok gives no veto. One ok and one veto give a veto, since a single
  // veto decides the round. With no subscribers nothing is asked and nothing vetoes.
  const Case cases[] = {{{"ok"}, false}, {{"ok", "veto"}, true}, {{}, false}};
  for (const auto& c : cases) {
    Publisher pub;
    ASSERT_TRUE(pub.Start());
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (const auto& a : c.answers) peers.push_back(Peer({"subscribe", a}, "subscribed"));
    // With no timeout argument the round ends on the answers alone; every helper must print both
    // names joined by a space.
    const auto r = pub.QueryRemove({"\\\\.\\KVSVega_API0", "\\\\?\\X"});
    EXPECT_EQ(r.vetoed, c.vetoed);
    EXPECT_EQ(r.asked, c.answers.size());
    EXPECT_EQ(r.answered, c.answers.size());
    EXPECT_EQ(r.timedOut, 0u);
    for (auto& p : peers) EXPECT_EQ(p->ReadLine().value_or("<ended>"), "query \\\\.\\KVSVega_API0 \\\\?\\X");
  }
}

TEST_F(BusTest, PublisherInAnotherProcessReachesThisProcess) {
  auto peer = Peer({"publish"}, "ready");
  Inbox inbox;
  auto sub = Subscribe(inbox, kTopicAll, /*veto=*/true);
  // Waits until the helper's publisher counts this process's subscriber; otherwise the arrival
  // could go out before the subscription exists.
  EXPECT_EQ(peer->Command("subscribers 1"), "ok");
  EXPECT_EQ(peer->Command(std::string("arrival ") + kClassAText + " \\\\?\\L"), "ok");
  EXPECT_EQ(inbox.Next(), "arrival A \\\\?\\L");
  // The subscriber vetoes, so the helper reports vetoed=1 with one asked and one answered; 60000
  // ms leaves ample margin.
  EXPECT_EQ(peer->Command("query 60000 \\\\.\\KVSVega_API0"), "query vetoed=1 asked=1 answered=1 timedout=0");
  EXPECT_EQ(inbox.Next(), "query \\\\.\\KVSVega_API0");
  // The fields are flags 0, buttonFlags 2, buttons 2, dx -5 and dy 7; the inbox keeps only
  // buttons, dx and dy.
  EXPECT_EQ(peer->Command("mouse D 0 2 2 -5 7"), "ok");
  EXPECT_EQ(inbox.Next(), "mouse D 2 -5 7");
  // "0103e803d007" is twelve digits, that is six bytes, and the inbox records the report's length.
  EXPECT_EQ(peer->Command("hid H 13 4 0103e803d007"), "ok");
  EXPECT_EQ(inbox.Next(), "hid H 13 4 6");
  // Closing input ends the helper's loop, so its publisher goes away and this subscriber must see
  // the disconnect.
  peer->CloseInput();
  peer->Wait();
  EXPECT_EQ(inbox.Next(), "disconnected");
  EXPECT_FALSE(sub->Connected());
}

// The subscriber takes only interface events; with no query topic, QueryRemove asks nobody.
TEST_F(BusTest, OnlyTheTopicsAskedForArrive) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  Inbox inbox;
  auto sub = Subscribe(inbox, kTopicInterfaces);
  pub.HidInput("H", 1, 2, {1});
  pub.MouseInput({"M", 0, 0, 0, 1, 1});
  const auto r = pub.QueryRemove({"X"});
  EXPECT_EQ(r.asked, 0u);
  pub.RemoveComplete({"X"});
  pub.InterfaceArrival(kClassA, "L");
  // The arrival was published last, so its being the first inbox line shows that none of the
  // earlier events arrived.
  EXPECT_EQ(inbox.Next(), "arrival A L");
}

TEST_F(BusTest, BeepsReachOnlyTheSubscribersThatAskForThem) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  Inbox pointer, beeps;
  auto pointerSub = Subscribe(pointer, kTopicAll);
  auto beepSub = Subscribe(beeps, kTopicBeeps);
  pub.BeepSounded({"COM1", 1000, 100});
  pub.MouseInput({"M", 0, 0, 0, 1, 1});
  EXPECT_EQ(beeps.Next(), "beep COM1 1000 100");
  // The beep was published before the mouse sample, so the sample being the kTopicAll inbox's
  // first line shows the beep did not reach that subscriber.
  EXPECT_EQ(pointer.Next(), "mouse M 0 1 1");
}

TEST_F(BusTest, SilentSubscriberCountsAsOkOnceTheClockPassesTheDeadline) {
  ScopedVirtualClock clock;
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  auto peer = Peer({"subscribe", "hang"}, "subscribed");
  // The helper in hang mode never answers, so only the virtual clock can end the round, which is
  // due 3 seconds' worth of ticks after it starts.
  auto query = std::async(std::launch::async, [&] { return pub.QueryRemove({"X"}, 3 * kTicksPerSecond); });
  EXPECT_EQ(peer->ReadLine().value_or("<ended>"), "query X");
  // The test waits for one timed waiter first: advancing before the query enters its timed wait
  // could let the deadline be computed after the advance.
  WaitForTimedWaiters(1);
  // After 2999 ms the round is still open; the next 1 ms reaches the 3000 ms deadline.
  clock.AdvanceMs(2999);
  EXPECT_EQ(pub.PendingQueries(), 1u);
  clock.AdvanceMs(1);
  const auto r = query.get();
  // A silent subscriber counts as not vetoing and is tallied in timedOut, not in answered.
  EXPECT_FALSE(r.vetoed);
  EXPECT_EQ(r.asked, 1u);
  EXPECT_EQ(r.answered, 0u);
  EXPECT_EQ(r.timedOut, 1u);
}

TEST_F(BusTest, SubscriberThatDiesDoesNotStallThePublisher) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  auto peer = Peer({"subscribe", "hang"}, "subscribed");
  // The 600-second deadline is far beyond the test, so only the helper's death can end the round;
  // it must then count neither as answered nor as timed out.
  auto query = std::async(std::launch::async, [&] { return pub.QueryRemove({"X"}, 600 * kTicksPerSecond); });
  EXPECT_EQ(peer->ReadLine().value_or("<ended>"), "query X");
  peer->Signal(SIGKILL);
  peer->Wait();
  const auto r = query.get();
  EXPECT_FALSE(r.vetoed);
  EXPECT_EQ(r.asked, 1u);
  EXPECT_EQ(r.answered, 0u);
  EXPECT_EQ(r.timedOut, 0u);
  // After the subscriber dies, one more publish runs and the subscriber count must be zero.
  pub.InterfaceArrival(kClassA, "L");
  EXPECT_EQ(pub.SubscriberCount(), 0u);
}

TEST_F(BusTest, SubscriberThatStopsReadingIsDroppedWithoutBlocking) {
  PublisherOptions options;
  // Caps queued bytes at 64 KiB, far below the 8,000,000 bytes (2000 reports of 4000 bytes)
  // published below.
  options.maxQueuedBytes = 64 * 1024;
  Publisher pub(options);
  ASSERT_TRUE(pub.Start());
  auto stuck = Peer({"subscribe", "ok"}, "subscribed");
  Inbox inbox;
  // The live subscriber takes only interfaces, so the HID flood never reaches it; it shows that
  // the publisher still delivers afterwards.
  auto live = Subscribe(inbox, kTopicInterfaces);
  // A stopped helper reads nothing, so its socket and queue fill up.
  stuck->Signal(SIGSTOP);
  const std::vector<std::uint8_t> report(4000, 7);
  for (int i = 0; i < 2000; ++i) pub.HidInput("H", 0x0D, 0x04, report);  // 8 MB: far beyond what the socket holds
  // Only the live subscriber is still counted: the stuck one was dropped while publishing went on.
  EXPECT_EQ(pub.SubscriberCount(), 1u);
  pub.InterfaceArrival(kClassA, "L");
  EXPECT_EQ(inbox.Next(), "arrival A L");
  stuck->Signal(SIGCONT);
  std::string line;
  // The stuck helper may still print HID lines that reached its socket before the drop, and after
  // them its last line must be the disconnect. rfind at position 0 tests for the "hid " prefix.
  do {
    line = stuck->ReadLine().value_or("<ended>");
  } while (line.rfind("hid ", 0) == 0);
  EXPECT_EQ(line, "disconnected");
}

// A raw connection to the publisher: sends one record and tells whether the publisher closed it.
bool PublisherClosesAfter(const std::vector<std::vector<std::uint8_t>>& records) {
  auto fd = net::Connect(SocketPath(), nullptr);
  if (!fd) return false;
  for (const auto& r : records) net::SendRecord(fd->get(), r, false);
  std::vector<std::uint8_t> buffer;
  bool oversized = false;
  for (;;) {
    const auto r = net::ReceiveRecord(fd->get(), buffer, kMaxFrameLength, &oversized, false);
    if (r == net::IoResult::kClosed) return true;
  }
}

TEST_F(BusTest, MalformedOrUnexpectedFramesFromASubscriberEndItsConnection) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  const auto hello = wire::Encode(wire::Hello{kTopicAll});
  auto garbage = hello;
  // Flipping every bit of the first byte of a valid hello turns it into garbage.
  garbage[0] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> records;
  };
  const Case cases[] = {
      {"garbage", {garbage}},
      {"oversized record", {std::vector<std::uint8_t>(kMaxFrameLength + 100, 0)}},
      {"hello twice", {hello, hello}},
      {"answer before hello", {wire::Encode(wire::QueryRemoveAnswer{1, false})}},
      {"a publisher's frame", {hello, wire::Encode(wire::Interface{true, kClassA, "L"})}},
      {"empty record", {std::vector<std::uint8_t>{}}},
  };
  // Each case opens a fresh connection.
  for (const auto& c : cases) EXPECT_TRUE(PublisherClosesAfter(c.records)) << c.what;
  // The publisher serves on.
  Inbox inbox;
  auto sub = Subscribe(inbox, kTopicAll);
  // After the refused connections, only the new subscriber is counted.
  EXPECT_EQ(pub.SubscriberCount(), 1u);
}

TEST_F(BusTest, MalformedFrameFromThePublisherEndsTheSubscription) {
  // The test plays the publisher itself: it listens on the bus socket path and serves one
  // subscriber by hand.
  auto listener = net::Listen(SocketPath(), nullptr);
  ASSERT_TRUE(listener);
  auto fake = std::async(std::launch::async, [&] {
    net::UniqueFd c(::accept(listener->socket.get(), nullptr, nullptr));
    std::vector<std::uint8_t> buffer;
    bool oversized = false;
    net::ReceiveRecord(c.get(), buffer, kMaxFrameLength, &oversized, false);
    net::SendRecord(c.get(), wire::Encode(wire::Welcome{kTopicAll}), false);
    auto bad = wire::Encode(wire::Interface{true, kClassA, "L"});
    // One byte past a valid interface frame's payload makes the frame malformed.
    bad.push_back(0);
    net::SendRecord(c.get(), bad, false);
    // Blocks until the subscriber closes its end, so fake.get returns only after the subscription
    // has ended.
    net::ReceiveRecord(c.get(), buffer, kMaxFrameLength, &oversized, false);  // until the subscriber leaves
  });
  Inbox inbox;
  auto sub = Subscribe(inbox, kTopicAll);
  EXPECT_EQ(inbox.Next(), "disconnected");
  EXPECT_FALSE(sub->Connected());
  fake.get();
}

TEST_F(BusTest, ConnectionsThatNeverSayHelloGiveWayToSubscribersWhileTheCapHolds) {
  PublisherOptions small;
  // Three connection slots in total, including connections that have not sent a hello.
  small.maxConnections = 3;
  Publisher pub(small);
  ASSERT_TRUE(pub.Start());
  std::vector<net::UniqueFd> silent;
  for (std::size_t i = 0; i < small.maxConnections; ++i) {
    auto fd = net::Connect(SocketPath(), nullptr);
    ASSERT_TRUE(fd);
    // A receive that waits more than 10 seconds returns an error instead of blocking.
    timeval guard{10, 0};  // a publisher that kept it fails the test instead of hanging it
    ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    silent.push_back(std::move(*fd));
  }
  // Every slot is taken by a silent connection; subscribers still get in, the oldest silent ones going.
  Inbox inbox;
  std::vector<std::unique_ptr<Subscriber>> subscribers;
  // Each new subscriber takes the slot of the oldest silent connection, so all three get in.
  for (std::size_t i = 0; i < small.maxConnections; ++i) subscribers.push_back(Subscribe(inbox, kTopicAll));
  EXPECT_EQ(pub.SubscriberCount(), small.maxConnections);
  for (const net::UniqueFd& fd : silent) {
    char byte = 0;
    // recv returning 0 means the publisher closed that connection in an orderly way.
    EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "the publisher closed it";
  }
  // With every slot a subscriber's, a further one is turned away and the others stay.
  Subscriber extra(kTopicAll, {});
  std::string error;
  // All three slots now hold subscribers, so a fourth is refused and none is displaced.
  EXPECT_FALSE(extra.Connect(&error));
  EXPECT_EQ(pub.SubscriberCount(), small.maxConnections);
}

TEST_F(BusTest, PeersOfAnotherUserAreRefused) {
  PublisherOptions strict;
  // A uid other than this process's, so the publisher refuses every local subscriber.
  strict.peerUid = ::getuid() + 1;
  {
    Publisher pub(strict);
    ASSERT_TRUE(pub.Start());
    Subscriber sub(kTopicAll, {});
    std::string error;
    EXPECT_FALSE(sub.Connect(&error));
    EXPECT_EQ(pub.SubscriberCount(), 0u);
  }
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  SubscriberOptions wary;
  // The subscriber likewise refuses a publisher that runs under a uid other than the one it
  // expects.
  wary.peerUid = ::getuid() + 1;
  Subscriber sub(kTopicAll, {}, wary);
  std::string error;
  EXPECT_FALSE(sub.Connect(&error));
  EXPECT_EQ(error, "the bus's publisher runs as another user");
}

TEST_F(BusTest, SocketIsPrivateAndServedByOnePublisher) {
  Publisher first;
  ASSERT_TRUE(first.Start());
  struct stat st;
  ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket is readable and writable by its owner only, and its directory is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(RunDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Publisher second;
  std::string error;
  // A second publisher may not start while the first serves the socket.
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("another machine"), std::string::npos) << error;
  first.Stop();
  // Stop removes the socket file, after which the second publisher can start.
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  EXPECT_TRUE(second.Start(&error)) << error;
}

TEST_F(BusTest, StaleSocketIsReplacedButAnotherFileIsLeftAlone) {
  {
    // A listener closed without removing its file leaves behind a socket that no publisher serves.
    auto stale = net::Listen(SocketPath(), nullptr);  // a publisher that died: socket left, lock released
    ASSERT_TRUE(stale);
  }
  ASSERT_TRUE(std::filesystem::exists(SocketPath()));
  {
    Publisher pub;
    std::string error;
    EXPECT_TRUE(pub.Start(&error)) << error;
    Inbox inbox;
    auto sub = Subscribe(inbox, kTopicAll);
  }
  // With a regular file at the socket path, Start must refuse and leave the file's content
  // unchanged.
  std::ofstream(SocketPath()) << "not a socket";
  Publisher pub;
  std::string error;
  EXPECT_FALSE(pub.Start(&error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  std::ifstream in(SocketPath());
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not a socket");
}

TEST_F(BusTest, SubscriberWithoutPublisherFailsToConnect) {
  Subscriber sub(kTopicAll, {});
  std::string error;
  EXPECT_FALSE(sub.Connect(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sub.Connected());
}

TEST(BusNames, SameDeviceUnderEveryPrefix) {
  EXPECT_TRUE(SameDeviceName("\\\\.\\KVSVega_API0", "\\??\\kvsvega_api0"));
  EXPECT_TRUE(SameDeviceName("\\\\?\\X#Y", "\\DosDevices\\x#y"));
  EXPECT_TRUE(SameDeviceName("\\GLOBAL??\\A", "A"));
  EXPECT_FALSE(SameDeviceName("\\\\.\\KVSVega_API0", "\\\\.\\KVSVega_API1"));
  EXPECT_FALSE(SameDeviceName("\\Device\\A", "\\\\.\\A"));
}

}  // namespace
}  // namespace kvplat::bus
