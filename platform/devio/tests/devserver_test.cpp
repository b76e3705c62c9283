// The device server in this process, reached through raw sockets: the wire format, malformed frames,
// limits, a second server, Stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "devio_test_driver.h"
#include "devserver.h"
#include "protocol.h"
#include "sysroot.h"

namespace {

using namespace kvplat::devio;

using Bytes = std::vector<std::uint8_t>;

// A bare connection to SocketPath(). Send and Receive go through the protocol's framing, while
// SendRaw writes bytes as given so tests can send malformed frames. Receive yields nullopt when no
// frame can be read or it does not decode.
class RawClient {
 public:
  RawClient() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of sun_path's end, so the value-initialised last byte keeps
    // the path terminated.
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
    // A failed connect is only recorded; the descriptor is still closed by the destructor.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval guard{10, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns writing to a connection the server already dropped into an error return
  // instead of SIGPIPE; the result is ignored.
  void SendRaw(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void Send(const Message& m) { WriteFrame(fd_, m); }
  std::optional<Message> Receive() {
    auto payload = ReadFrame(fd_);
    if (!payload) return std::nullopt;
    return Decode(*payload);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Four bytes of length in host byte order, then the payload. A 3-byte payload gives a 7-byte frame
// whose first four bytes hold 3. FrameReader is tested against this, so the two must agree.
Bytes Frame(const Bytes& payload) {
  Bytes frame(4);
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(frame.data(), &length, 4);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes Payload(const Message& m) { return Encode(m); }

class DeviceServerTest : public ::testing::Test {
 protected:
  // Each test starts from a reset kernel with the test driver loaded, before the server starts.
  void SetUp() override {
    kvdeviotest::ResetKernel();
    ASSERT_TRUE(kvdeviotest::LoadDriver());
    ASSERT_TRUE(server_.Start()) << server_.error();
  }
  void TearDown() override {
    // The server is stopped before the reset, so files it still holds are closed while the driver
    // is loaded.
    server_.Stop();
    kvdeviotest::ResetKernel();
  }

  static Message OpenTestDevice() {
    const std::string name = kvdeviotest::kDeviceName;
    // Each char is widened unchanged to one char16_t.
    return OpenMessage(std::u16string(name.begin(), name.end()));
  }

  // A connection with the test device open.
  std::unique_ptr<RawClient> Opened() {
    auto client = std::make_unique<RawClient>();
    client->Send(OpenTestDevice());
    auto reply = client->Receive();
    // EXPECT, not ASSERT, since the helper returns a value; the client is returned even when the
    // open failed.
    EXPECT_TRUE(reply && reply->type == MessageType::kOpened && reply->status == 0);
    return client;
  }

  kvplat::ScopedSystemRoot root_;
  // Declared after root_, so it is destroyed before the root goes away.
  DeviceServer server_;
};

TEST(DeviceProtocolTest, MessagesRoundTrip) {
  const Message messages[] = {
      OpenMessage(u"\\\\.\\X0"),
      DeviceControlMessage(7, 0x223C48, 4, {1, 2, 3}),
      CancelMessage(9),
      CloseMessage(),
      OpenedMessage(static_cast<std::int32_t>(0xC0000034)),
      CompletedMessage(7, 0, {4, 5, 6, 7}),
      PendingMessage(7),
      ClosedMessage(),
  };
  // Every field is compared for every type, so encoding and decoding must also agree on the fields
  // a type leaves at their defaults.
  for (const auto& m : messages) {
    auto back = Decode(Encode(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, m.type);
    EXPECT_EQ(back->id, m.id);
    EXPECT_EQ(back->code, m.code);
    EXPECT_EQ(back->outputLength, m.outputLength);
    EXPECT_EQ(back->status, m.status);
    EXPECT_EQ(back->name, m.name);
    EXPECT_EQ(back->data, m.data);
  }
}

// Frames read through a FrameReader come out whole and in order however the bytes arrive: several in
// one piece, one split anywhere (the rest sent while the reader waits), the largest payload.
TEST(DeviceProtocolTest, FrameReaderTakesFramesHoweverTheyArrive) {
  const Bytes small = Payload(CompletedMessage(3, 0, {9, 8, 7}));
  const Bytes large(kMaxPayload, 0x5A);
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::size_t firstPiece;  // bytes sent before the reader starts; the rest after
  };
  const Case cases[] = {
      {"three frames in one piece", {small, Payload(PendingMessage(4)), small}, SIZE_MAX},
      {"split in the length", {small}, 2},
      {"split in the payload", {small, small}, 9},
      {"the largest payload, split", {large, small}, 70'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Bytes stream;
    for (const Bytes& f : c.frames) {
      const Bytes framed = Frame(f);
      stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // SIZE_MAX is clamped here to the stream's size, so that case sends everything in one piece.
    const std::size_t first = std::min(c.firstPiece, stream.size());
    std::vector<Bytes> received;
    // The reader runs on its own thread, started before the writer, because a stream holding the
    // largest payload can exceed the socket pair's buffer, and the writer's send blocks until the
    // reader drains it.
    std::thread reader([&] {
      FrameReader frames(fds[0]);
      for (std::size_t i = 0; i < c.frames.size(); ++i) {
        auto payload = frames.Read();
        // A failed read ends the thread early, leaving received short, so the comparison below
        // fails instead of hanging.
        if (!payload) return;
        received.push_back(std::move(*payload));
      }
    });
    std::thread writer([&] {
      ASSERT_EQ(::send(fds[1], stream.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
      std::size_t sent = first;
      while (sent < stream.size()) {
        const ssize_t n = ::send(fds[1], stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
      }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(received, c.frames);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// A frame left half-sent ends the server's read at its limit, after telling that it had begun; a length
// beyond kMaxPayload and the end of the connection end it at once.
TEST(DeviceProtocolTest, FrameReaderEndsOnHalfFramesOversizeAndTheEnd) {
  const Bytes framed = Frame(Payload(PendingMessage(4)));
  std::uint32_t tooLong = kMaxPayload + 1;
  Bytes oversize(4);
  std::memcpy(oversize.data(), &tooLong, 4);
  struct Case {
    const char* name;
    Bytes sent;
    bool closeAfter;
    std::vector<bool> begun;
  };
  const Case cases[] = {
      {"half a frame", Bytes(framed.begin(), framed.begin() + 6), false, {true}},
      {"an oversize length", oversize, false, {true}},
      {"the end of the connection", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Nothing is sent in the end-of-connection case, so the reader sees end of stream with no
    // bytes of a frame.
    if (!c.sent.empty()) ::send(fds[1], c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    // SHUT_WR gives the reader end of stream while both descriptors stay open until the case ends.
    if (c.closeAfter) ::shutdown(fds[1], SHUT_WR);
    FrameReader frames(fds[0]);
    std::vector<bool> begun;
    // The 20 ms limit bounds the half-frame case; begun records each report the reader makes
    // through the callback.
    EXPECT_FALSE(frames.ReadWithin(std::nullopt, std::chrono::milliseconds(20), [&](bool b) { begun.push_back(b); }));
    EXPECT_EQ(begun, c.begun);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST_F(DeviceServerTest, MalformedFramesDropTheConnectionOnly) {
  Bytes tooLong(4);
  const std::uint32_t huge = kMaxPayload + 1;
  std::memcpy(tooLong.data(), &huge, 4);
  Bytes oddName = Payload(OpenTestDevice());
  // Dropping the last byte gives the case its odd name length.
  oddName.pop_back();
  Bytes bigOutput = Payload(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_ECHO, 0, {}));
  const std::uint32_t tooMuch = kMaxData + 1;
  // Offset 13 skips one type byte, an eight-byte id and a four-byte code, landing on the output
  // length, which is overwritten with kMaxData + 1.
  std::memcpy(bigOutput.data() + 1 + 8 + 4, &tooMuch, 4);
  Bytes shortCancel = Payload(CancelMessage(1));
  shortCancel.pop_back();
  // A type byte followed by one UTF-16 unit more than kMaxName allows: for a bound of N units the
  // payload is 1 + 2(N + 1) bytes.
  Bytes longName(1 + 2 * (kMaxName + 1), 'a');
  longName[0] = static_cast<std::uint8_t>(MessageType::kOpen);

  struct Case {
    const char* what;
    bool openFirst;
    Bytes bytes;
    int repliesBeforeDrop;
  };
  const Case cases[] = {
      {"empty frame", false, Frame({}), 0},
      {"length over the bound", false, tooLong, 0},
      {"unknown type", false, Frame({0x7F}), 0},
      {"a server's message", false, Frame(Payload(OpenedMessage(0))), 0},
      {"request before the open", false, Frame(Payload(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_ECHO, 0, {}))), 0},
      {"odd name length", false, Frame(oddName), 0},
      {"name over the bound", false, Frame(longName), 0},
      {"second open", true, Frame(Payload(OpenTestDevice())), 0},
      {"output length over the bound", true, Frame(bigOutput), 0},
      {"short cancel", true, Frame(shortCancel), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // openFirst cases go through Opened, so the bad frame arrives on a connection whose open
    // already succeeded.
    auto client = c.openFirst ? Opened() : std::make_unique<RawClient>();
    ASSERT_TRUE(client->connected());
    client->SendRaw(c.bytes);
    EXPECT_FALSE(client->Receive()) << "the server closes the connection";
  }
  // After every drop, a fresh connection still gets its echo: one bad connection leaves the server
  // serving others.
  auto good = Opened();
  good->Send(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_ECHO, 2, {8, 9}));
  auto reply = good->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kCompleted);
  EXPECT_EQ(reply->data, (Bytes{8, 9}));
}

TEST_F(DeviceServerTest, RequestIdInUseDropsTheConnectionAndCancelsItsRequests) {
  auto client = Opened();
  // Both requests reuse id 5. The first is kept and announced pending; the second drops the
  // connection.
  client->Send(DeviceControlMessage(5, kvdeviotest::IOCTL_DEVIO_PEND, 4, {}));
  client->Send(DeviceControlMessage(5, kvdeviotest::IOCTL_DEVIO_PEND, 4, {}));
  auto pending = client->Receive();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->type, MessageType::kPending);
  EXPECT_FALSE(client->Receive());
  // The log and pending count are read after Stop, so the server has finished with the dropped
  // connection.
  server_.Stop();
  // One cancel, for the single request the driver kept, then cleanup and close of the file.
  EXPECT_EQ(kvdeviotest::TakeLog(), (std::vector<std::string>{"create", "cancel", "cleanup", "close"}));
  EXPECT_EQ(kvdeviotest::PendingCount(), 0);
}

TEST_F(DeviceServerTest, OutstandingRequestsAreBounded) {
  auto client = Opened();
  // One more than the bound: the first kMaxOutstanding are answered pending in id order, and the
  // extra one is answered with an error status without reaching the driver.
  for (std::uint64_t id = 1; id <= kMaxOutstanding + 1; ++id)
    client->Send(DeviceControlMessage(id, kvdeviotest::IOCTL_DEVIO_PEND, 4, {}));
  for (std::uint64_t id = 1; id <= kMaxOutstanding; ++id) {
    auto pending = client->Receive();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->type, MessageType::kPending);
    EXPECT_EQ(pending->id, id);
  }
  auto reply = client->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, kMaxOutstanding + 1);
  EXPECT_EQ(reply->status, static_cast<std::int32_t>(0xC000009A));  // STATUS_INSUFFICIENT_RESOURCES
  // The refused request never reached the driver, so exactly kMaxOutstanding are held.
  EXPECT_EQ(kvdeviotest::PendingCount(), static_cast<int>(kMaxOutstanding));
  // Closing completes every kept request as cancelled, and the Closed reply comes only after all
  // of them.
  client->Send(CloseMessage());
  for (std::size_t i = 0; i < kMaxOutstanding; ++i) {
    reply = client->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, MessageType::kCompleted);
    EXPECT_EQ(reply->status, static_cast<std::int32_t>(0xC0000120));  // STATUS_CANCELLED
  }
  reply = client->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kClosed);
}

// A request the driver kept is announced as pending before its completion; one completed in the dispatch
// routine is answered by its completion alone.
TEST_F(DeviceServerTest, PendingIsToldBeforeTheCompletionOfAKeptRequestOnly) {
  auto client = Opened();
  client->Send(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_ECHO, 1, {3}));
  auto reply = client->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kCompleted);
  EXPECT_EQ(reply->id, 1u);
  client->Send(DeviceControlMessage(2, kvdeviotest::IOCTL_DEVIO_PEND, 4, {}));
  reply = client->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kPending);
  EXPECT_EQ(reply->id, 2u);
  // The driver completes the one request it kept; the return value of 1 shows exactly that one was
  // completed.
  EXPECT_EQ(kvdeviotest::CompletePending(6), 1);
  reply = client->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kCompleted);
  EXPECT_EQ(reply->id, 2u);
  EXPECT_EQ(reply->status, 0);
}

TEST_F(DeviceServerTest, OpenOfAnUnknownNameFails) {
  RawClient client;
  client.Send(OpenMessage(u"\\\\.\\Nothing0"));
  // A failed open is still answered with an Opened reply carrying the status, rather than a
  // dropped connection.
  auto reply = client.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, MessageType::kOpened);
  EXPECT_EQ(reply->status, static_cast<std::int32_t>(0xC0000034));  // STATUS_OBJECT_NAME_NOT_FOUND
}

TEST_F(DeviceServerTest, SecondServerIsRefusedAndStopClosesEveryFile) {
  DeviceServer second;
  // The fixture's server already owns the socket, so this one fails to start.
  EXPECT_FALSE(second.Start());
  EXPECT_NE(second.error().find("another device server"), std::string::npos) << second.error();

  auto client = Opened();
  client->Send(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_PEND, 4, {}));
  auto another = Opened();
  // The refused server's check connection is one more until the server has seen it closed, which may
  // come after both opens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to ten seconds, one millisecond at a time, until only the two opened connections
  // remain.
  while (server_.ConnectionCount() != 2u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  server_.Stop();
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  auto log = kvdeviotest::TakeLog();
  // Stop closes both files through the driver, including the one with a kept request, leaving none
  // pending.
  EXPECT_EQ(std::count(log.begin(), log.end(), "close"), 2);
  EXPECT_EQ(kvdeviotest::PendingCount(), 0);
  // After Stop the socket no longer accepts connections.
  EXPECT_FALSE(RawClient().connected()) << "the socket is gone";
}

TEST_F(DeviceServerTest, StalledConnectionsAreDroppedAndGiveWayWhileIdleOpenFilesStay) {
  // The fixture's server is stopped so this one, with short timeouts and three slots, can own the
  // socket.
  server_.Stop();
  DeviceServer::Options quick;
  quick.openTimeout = std::chrono::milliseconds(50);
  quick.frameTimeout = std::chrono::milliseconds(50);
  quick.maxConnections = 3;
  DeviceServer server(quick);
  ASSERT_TRUE(server.Start()) << server.error();

  // An open file may stay idle for as long as its program likes.
  auto idle = Opened();
  // A connection that never opens, and one that leaves a frame half-sent, are dropped.
  RawClient silent;
  ASSERT_TRUE(silent.connected());
  EXPECT_FALSE(silent.Receive()) << "closed for want of an open";
  auto halfSent = Opened();
  // Two of a length's four bytes: the frame has begun but never completes.
  halfSent->SendRaw(Bytes{4, 0});
  EXPECT_FALSE(halfSent->Receive()) << "closed for the frame left half-sent";

  // The idle file has outlived both 50 ms timeouts and still answers.
  idle->Send(DeviceControlMessage(1, kvdeviotest::IOCTL_DEVIO_ECHO, 1, {5}));
  auto reply = idle->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, Bytes{5});
}

TEST_F(DeviceServerTest, StalledConnectionsMakeRoomForNewOnesUntilEverySlotIsAnOpenFile) {
  server_.Stop();
  DeviceServer::Options small;
  small.maxConnections = 3;
  DeviceServer server(small);
  ASSERT_TRUE(server.Start()) << server.error();

  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < small.maxConnections; ++i) {
    silent.push_back(std::make_unique<RawClient>());
    // Only the first connection sends anything, and only half a length; the others send nothing at
    // all.
    if (i == 0) silent.back()->SendRaw(Bytes{4, 0});  // half a frame's length
  }
  std::vector<std::unique_ptr<RawClient>> files;
  // With all three slots held by stalled connections, each open is expected to succeed by making
  // one of them give way.
  for (std::size_t i = 0; i < small.maxConnections; ++i) files.push_back(Opened());
  for (const auto& client : silent) EXPECT_FALSE(client->Receive()) << "made room";

  RawClient extra;
  extra.Send(OpenTestDevice());
  // Once all three slots hold open files, a further connection is closed before any reply.
  EXPECT_FALSE(extra.Receive()) << "every slot is an open file";
  // The connections made to give way finish on their own threads; the open files stay.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A dropped connection can still be counted until its own thread has finished.
  while (server.ConnectionCount() > small.maxConnections && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server.ConnectionCount(), small.maxConnections);
}

TEST_F(DeviceServerTest, PeerWithAnotherUidIsClosedAtOnce) {
  server_.Stop();
  // The allowed uid is one this process never has, so every peer it sees belongs to another user.
  DeviceServer strict(DeviceServer::Options{.allowedUid = ::geteuid() + 1});
  ASSERT_TRUE(strict.Start());
  RawClient client;
  ASSERT_TRUE(client.connected());
  client.Send(OpenTestDevice());
  EXPECT_FALSE(client.Receive());
  // The empty log shows the driver never saw an open.
  EXPECT_EQ(kvdeviotest::TakeLog(), std::vector<std::string>{});
}

}  // namespace
