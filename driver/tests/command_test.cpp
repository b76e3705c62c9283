// The command engine against the simulated controller: with and without the read loop, refusals,
// resynchronisation, skip limits, silence, log lines, exclusive use, sequences and the closing state.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sysroot.h"

#include "protocol_fixture.h"
#include "sim_port.h"

namespace {

// The driver writes its log lines to this file under the simulated drive C; the log tests clear it
// first and then read it back.
std::filesystem::path LogPath() {
  return kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt";
}

// What the driver's log file holds now; empty when there is none.
std::string LogText() {
  // When no log file exists the stream never opens, so nothing is copied and the result is the
  // empty string that the "not logged" cases expect.
  std::ifstream file(LogPath(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ClearLog() {
  // The error_code overload makes a missing file no error, so ClearLog can run before any log
  // exists.
  std::error_code ignored;
  std::filesystem::remove(LogPath(), ignored);
}

using kvtest::Bytes;
using kvtest::Frame6;
using kvsim::Family;
using kvsim::FaultKind;

// Each test connects one simulated port to the fixture's device extension. TearDown drops that
// port first, so a port built on ext() never outlives the base fixture's teardown.
class CommandTest : public kvtest::ProtocolTest {
 protected:
  void TearDown() override {
    port_.reset();
    kvtest::ProtocolTest::TearDown();
  }

  // Started and port_->readLoop are set from the same flag, so the engine and the port agree on
  // whether answers arrive through the read loop or through polled reads. ModelCode selects the
  // family's behaviour in the engine. A settle time of 0 means a begin command is answered without
  // delay.
  kvtest::SimPort& Connect(Family family, bool readLoop, std::uint32_t responseDelayMs = 0) {
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
    config.beginSettleMs = 0;
    config.responseDelayMs = responseDelayMs;
    ext().ModelCode = kvsim::FamilyModelCode(family);
    ext().Started = readLoop ? 1 : 0;
    port_ = std::make_unique<kvtest::SimPort>(ext(), config);
    port_->readLoop = readLoop;
    return *port_;
  }

  // The controller is changed only under the port's lock, because the port hands its bytes over
  // from other threads.
  void Inject(kvsim::Fault fault) {
    auto lock = port_->lock();
    port_->controller().InjectFault(std::move(fault));
  }

  // Sends command with zero parameters on a worker thread; the answer lands in response_.
  bool Send(UCHAR command) {
    // A nonzero result from the engine counts as success. The six answer bytes land in response_.
    return kvtest::RunOnWorker(clock(), [&] {
             return KvSendFrameCommand(&ext(), command, 0, 0, 0, 0, response_);
           }) != 0;
  }

  // Only writes equal to the whole frame are counted, so a resynchronisation byte is left out and
  // each retry adds one. The count is therefore the number of attempts.
  size_t WritesOf(const Bytes& frame) {
    size_t count = 0;
    for (const Bytes& write : port_->Writes()) count += write == frame;
    return count;
  }

  std::unique_ptr<kvtest::SimPort> port_;
  UCHAR response_[6] = {};
};

// One row per scenario. When success is false, response_ is not checked.
struct EngineCase {
  const char* name;
  Family family;
  bool readLoop;
  UCHAR command;
  std::optional<kvsim::Fault> fault;
  bool success;
  size_t frameWrites;  // how often the frame went out
};

// Filler bytes are sent ahead of the real answer to exercise the engine's skip limit. The rows
// below show that a polled 0xF6 survives 5 such bytes but needs a second attempt after 6, and that
// 0xF0 survives 599 but not 600.
kvsim::Fault Garbage(size_t count, UCHAR byte = 0x11) {
  kvsim::Fault fault;
  fault.kind = FaultKind::GarbageBefore;
  fault.bytes.assign(count, byte);
  return fault;
}

// A count of -1 is used for faults that last through every attempt, such as lasting silence.
kvsim::Fault Kind(FaultKind kind, int count = 1) {
  kvsim::Fault fault;
  fault.kind = kind;
  fault.count = count;
  return fault;
}

// A complete answer frame for another command, placed before the awaited answer as if it were
// garbage.
kvsim::Fault UnsolicitedBefore(Bytes response) {
  kvsim::Fault fault;
  fault.kind = FaultKind::GarbageBefore;
  fault.bytes = std::move(response);
  return fault;
}

// One mismatching frame before the answer is skipped within the first attempt, while two fail that
// attempt. Every failing or refused row expects exactly 2 writes, so the engine makes at most two
// attempts.
const EngineCase kEngineCases[] = {
    {"MatchReadLoop", Family::Vega, true, 0xF6, std::nullopt, true, 1},
    {"MatchPolled", Family::Vega, false, 0xF6, std::nullopt, true, 1},
    {"MatchNashPolled", Family::Nash, false, 0xF2, std::nullopt, true, 1},
    {"MatchNashReadLoop", Family::Nash, true, 0xF2, std::nullopt, true, 1},
    {"MismatchThenMatchReadLoop", Family::Atik, true, 0xEE, UnsolicitedBefore(Frame6(0xE5, 1, 2, 3, 4)), true, 1},
    {"TwoMismatchesFailTheAttempt", Family::Atik, true, 0xEE,
     UnsolicitedBefore(kvtest::Concat({Frame6(0xE5, 1, 2, 3, 4), Frame6(0xE5, 1, 2, 3, 4)})), true, 2},
    {"RefusalAtikReadLoop", Family::Atik, true, 0xEE, Kind(FaultKind::Refuse), true, 2},
    {"RefusalRossPolled", Family::Ross, false, 0xEE, Kind(FaultKind::Refuse), true, 2},
    {"LoneRefusalVegaReadLoop", Family::Vega, true, 0xF6, Kind(FaultKind::Refuse), true, 2},
    {"BadChecksumPolled", Family::Lyra, false, 0xFF, Kind(FaultKind::BadChecksum), true, 2},
    {"FiveSkippedBytesPolled", Family::Vega, false, 0xF6, Garbage(5), true, 1},
    {"SixSkippedBytesPolled", Family::Vega, false, 0xF6, Garbage(6), true, 2},
    {"BeginSkips599Polled", Family::Vega, false, 0xF0, Garbage(599), true, 1},
    {"BeginSkips600Polled", Family::Vega, false, 0xF0, Garbage(600), true, 2},
    {"SilenceReadLoop", Family::Vega, true, 0xF6, Kind(FaultKind::Silence, -1), false, 2},
    {"SilencePolled", Family::Atik, false, 0xEE, Kind(FaultKind::Silence, -1), false, 2},
    {"SilenceNashPolled", Family::Nash, false, 0xF2, Kind(FaultKind::Silence, -1), false, 2},
    {"SecondAttemptOnlyReadLoop", Family::Lyra, true, 0xFF, Kind(FaultKind::SecondAttemptOnly), true, 2},
};

class EngineTest : public CommandTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineTest, Attempts) {
  const EngineCase& c = GetParam();
  Connect(c.family, c.readLoop);
  if (c.fault) Inject(*c.fault);

  EXPECT_EQ(Send(c.command), c.success);
  UCHAR frame[6];
  // The expected frame is rebuilt the way the engine builds it, so its length follows the family.
  const ULONG length = KvBuildFrame(&ext(), c.command, 0, 0, 0, 0, frame);
  EXPECT_EQ(WritesOf(Bytes(frame, frame + length)), c.frameWrites);
  if (c.success) {
    EXPECT_EQ(response_[0], c.command);
  }
  // With the read loop, the awaited command is cleared again after the call, whether the call
  // succeeded or not.
  if (c.readLoop) {
    EXPECT_EQ(ext().AwaitedCommand, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTest, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Vega: a lone refusal queues nothing; the next call of the engine first writes one byte 0x00.
TEST_F(CommandTest, LoneRefusalResynchronisesTheNextCommand) {
  Connect(Family::Vega, true);
  kvsim::Fault refuse = Kind(FaultKind::Refuse);
  refuse.command = 0xF3;
  // This refusal only affects command 0xF3, so the later 0xF6 is answered normally.
  Inject(refuse);
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] {
    return KvSendFrameCommand(&ext(), 0xF3, 0, 0x10, 0, 0, response_);
  }));
  // The first call still succeeds, through its second attempt. It leaves a resynchronisation
  // pending for the next call.
  EXPECT_EQ(ext().ResyncPending, 1);
  // Only the second call's writes are compared: the lone 0x00 byte, then the frame.
  port_->ClearWrites();

  ext().DbgLevel = 4;
  ClearLog();
  EXPECT_TRUE(Send(0xF6));
  const std::vector<Bytes> expected = {{0x00}, Frame6(0xF6, 0, 0, 0, 0)};
  EXPECT_EQ(port_->Writes(), expected);
  EXPECT_EQ(ext().ResyncPending, 0);
  EXPECT_NE(LogText().find("Send Command : Syncing ...\r\n"), std::string::npos);
}

TEST_F(CommandTest, WithoutResponseBufferNothingIsAwaited) {
  Connect(Family::Nash, true);
  {
    auto lock = port_->lock();
    port_->controller().SetSilent(true);
  }
  ext().DbgLevel = 4;
  ClearLog();
  // These are the five raw bytes. The engine appends the sixth byte itself, as the expected write
  // shows.
  const UCHAR raw[5] = {0xF2, 0, 0, 0, 0};
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] { return KvSendRawCommand(&ext(), raw); }));
  const std::vector<Bytes> expected = {Frame6(0xF2, 0, 0, 0, 0)};
  EXPECT_EQ(port_->Writes(), expected) << "a raw command is 6 bytes on every family";
  EXPECT_EQ(ext().AwaitedCommand, 0xF2) << "stays set for a later answer";
  // The answer arrives 10 ms after the send has returned. It is fed byte by byte through the
  // parser, and it is accepted only because 0xF2 is still awaited.
  clock().AdvanceMs(10);
  ext().ModelCode = KV_MODEL_CODE_VEGA;  // a Vega answer counts only while it is awaited
  const Bytes late = Frame6(0xF2, 1, 2, 3, 4);
  for (UCHAR byte : late) KvParseByte(&ext(), &sample(), byte);
  EXPECT_EQ(kvtest::DrainResponses(ext()).size(), 1u);
  EXPECT_EQ(LogText(),
            "Send Command :[0xF2][0x00][0x00][0x00][0x00][0x0D]\r\nGet Response (OK) :\r\n");
}

struct LogCase {
  const char* name;
  ULONG dbgLevel;
  UCHAR command;
  bool logged;
};

// Reading with 0xF3 is logged from level 3 upward, and every other command only from level 4.
const LogCase kLogCases[] = {
    {"EepromReadAtLevel3", 3, 0xF3, true},
    {"EepromReadAtLevel2", 2, 0xF3, false},
    {"OtherAtLevel3", 3, 0xF6, false},
    {"OtherAtLevel4", 4, 0xF6, true},
};

class LogTest : public CommandTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogTest, Thresholds) {
  Connect(Family::Vega, false);
  ext().DbgLevel = GetParam().dbgLevel;
  ClearLog();
  EXPECT_TRUE(Send(GetParam().command));
  const std::string log = LogText();
  if (GetParam().logged) {
    EXPECT_NE(log.find("Send Command :[0x"), std::string::npos);
    EXPECT_NE(log.find("Get Response (OK) :[0x"), std::string::npos);
  } else {
    EXPECT_EQ(log, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LogTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, FailureLogsTheBufferAsItIs) {
  Connect(Family::Vega, false);
  Inject(Kind(FaultKind::Silence, -1));
  ext().DbgLevel = 4;
  ClearLog();
  EXPECT_FALSE(Send(0xF6));
  // After lasting silence, the zeroed response buffer is logged unchanged.
  EXPECT_NE(LogText().find("Get Response (FAIL) :[0x00][0x00][0x00][0x00][0x00][0x00]\r\n"),
            std::string::npos);
}

// Two threads sending commands: one command on the wire at a time, every answer to its own caller.
TEST_F(CommandTest, TwoThreadsNeverInterleave) {
  // Each answer takes 20 ms, so the two callers overlap and one of them must wait for the other.
  Connect(Family::Vega, true, 20);  // slow answers, so that the other caller has to wait
  constexpr int kRounds = 20;
  auto sender = [&](UCHAR command, ULONG expected) {
    int good = 0;
    for (int i = 0; i < kRounds; ++i) {
      UCHAR response[6] = {};
      // Byte 4 carries the firmware value that belongs to each command, so an answer handed to the
      // wrong caller fails this check.
      if (KvSendFrameCommand(&ext(), command, 0, 0, 0, 0, response) && response[0] == command &&
          response[4] == expected) {
        ++good;
      }
    }
    return good;
  };
  const kvsim::FirmwareSettings firmware = kvsim::FirmwareSettings{};
  auto both = kvtest::RunOnWorker(clock(), [&] {
    auto other = std::async(std::launch::async, sender, UCHAR{0xFC}, firmware.penup);
    int first = sender(0xF6, firmware.jitter);
    return std::make_pair(first, other.get());
  });
  EXPECT_EQ(both.first, kRounds);
  EXPECT_EQ(both.second, kRounds);
  // 40 writes for 40 calls proves that waiting never cost a retry.
  EXPECT_EQ(port_->Writes().size(), 2u * kRounds) << "one attempt each";
}

// Two sequences at once: every begin is followed by its own commands and end before the next begin.
TEST_F(CommandTest, TwoSequencesNeverInterleave) {
  Connect(Family::Vega, true);
  auto sequence = [&](UCHAR first, UCHAR second) {
    for (int i = 0; i < 10; ++i) {
      if (!KvAcquireSequence(&ext())) return false;
      UCHAR response[6];
      KvCmdBegin(&ext());
      KvSendFrameCommand(&ext(), first, 0, 0, 0, 0, response);
      // The yield gives the other thread a chance to cut in between the two commands if the
      // sequence lock let it.
      std::this_thread::yield();
      KvSendFrameCommand(&ext(), second, 0, 0, 0, 0, response);
      KvCmdEnd(&ext());
      KvReleaseSequence(&ext());
    }
    return true;
  };
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] {
    auto other = std::async(std::launch::async, sequence, UCHAR{0xEE}, UCHAR{0xED});
    bool mine = sequence(0xF6, 0xFC);
    return mine && other.get();
  }));
  const auto writes = port_->Writes();
  // Each pass writes four frames: begin (0xF0), the two commands, then end (0xF1). Checking the
  // writes in aligned groups of four proves that no sequence was split.
  ASSERT_EQ(writes.size(), 2u * 10 * 4);
  for (size_t i = 0; i < writes.size(); i += 4) {
    EXPECT_EQ(writes[i][0], 0xF0);
    const bool versions = writes[i + 1][0] == 0xEE;
    EXPECT_EQ(writes[i + 1][0], versions ? 0xEE : 0xF6) << "at " << i;
    EXPECT_EQ(writes[i + 2][0], versions ? 0xED : 0xFC) << "at " << i;
    EXPECT_EQ(writes[i + 3][0], 0xF1);
  }
}

TEST_F(CommandTest, SequencesNestForTheirHolder) {
  Connect(Family::Vega, true);
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] {
    // The same thread takes the sequence twice, and each take is released once. Depth must come
    // back to 0 and the owner to null.
    BOOLEAN ok = KvAcquireSequence(&ext()) && KvAcquireSequence(&ext());
    ok = ok && KvCmdBegin(&ext());
    KvReleaseSequence(&ext());
    ok = ok && KvCmdEnd(&ext());
    KvReleaseSequence(&ext());
    return ok;
  }));
  EXPECT_EQ(ext().SequenceOwner, nullptr);
  EXPECT_EQ(ext().SequenceDepth, 0u);
}

// Closing: callers waiting for a running command, and every new caller, fail at once; after opening
// again commands run.
TEST_F(CommandTest, ClosingFailsCallersWaitingForTheEngine) {
  Connect(Family::Vega, true);
  // CommandBusy is set by hand so that both callers block as if a command were on the wire.
  ext().CommandBusy = 1;  // a command in progress
  auto caller = [&] {
    UCHAR response[6];
    return KvSendFrameCommand(&ext(), 0xFC, 0, 0, 0, 0, response);
  };
  auto first = std::async(std::launch::async, caller);
  auto second = std::async(std::launch::async, caller);
  KvCloseCommands(&ext());
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  // A caller arriving after the close fails without waiting.
  EXPECT_FALSE(caller());
  EXPECT_TRUE(port_->Writes().empty());

  // The busy flag is cleared before reopening. Otherwise the final send would block on the
  // simulated command.
  ext().CommandBusy = 0;
  KvOpenCommands(&ext());
  EXPECT_TRUE(Send(0xFC));
}

TEST_F(CommandTest, ClosingFailsCallersWaitingForASequence) {
  Connect(Family::Vega, true);
  // held tells the test that the holder owns the sequence, and release lets the holder give it
  // back.
  std::promise<void> held, release;
  auto holder = std::async(std::launch::async, [&] {
    BOOLEAN acquired = KvAcquireSequence(&ext());
    held.set_value();
    release.get_future().wait();
    if (acquired) KvReleaseSequence(&ext());
    return acquired;
  });
  held.get_future().wait();
  auto caller = std::async(std::launch::async, [&] {
    UCHAR response[6];
    return KvSendFrameCommand(&ext(), 0xFC, 0, 0, 0, 0, response);
  });
  KvCloseCommands(&ext());
  EXPECT_FALSE(caller.get());
  // A new attempt to take the sequence fails once commands are closed. The holder's own release
  // still clears the owner.
  EXPECT_FALSE(KvAcquireSequence(&ext()));
  release.set_value();
  EXPECT_TRUE(holder.get());
  EXPECT_TRUE(port_->Writes().empty());
  EXPECT_EQ(ext().SequenceOwner, nullptr);
}

// A caller that finds a command running says so and runs once that command has ended.
TEST_F(CommandTest, WaitingCallerRunsAfterTheRunningCommand) {
  Connect(Family::Vega, true);
  ext().DbgLevel = 4;
  ClearLog();
  ext().CommandBusy = 1;  // a command in progress
  EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] {
    auto caller = std::async(std::launch::async, [&] {
      return KvSendFrameCommand(&ext(), 0xFC, 0, 0, 0, 0, response_);
    });
    // Polling the log until the waiting line appears ensures the caller is blocked before the busy
    // command is ended.
    while (LogText().find("Send Command : Waiting previous command finish ...\r\n") ==
           std::string::npos) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(port_->Writes().empty());
    // Clearing the flag and then signalling CommandDone is how the waiting caller is woken to run
    // its command.
    InterlockedExchange(&ext().CommandBusy, 0);
    KeSetEvent(&ext().CommandDone, IO_NO_INCREMENT, FALSE);
    return caller.get() != 0;
  }));
  EXPECT_EQ(port_->Writes().size(), 1u);
}

// ADbit from the Vega and Lyra answer: 10 or 12 as given, anything else 10.
TEST_F(CommandTest, AdcBits) {
  // 10 and 12 are kept as given, while 14 and 8 fall back to 10. A fresh port is built for every
  // answer and dropped at the end of each pass.
  for (std::uint8_t answer : {10, 12, 14, 8}) {
    kvsim::ControllerConfig config = kvsim::ControllerConfig::For(Family::Lyra);
    config.identity.adcBits = answer;
    ext().ModelCode = KV_MODEL_CODE_LYRA;
    port_ = std::make_unique<kvtest::SimPort>(ext(), config);
    EXPECT_TRUE(kvtest::RunOnWorker(clock(), [&] { return KvReadAdcBits(&ext()); }));
    EXPECT_EQ(ext().CalibBlocks[0].ADbit, (answer == 10 || answer == 12) ? answer : 10u) << int{answer};
    port_.reset();
  }
}

// Without Connect the extension has no port table, so the command fails without any write.
TEST_F(CommandTest, NoPortNoCommand) {
  ext().ModelCode = KV_MODEL_CODE_VEGA;
  UCHAR response[6];
  EXPECT_FALSE(kvtest::RunOnWorker(clock(), [&] { return KvSendFrameCommand(&ext(), 0xF6, 0, 0, 0, 0, response); }));
}

// A port that ticks only when the controller has something due hands over the same bytes at the same
// milliseconds as one that ticks every millisecond: a command's answer, the reports of a touch and its
// lift.
TEST_F(CommandTest, APortTickingOnEventsDeliversAsOneTickingEveryMillisecond) {
  using Arrival = std::pair<int, UCHAR>;  // millisecond, byte
  // Each millisecond the clock advances once, and then every byte ready at that moment is drained
  // with a timeout of 0. Each byte is stamped with the millisecond in which it arrived.
  auto run = [&](bool tickOnEvents) {
    kvtest::SimPort& port = Connect(Family::Vega, false);
    if (tickOnEvents) port.TickOnEvents();
    const KV_PORT_OPS& ops = *ext().PortOps;
    std::vector<Arrival> arrivals;
    const Bytes command = Frame6(KV_CMD_PRODUCT_NUMBER, 0, 0, 0, 0);
    for (int ms = 1; ms <= 120; ++ms) {
      // The command goes out at ms 3, the touch lands at ms 40 at (0.25, 0.75), and the lift
      // happens at ms 70.
      if (ms == 3) ops.WritePort(ext().PortContext, command.data(), static_cast<ULONG>(command.size()));
      if (ms == 40) port.Touch([](kvsim::Controller& controller) { controller.TouchDown(0, {0.25, 0.75}); });
      if (ms == 70) port.Touch([](kvsim::Controller& controller) { controller.LiftAll(); });
      clock().AdvanceMs(1);
      UCHAR byte = 0;
      ULONG read = 0;
      while (ops.ReadByte(ext().PortContext, &byte, &read, 0) == STATUS_SUCCESS && read == 1)
        arrivals.emplace_back(ms, byte);
    }
    // The port is dropped so that the second run connects afresh.
    port_.reset();
    return arrivals;
  };
  const std::vector<Arrival> everyMs = run(false);
  const std::vector<Arrival> onEvents = run(true);
  EXPECT_EQ(onEvents, everyMs);
  std::set<int> milliseconds;
  for (const Arrival& arrival : everyMs) milliseconds.insert(arrival.first);
  // At least 5 distinct milliseconds are needed: the answer, several reports during the touch and
  // the lift.
  EXPECT_GE(milliseconds.size(), 5u) << "the answer, the reports every period while touched, the lift";
  ASSERT_FALSE(everyMs.empty());
  EXPECT_LT(everyMs.front().first, 40) << "the answer came before the touch";
  EXPECT_GT(everyMs.back().first, 70) << "the lift was reported";
}

}  // namespace
