// The read loop against a simulated controller: bytes already waiting, the hand-on of packets with one
// device and with five sub-devices, the stops, the end statuses and errors that only reissue the read.
#include <future>
#include <thread>

#include "delivery_recorder.h"
#include "transport_fixture.h"


namespace {

using kvtest::TransportTest;

class TransportRead : public TransportTest {
 protected:
  // A Vega set up at 19200, the port open, nothing read yet.
  void Ready() {
    Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
    Open();
    ASSERT_TRUE(SetUpPort());
    kvtest::Filter().ResetReads();  // the polled reads of the detection
    delivery_ = std::make_unique<kvtest::DeliveryRecorder>(ext());
    ext().DetectPeriod.QuadPart = 0;
  }

  bool LoopActive() { return ext().ReadLoopActive != 0; }
  kvtest::Delivered TakeDelivered() { return delivery_->Take(); }

  void BeforeExtensionFreed() override { delivery_.reset(); }

  std::unique_ptr<kvtest::DeliveryRecorder> delivery_;
  LONGLONG DetectPeriodMs() { return -ext().DetectPeriod.QuadPart / 10'000; }
};

TEST_F(TransportRead, BytesAlreadyWaitingAreReadInsideTheCallWithoutRecursion) {
  Ready();
  Sim([](kvsim::Controller& c) { c.TouchDown(0, {0.1, 0.1}); });
  for (int step = 1; step <= 20; ++step) {
    Sim([step](kvsim::Controller& c) { c.MoveTo(0, {0.1 + step * 0.03, 0.1}); });
    clock().AdvanceMs(10);
  }
  Sim([](kvsim::Controller& c) { c.Lift(0); });
  clock().AdvanceMs(30);
  const std::size_t waiting = Port().BytesWaiting();
  ASSERT_GE(waiting, 6u * 20);

  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  EXPECT_EQ(kvtest::Filter().reads.load(), waiting + 1);
  EXPECT_EQ(Port().BytesWaiting(), 0u);
  EXPECT_EQ(Port().PendingReads(), 1u);
  // Every read was issued from the same frame of the first call, not from nested completions.
  EXPECT_LT(kvtest::Filter().highestRead - kvtest::Filter().lowestRead, 512u);

  const kvtest::Delivered recorded = TakeDelivered();
  ASSERT_FALSE(recorded.mouse.empty());
  for (std::size_t i = 1; i + 1 < recorded.mouse.size(); ++i) {
    EXPECT_GE(recorded.mouse[i].LastX, recorded.mouse[i - 1].LastX) << "packets out of order at " << i;
  }
  EXPECT_EQ(recorded.mouse.back().ButtonFlags & MOUSE_LEFT_BUTTON_UP, MOUSE_LEFT_BUTTON_UP);
}

TEST_F(TransportRead, PacketsArrivingLaterAreHandedOnWithTheDetectionHold) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  Sim([](kvsim::Controller& c) { c.TouchDown(0, {0.3, 0.4}); });
  clock().AdvanceMs(25);
  EXPECT_EQ(ext().DetectionHold, 1);
  EXPECT_FALSE(TakeDelivered().mouse.empty());
  Sim([](kvsim::Controller& c) { c.Lift(0); });
  clock().AdvanceMs(25);
  EXPECT_EQ(ext().DetectionHold, 0);
  EXPECT_EQ(ext().LastSampleTime, 0);
  EXPECT_TRUE(LoopActive());
}

TEST_F(TransportRead, FiveSubDevicesProcessOnlyTouchingPacketsAndFlushTheRelease) {
  Ready();
  ext().DriverFlags |= KV_DRIVER_FLAG_SUB_DEVICES;
  EXPECT_EQ(StartLoop(), STATUS_PENDING);

  Sim([](kvsim::Controller& c) { c.TouchDown(0, {0.3, 0.4}); });
  clock().AdvanceMs(25);
  EXPECT_EQ(ext().CommandTimeout, 600);
  EXPECT_EQ(DetectPeriodMs(), 400);
  EXPECT_NE(ext().LastSampleTime, 0);
  EXPECT_EQ(ext().DetectionHold, 0);
  const kvtest::Delivered touching = TakeDelivered();
  ASSERT_FALSE(touching.mouse.empty());

  // The release packet only changes the time-outs; the flush timer delivers the release 160 ms after
  // the last touching packet.
  Sim([](kvsim::Controller& c) { c.Lift(0); });
  clock().AdvanceMs(20);
  EXPECT_EQ(ext().CommandTimeout, 250);
  EXPECT_EQ(DetectPeriodMs(), 150);
  EXPECT_TRUE(TakeDelivered().mouse.empty());
  clock().AdvanceMs(160);
  KeFlushQueuedDpcs();
  const kvtest::Delivered released = TakeDelivered();
  ASSERT_FALSE(released.mouse.empty());
  EXPECT_EQ(released.mouse.back().ButtonFlags & MOUSE_LEFT_BUTTON_UP, MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(ext().LastSampleTime, 0);
}

TEST_F(TransportRead, PnpStopWhileAReadIsPendingEndsTheLoopAndKeepsThePortOpen) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  ASSERT_EQ(Port().PendingReads(), 1u);
  const ULONG reads = kvtest::Filter().reads;

  KvStopReading(&ext());
  EXPECT_EQ(ext().RunState, KV_RUN_STOPPED);
  EXPECT_EQ(ext().Started, 0);
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(Port().PendingReads(), 0u);
  EXPECT_EQ(kvtest::Filter().reads.load(), reads);
  EXPECT_TRUE(Port().IsOpen());
}

// A read cancelled while a device-information query or an EEPROM save runs on another thread still
// ends the loop, signals ReadStopped and releases the loop's reference, once.
TEST_F(TransportRead, ACancelDuringTheDeviceInformationStillEndsTheLoopOnce) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  ext().DeviceInfoBusy = 1;
  KvStopReading(&ext());
  ext().DeviceInfoBusy = 0;
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(KeReadStateEvent(&ext().ReadStopped), 0) << "the stop took the one signal of the loop's end";
}

// A stop that finds the loop between two reads (its request on the way down, not yet pending in the
// port) waits until the loop has ended; the read it let go is cancelled as the port queues it.
// A read that completes on another thread while the issuer is still inside its call: the byte is handed
// on before the issuer may reuse the request and its buffer, so the issuer never loops into the next read
// while the previous byte waits for the parser.
TEST_F(TransportRead, AReadCompletedOnAnotherThreadIsParsedBeforeTheRequestIsReused) {
  Ready();
  std::thread completer;
  {
    std::lock_guard lock(kvtest::Filter().gateLock);
    kvtest::Filter().takeRead = [this, &completer](PIRP irp) {
      IoMarkIrpPending(irp);
      completer = std::thread([irp] {
        *static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer) = 0x00;
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 1;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      });
      // Give the completion time to tell the issuer that the read is done, as it would once parsed.
      for (int i = 0; i < 200 && ext().ReadState == KV_READ_ISSUING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return STATUS_PENDING;
    };
  }

  KIRQL irql;
  KeAcquireSpinLock(&ext().SampleLock, &irql);  // the parser is busy: the completion waits for it
  const NTSTATUS started = std::async(std::launch::async, [this] { return StartLoop(); }).get();
  const ULONG readsWhileParserBusy = kvtest::Filter().reads;
  KeReleaseSpinLock(&ext().SampleLock, irql);
  completer.join();

  EXPECT_EQ(started, STATUS_PENDING);
  EXPECT_EQ(readsWhileParserBusy, 1u) << "the read was reused before its byte was parsed";
  EXPECT_EQ(kvtest::Filter().reads.load(), 2u);
  EXPECT_TRUE(LoopActive());
  EXPECT_EQ(Port().PendingReads(), 1u);
}

// The same, with a completion that ends the loop: the loop ends once, by the issuer, and no read follows.
TEST_F(TransportRead, AReadCancelledOnAnotherThreadInsideTheCallEndsTheLoopOnce) {
  Ready();
  std::thread completer;
  {
    std::lock_guard lock(kvtest::Filter().gateLock);
    kvtest::Filter().takeRead = [&completer](PIRP irp) {
      IoMarkIrpPending(irp);
      completer = std::thread([irp] {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      });
      completer.join();
      return STATUS_PENDING;
    };
  }
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  EXPECT_EQ(kvtest::Filter().reads.load(), 1u);
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(KeReadStateEvent(&ext().ReadStopped), 1);
  EXPECT_EQ(ext().ReadState, KV_READ_IDLE);
}

class TransportStopBetweenReads : public TransportRead, public ::testing::WithParamInterface<bool> {};

TEST_P(TransportStopBetweenReads, WaitsForTheLoop) {
  const bool pnpStop = GetParam();
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> letGo{false};
  {
    std::lock_guard lock(kvtest::Filter().gateLock);
    kvtest::Filter().onRead = [released] { released.wait(); };
  }
  // The byte that completes the pending read makes the completion issue the next read, which the
  // filter holds on its way down.
  auto feeder = std::async(std::launch::async, [this] {
    Sim([](kvsim::Controller& c) { c.TouchDown(0, {0.1, 0.1}); });
    clock().AdvanceMs(15);
  });
  while (kvtest::Filter().reads < 2) std::this_thread::yield();

  auto stop = std::async(std::launch::async, [&] {
    NTSTATUS status = STATUS_SUCCESS;
    if (pnpStop) {
      KvStopReading(&ext());
    } else {
      status = KvStopDevice(&ext(), nullptr);
    }
    EXPECT_TRUE(letGo.load()) << "the stop returned while the loop was still running";
    return status;
  });
  auto stopRequested = [&] {
    KIRQL irql;
    KeAcquireSpinLock(&ext().ReadStopLock, &irql);
    const UCHAR requested = ext().StopRequested;
    KeReleaseSpinLock(&ext().ReadStopLock, irql);
    return requested;
  };
  while (stopRequested() == 0) std::this_thread::yield();
  letGo = true;
  release.set_value();
  const NTSTATUS status = stop.get();
  feeder.get();
  if (!pnpStop) {
    EXPECT_EQ(status, 0) << "the cancel cannot take a request not yet pending";
  }
  EXPECT_EQ(ext().RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(Port().PendingReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stops, TransportStopBetweenReads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PnpStop" : "PowerDown"; });

TEST_F(TransportRead, PowerDownCancelsThePendingReadAndAStartBeginsAFreshLoop) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  EXPECT_EQ(KvStopDevice(&ext(), nullptr), 1);
  EXPECT_EQ(ext().RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_TRUE(Port().IsOpen());
  EXPECT_EQ(KvStopDevice(&ext(), nullptr), STATUS_SUCCESS) << "a stop of a stopped device does nothing";

  // A loop that ended with nobody waiting leaves no signal behind for the next loop's stop.
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  IoCancelIrp(ext().ReadIrp);
  KeFlushQueuedDpcs();
  EXPECT_FALSE(LoopActive());
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  EXPECT_EQ(KeReadStateEvent(&ext().ReadStopped), 0);
  EXPECT_TRUE(LoopActive());
  EXPECT_TRUE(LoopHoldsReference());
}

TEST_F(TransportRead, CloseStopsTheLoopAndClosesThePort) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  EXPECT_EQ(KvStopDevice(&ext(), closeIrp_), STATUS_SUCCESS);
  open_ = false;
  EXPECT_EQ(ext().RunState, KV_RUN_STOPPED);
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_FALSE(Port().IsOpen());
}

TEST_F(TransportRead, ThePortGoingAwayEndsTheLoop) {
  Ready();
  EXPECT_EQ(StartLoop(), STATUS_PENDING);
  const ULONG reads = kvtest::Filter().reads;
  Port().Disconnect();
  KeFlushQueuedDpcs();
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(kvtest::Filter().reads.load(), reads);
  EXPECT_EQ(KeReadStateEvent(&ext().ReadStopped), 1);
  ext().RunState = KV_RUN_STOPPED;
  open_ = false;
}

struct FailureCase {
  const char* name;
  NTSTATUS status;
  bool ends;
};

const FailureCase kFailures[] = {
    {"DeviceNotConnected", STATUS_DEVICE_NOT_CONNECTED, true},
    {"DeletePending", STATUS_DELETE_PENDING, true},
    {"Cancelled", STATUS_CANCELLED, true},
    {"OtherError", STATUS_INVALID_PARAMETER, false},
    {"Timeout", STATUS_TIMEOUT, false},
};

class TransportReadFailure : public TransportRead, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransportReadFailure, EndsTheLoopOrIssuesTheReadAgain) {
  const FailureCase& c = GetParam();
  Ready();
  kvtest::Filter().failReadsWith = c.status;
  kvtest::Filter().failReads = 1;
  const NTSTATUS status = StartLoop();
  if (c.ends) {
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(kvtest::Filter().reads.load(), 1u);
    EXPECT_FALSE(LoopActive());
    EXPECT_FALSE(LoopHoldsReference());
    EXPECT_EQ(KeReadStateEvent(&ext().ReadStopped), 1);
  } else {
    EXPECT_EQ(status, STATUS_PENDING);
    EXPECT_EQ(kvtest::Filter().reads.load(), 2u);
    EXPECT_TRUE(LoopActive());
    EXPECT_EQ(Port().PendingReads(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, TransportReadFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportRead, ReadsThatKeepFailingEndTheLoop) {
  Ready();
  kvtest::Filter().failReadsWith = STATUS_INVALID_PARAMETER;
  kvtest::Filter().failReads = -1;
  EXPECT_EQ(StartLoop(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kvtest::Filter().reads.load(), KV_READ_MAX_FAILURES);
  EXPECT_FALSE(LoopActive());
  EXPECT_FALSE(LoopHoldsReference());
  EXPECT_EQ(ext().Started, 0);
}

TEST_F(TransportRead, ALoopDoesNotStartOnARemovedDevice) {
  Ready();
  ext().Removed = 1;
  EXPECT_EQ(StartLoop(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(kvtest::Filter().reads.load(), 0u);
  EXPECT_FALSE(LoopHoldsReference());
  ext().Removed = 0;
  ext().RunState = KV_RUN_STOPPED;
}

}  // namespace
